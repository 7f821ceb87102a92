#include "base/log.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/local_data.h"
#include "base/text.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

struct LogState {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::string> pending;
    std::size_t dropped = 0;
    bool writing = false;
    std::function<fs::path()> folder;
    std::uint64_t cap = kLogFileCap;
};

// Never destroyed: a catch block in a static's destructor may still log
// while the process ends.
LogState& logState() {
    static LogState* s = new LogState;
    return *s;
}

bool isTokenChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+' || c == '/' || c == '=' || c == '~' || c == '%';
}

bool isNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Where a value ends: the next blank or separator.
std::size_t valueEnd(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && std::string_view(" \t&;,\"'<>()[]{}").find(text[end]) == std::string_view::npos) ++end;
    return end;
}

// Names whose value is a secret or may be one; a name that ends with one
// ("access_token", "api-key", "auth_code") counts too.
bool namesASecret(std::string_view name) {
    std::string lower = lowerAscii(name);
    static const char* const kNames[] = {"key",  "token", "code",   "secret",    "password",      "passwd", "pwd",
                                         "sig",  "auth",  "cookie", "signature", "authorization", "session",
                                         "credential"};
    for (const char* n : kNames) {
        std::string_view suffix(n);
        if (lower.size() >= suffix.size() && std::string_view(lower).substr(lower.size() - suffix.size()) == suffix)
            return true;
    }
    return false;
}

constexpr std::string_view kHidden = "[hidden]";

// "name=value", "name: value" and "Bearer value": the value is hidden.
std::string hideNamedValues(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isNameChar(static_cast<unsigned char>(text[i]))) {
            out += text[i++];
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && isNameChar(static_cast<unsigned char>(text[i]))) ++i;
        std::string_view name = text.substr(start, i - start);
        out += name;
        std::size_t j = i;
        bool bearer = equalsNoCaseAscii(name, "bearer") || equalsNoCaseAscii(name, "basic");
        if (bearer) {
            if (j >= text.size() || text[j] != ' ') continue;
        } else {
            while (j < text.size() && text[j] == ' ') ++j;
            if (j >= text.size() || (text[j] != '=' && text[j] != ':') || !namesASecret(name)) continue;
            ++j;
        }
        while (j < text.size() && text[j] == ' ') ++j;
        std::size_t end = valueEnd(text, j);
        if (end == j) continue;
        // "Authorization: Bearer value": the scheme's word and its value.
        std::string_view word = text.substr(j, end - j);
        if (!bearer && (equalsNoCaseAscii(word, "bearer") || equalsNoCaseAscii(word, "basic")) &&
            end + 1 < text.size() && text[end] == ' ')
            end = valueEnd(text, end + 1);
        out.append(text.substr(i, j - i));
        out += kHidden;
        i = end;
    }
    return out;
}

// A long run of token characters that mixes letters and digits reads as a
// generated value (a token, a key, a hash); words and paths do not.
std::string hideTokenRuns(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isTokenChar(static_cast<unsigned char>(text[i]))) {
            out += text[i++];
            continue;
        }
        std::size_t start = i;
        bool letter = false, digit = false;
        while (i < text.size() && isTokenChar(static_cast<unsigned char>(text[i]))) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            digit = digit || (c >= '0' && c <= '9');
            ++i;
        }
        if (i - start >= 16 && letter && digit) out += kHidden;
        else out.append(text.substr(start, i - start));
    }
    return out;
}

std::string timeText() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto day = floor<days>(now);
    year_month_day date{day};
    hh_mm_ss<milliseconds> time{floor<milliseconds>(now - day)};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return buffer;
}

std::string formatLine(std::string_view place, std::string_view what) {
    return timeText() + " [" + std::to_string(currentThreadNumber()) + "] " + scrubLogText(place) + ": " +
           scrubLogText(what) + "\n";
}

// Moves the full file aside, replacing the older one. When it cannot be moved
// (another instance holds it open) it is removed; false when neither works.
bool rotate(const fs::path& file, const fs::path& older) {
    std::error_code ec;
    fs::remove(older, ec);
    fs::rename(file, older, ec);
    if (!ec) return true;
    return fs::remove(file, ec) && !ec;
}

