// The native peer of the hardware benchmark: the same dependent
// multiply-add-shift chain and the same 32 MiB copy, written as a plain
// program on the standard library, so that scripts/bench-hardware.sh can set
// what the Windows build measures under Wine beside what this machine does
// natively. Shares no code with the program on purpose.
//
//   hardware_peer [runs]     prints the best single, multi and memGBs of runs
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double kernel(double ms) {
    const auto start = Clock::now();
    volatile std::uint64_t s = 1;
    std::uint64_t n = 0;
    do {
        for (int i = 0; i < 100000; ++i) {
            s = s * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
            s = s ^ (s >> 13);
        }
        n += 100000;
    } while (secondsSince(start) * 1000.0 < ms);
    return n / secondsSince(start) / 1e6;
}

double multi() {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
    std::vector<double> scores(n);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([&scores, i] { scores[i] = kernel(300); });
    for (auto& t : threads) t.join();
    double sum = 0;
    for (double s : scores) sum += s;
    return sum;
}

double copyGBs() {
    constexpr std::size_t size = 32u << 20;
    auto a = std::make_unique<unsigned char[]>(size), b = std::make_unique<unsigned char[]>(size);
    std::memset(a.get(), 1, size);
    std::memset(b.get(), 0, size);
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = Clock::now();
        std::uint64_t copies = 0;
        while (secondsSince(start) < 0.18) {
            std::memcpy(b.get(), a.get(), size);
            asm volatile("" : : "r"(b.get()) : "memory");
            ++copies;
        }
        best = std::max(best, copies * double(size) / secondsSince(start) / 1e9);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    double single = 0, all = 0, mem = 0;
    for (int run = 0; run < runs; ++run) {
        kernel(120);
        for (int i = 0; i < 3; ++i) single = std::max(single, kernel(260));
        for (int i = 0; i < 2; ++i) all = std::max(all, multi());
        mem = std::max(mem, copyGBs());
    }
    std::printf("single\t%.0f\nmulti\t%.0f\nmemGBs\t%.1f\nthreads\t%u\n", single, all, mem,
                std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
    return 0;
}
