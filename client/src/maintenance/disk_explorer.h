#pragma once
// The disk explorer: one folder listed at a time ("diskList"), folder sizes
// asked for one by one ("dirSize").
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "maintenance/walk.h"

namespace tamsel {

// {"items":[{"bytes","dir","name","path","reparse"},...],"path":folder}, the
// entries in listing order.
nlohmann::json diskListReply(const std::wstring& folder, const ListFolder& list);

std::string diskList(const std::string& folder);
std::string dirSize(const std::string& folder);

}  // namespace tamsel
