#pragma once
// The JSON state files of the data folder (settings, history, schedule,
// notifications, journal, playbooks, snapshots): one rule for all of them.
// A change reads the file, changes its value and writes it back atomically in
// one step, so it never works from a value it did not read; a file that is
// there but cannot be read now (held by another program, access denied) is
// never written over; a file that no longer parses is moved aside to
// "<name>.bad" before a new one replaces it; and the caller learns what
// became of the write.
#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamsel {

enum class JsonFileState {
    Missing,     // no such file
    Object,      // parsed as exactly one JSON object
    Array,       // parsed as exactly one JSON array (the list files)
    Foreign,     // parsed, but not the kind of value the file holds
    Damaged,     // exists but is not JSON (torn, truncated, text after the value)
    Unreadable,  // exists but could not be read (held by another program, access denied),
                 // or nests deeper than kJsonMaxNesting (base/json_read.h)
};

// The kind of value a file holds; anything else reads as the empty value of
// that kind.
enum class JsonKind { Object, Array };

// What became of a change.
enum class StoreWrite {
    Saved,       // the new value is in the file
    Unchanged,   // the change asked for no write; the file is as it was
    Unreadable,  // the file is there but could not be read: nothing was written
    Failed,      // no data folder, or the write failed: the old file is as it was
};

// Saved or Unchanged.
bool storeWriteOk(StoreWrite result);

struct JsonRead {
    nlohmann::json value;  // the file's value, or the empty value of the kind
    JsonFileState state = JsonFileState::Missing;
};

// Receives the file's value (the empty value of the kind when the file is
// missing, damaged or holds another kind; state says which) and changes it in
// place. True writes the value, false leaves the file as it is.
using JsonChange = std::function<bool(nlohmann::json& value, JsonFileState state)>;

struct JsonStore {
    std::filesystem::path path;  // empty: there is no data folder
    JsonKind kind = JsonKind::Object;
    // Spaces per nesting level of the written text; negative writes it
    // compact, on one line.
    int indent = -1;

    // A file that cannot be opened is most often one another writer is
    // replacing at this very moment: the read tries again for up to a second
    // before it calls the file unreadable.
    JsonRead read() const;

    // Reads, changes and writes as one step. Changes of the same file in this
    // process run one at a time (change must not change the same file again);
    // change is not called for an unreadable file. An exception from change
    // leaves the file as it is and reaches the caller.
    StoreWrite update(const JsonChange& change) const;
};

// The state files of the data folder. These write compact text: an indented
// file grows with the square of its nesting.
JsonStore appDataObjectStore(std::string_view fileName);
JsonStore appDataListStore(std::string_view fileName);

}  // namespace tamsel
