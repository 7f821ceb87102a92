// The assistant's capture and sound under Wine or Windows, one figure at a
// time; scripts/bench-capture.sh runs it on its own display and sound server.
//
//   capture_winbench.exe capture [shots]    copy + scale + encode of the monitor
//                                           at (0,0), under a desktop-like window
//   capture_winbench.exe mic [seconds]      microphone rate and largest gap
//   capture_winbench.exe stop [rounds]      how long a stopped playback sounds on,
//                                           heard through the speaker's monitor
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "load_average_win.h"

#include "assistant/audio_devices.h"
#include "assistant/audio_out.h"
#include "assistant/mic_capture.h"
#include "base/com_win.h"
#include "base/settings.h"
#include "capture/capture.h"
#include "capture/capture_win.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A desktop-like picture (flat areas with text-like detail), the one the
// native benchmark scales, painted over the whole monitor.
std::vector<std::uint8_t> desktop(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            bool glyph = ((x / 3) ^ (y / 5)) % 7 == 0;
            p[0] = glyph ? 20 : static_cast<std::uint8_t>(200 + (x % 40));
            p[1] = glyph ? 20 : static_cast<std::uint8_t>(180 + (y % 60));
            p[2] = glyph ? 20 : 230;
            p[3] = 255;
        }
    return px;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
};
Picture& picture() {
    static Picture p;
    return p;
}

LRESULT CALLBACK pictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        const Picture& p = picture();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = p.w;
        info.bmiHeader.biHeight = -p.h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, p.w, p.h, 0, 0, 0, p.h, p.px.data(), &info, DIB_RGB_COLORS);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

int benchCapture(int shots) {
    ApartmentScope com;
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT m = info.rcMonitor;
    picture() = {m.right - m.left, m.bottom - m.top, desktop(m.right - m.left, m.bottom - m.top)};
    WNDCLASSW wc{};
    wc.lpfnWndProc = pictureProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TamselCaptureBench";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE,
                                m.left, m.top, m.right - m.left, m.bottom - m.top, nullptr, nullptr, wc.hInstance,
                                nullptr);
    UpdateWindow(hwnd);
    pump(1500);  // the window manager maps it in its own time

    const ScreenRect area{m.left, m.top, m.right, m.bottom};
    const int w = area.width(), h = area.height();
    auto size = captureOutputSize(w, h);
    std::vector<double> copyMs, scaleMs, encodeMs, totalMs;
    std::size_t jpegBytes = 0;
    CaptureSource source = platformCaptureSource();
    for (int i = 0; i < shots; ++i) {
        // The whole capture as the assistant takes it...
        CaptureResult shot;
        auto start = Clock::now();
        if (!source.capture({0, 0}, shot)) {
            std::printf("capture failed\n");
            return 1;
        }
        totalMs.push_back(msSince(start));
        jpegBytes = shot.jpeg.size();
        // ...and its parts, one after the other.
        std::vector<std::uint8_t> bgra, jpeg;
        start = Clock::now();
        copyScreenBgra(area, bgra);
        copyMs.push_back(msSince(start));
        start = Clock::now();
        auto bgr = scaleBgraToBgr(bgra.data(), w, h, static_cast<std::uint32_t>(w) * 4, size->w, size->h);
        scaleMs.push_back(msSince(start));
        start = Clock::now();
        captureJpegEncode(bgra.data(), w, h, static_cast<std::uint32_t>(w) * 4, static_cast<std::uint32_t>(size->w),
                          static_cast<std::uint32_t>(size->h), jpeg);
        encodeMs.push_back(msSince(start) - scaleMs.back());
    }
    DestroyWindow(hwnd);
    std::printf("capture %dx%d -> %dx%d, %d shots: median %.1f ms (copy %.1f, scale %.1f, encode %.1f), JPEG %zu bytes"
                " (%.0f KB); load %s\n",
                w, h, size->w, size->h, shots, median(totalMs), median(copyMs), median(scaleMs), median(encodeMs),
                jpegBytes, jpegBytes / 1024.0, bench::loadAverage().c_str());
    return 0;
}

