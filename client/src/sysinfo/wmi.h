#pragma once
// WMI result rows as the readers see them: a row hands out each property as a
// small variant, so every reader runs on recorded rows in the host tests and
// on live ones on Windows through the same code.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tamsel {

// One property value in the forms WMI hands over: null (also a property whose
// read failed or a null BSTR), VT_I2, VT_I4/VT_INT, VT_UI1, VT_UI2,
// VT_UI4/VT_UINT, VT_R4/VT_R8, and a BSTR already converted to UTF-8.
using WmiValue = std::variant<std::monostate, std::int16_t, std::int32_t, std::uint8_t, std::uint16_t, std::uint32_t,
                              double, std::string>;

// One result row: reads a property by name.
using WmiRow = std::function<WmiValue(std::string_view property)>;
using WmiRowHandler = std::function<void(const WmiRow& row)>;
// Runs one WQL query in ROOT\CIMV2 and hands each row to the handler; false
// when the query could not run (rows handed over before a failure stand).
using WmiQueryRunner = std::function<bool(std::string_view wql, const WmiRowHandler& onRow)>;

// Any of the integer forms, widened with its sign; none for text, numbers
// with a fraction and null.
std::optional<std::int64_t> wmiInteger(const WmiValue& value);

}  // namespace tamsel
