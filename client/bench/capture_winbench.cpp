// The assistant's capture and sound under Wine or Windows, one figure at a
// time; scripts/bench-capture.sh runs it on its own display and sound server.
//
//   capture_winbench.exe capture [shots] [settle seconds, 20]
//                                           copy + scale + encode of the monitor
//                                           at (0,0), under a window showing a
//                                           made-up desktop (desktop_picture.h)
//   capture_winbench.exe copies [shots]     each way of copying the screen, timed
//   capture_winbench.exe mic [seconds]      microphone start delay, rate and largest gap
//   capture_winbench.exe stop [rounds]      how long a stopped playback sounds on,
//                                           heard through the speaker's monitor
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_picture.h"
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

// Takes v by value so the caller's order is kept. For an even count this returns the upper of the
// two middle values, e.g. {1,2,3,4} gives index 2, which is 3. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Picture {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
};
// One Picture for the process: showDesktop fills it, and pictureProc paints from it on every
// WM_PAINT.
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
        // A negative height makes the bitmap top-down, which matches desktopPicture's row order;
        // with a positive height the picture would be drawn upside down.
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

// Runs the thread's message loop for ms milliseconds, so the window is mapped and painted before
// anything is timed.
void pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        // This waits at most 10 ms for new messages, so the deadline is checked at least that
        // often even when no messages arrive.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// The made-up desktop over the whole primary monitor, topmost.
HWND showDesktop(RECT& m) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // The monitor that holds point (0,0) is the primary monitor. rcMonitor is its full area,
    // taskbar included, so the window and the picture cover all of it.
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    m = info.rcMonitor;
    // The picture is made exactly the monitor's size, so pictureProc's 1:1 copy fills the window
    // with no scaling.
    picture() = {m.right - m.left, m.bottom - m.top, bench::desktopPicture(m.right - m.left, m.bottom - m.top)};
    WNDCLASSW wc{};
    wc.lpfnWndProc = pictureProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TamselCaptureBench";
    RegisterClassW(&wc);
    // TOPMOST keeps the picture above other windows during the captures, TOOLWINDOW keeps it off
    // the taskbar, and WS_POPUP gives it no frame.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE,
                                m.left, m.top, m.right - m.left, m.bottom - m.top, nullptr, nullptr, wc.hInstance,
                                nullptr);
    UpdateWindow(hwnd);
    pump(1500);  // the window manager maps it in its own time
    return hwnd;
}

int benchCapture(int shots, int settleSeconds) {
    ApartmentScope com;
    RECT m{};
    HWND hwnd = showDesktop(m);
    const ScreenRect area{m.left, m.top, m.right, m.bottom};
    const int w = area.width(), h = area.height();
    auto size = captureOutputSize(w, h);
    std::vector<double> copyMs, scaleMs, encodeMs, totalMs;
    std::size_t jpegBytes = 0;
    CapturePort source = platformCapturePort();
    // A Wine just started may still be starting its own processes (the
    // copies mode's first round has run several times slower than its
    // second), while an assistant captures long after its start. So
    // captures run uncounted for the first seconds, their median printed
    // apart so that the two can be compared.
    std::vector<double> settlingMs;
    // With settleSeconds 0 this loop does not run and the settling median prints as 0.
    const auto settled = Clock::now() + std::chrono::seconds(settleSeconds);
    while (Clock::now() < settled) {
        CaptureResult shot;
        const auto start = Clock::now();
        // A failed capture only ends the settling early; the counted loop below reports the
        // failure and returns 1.
        if (!source.capture({0, 0}, shot)) break;
        settlingMs.push_back(msSince(start));
    }
    std::vector<std::uint8_t> bgra, bgr, jpeg;
    for (int i = 0; i < shots; ++i) {
        // The whole capture as the assistant takes it...
        CaptureResult shot;
        auto start = Clock::now();
        if (!source.capture({0, 0}, shot)) {
            std::printf("capture failed\n");
            return 1;
        }
        totalMs.push_back(msSince(start));
        // Only the last shot's JPEG size is reported.
        jpegBytes = shot.jpeg.size();
        // ...and its parts, one after the other, each into storage kept
        // between shots as the capture keeps its own.
        jpeg.clear();
        start = Clock::now();
        copyScreenBgra(area, bgra);
        copyMs.push_back(msSince(start));
        start = Clock::now();
        scaleBgraToBgrInto(fastestScaleKernel(), bgra.data(), w, h, static_cast<std::uint32_t>(w) * 4, size->w, size->h,
                           bgr);
        scaleMs.push_back(msSince(start));
        start = Clock::now();
        // The encoder is given the full-size BGRA and the output size, so its time includes a
        // scale. The scale time just measured is subtracted as that share, e.g. 9.0 ms minus 3.5
        // ms gives an encode time of 5.5 ms.
        captureJpegEncode(bgra.data(), w, h, static_cast<std::uint32_t>(w) * 4, static_cast<std::uint32_t>(size->w),
                          static_cast<std::uint32_t>(size->h), jpeg);
        encodeMs.push_back(msSince(start) - scaleMs.back());
    }
    DestroyWindow(hwnd);
    std::printf("capture %dx%d: %zu captures while Wine settled (%d s), median %.1f ms\n", w, h, settlingMs.size(),
                settleSeconds, median(settlingMs));
    std::printf("capture %dx%d -> %dx%d, %d shots: median %.1f ms (copy %.1f, scale %.1f, encode %.1f), JPEG %zu bytes"
                " (%.0f KB); load %s\n",
                w, h, size->w, size->h, shots, median(totalMs), median(copyMs), median(scaleMs), median(encodeMs),
                jpegBytes, jpegBytes / 1024.0, bench::loadAverage().c_str());
    return 0;
}

