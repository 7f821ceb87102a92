/*
 * Windows-only per-category size and clean calls, defined in deep_scan_win.cpp.
 */
#pragma once
#include "maintenance/deep_scan.h"

namespace tamsel {

std::uint64_t deepCategorySize(std::string_view id, std::uint64_t& files);
std::uint64_t deepCategoryClean(std::string_view id);

}  // namespace tamsel
