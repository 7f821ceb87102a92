#include "sysinfo/wmi.h"

namespace tamsel {

std::optional<std::int64_t> wmiInteger(const WmiValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::int64_t> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_integral_v<T>) return static_cast<std::int64_t>(v);
            return std::nullopt;
        },
        value);
}

}  // namespace tamsel