int benchMic(int seconds) {
    ApartmentScope com;
    MicCapture mic;
    const auto start = Clock::now();
    // start is taken before the device is started, so startDelay includes the time to open it.
    if (!micCaptureStart(mic)) {
        std::printf("mic: no microphone\n");
        return 1;
    }
    // Drained often, so the gap between two arrivals is the capture
    // thread's, not ours. The rate is counted from the first arrival: how
    // long the device takes to deliver anything at all is its own figure.
    std::size_t bytes = 0;
    // A startDelay of -1 means nothing has arrived yet; if no samples ever arrive, -1.0 is
    // printed.
    double largestGap = 0, startDelay = -1;
    Clock::time_point first{}, last{};
    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::vector<std::uint8_t> more = micCaptureDrain(mic);
        if (!more.empty()) {
            auto now = Clock::now();
            if (startDelay < 0) {
                startDelay = msSince(start);
                first = now;  // what came first is the delay's, not the rate's
            } else {
                // A gap is the time between two non-empty drains, so its resolution is bounded by
                // the 2 ms poll below.
                largestGap = std::max(largestGap, std::chrono::duration<double, std::milli>(now - last).count());
                bytes += more.size();
            }
            last = now;
        }
        Sleep(2);
    }
    micCaptureStopWav(mic);  // what is left came after the window
    const double streaming = std::chrono::duration<double>(last - first).count();
    // Bytes are 16-bit samples, so half the bytes, divided by the streaming seconds, gives samples
    // per second; e.g. 3,200,000 bytes over 100 s is 16000/s, or +0.00 %. If fewer than two
    // arrivals come, streaming is 0 and the rate is reported as 0.
    const double rate = streaming > 0 ? bytes / 2.0 / streaming : 0;
    std::printf("mic over %.1f s: first samples after %.1f ms, then %.1f samples/s (%+.2f %% of 16000) over %.1f s,"
                " largest gap between arrivals %.1f ms%s; load %s\n",
                msSince(start) / 1000.0, startDelay, rate, (rate / 16000.0 - 1) * 100, streaming, largestGap,
                micCaptureLost(mic) ? " (device lost)" : "", bench::loadAverage().c_str());
    return 0;
}


// Ways of copying the screen, each timed on its own, to choose the one the
// capture uses: the time is in the copy, not in the sums around it.
struct DibTarget {
    HDC screen = nullptr, memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    void* bits = nullptr;
    // With section, a top-down 32-bit DIB section whose pixels are at bits; without it, a
    // device-format compatible bitmap, and bits stays null.
    DibTarget(int w, int h, bool section) {
        screen = GetDC(nullptr);
        memory = CreateCompatibleDC(screen);
        if (section) {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(info.bmiHeader);
            info.bmiHeader.biWidth = w;
            info.bmiHeader.biHeight = -h;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        } else {
            bitmap = CreateCompatibleBitmap(screen, w, h);
        }
        // The DC's previous bitmap is kept so the destructor can select it back in before the DC
        // and the bitmap are deleted.
        old = SelectObject(memory, bitmap);
    }
    // The bitmap is selected out first, since GDI does not delete a bitmap that is still selected
    // into a DC.
    ~DibTarget() {
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(bitmap);
        ReleaseDC(nullptr, screen);
    }
};

