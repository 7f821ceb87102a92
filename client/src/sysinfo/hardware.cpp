/*
 * Turns raw hardware identifiers into the vendor words and names of the "hardwareInfo" reply, and
 * opens a tuning tool or its page. tuningToolsJson ties the parts together: it detects the adapter
 * and processor, checks each of the four tool folders under Program Files, and hands the results
 * to hardwareInfoJson, which pairs them with its own key list by position. openOcTool looks an id
 * up in the six-entry tool table and acts only through the seams it is given, so it runs without
 * touching the system.
 */
#include "sysinfo/hardware.h"

#include <cpuid.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tamsel {

const char* gpuVendorWord(std::uint32_t pciVendorId) {
    switch (pciVendorId) {
        case 0x10DE: return "nvidia";
        case 0x1002: return "amd";
        case 0x8086: return "intel";
        default: return "other";
    }
}

int choosePrimaryAdapter(const std::vector<std::uint64_t>& dedicatedBytes) {
    int chosen = -1;
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < dedicatedBytes.size(); ++i) {
        // Because of `>=`, a later equal entry replaces the earlier one: for {2 GiB, 0, 2 GiB} the
        // result is 2, and for all zeros it is the last index.
        if (dedicatedBytes[i] >= largest) {
            largest = dedicatedBytes[i];
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

const char* cpuVendorWord(std::uint32_t ebx, std::uint32_t edx, std::uint32_t ecx) {
    // Thirteen zeroed bytes hold the twelve vendor characters in EBX, EDX, ECX order and leave a
    // terminating NUL for strcmp.
    char text[13] = {};
    std::memcpy(text, &ebx, 4);
    std::memcpy(text + 4, &edx, 4);
    std::memcpy(text + 8, &ecx, 4);
    if (std::strcmp(text, "GenuineIntel") == 0) return "intel";
    if (std::strcmp(text, "AuthenticAMD") == 0) return "amd";
    return "other";
}

void applyCpuBrand(const std::array<std::uint32_t, 12>& registers, std::string& brand) {
    // The 49th byte stays zero, so a brand that fills all 48 bytes still ends in a NUL; trailing
    // blanks are kept.
    char text[49] = {};
    std::memcpy(text, registers.data(), 48);
    std::string_view read(text);  // up to the first NUL
    std::size_t first = read.find_first_not_of(' ');
    if (first == std::string_view::npos) return;
    brand = std::string(read.substr(first));
}

void detectCpu(std::string& vendor, std::string& brand) {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    // The vendor is set before the brand check, so it is filled even on a processor without the
    // brand leaves.
    vendor = cpuVendorWord(b, d, c);
    __cpuid(0x80000000u, a, b, c, d);
    // Leaf 0x80000000 returns the highest extended leaf in EAX; below 0x80000004 the three brand
    // leaves are not all present, and brand keeps its old value.
    if (a < 0x80000004u) return;
    std::array<std::uint32_t, 12> regs{};
    for (unsigned int i = 0; i < 3; ++i) {
        __cpuid(0x80000002u + i, a, b, c, d);
        regs[i * 4] = a;
        regs[i * 4 + 1] = b;
        regs[i * 4 + 2] = c;
        regs[i * 4 + 3] = d;
    }
    applyCpuBrand(regs, brand);
}

const std::vector<TuningTool>& tuningToolTable() {
    static const std::vector<TuningTool> table = {
        {"xtu", "Intel\\Intel(R) Extreme Tuning Utility\\Client\\PerfTune.exe",
         "https://www.intel.com/content/www/us/en/download/17881/intel-extreme-tuning-utility-intel-xtu.html"},
        {"ryzenMaster", "AMD\\RyzenMaster\\bin\\AMDRyzenMasterx64.exe",
         "https://www.amd.com/en/products/software/ryzen-master.html"},
        {"afterburner", "MSI Afterburner\\MSIAfterburner.exe", "https://www.msi.com/Landing/afterburner/graphics-cards"},
        {"nvidiaApp", "NVIDIA Corporation\\NVIDIA app\\CEF\\NVIDIA app.exe",
         "https://www.nvidia.com/en-us/software/nvidia-app/"},
        {"radeon", "AMD\\CNext\\CNext\\RadeonSoftware.exe", "https://www.amd.com/en/support/download/drivers.html"},
        {"arc", "Intel\\Arc Control\\ArcControl.exe",
         "https://www.intel.com/content/www/us/en/download/785597/intel-arc-iris-xe-graphics-windows.html"},
    };
    return table;
}

const std::array<const char*, 4>& tuningToolFolders() {
    static const std::array<const char*, 4> folders = {
        "Intel\\Intel(R) Extreme Tuning Utility",
        "AMD\\RyzenMaster",
        "MSI Afterburner",
        "NVIDIA Corporation\\NVIDIA app",
    };
    return folders;
}

std::string hardwareInfoJson(std::string_view gpuVendor, std::string_view gpuName, std::string_view cpuVendor,
                             std::string_view cpuName, const std::array<bool, 4>& tools) {
    // These keys must stay in the order of tuningToolFolders, since tools[i] is matched to keys[i]
    // by index alone.
    static const char* const keys[4] = {"xtu", "ryzenMaster", "afterburner", "nvidiaApp"};
    nlohmann::ordered_json found = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < 4; ++i) found[keys[i]] = tools[i];
    return dumpOrdered({{"gpu", {{"vendor", std::string(gpuVendor)}, {"name", std::string(gpuName)}}},
                        {"cpu", {{"vendor", std::string(cpuVendor)}, {"name", std::string(cpuName)}}},
                        {"tools", std::move(found)}});
}

int openOcTool(const std::string& id, const OcToolSeams& seams) {
    for (const TuningTool& tool : tuningToolTable()) {
        if (id != tool.id) continue;
        // A missing existence seam counts as not installed and leads to the page; a missing open
        // seam still returns 0 or 1.
        if (seams.existsUnderProgramFiles && seams.existsUnderProgramFiles(tool.program)) {
            if (seams.openProgram) seams.openProgram(tool.program);
            return 0;
        }
        if (seams.openPage) seams.openPage(tool.page);
        return 1;
    }
    return 2;
}

std::string tuningToolsJson() {
    std::string gpuVendor, gpuName, cpuVendor, cpuName;
    detectPrimaryGpu(gpuVendor, gpuName);
    detectCpu(cpuVendor, cpuName);
    std::array<bool, 4> tools{};
    for (std::size_t i = 0; i < tools.size(); ++i) tools[i] = existsUnderProgramFiles(tuningToolFolders()[i]);
    return hardwareInfoJson(gpuVendor, gpuName, cpuVendor, cpuName, tools);
}

}  // namespace tamsel
