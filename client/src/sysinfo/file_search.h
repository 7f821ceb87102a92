#pragma once
// Name search over the drive indexes, and the six page commands that build,
// query and report them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sysinfo/file_index.h"
#include "sysinfo/name_scan.h"

namespace tamsel {

// An empty function in `platform` falls back to platformSearch()'s.
void setSearchPlatform(SearchPlatform platform);

// The common core of "searchQuery" and "searchQueryAll". A search part that
// fails makes the whole query answer {"error":"search_failed","ok":false}.
std::string searchIndex(const std::u16string& driveFilter, std::string_view query, std::int32_t limit);

// Page commands; each returns its compact JSON reply.
std::string searchBuild(std::string_view drive);
std::string searchBuildAll();
std::string searchQuery(std::string_view drive, std::string_view query, std::int32_t limit);
std::string searchQueryAll(std::string_view query, std::int32_t limit);
std::string searchStatus(std::string_view drive);
std::string searchStatusAll();

// Appends `text` as one JSON string, quotes included, byte for byte as
// dumpCompact writes its UTF-8 form (utf16ToUtf8): the search's reply is
// written without building a JSON value.
void appendJsonString(std::string& out, std::u16string_view text);

// Forgets every index (tests and tools; the program itself never does).
void clearDriveIndexes();

}  // namespace tamsel
