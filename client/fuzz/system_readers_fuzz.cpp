// libFuzzer target: the readers of what the system hands over through WMI
// (the PC report's inventory, the reliability report, the security status)
// and the status text the assistant's security tool reads back. The input
// drives a stand-in WMI: each query gets a few rows, each property read takes
// its form and value from the next bytes. Whatever the rows hold, every
// report is JSON, and the tool reads the status it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json_read.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "maintenance/reliability.h"
#include "maintenance/security.h"
#include "sysinfo/inventory.h"

namespace {

using namespace tamsel;

// A value of any form WMI hands over, from the input.
WmiValue valueFrom(fuzz::Input& in) {
    const std::uint8_t form = in.byte();
    const std::uint8_t a = in.byte(), b = in.byte();
    const std::uint32_t n = static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
                            static_cast<std::uint32_t>(in.byte()) << 24;
    switch (form % 10) {
        case 0: return {};
        case 1: return static_cast<std::int16_t>(n);
        case 2: return static_cast<std::int32_t>(n);
        case 3: return static_cast<std::uint8_t>(n);
        case 4: return static_cast<std::uint16_t>(n);
        case 5: return n;
        case 6: return static_cast<double>(static_cast<std::int32_t>(n)) / (1 + a);
        case 7: return std::string(in.rest.substr(0, a % 48));
        case 8: return (a & 1) != 0;
        default: {
            WmiTextList list;
            for (int i = 0; i < a % 4; ++i)
                list.push_back(b & (1 << i) ? std::nullopt
                                            : std::optional<std::string>(in.rest.substr(std::min<std::size_t>(i, in.rest.size()), 12)));
            return list;
        }
    }
}

WmiQueryRunner standIn(fuzz::Input& in) {
    return [&in](std::string_view, const WmiRowHandler& onRow) {
        const std::uint8_t rows = in.byte();
        if (rows == 0xFF) return false;
        for (int r = 0; r < rows % 4; ++r) onRow([&in](std::string_view) { return valueFrom(in); });
        return true;
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    fuzz::Input in = fuzz::input(data, size);
    const std::string_view whole = in.rest;

    check(parseOrderedJson(buildPcReport(standIn(in))).is_object());
    check(parseJson(reliabilityReport(standIn(in))).is_object());

    SecuritySources sources;
    sources.defender = standIn(in);
    sources.firewallOn = [&in](const std::wstring&) { return (in.byte() & 1) != 0; };
    sources.rebootPending = [&in] { return (in.byte() & 1) != 0; };
    const std::string risky(in.line()), startup(in.line());
    sources.riskyFiles = [&] { return risky; };
    sources.startupEntries = [&] { return startup; };
    const std::string status = securityStatus(sources);
    check(parseJson(status).is_object());
    check(securityScanToolResult(status).ok || status == kSecurityScanError);
    (void)securityScanToolResult(whole);
    return 0;
}
