/*
 * Asks WinTrust whether a file's signature verifies, with no user interface and no revocation
 * check.
 */
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include "base/file_trust_win.h"

bool fileSignatureTrusted(const std::wstring& path, unsigned long providerFlags) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = providerFlags;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(nullptr, &action, &data);
    // The close call frees the state the verify step kept, whatever its result was.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    // Zero is the one answer taken as trusted.
    return result == 0;
}
