#pragma once
// Recorded WMI rows for the readers' tests: a property a row lacks reads as
// null, as a failed Get does.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sysinfo/wmi.h"

namespace tamsel::test {

using WmiFields = std::map<std::string, WmiValue, std::less<>>;

inline WmiRow wmiRow(WmiFields fields) {
    return [fields = std::move(fields)](std::string_view property) {
        auto it = fields.find(property);
        return it == fields.end() ? WmiValue{} : it->second;
    };
}

// Class name -> its rows.
using WmiTables = std::map<std::string, std::vector<WmiFields>, std::less<>>;

// The class a query reads: the word after " FROM ".
inline std::string_view wmiQueryClass(std::string_view wql) {
    const std::size_t from = wql.find(" FROM ");
    if (from == std::string_view::npos) return {};
    const std::string_view rest = wql.substr(from + 6);
    return rest.substr(0, rest.find(' '));
}

// Hands each query the rows recorded for the class it names, in order.
inline WmiQueryRunner recordedWmi(WmiTables tables) {
    return [tables = std::move(tables)](std::string_view wql, const WmiRowHandler& onRow) {
        auto rows = tables.find(wmiQueryClass(wql));
        if (rows == tables.end()) return true;
        for (const WmiFields& fields : rows->second) onRow(wmiRow(fields));
        return true;
    };
}

}  // namespace tamsel::test
