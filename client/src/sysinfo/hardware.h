#pragma once
// Which graphics adapter and processor the machine has, and which of the
// hardware makers' tuning tools are installed ("hardwareInfo"); starting a
// tool or its maker's page ("openOcTool").
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// "nvidia", "amd", "intel" or "other" by PCI vendor id.
const char* gpuVendorWord(std::uint32_t pciVendorId);

// The main adapter by dedicated memory: the largest, ties to the later one;
// software adapters count like any other. -1 for an empty list.
int choosePrimaryAdapter(const std::vector<std::uint64_t>& dedicatedBytes);

// vendor: "unknown" when no adapter could be enumerated, the name then
// untouched; otherwise the main adapter's vendor word and name (UTF-8).
void detectPrimaryGpu(std::string& vendor, std::string& name);

// "intel", "amd" or "other" from CPUID leaf 0 (EBX, EDX, ECX).
const char* cpuVendorWord(std::uint32_t ebx, std::uint32_t edx, std::uint32_t ecx);
// The brand text of CPUID leaves 0x80000002..4 (EAX, EBX, ECX, EDX each), up
// to its first NUL, without leading blanks; brand is left alone when the text
// is empty or only blanks.
void applyCpuBrand(const std::array<std::uint32_t, 12>& registers, std::string& brand);
// The running processor's vendor word, and its brand when it reports one.
void detectCpu(std::string& vendor, std::string& brand);

// One tuning tool: its id, its program under Program Files, the maker's page
// opened when the program is not there.
struct TuningTool {
    const char* id;
    const char* program;  // relative to Program Files
    const char* page;
};
const std::vector<TuningTool>& tuningToolTable();

// The "hardwareInfo" object. tools: xtu, ryzenMaster, afterburner, nvidiaApp.
std::string hardwareInfoJson(std::string_view gpuVendor, std::string_view gpuName, std::string_view cpuVendor,
                             std::string_view cpuName, const std::array<bool, 4>& tools);

// The folders whose presence tells a tool is installed, in the reply's order.
const std::array<const char*, 4>& tuningToolFolders();

// What opening a tool needs from the system.
struct OcToolSeams {
    std::function<bool(const std::string& relative)> existsUnderProgramFiles;
    std::function<void(const std::string& relative)> openProgram;  // under Program Files
    std::function<void(const std::string& url)> openPage;
};

// 0: the installed program was opened; 1: the maker's page was opened;
// 2: no tool has that id (exact, case-sensitive).
int openOcTool(const std::string& id, const OcToolSeams& seams);
// The same on this machine; the host build opens nothing and answers 2.
int openOcTool(const std::string& id);

// True when the path relative to Program Files (from the known folder) exists.
bool existsUnderProgramFiles(const std::string& relative);

// The "hardwareInfo" text of this machine.
std::string tuningToolsJson();

}  // namespace tamsel
