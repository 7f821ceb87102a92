// What opening, reading and closing the microphone costs under Wine, and
// whether a device call ever holds the reading thread: a bare shared-mode
// recording (the calls the program makes, nothing of the program) opened,
// read by its own thread and closed, cycle after cycle; then the program's
// own start and stop of the microphone on the same device.
// scripts/bench-mic.sh runs it with a sound server of its own.
//
//   mic_stop_winbench.exe [cycles, 40 unless told] [ms recorded per cycle, 300 unless told]
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <thread>
#include <vector>

#include "load_average_win.h"

#include "assistant/mic_capture.h"
#include "assistant/pcm_format_win.h"
#include "assistant/smart_mode.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

// Milliseconds since t as a double, so sub-millisecond device calls still show.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Collects one figure per cycle and reports its median and worst; an empty set reports 0 for both.
struct Figures {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    // Sorts in place and takes the upper middle, so with four values {1, 2, 3, 9} it returns 3.
    double median() {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double worst() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// One bare cycle; false when the device could not be opened.
struct BareCycle {
    // All times are in milliseconds: open spans Activate to Start, slowestCall is the longest
    // drain of queued packets in a cycle, slowestWait is the longest wait for the ready event, and
    // threadEnd runs from the stop request to the reader's join.
    double open = 0, slowestCall = 0, slowestWait = 0, threadEnd = 0, stop = 0, reset = 0, release = 0;
    // Written by the reader thread and read only after the join, which orders the two.
    std::size_t bytes = 0;
};

// Opens the device, lets a reader thread drain it for recordMs, then times each step of the close
// apart. Returns false, with nothing left open, when any step up to Start fails.
bool bareCycle(IMMDevice* device, int recordMs, BareCycle& out) {
    auto t0 = Clock::now();
    IAudioClient* audio = nullptr;
    if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&audio))))
        return false;
    WAVEFORMATEX format = pcm16kMonoFormat();
    // An auto-reset event that the audio engine signals when a packet is ready.
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    IAudioCaptureClient* capture = nullptr;
    // The buffer duration is in 100-ns units, so 10'000'000 asks for one second.
    if (FAILED(audio->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY |
                                     AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                 10'000'000, 0, &format, nullptr)) ||
        FAILED(audio->SetEventHandle(ready)) ||
        FAILED(audio->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture))) ||
        FAILED(audio->Start())) {
        // Each object made before the failed call is released, and the event is closed.
        if (capture) capture->Release();
        audio->Release();
        CloseHandle(ready);
        return false;
    }
    out.open = msSince(t0);

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // Joins the multithreaded apartment, as the main thread does, before calling the capture
        // client here.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (!stop.load()) {
            auto c = Clock::now();
            UINT32 packet = 0;
            HRESULT hr = capture->GetNextPacketSize(&packet);
            // Drains every packet already queued before waiting again. A failed GetBuffer ends the
            // pass early.
            while (SUCCEEDED(hr) && packet != 0) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) break;
                // Two bytes a frame for the 16-bit mono format.
                out.bytes += frames * 2;
                capture->ReleaseBuffer(frames);
                hr = capture->GetNextPacketSize(&packet);
            }
            out.slowestCall = std::max(out.slowestCall, msSince(c));
            auto w = Clock::now();
            // The 20 ms timeout lets the loop see the stop flag even when no packet arrives.
            WaitForSingleObject(ready, 20);
            out.slowestWait = std::max(out.slowestWait, msSince(w));
        }
        CoUninitialize();
    });
    Sleep(static_cast<DWORD>(recordMs));
    auto s = Clock::now();
    stop = true;
    // Wakes the reader at once, so threadEnd does not include the rest of a 20 ms wait.
    SetEvent(ready);
    reader.join();
    out.threadEnd = msSince(s);
    s = Clock::now();
    // Stop comes only after the join, so no read overlaps the device's stop.
    audio->Stop();
    out.stop = msSince(s);
    s = Clock::now();
    audio->Reset();
    out.reset = msSince(s);
    s = Clock::now();
    capture->Release();
    audio->Release();
    out.release = msSince(s);
    CloseHandle(ready);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // An argument that is not a number parses as 0 and is raised to 1 cycle; the recording time is
    // raised to 0 ms.
    const int cycles = argc > 1 ? std::max(1, static_cast<int>(std::wcstol(argv[1], nullptr, 10))) : 40;
    const int recordMs = argc > 2 ? std::max(0, static_cast<int>(std::wcstol(argv[2], nullptr, 10))) : 300;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator))) ||
        FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device))) {
        std::printf("no recording device\n");
        return 1;
    }

    Figures open, call, wait, end, stop, reset, release;
    int failed = 0, bareEmpty = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < cycles; ++i) {
        BareCycle c;
        // A cycle that could not open adds to no figure, so the medians cover only opened cycles.
        if (!bareCycle(device, recordMs, c)) {
            ++failed;
            continue;
        }
        open.add(c.open);
        call.add(c.slowestCall);
        wait.add(c.slowestWait);
        end.add(c.threadEnd);
        stop.add(c.stop);
        reset.add(c.reset);
        release.add(c.release);
        bytes += c.bytes;
        if (c.bytes == 0) ++bareEmpty;
    }
    std::printf("bare: %d cycles (%d not opened, %d read nothing), %zu bytes read of %zu recorded\n", cycles, failed,
                bareEmpty, bytes, static_cast<std::size_t>(cycles) * recordMs * 32);
    std::printf("bare: open median %6.1f ms  worst %7.1f ms  %s\n", open.median(), open.worst(),
                bench::loadAverage().c_str());
    std::printf("bare: slowest read pass per cycle: median %6.1f ms  worst %7.1f ms; slowest 20 ms wait: median %6.1f ms  "
                "worst %7.1f ms  %s\n",
                call.median(), call.worst(), wait.median(), wait.worst(), bench::loadAverage().c_str());
    std::printf("bare: reader's end after the stop  median %6.1f ms  worst %7.1f ms; Stop  median %6.1f ms  worst %7.1f ms; "
                "Reset  median %6.1f ms  worst %7.1f ms; Release  median %6.1f ms  worst %7.1f ms  %s\n",
                end.median(), end.worst(), stop.median(), stop.worst(), reset.median(), reset.worst(), release.median(),
                release.worst(), bench::loadAverage().c_str());

    // The program's own microphone on the same device.
    grantAssistantConsent();
    Figures start, stopWav;
    int notStarted = 0, empty = 0;
    for (int i = 0; i < cycles; ++i) {
        // A fresh capture for each cycle, so every start opens the device anew.
        MicCapture mic;
        auto s = Clock::now();
        if (!micCaptureStart(mic)) {
            ++notStarted;
            continue;
        }
        start.add(msSince(s));
        Sleep(static_cast<DWORD>(recordMs));
        s = Clock::now();
        // The stop time includes building the WAV. An empty result is counted, and its time is
        // still recorded.
        if (micCaptureStopWav(mic).empty()) ++empty;
        stopWav.add(msSince(s));
    }
    std::printf("program: %d cycles (%d not started, %d recorded nothing); start median %6.1f ms  worst %7.1f ms; stop "
                "median %6.1f ms  worst %7.1f ms  %s\n",
                cycles, notStarted, empty, start.median(), start.worst(), stopWav.median(), stopWav.worst(),
                bench::loadAverage().c_str());
    device->Release();
    enumerator->Release();
    // Flushes first, because TerminateProcess ends the process at once, without flushing stdio
    // buffers or running destructors.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
