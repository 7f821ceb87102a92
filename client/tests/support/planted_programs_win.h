#pragma once
// Copies of script_recorder.exe planted under the names of system programs in
// a folder made the current one, as files saved in Downloads stand there when
// the program is started from it. A copy that runs leaves "recorded.txt" beside
// itself. The current folder, when a scope makes one, is put back at its end.
#include <windows.h>

#include <string>
#include <vector>

namespace tamsel::test {

class PlantedPrograms {
public:
    PlantedPrograms(const std::wstring& folder, const std::vector<std::wstring>& names) : folder_(folder) {
        const std::wstring recorder = ownFolder() + L"\\script_recorder.exe";
        DeleteFileW(recorded().c_str());
        for (const auto& name : names) {
            const std::wstring path = folder_ + L"\\" + name;
            // A file of that name already there is not ours to replace.
            if (!CopyFileW(recorder.c_str(), path.c_str(), TRUE)) {
                why_ = "could not plant " + std::string(name.begin(), name.end());
                continue;
            }
            planted_.push_back(path);
        }
    }
    ~PlantedPrograms() {
        for (const auto& path : planted_) DeleteFileW(path.c_str());
        DeleteFileW(recorded().c_str());
    }
    PlantedPrograms(const PlantedPrograms&) = delete;
    PlantedPrograms& operator=(const PlantedPrograms&) = delete;

    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // Whether any planted copy ran.
    bool anyRan() const { return GetFileAttributesW(recorded().c_str()) != INVALID_FILE_ATTRIBUTES; }

    static std::wstring ownFolder() {
        wchar_t path[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring self(path, n);
        return self.substr(0, self.find_last_of(L'\\'));
    }

private:
    std::wstring recorded() const { return folder_ + L"\\recorded.txt"; }
    std::wstring folder_;
    std::vector<std::wstring> planted_;
    std::string why_;
};

// The process's current folder for the scope's length.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::wstring& folder) {
        wchar_t before[MAX_PATH] = {};
        DWORD n = GetCurrentDirectoryW(MAX_PATH, before);
        before_.assign(before, n < MAX_PATH ? n : 0);
        changed_ = SetCurrentDirectoryW(folder.c_str()) != FALSE;
    }
    ~CurrentFolder() {
        if (changed_ && !before_.empty()) SetCurrentDirectoryW(before_.c_str());
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    bool changed() const { return changed_; }

private:
    std::wstring before_;
    bool changed_ = false;
};

// The names of the system programs the product starts that a planted copy
// could stand in for.
inline const std::vector<std::wstring>& plantedSystemNames() {
    static const std::vector<std::wstring> names = {L"ipconfig.exe", L"net.exe",     L"wsreset.exe",
                                                    L"schtasks.exe", L"msiexec.exe", L"cmd.exe"};
    return names;
}

}  // namespace tamsel::test
