#pragma once

#include <string>

// Whether the file carries an Authenticode signature that the system trusts. Nothing is shown to
// the user and no revocation list is fetched; `providerFlags` adds WinTrust provider flags (for
// example to keep a scan of many files off the network).
bool fileSignatureTrusted(const std::wstring& path, unsigned long providerFlags = 0);