int benchCopies(int shots) {
    RECT m{};
    HWND hwnd = showDesktop(m);
    const int w = m.right - m.left, h = m.bottom - m.top;
    struct Way {
        std::string name;
        std::function<bool()> copy;
    };
    std::vector<std::uint8_t> out;
    // Made once and shared by the two "kept" ways, so those time the BitBlt alone, without
    // creating or releasing anything.
    DibTarget kept(w, h, true);
    const Way ways[] = {
        {"copyScreenBgra: bands through one small bitmap (what the capture uses)",
         [&] { return copyScreenBgra({m.left, m.top, m.right, m.bottom}, out); }},
        {"copyScreenBgra into a new vector each time",
         [&] {
             std::vector<std::uint8_t> fresh;
             return copyScreenBgra({m.left, m.top, m.right, m.bottom}, fresh);
         }},
        {"DIB section, one BitBlt SRCCOPY of the whole screen",
         [&] {
             // The target is built inside the timed call, so creating and releasing the DC and the
             // section are counted with the copy.
             DibTarget t(w, h, true);
             return BitBlt(t.memory, 0, 0, w, h, t.screen, m.left, m.top, SRCCOPY) != 0;
         }},
        {"DIB section, one BitBlt SRCCOPY|CAPTUREBLT of the whole screen (the earlier way)",
         [&] {
             DibTarget t(w, h, true);
             return BitBlt(t.memory, 0, 0, w, h, t.screen, m.left, m.top, SRCCOPY | CAPTUREBLT) != 0;
         }},
        {"DIB section kept between shots, BitBlt SRCCOPY|CAPTUREBLT",
         [&] { return BitBlt(kept.memory, 0, 0, w, h, kept.screen, m.left, m.top, SRCCOPY | CAPTUREBLT) != 0; }},
        {"compatible bitmap, BitBlt, GetDIBits 32-bit",
         [&] {
             DibTarget t(w, h, false);
             if (!BitBlt(t.memory, 0, 0, w, h, t.screen, m.left, m.top, SRCCOPY | CAPTUREBLT)) return false;
             BITMAPINFO bi{};
             bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
             bi.bmiHeader.biWidth = w;
             bi.bmiHeader.biHeight = -h;
             bi.bmiHeader.biPlanes = 1;
             bi.bmiHeader.biBitCount = 32;
             bi.bmiHeader.biCompression = BI_RGB;
             out.resize(static_cast<std::size_t>(w) * h * 4);
             // GetDIBits needs the bitmap not to be selected into a DC, so it is swapped out here
             // and selected back in afterwards; t.old then holds the original object again for the
             // destructor.
             SelectObject(t.memory, t.old);
             const int lines = GetDIBits(t.memory, t.bitmap, 0, h, out.data(), &bi, DIB_RGB_COLORS);
             t.old = SelectObject(t.memory, t.bitmap);
             // The copy counts as a success only if all h scan lines were copied.
             return lines == h;
         }},
        {"DIB section 24-bit, BitBlt SRCCOPY|CAPTUREBLT",
         [&] {
             // Done by hand because DibTarget always makes a 32-bit section.
             BITMAPINFO bi{};
             bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
             bi.bmiHeader.biWidth = w;
             bi.bmiHeader.biHeight = -h;
             bi.bmiHeader.biPlanes = 1;
             bi.bmiHeader.biBitCount = 24;
             bi.bmiHeader.biCompression = BI_RGB;
             HDC screen = GetDC(nullptr);
             HDC memory = CreateCompatibleDC(screen);
             void* bits = nullptr;
             HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
             HGDIOBJ old = SelectObject(memory, dib);
             const bool ok = BitBlt(memory, 0, 0, w, h, screen, m.left, m.top, SRCCOPY | CAPTUREBLT) != 0;
             SelectObject(memory, old);
             DeleteObject(dib);
             DeleteDC(memory);
             ReleaseDC(nullptr, screen);
             return ok;
         }},
    };
    std::vector<Way> all(std::begin(ways), std::end(ways));
    for (int bands : {2, 4, 8, 16, 32}) {
        // bands is captured by value because the loop variable ends with each pass; the other
        // names are captured by reference.
        all.push_back({"DIB section, " + std::to_string(bands) + " bands of BitBlt SRCCOPY|CAPTUREBLT", [&, bands] {
                           DibTarget t(w, h, true);
                           bool ok = true;
                           for (int b = 0; b < bands; ++b)
                               ok = ok && BitBlt(t.memory, 0, h * b / bands, w, h * (b + 1) / bands - h * b / bands,
                                                 t.screen, m.left, m.top + h * b / bands, SRCCOPY | CAPTUREBLT);
                           return ok;
                       }});
    }
    all.push_back({"DIB section kept, 8 bands", [&] {
                       bool ok = true;
                       for (int b = 0; b < 8; ++b)
                           ok = ok && BitBlt(kept.memory, 0, h * b / 8, w, h * (b + 1) / 8 - h * b / 8, kept.screen,
                                             m.left, m.top + h * b / 8, SRCCOPY | CAPTUREBLT);
                       return ok;
                   }});
    // Twice through, so that no way pays for starting up alone.
    const std::size_t count = all.size();
    // count is fixed before the loop because all grows inside it; every way then runs a second
    // time after the whole first round.
    for (std::size_t i = 0; i < count; ++i) all.push_back(all[i]);
    for (const Way& way : all) {
        std::vector<double> ms;
        for (int i = 0; i < shots; ++i) {
            const auto start = Clock::now();
            // A failure stops that way's shots; the medians cover the shots taken so far, and with
            // none both the median and the best print as 0.
            if (!way.copy()) {
                std::printf("%s: failed\n", way.name.c_str());
                break;
            }
            ms.push_back(msSince(start));
        }
        std::printf("copy %dx%d, %s: median %.1f ms, best %.1f ms; load %s\n", w, h, way.name.c_str(), median(ms),
                    ms.empty() ? 0.0 : *std::min_element(ms.begin(), ms.end()), bench::loadAverage().c_str());
    }
    DestroyWindow(hwnd);
    return 0;
}

