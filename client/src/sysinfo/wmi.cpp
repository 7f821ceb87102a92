/*
 * Turns the variant values of WMI rows into the integers and flags the readers use: wmiInteger
 * widens any integer form and is the shared fallback, while the As readers first handle text
 * through the leading-digit parsers and give VT_UI4 their own width before falling back to it.
 */
#include "sysinfo/wmi.h"

#include <limits>
#include <type_traits>

#include "base/text.h"

namespace tamsel {

std::optional<std::int64_t> wmiInteger(const WmiValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::int64_t> {
            using T = std::decay_t<decltype(v)>;
            // bool is an integral type, so without this check a VT_BOOL would read as 0 or 1
            // rather than none.
            if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) return static_cast<std::int64_t>(v);
            return std::nullopt;
        },
        value);
}

std::int32_t wmiAsInt32(const WmiValue& value, std::int32_t def) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        using Limits = std::numeric_limits<std::int32_t>;
        return static_cast<std::int32_t>(clampInt(parseLeadingInt(*text), Limits::min(), Limits::max()));
    }
    // Taken apart from wmiInteger so the 32-bit wrap is plain: a VT_UI4 of 4294967295 comes back
    // as -1.
    if (const auto* u4 = std::get_if<std::uint32_t>(&value)) return static_cast<std::int32_t>(*u4);
    const std::optional<std::int64_t> integer = wmiInteger(value);
    return integer ? static_cast<std::int32_t>(*integer) : def;
}

std::int64_t wmiAsInt64(const WmiValue& value, std::int64_t def) {
    if (const auto* text = std::get_if<std::string>(&value)) return parseLeadingInt(*text);
    return wmiInteger(value).value_or(def);
}

std::uint64_t wmiAsU64(const WmiValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return parseLeadingUnsigned(*text);
    if (const auto* u4 = std::get_if<std::uint32_t>(&value)) return *u4;
    // A VT_I4 of -1 is widened with its sign first, so it reads as 18446744073709551615.
    if (const auto* i4 = std::get_if<std::int32_t>(&value)) return static_cast<std::uint64_t>(std::int64_t{*i4});
    return 0;
}

bool wmiIsTrue(const WmiValue& value) {
    const auto* flag = std::get_if<bool>(&value);
    return flag && *flag;
}

}  // namespace tamsel