int benchMic(int seconds) {
    ApartmentScope com;
    MicCapture mic;
    if (!micCaptureStart(mic)) {
        std::printf("mic: no microphone\n");
        return 1;
    }
    // Drained often, so the gap between two arrivals is the capture
    // thread's, not ours.
    std::size_t bytes = 0;
    double largestGap = 0;
    auto last = Clock::now();
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    bool first = true;
    while (Clock::now() < end) {
        std::vector<std::uint8_t> more = micCaptureDrain(mic);
        if (!more.empty()) {
            auto now = Clock::now();
            if (!first) largestGap = std::max(largestGap, std::chrono::duration<double, std::milli>(now - last).count());
            first = false;
            last = now;
            bytes += more.size();
        }
        Sleep(2);
    }
    const double elapsed = msSince(start) / 1000.0;
    micCaptureStopWav(mic);  // what is left came after the window
    const double rate = bytes / 2.0 / elapsed;
    std::printf("mic over %.1f s: %.1f samples/s (%+.2f %% of 16000), largest gap between arrivals %.1f ms%s; load %s\n",
                elapsed, rate, (rate / 16000.0 - 1) * 100, largestGap, micCaptureLost(mic) ? " (device lost)" : "",
                bench::loadAverage().c_str());
    return 0;
}

// The speaker's sound recorded through its monitor, which the microphone
// then names; the stop's moment is where the recording stood just before it.
int benchStop(int rounds) {
    ApartmentScope com;
    std::string monitorId;
    for (const auto& d : nlohmann::json::parse(audioInputs(), nullptr, false)) {
        if (d.value("name", "").find("tamsel_spk") != std::string::npos) monitorId = d.value("id", "");
    }
    if (monitorId.empty()) {
        std::printf("stop: no monitor of the speaker to listen on\n");
        return 1;
    }
    updateAssistantSettings([&](AssistantSettings& s) {
        s.mic_device = monitorId;
        return true;
    });
    PcmBytes tone;
    for (int i = 0; i < 16000 * 4; ++i) {
        auto v = static_cast<std::int16_t>(0.4 * 32767 * std::sin(2 * std::numbers::pi * 660 * i / 16000.0));
        tone.push_back(static_cast<std::uint8_t>(v & 0xFF));
        tone.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    std::vector<double> heardMs, returnMs;
    for (int r = 0; r < rounds; ++r) {
        MicCapture mic;
        if (!micCaptureStart(mic)) return 1;
        std::vector<std::uint8_t> recorded;
        auto drain = [&] {
            auto more = micCaptureDrain(mic);
            recorded.insert(recorded.end(), more.begin(), more.end());
        };
        std::atomic<std::uint8_t> stop{0};
        std::thread player([&] { playPcm16k(stop, tone); });
        auto loud = [&](std::size_t from) {
            for (std::size_t i = from & ~std::size_t{1}; i + 1 < recorded.size(); i += 2)
                if (std::abs(static_cast<std::int16_t>(recorded[i] | (recorded[i + 1] << 8))) > 1500) return true;
            return false;
        };
        // Stopped 300 ms into the sound, as heard.
        const auto bound = Clock::now() + std::chrono::seconds(10);
        std::size_t heardFrom = 0;
        while (Clock::now() < bound) {
            drain();
            if (!heardFrom && loud(0)) heardFrom = recorded.size();
            if (heardFrom && recorded.size() >= heardFrom + 9600) break;
            Sleep(2);
        }
        drain();
        const std::size_t markedAt = recorded.size() / 2;
        auto stoppedAt = Clock::now();
        stop = 1;
        player.join();
        returnMs.push_back(msSince(stoppedAt));
        const auto quietUntil = Clock::now() + std::chrono::milliseconds(600);
        while (Clock::now() < quietUntil) {
            drain();
            Sleep(5);
        }
        micCaptureStopWav(mic);
        long last = -1;
        for (std::size_t i = 0; i + 1 < recorded.size(); i += 2)
            if (std::abs(static_cast<std::int16_t>(recorded[i] | (recorded[i + 1] << 8))) > 1500)
                last = static_cast<long>(i / 2);
        heardMs.push_back((last - static_cast<long>(markedAt)) / 16.0);
    }
    std::printf("playback stop, %d rounds: sound after the stop median %.1f ms (max %.1f), player returned after"
                " median %.1f ms; load %s\n",
                rounds, median(heardMs), *std::max_element(heardMs.begin(), heardMs.end()), median(returnMs),
                bench::loadAverage().c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"capture";
    int n = argc > 2 ? std::max(1, _wtoi(argv[2])) : 0;
    if (mode == L"capture") return benchCapture(n ? n : 15);
    if (mode == L"mic") return benchMic(n ? n : 60);
    if (mode == L"stop") return benchStop(n ? n : 5);
    std::printf("usage: capture_winbench.exe capture|mic|stop [count]\n");
    return 2;
}
