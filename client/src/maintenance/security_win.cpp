#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>
#include <wbemidl.h>
#include <wintrust.h>

#include <mutex>

#include "base/case_fold.h"
#include "base/apartment.h"
#include "base/file_trust_win.h"
#include "base/known_folder_win.h"
#include "base/text_win.h"
#include "maintenance/security_win.h"
#include "maintenance/walk_win.h"
#include "sysinfo/wmi_win.h"

namespace tamsel {

namespace {

WmiVariant readVariant(const VARIANT& v) {
    WmiVariant value;
    value.type = v.vt;
    switch (v.vt) {
    case VT_I2: value.number = v.iVal; break;
    case VT_I4: value.number = v.lVal; break;
    case VT_UI4: value.number = v.ulVal; break;
    case VT_UI1: value.number = v.bVal; break;
    case VT_UI2: value.number = v.uiVal; break;
    case VT_BOOL: value.number = v.boolVal; break;
    case VT_BSTR:
        if (v.bstrVal) value.text = wideToUtf8(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)));
        break;
    case VT_ARRAY | VT_BSTR: {
        SAFEARRAY* array = v.parray;
        LONG low = 0, high = -1;
        if (!array || FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high))) {
            value.nullArray = true;
            break;
        }
        for (LONG i = low; i <= high; ++i) {
            BSTR element = nullptr;
            if (SUCCEEDED(SafeArrayGetElement(array, &i, &element)) && element) {
                value.items.push_back(wideToUtf8(std::wstring_view(element, SysStringLen(element))));
                SysFreeString(element);
            } else {
                value.items.push_back(std::nullopt);
            }
        }
        break;
    }
    default: break;
    }
    return value;
}

bool queryDefender(std::string_view wql, const std::vector<std::string>& properties, const WmiObjectVisitor& onObject) {
    return forEachWmiObject(L"ROOT\\Microsoft\\Windows\\Defender", wql, [&](IWbemClassObject* row) {
        WmiObject object;
        for (const std::string& name : properties) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(row->Get(utf8ToWide(name).c_str(), 0, &v, nullptr, nullptr))) object[name] = readVariant(v);
            VariantClear(&v);
        }
        onObject(object);
    });
}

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
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool rebootPending() {
    return keyExists(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update\\RebootRequired") ||
           keyExists(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\RebootPending");
}

bool hasZoneStream(const std::wstring& path) {
    HANDLE h = CreateFileW((path + L":Zone.Identifier").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool signatureValid(const std::wstring& path) {
    return fileSignatureTrusted(path, WTD_SAFER_FLAG | WTD_CACHE_ONLY_URL_RETRIEVAL);
}

const std::wstring& ownPathLower() {
    static const std::wstring path = [] {
        wchar_t buffer[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
        return n == 0 || n >= MAX_PATH ? std::wstring() : lowerName(std::wstring_view(buffer, n));
    }();
    return path;
}

std::optional<std::vector<RunKeyValue>> readRunKey(std::string_view scope) {
    HKEY root = scope == "hkcu" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY key;
    if (RegOpenKeyExW(root, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<RunKeyValue> values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[1024];
        DWORD dataBytes = sizeof(data), type = 0;
        LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                       &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        RunKeyValue v;
        v.name.assign(name, nameLength);
        v.type = type;
        v.data.assign(data, dataBytes / sizeof(wchar_t));
        values.push_back(std::move(v));
    }
    RegCloseKey(key);
    return values;
}

}  // namespace

std::string riskyFilesJson() {
    RiskyFileChecks checks;
    // The scan only reads, so it lists folders as the user sees them.
    checks.list = listAnyFolder;
    checks.hasZoneStream = hasZoneStream;
    checks.signatureValid = signatureValid;
    checks.ownPathLower = ownPathLower();
    return riskyFilesJson(knownFolderPath(FOLDERID_Downloads), knownFolderPath(FOLDERID_Desktop), checks);
}

std::string scanStartupEntries() { return scanStartupEntries(readRunKey); }

std::string securityStatus() {
    SecuritySources sources;
    sources.defender = queryDefender;
    sources.firewallOn = readFirewallProfile;
    sources.rebootPending = rebootPending;
    sources.riskyFiles = [] { return riskyFilesJson(); };
    sources.startupEntries = [] { return scanStartupEntries(); };
    return securityStatus(sources);
}

std::string securityScan() { return securityStatus(); }

}  // namespace tamsel
