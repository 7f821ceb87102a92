#pragma once
// Text at the program's borders: UTF-8 inside, UTF-16 at Windows calls, and
// JSON replies that never throw on bad bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamsel {

// Portable UTF-8 <-> UTF-16 conversions. Malformed input is not an error: each
// bad sequence or unpaired surrogate becomes U+FFFD, as the Windows conversion
// with code page 65001 does.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// The same text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string makeValidUtf8(std::string_view text);

// At most maxBytes bytes of text, never ending inside a UTF-8 character.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

// Compact JSON text with keys in ascending byte order; invalid UTF-8 inside
// strings is replaced instead of throwing.
std::string dumpCompact(const nlohmann::json& value);

// The text of a state file: indent 2, non-ASCII as it is, CR LF line ends, no
// final line break.
std::string dumpFileText(const nlohmann::json& value);

// The calling thread's result text, holding the compact serialisation of
// value; valid until this thread calls it again.
const char* jsonToResultText(const nlohmann::json& value);

// Standard base64 (A-Z a-z 0-9 + /, "=" padding).
std::string base64Encode(std::string_view bytes);
// The URL-safe alphabet ("-" and "_") without padding.
std::string base64UrlEncode(std::string_view bytes);
// Never fails: every character outside the standard alphabet ("=", blanks,
// line breaks, "-", "_") is skipped, and bits left over at the end dropped.
std::string base64Decode(std::string_view text);

// Whole gigabytes (2^30 bytes), rounded half up: the one rounding every disk
// size shown by the page uses.
std::uint64_t roundedGiB(std::uint64_t bytes);

// Typed reads that take the default when the key is missing or has another
// JSON type, so a hand-edited or foreign file never throws out of a load.
bool jsonBool(const nlohmann::json& obj, const char* key, bool def);
std::string jsonString(const nlohmann::json& obj, const char* key, const std::string& def);
std::int64_t jsonInt(const nlohmann::json& obj, const char* key, std::int64_t def);

}  // namespace tamsel
