#pragma once
#include "maintenance/reliability.h"

namespace tamsel {

// A WQL query on ROOT\CIMV2 of this machine, one row at a time (each wait for
// a row bounded at 5 s), in a single-threaded apartment of its own unless the
// thread already has one. False when the query could not run; rows read
// before a failure are kept.
bool queryWmiRows(std::string_view wql, const std::function<void(const WmiRow&)>& onRow);

}  // namespace tamsel
