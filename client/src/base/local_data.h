#pragma once
// The program's local (not roaming) data folder: what belongs to this machine
// only (the interface files, the browser profile, the start URL, the log).
#include <cstdint>
#include <filesystem>

namespace tamsel {

// %LOCALAPPDATA%\Tamsel on Windows, else the temporary folder + "Tamsel" when
// that variable is missing or 260 characters or longer; $TAMSEL_DATA_DIR on
// the host build. Empty when none can be found. Not created here.
std::filesystem::path platformLocalDataFolder();

// The calling thread's number as the system shows it (the Windows thread id,
// the Linux task id).
std::uint64_t currentThreadNumber();

}  // namespace tamsel
