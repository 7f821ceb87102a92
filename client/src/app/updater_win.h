#pragma once
// The updater's Windows steps, callable on their own (the tests download over
// plain http from loopback and check signatures of fixtures made at test time).
#include <string>

namespace tamsel {

// "<LocalAppData>\Tamsel\update", created when missing; "" when it cannot be
// determined or made.
std::wstring updateFolder();

// GET url into file (created anew) over WinHTTP, counting into the progress
// record. False with error "bad_url", "http_failed", "write_failed" or "empty";
// a failed download leaves no file.
bool downloadToFile(const std::string& url, const std::wstring& file, std::string& error);

// "" when the file carries a valid signature whose signer is the product's
// publisher; else "unsigned" or "wrong_publisher".
std::string verifyInstallerSignature(const std::wstring& path);
// The simple display name of the file's signer; "" when it has none.
std::wstring readSignerName(const std::wstring& path);

// Starts the program as a child of the desktop shell, with the shell's rights
// even when this program runs elevated. True when the shell took the request.
bool launchUnelevated(const std::wstring& program, const std::wstring& arguments);

}  // namespace tamsel
