#pragma once
// The graphics tuning state the performance screen shows. Tuning itself is
// not offered: the state says so with a reason, each maker's slider ranges
// are fixed, and apply and revert change nothing.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

struct GpuTuningRange {
    std::int32_t coreMin, coreMax;    // MHz offset
    std::int32_t memMin, memMax;      // MHz offset
    std::int32_t powerMin, powerMax;  // percent
};

GpuTuningRange gpuTuningRanges(std::string_view vendor);

// The "gpuState" object for an adapter of that vendor word and name.
std::string gpuTuningStateJson(std::string_view vendor, std::string_view name);
// The same for this machine's main adapter.
std::string gpuTuningStateJson();

// 1 when the main adapter is a tunable maker's (nvidia, amd, intel), else 2;
// nothing is changed.
int gpuApplyResult(std::string_view vendor);
int gpuApply();
// Always 1; nothing is changed.
int gpuRevert();

}  // namespace tamsel
