// The test build's main() for a fuzz target: runs the target once over the
// empty input and every file named on the command line or inside a folder
// named there, in name order, so the test command builds, links and runs
// each target over its seeds without libFuzzer. A broken property traps, as
// it does under libFuzzer; a path that is not there fails the run, so a
// renamed seed folder does not leave a target running over nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A copy of its own for each input, exactly its size, as libFuzzer hands it:
// a read past the end lands outside the allocation, and even the empty input
// comes at a real address.
void runInput(const std::vector<char>& bytes) {
    const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
}

bool runFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    runInput(std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            std::vector<std::filesystem::path> inside;
            for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
                // Hidden files are markers of the seed generator, not inputs.
                if (entry.is_regular_file(ec) && entry.path().filename().string().front() != '.') {
                    inside.push_back(entry.path());
                }
            }
            if (ec) {
                std::fprintf(stderr, "cannot list %s: %s\n", path.c_str(), ec.message().c_str());
                return 2;
            }
            std::sort(inside.begin(), inside.end());
            files.insert(files.end(), inside.begin(), inside.end());
        } else if (std::filesystem::is_regular_file(path, ec)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "no such input file or folder: %s\n", path.c_str());
            return 2;
        }
    }
    runInput({});
    for (const auto& file : files) {
        if (!runFile(file)) return 2;
    }
    std::printf("%zu inputs and the empty one ran\n", files.size());
    return 0;
}
