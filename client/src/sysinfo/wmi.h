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
#include <vector>

namespace tamsel {

// A VT_ARRAY of BSTR: each element as UTF-8, none for a null element.
using WmiTextList = std::vector<std::optional<std::string>>;

// One property value in the forms WMI hands over: null (also a property whose
// read failed, a null BSTR, an array with nothing behind it and any other
// type), VT_I2, VT_I4/VT_INT, VT_UI1, VT_UI2, VT_UI4/VT_UINT, VT_R4/VT_R8, a
// BSTR already converted to UTF-8, VT_BOOL, and an array of BSTR.
using WmiValue = std::variant<std::monostate, std::int16_t, std::int32_t, std::uint8_t, std::uint16_t, std::uint32_t,
                              double, std::string, bool, WmiTextList>;

// One result row: reads a property by name.
using WmiRow = std::function<WmiValue(std::string_view property)>;
using WmiRowHandler = std::function<void(const WmiRow& row)>;
// Runs one WQL query in ROOT\CIMV2 and hands each row to the handler; false
// when the query could not run (rows handed over before a failure stand).
using WmiQueryRunner = std::function<bool(std::string_view wql, const WmiRowHandler& onRow)>;

// Any of the integer forms, widened with its sign; none for text, numbers
// with a fraction, VT_BOOL and null.
std::optional<std::int64_t> wmiInteger(const WmiValue& value);

// The readings every reader shares. Text is read as leading decimal digits
// (parseLeadingInt), saturating; def for null and every form not named.
// 32 bits: the integer forms as a signed 32-bit value (a VT_UI4 above 2^31
// wraps, as the system's own readers cast it), text held to the 32-bit range.
std::int32_t wmiAsInt32(const WmiValue& value, std::int32_t def = 0);
// 64 bits: the integer forms widened (a VT_UI4 keeps its whole value), text
// held to the 64-bit range (64-bit integers come over as text).
std::int64_t wmiAsInt64(const WmiValue& value, std::int64_t def = 0);
// Unsigned 64 bits, for sizes: text up to 2^64 - 1, VT_UI4 as it is, a VT_I4
// as its 64-bit two's complement; 0 for anything else.
std::uint64_t wmiAsU64(const WmiValue& value);
// True for a VT_BOOL that is true, and nothing else.
bool wmiIsTrue(const WmiValue& value);

}  // namespace tamsel
