/*
 * Backs TweakSeams with this machine's registry and powercfg. readTweak reports how far a DWORD
 * read got, setTweakDword creates the key if needed and writes REG_DWORD, and the three page
 * commands build fresh seams on each call and forward to the shared logic.
 */
#include <windows.h>

#include "base/handles_win.h"
#include "base/text_win.h"
#include "maintenance/power_plans_win.h"
#include "maintenance/tweaks_win.h"

namespace tamsel {
namespace {

HKEY rootKey(TweakRoot root) { return root == TweakRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

TweakValueRead readTweak(const QuickTweak& row) {
    TweakValueRead read;
    UniqueRegKey key;
    if (RegOpenKeyExW(rootKey(row.root), utf8ToWide(row.subkey).c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return read;
    read.keyOpened = true;
    DWORD type = 0, value = 0, size = sizeof(value);
    LONG status = RegQueryValueExW(key.get(), utf8ToWide(row.valueName).c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(&value), &size);
    // size is both input and output: data longer than 4 bytes makes the query fail, and shorter
    // data succeeds with size under 4. Either way queried stays false.
    read.queried = status == ERROR_SUCCESS && size == sizeof(value);
    // Type and value are copied even after a failed query; effectiveTweakValue ignores them unless
    // queried is set.
    read.type = type;
    read.value = value;
    return read;
}

bool setTweakDword(const QuickTweak& row, std::uint32_t value) {
    UniqueRegKey key;
    if (RegCreateKeyExW(rootKey(row.root), utf8ToWide(row.subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    // The value goes through a DWORD local, so exactly 4 bytes are written whatever the width of
    // std::uint32_t's storage.
    DWORD data = value;
    LONG status = RegSetValueExW(key.get(), utf8ToWide(row.valueName).c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&data), sizeof(data));
    return status == ERROR_SUCCESS;
}

}  // namespace

TweakSeams systemTweakSeams() { return {readTweak, setTweakDword, systemPowercfg()}; }

std::string tweakStates() { return tweakStates(systemTweakSeams()); }
int tweakSet(const std::string& name, std::int64_t on) { return tweakSet(systemTweakSeams(), name, on); }
int tweakReset() { return tweakReset(systemTweakSeams()); }

}  // namespace tamsel
