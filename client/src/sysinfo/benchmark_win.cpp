/*
 * Builds this machine's benchmark platform from the Windows performance counter, the system's
 * processor count and threads made with CreateThread. Each body is moved to the heap and handed to
 * its thread, which then owns and frees it; the returned wait only waits on the thread's handle.
 */
#include <windows.h>

#include <memory>

#include "base/handles_win.h"
#include "base/log.h"
#include "sysinfo/benchmark.h"

namespace tamsel {
namespace {

DWORD WINAPI cpuBenchThread(LPVOID block) {
    // Ownership passes here from startThread, so the body is freed however the thread ends.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(block));
    try {
        (*body)();
    } catch (...) {
        logCaught("benchmark", "a timing thread's work threw; its part counts as done");
    }
    return 0;
}

}  // namespace

BenchPlatform platformBenchmark() {
    BenchPlatform p;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    p.counter.frequency = frequency.QuadPart;
    p.counter.now = [] {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        return static_cast<std::int64_t>(count.QuadPart);
    };
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    p.logicalProcessors = info.dwNumberOfProcessors;
    p.startThread = [](std::function<void()> body) -> BenchThreadWait {
        auto* block = new std::function<void()>(std::move(body));
        HANDLE thread = CreateThread(nullptr, 0, cpuBenchThread, block, 0, nullptr);
        if (!thread) {
            // The thread never started, so nothing else would free the block.
            delete block;
            return {};
        }
        auto handle = std::make_shared<UniqueHandle>(thread);
        return [handle](std::uint32_t timeoutMs) { WaitForSingleObject(handle->get(), timeoutMs); };
    };
    return p;
}

}  // namespace tamsel