// The speaker's sound recorded through its monitor, which the microphone
// then names; the stop's moment is where the recording stood just before it.
int benchStop(int rounds) {
    ApartmentScope com;
    std::string monitorId;
    for (const auto& d : nlohmann::json::parse(audioInputs(), nullptr, false)) {
        // If several input devices match, the last one wins; with none, monitorId stays empty and
        // the mode returns 1.
        if (d.value("name", "").find("tamsel_spk") != std::string::npos) monitorId = d.value("id", "");
    }
    if (monitorId.empty()) {
        std::printf("stop: no monitor of the speaker to listen on\n");
        return 1;
    }
    // The assistant's microphone setting is pointed at the monitor, so micCaptureStart below
    // records what the speaker plays.
    updateAssistantSettings([&](AssistantSettings& s) {
        s.mic_device = monitorId;
        return true;
    });
    PcmBytes tone;
    // Four seconds of a 660 Hz sine at 16 kHz, peaking at 0.4 of full scale (about 13107), written
    // as little-endian 16-bit samples.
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
        // The stop flag is shared with the player thread; setting it to 1 below is the stop being
        // timed.
        std::atomic<std::uint8_t> stop{0};
        std::thread player([&] { playPcm16k(stop, tone); });
        auto loud = [&](std::size_t from) {
            // from & ~1 rounds down to an even byte offset so each pair is a whole sample. The
            // threshold of 1500 is far below the tone's peak but above quiet.
            for (std::size_t i = from & ~std::size_t{1}; i + 1 < recorded.size(); i += 2)
                if (std::abs(static_cast<std::int16_t>(recorded[i] | (recorded[i + 1] << 8))) > 1500) return true;
            return false;
        };
        // Stopped 300 ms into the sound, as heard.
        const auto bound = Clock::now() + std::chrono::seconds(10);
        std::size_t heardFrom = 0;
        while (Clock::now() < bound) {
            drain();
            // Until the tone is first heard, the whole recording is scanned again on each pass.
            if (!heardFrom && loud(0)) heardFrom = recorded.size();
            // 9600 bytes are 4800 samples, which is 300 ms at 16 kHz.
            if (heardFrom && recorded.size() >= heardFrom + 9600) break;
            Sleep(2);
        }
        drain();
        // A byte count halved is the sample index where the recording stood at the stop.
        const std::size_t markedAt = recorded.size() / 2;
        auto stoppedAt = Clock::now();
        stop = 1;
        player.join();
        returnMs.push_back(msSince(stoppedAt));
        // 600 ms of further draining catches any sound that plays on after the stop.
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
        // At 16 samples per ms, e.g. a last loud sample at 20800 with the mark at 20000 gives 50
        // ms. The value is negative if the sound ended before the mark.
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
    // A count that is given is at least 1, even when it is not a number; 0 only means no count was
    // given, and the mode's default is used.
    int n = argc > 2 ? std::max(1, _wtoi(argv[2])) : 0;
    // The settle time is the third argument, clamped to 0 or more; it defaults to 20 s.
    if (mode == L"capture") return benchCapture(n ? n : 15, argc > 3 ? std::max(0, _wtoi(argv[3])) : 20);
    if (mode == L"mic") return benchMic(n ? n : 60);
    if (mode == L"copies") return benchCopies(n ? n : 10);
    if (mode == L"stop") return benchStop(n ? n : 5);
    std::printf("usage: capture_winbench.exe capture|copies|mic|stop [count]\n");
    return 2;
}