void writeLines(std::vector<std::string>& lines, std::size_t dropped, const std::function<fs::path()>& provider,
                std::uint64_t cap) {
    fs::path folder = provider ? provider() : platformLocalDataFolder();
    if (folder.empty()) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / kLogFileName;
    const fs::path older = folder / kLogOlderFileName;
    if (dropped > 0)
        lines.insert(lines.begin(), formatLine("log", std::to_string(dropped) + " lines dropped: too many at once"));

    std::ofstream out;
    std::uint64_t size = 0;
    auto open = [&] {
        out.open(file, std::ios::binary | std::ios::app);
        std::error_code sizeError;
        std::uintmax_t now = fs::file_size(file, sizeError);
        size = sizeError ? 0 : now;
    };
    open();
    for (const std::string& line : lines) {
        if (size + line.size() > cap) {
            out.close();
            bool rotated = rotate(file, older);
            open();
            // Never past the cap: a file that could not be moved keeps what
            // it has and this line is lost.
            if (!rotated || size + line.size() > cap) continue;
        }
        if (!out) continue;
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        size += line.size();
    }
}

// Writes the queue out until it stays empty; run by the caller that found no
// writer at work.
void drain() {
    LogState& s = logState();
    for (;;) {
        std::vector<std::string> lines;
        std::size_t dropped = 0;
        std::function<fs::path()> provider;
        std::uint64_t cap = 0;
        {
            std::lock_guard lock(s.mutex);
            if (s.pending.empty() && s.dropped == 0) {
                s.writing = false;
                s.idle.notify_all();
                return;
            }
            lines.swap(s.pending);
            dropped = s.dropped;
            s.dropped = 0;
            provider = s.folder;
            cap = s.cap;
        }
        writeLines(lines, dropped, provider, cap);
    }
}

void enqueue(std::string line) noexcept {
    LogState& s = logState();
    try {
        {
            std::lock_guard lock(s.mutex);
            if (s.pending.size() >= kLogMaxPending) {
                ++s.dropped;
                return;
            }
            s.pending.push_back(std::move(line));
            if (s.writing) return;
            s.writing = true;
        }
        drain();
    } catch (...) {
        // The log cannot report its own failure (no memory, most likely):
        // what was queued is given up so that later lines are written.
        std::lock_guard lock(s.mutex);
        s.pending.clear();
        s.writing = false;
        s.idle.notify_all();
    }
}

}  // namespace

std::string scrubLogText(std::string_view text) {
    std::string clean = makeValidUtf8(text);
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return cutUtf8(hideTokenRuns(hideNamedValues(clean)), kLogMaxText);
}

void logEvent(std::string_view place, std::string_view what) noexcept {
    try {
        enqueue(formatLine(place, what));
    } catch (...) {
        // As in enqueue: nowhere to tell of it.
    }
}

void logEvent(std::string_view place, std::string_view what, std::int64_t code) noexcept {
    try {
        enqueue(formatLine(place, std::string(what) + " (code " + std::to_string(code) + ")"));
    } catch (...) {
    }
}

void logCaught(std::string_view place, std::string_view what) noexcept {
    try {
        enqueue(formatLine(place, std::string(what) + "; caught " + caughtExceptionText()));
    } catch (...) {
    }
}

std::string caughtExceptionText() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "no exception";
    try {
        std::rethrow_exception(current);
    } catch (const nlohmann::json::exception& e) {
        // Its message may quote the text being parsed: the id says enough.
        return "a JSON error " + std::to_string(e.id);
    } catch (const std::system_error& e) {
        return "a system error " + std::string(e.code().category().name()) + " " + std::to_string(e.code().value());
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return "an exception: " + std::string(e.what());
    } catch (...) {
        return "an exception of unknown type";
    }
}

bool flushLog(std::chrono::milliseconds limit) {
    LogState& s = logState();
    std::unique_lock lock(s.mutex);
    return s.idle.wait_for(lock, limit, [&] { return !s.writing && s.pending.empty() && s.dropped == 0; });
}

void setLogFolderProvider(std::function<std::filesystem::path()> provider) {
    std::lock_guard lock(logState().mutex);
    logState().folder = std::move(provider);
}

void setLogFileCap(std::uint64_t bytes) {
    std::lock_guard lock(logState().mutex);
    logState().cap = bytes == 0 ? kLogFileCap : bytes;
}

}  // namespace tamsel
