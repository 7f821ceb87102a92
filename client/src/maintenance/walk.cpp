#include "maintenance/walk.h"

#include <cwctype>

#include "base/text.h"

namespace tamsel {

std::uint64_t treeSizeBytes(const std::wstring& folder, const ListFolder& list) {
    std::uint64_t total = 0;
    list(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot() || e.isReparse()) return true;
        if (e.isDir())
            total += treeSizeBytes(joinPath(folder, e.name), list);
        else
            total += e.size;
        return true;
    });
    return total;
}

std::uint64_t budgetedTreeSize(const std::wstring& folder, std::uint64_t& files, std::int64_t& budget,
                               const ListFolder& list) {
    if (budget < 1) return 0;
    std::uint64_t total = 0;
    list(folder, L"*", [&](const DirEntry& e) {
        if (--budget < 1) return false;
        if (e.isDotOrDotDot() || e.isReparse()) return true;
        if (e.isDir()) {
            total += budgetedTreeSize(joinPath(folder, e.name), files, budget, list);
        } else {
            total += e.size;
            ++files;
        }
        return true;
    });
    return total;
}

namespace {

template <typename Map>
std::wstring mapChars(std::wstring_view text, Map map) {
    std::wstring out(text);
    for (auto& c : out) c = static_cast<wchar_t>(map(c));
    return out;
}

}  // namespace

std::wstring foldCase(std::wstring_view text) {
    return mapChars(text, [](wchar_t c) -> wchar_t {
        if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - L'a' + L'A');
        // Latin-1, Greek and Cyrillic small letters.
        if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
            (c >= 0x430 && c <= 0x44F))
            return static_cast<wchar_t>(c - 0x20);
        if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 0x50);
        if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
            bool oddUpper = (c >= 0x139 && c <= 0x148) || c >= 0x179;
            return static_cast<wchar_t>(oddUpper ? (c % 2 == 0 ? c - 1 : c) : (c % 2 == 1 ? c - 1 : c));
        }
        if (c >= 0x80) return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
        return c;
    });
}

std::wstring lowerCase(std::wstring_view text) {
    return mapChars(text, [](wchar_t c) -> wchar_t {
        if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
        if (c >= 0x80) return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
        return c;
    });
}

}  // namespace tamsel
