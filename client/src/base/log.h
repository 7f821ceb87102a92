#pragma once
// The program's log: what went wrong where, for whoever looks into a fault
// afterwards. One line per event, "<UTC time> [<thread>] <place>: <what>", in
// "tamsel.log" in the local data folder; past 1 MiB that file becomes
// "tamsel.log.1" (replacing the older one) and a new one starts, so the two
// never hold more than 2 MiB.
//
// The log never holds a secret. Callers pass fixed texts and codes; every
// text still goes through scrubLogText, which blanks what looks like a token,
// a key or a code, so outside text that slips in (an exception's message, a
// command name sent by the page) cannot carry one into the file.
//
// Logging never blocks a caller for long and never throws: a line is queued
// (at most kLogMaxPending; past that lines are counted and the count is
// written instead), and the caller that finds no writer at work writes the
// queue out itself. No thread of its own: nothing is left to join at exit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tamsel {

inline constexpr std::uint64_t kLogFileCap = 1u << 20;
inline constexpr const char* kLogFileName = "tamsel.log";
inline constexpr const char* kLogOlderFileName = "tamsel.log.1";
inline constexpr std::size_t kLogMaxPending = 256;
// Longest place or what kept; the rest is cut.
inline constexpr std::size_t kLogMaxText = 400;

void logEvent(std::string_view place, std::string_view what) noexcept;
// The same with a status code (a Win32 error, an exit code) after the text.
void logEvent(std::string_view place, std::string_view what, std::int64_t code) noexcept;
// For a catch block: what, then the exception being handled as
// caughtExceptionText() tells it.
void logCaught(std::string_view place, std::string_view what) noexcept;

// The exception being handled: its kind and, for standard exceptions, its
// message (scrubbed when written); "no exception" outside a catch block.
std::string caughtExceptionText();

// Blanks what looks like a secret: the value after a name such as key,
// token, code, secret, password, sig or auth (and after "Bearer"), and any run
// of 16 or more token characters that mixes letters and digits. Control bytes
// become blanks, invalid UTF-8 is replaced, and the text is cut to
// kLogMaxText bytes.
std::string scrubLogText(std::string_view text);

// Waits until every line logged before the call is written (or dropped),
// at most limit; false when the writer is still busy then.
bool flushLog(std::chrono::milliseconds limit = std::chrono::seconds(5));

// The folder the log lives in: the platform's local data folder (see
// local_data.h) unless a test or tool names another; an empty function
// restores it. An empty folder writes nothing.
void setLogFolderProvider(std::function<std::filesystem::path()> provider);
// The size past which a file is rotated; 0 restores kLogFileCap. For tests.
void setLogFileCap(std::uint64_t bytes);

}  // namespace tamsel
