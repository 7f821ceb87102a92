/*
 * Supplies the real sources for the security status: Defender's WMI namespace, the firewall policy
 * in the registry, reboot marker keys, the zone-stream and signature checks, the program's own
 * path and the Run key values. securityStatus wires them into SecuritySources for the portable
 * builder, and securityScan is the page command that calls it.
 */
#include <windows.h>
#include <shlobj.h>
#include <wintrust.h>

#include <mutex>

#include "base/apartment.h"
#include "base/case_fold.h"
#include "base/file_trust_win.h"
#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/text_win.h"
#include "maintenance/security_win.h"
#include "maintenance/walk_win.h"
#include "sysinfo/wmi_win.h"

namespace tamsel {

namespace {

bool queryDefender(std::string_view wql, const WmiRowHandler& onRow) {
    return runWmiQueryIn(L"ROOT\\Microsoft\\Windows\\Defender", wql, onRow);
}

// Example: "PublicProfile" with EnableFirewall 0 reads as off, a missing key or value reads as on,
// and any other read error reads as off.
bool readFirewallProfile(const std::wstring& profile) {
    const std::wstring key =
        L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\" + profile;
    DWORD value = 1, size = sizeof(value);
    LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EnableFirewall", RRF_RT_REG_DWORD, nullptr, &value, &size);
    // Only a profile that is not configured at all reads as on; a value that
    // is there but cannot be read must not hide a firewall that is off.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return true;
    return status == ERROR_SUCCESS && value != 0;
}

bool keyExists(const wchar_t* path) {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Either marker key being present is enough.
bool rebootPending() {
    return keyExists(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired") ||
           keyExists(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending");
}

// Only whether the Zone.Identifier stream can be opened counts; its content is never read, and the
// share flags let the open succeed while others read or write the file.
bool hasZoneStream(const std::wstring& path) {
    UniqueHandle h(CreateFileW((path + L":Zone.Identifier").c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(h);
}

bool signatureValid(const std::wstring& path) {
    // WTD_CACHE_ONLY_URL_RETRIEVAL keeps revocation checking to cached data, with no network
    // fetch.
    return fileSignatureTrusted(path, WTD_SAFER_FLAG | WTD_CACHE_ONLY_URL_RETRIEVAL);
}

// Computed once under the static initialization guard; a failed call, or a path that fills
// MAX_PATH and may be cut short, gives an empty text.
const std::wstring& ownPathLower() {
    static const std::wstring path = [] {
        wchar_t buffer[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        return n == 0 || n >= MAX_PATH ? std::wstring() : lowerName(std::wstring_view(buffer, n));
    }();
    return path;
}

std::optional<std::vector<RunKeyValue>> readRunKey(std::string_view scope) {
    // Any scope other than "hkcu" reads the local machine key.
    HKEY root = scope == "hkcu" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    UniqueRegKey key;
    if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::vector<RunKeyValue> values;
    // Names up to 256 characters and data up to 1024 wide characters; a value that fails to read,
    // for example one with longer data, is skipped and the index moves on.
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[1024];
        DWORD dataBytes = sizeof(data), type = 0;
        LSTATUS status = RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                       &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        RunKeyValue v;
        v.name.assign(name, nameLength);
        v.type = type;
        // The byte count is halved into wide characters, so a stored terminating null stays in
        // data.
        v.data.assign(data, dataBytes / sizeof(wchar_t));
        values.push_back(std::move(v));
    }
    return values;
}

}  // namespace

// Downloads and Desktop come from their known-folder IDs.
std::string riskyFilesJson() {
    RiskyFileChecks checks;
    // The scan only reads, so it lists folders as the user sees them.
    checks.list = listAnyFolder;
    checks.hasZoneStream = hasZoneStream;
    checks.signatureValid = signatureValid;
    checks.ownPathLower = ownPathLower();
    return riskyFilesJson(knownFolderPath(FOLDERID_Downloads), knownFolderPath(FOLDERID_Desktop), checks);
}

std::string scanStartupEntries() { return scanStartupEntries(readRunKey, signatureValid); }

std::string securityStatus() {
    SecuritySources sources;
    sources.defender = queryDefender;
    sources.firewallOn = readFirewallProfile;
    sources.rebootPending = rebootPending;
    // riskyFilesJson and scanStartupEntries are overloaded, so each lambda picks the overload with
    // no arguments.
    sources.riskyFiles = [] { return riskyFilesJson(); };
    sources.startupEntries = [] { return scanStartupEntries(); };
    return securityStatus(sources);
}

std::string securityScan() { return securityStatus(); }

}  // namespace tamsel
