#pragma once
// What the state-file targets share: a private data folder that the stores
// read from, filled afresh with the input for each run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_data.h"
#include "base/json_read.h"
#include "fuzz_check.h"

namespace fuzz {

inline const std::filesystem::path& dataFolder() {
    static const std::filesystem::path folder = [] {
        // Memory-backed when the machine has it: every run writes files.
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                                  : std::filesystem::temp_directory_path();
        std::string pattern = (base / "tamsel-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::filesystem::path made = pattern;
        tamsel::setAppDataFolderProvider([made] { return made; });
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(dataFolder(), ec); });
        return made;
    }();
    return folder;
}

// Empties the folder (files moved aside by a store included) and writes the
// input as the file at `relative`.
inline void putStateFile(std::string_view relative, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& folder = dataFolder();
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(item.path(), ec);
    std::filesystem::path file = folder / std::filesystem::path(std::string(relative));
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A reply the page parses: it must be JSON, and no deeper than what the
// program reads itself.
inline nlohmann::json parsedReply(const std::string& text) {
    nlohmann::json value = tamsel::parseJson(text);
    check(!value.is_discarded());
    return value;
}

}  // namespace fuzz

namespace fuzz {

// The bytes of a file in the data folder ("" when there is none).
inline std::string stateFileText(std::string_view relative) {
    std::ifstream in(dataFolder() / std::filesystem::path(std::string(relative)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz

namespace fuzz {

// False for input nested deeper than any store takes: such a file reads as
// one that cannot be read, and no change may write over it.
inline bool storeTakes(const std::uint8_t* data, std::size_t size) {
    return tamsel::jsonNestingWithin(std::string_view(reinterpret_cast<const char*>(data), size));
}

// The file at `relative` still holds exactly the input.
inline void checkUntouched(std::string_view relative, const std::uint8_t* data, std::size_t size) {
    check(stateFileText(relative) == std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace fuzz
