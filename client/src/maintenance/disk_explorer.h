#pragma once
// The disk explorer: one folder listed at a time ("diskList"), folder sizes
// asked for one by one ("dirSize").
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "maintenance/delete_guard.h"
#include "maintenance/walk.h"

namespace tamsel {

// Whether the deletion guard refuses an entry (its listed path, whether it is
// a folder): the page offers no delete control for it.
using GuardedEntry = std::function<bool(const std::wstring& path, bool dir)>;

// {"items":[{"bytes","dir","name","path","protected","reparse"},...],"path":folder},
// the entries in listing order; "protected" as guarded answers (false without one).
nlohmann::json diskListReply(const std::wstring& folder, const ListFolder& list, const GuardedEntry& guarded = {});

// The guard's answer for an entry of a folder whose canonical form is known,
// decided on the text alone (a listing of thousands opens no file): the file
// rules, and for a folder also the rules of emptying one, as "recycleFile"
// applies them.
bool guardRefusesEntry(const std::wstring& canonicalFolder, const std::wstring& name, bool dir,
                       const ProtectedPlaces& places);

std::string diskList(const std::string& folder);
std::string dirSize(const std::string& folder);

}  // namespace tamsel
