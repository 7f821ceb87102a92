// A real capture under Wine on the test run's Xvfb screen: a window painted
// with a known pattern covers the monitor, is captured, encoded, decoded, and
// points of the picture are mapped back onto the pattern.
#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/com_win.h"
#include "capture/capture.h"
#include "capture/capture_win.h"

namespace tamsel {
namespace {

// The pattern's colour (as R, G, B) at a point of the monitor rectangle:
// four quadrants and a 64-pixel white band along the top.
COLORREF patternAt(const RECT& m, int x, int y) {
    // Moves the point into monitor-relative coordinates first. For a 1920x1080 monitor at the
    // origin, (960, 540) is right and bottom and gives yellow, while (1500, 30) falls in the band
    // and gives white.
    int w = m.right - m.left, h = m.bottom - m.top;
    x -= m.left;
    y -= m.top;
    // The band is tested before the quadrants, so it also covers the top of both upper quadrants.
    if (y < 64) return RGB(255, 255, 255);
    bool right = x >= w / 2, bottom = y >= h / 2;
    if (!right && !bottom) return RGB(220, 30, 30);
    if (right && !bottom) return RGB(30, 200, 40);
    if (!right) return RGB(40, 60, 230);
    return RGB(240, 200, 20);
}

LRESULT CALLBACK patternProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT c;
        GetClientRect(hwnd, &c);
        // Client coordinates start at zero, so the pattern is computed for a rectangle at the
        // origin with the window's size.
        RECT m{0, 0, c.right, c.bottom};
        // The quadrant edges start at 64, so the four fills paint only below the white band.
        const int xs[] = {0, c.right / 2, c.right}, ys[] = {64, c.bottom / 2, c.bottom};
        auto fill = [&](RECT r, COLORREF colour) {
            HBRUSH b = CreateSolidBrush(colour);
            FillRect(dc, &r, b);
            DeleteObject(b);
        };
        fill({0, 0, c.right, 64}, RGB(255, 255, 255));
        // Each quadrant takes its colour from patternAt at its own top-left corner, so the painted
        // window and the expected pattern cannot disagree.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) fill({xs[i], ys[j], xs[i + 1], ys[j + 1]}, patternAt(m, xs[i], ys[j]));
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

struct PatternWindow {
    HWND hwnd = nullptr;
    explicit PatternWindow(const RECT& m) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = patternProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TamselCapturePattern";
        RegisterClassW(&wc);
        // A topmost popup sized to the monitor covers everything else, so the capture sees only
        // the pattern.
        hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, m.left,
                               m.top, m.right - m.left, m.bottom - m.top, nullptr, nullptr, wc.hInstance, nullptr);
        if (hwnd) {
            SetForegroundWindow(hwnd);
            UpdateWindow(hwnd);
        }
    }
    ~PatternWindow() {
        if (hwnd) DestroyWindow(hwnd);
    }
    // Paints until the screen shows the pattern's corner colours (the window
    // manager maps the window in its own time).
    bool shown(const RECT& m) {
        // The loop gives up after 400 rounds of up to 25 ms wait each, roughly ten seconds plus
        // the copy time.
        for (int round = 0; round < 400; ++round) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            std::vector<std::uint8_t> px;
            ScreenRect probe{m.left, m.top, m.right, m.bottom};
            if (copyScreenBgra(probe, px)) {
                int w = m.right - m.left, h = m.bottom - m.top;
                auto same = [&](int x, int y) {
                    // Rows are w pixels of 4 bytes, with no padding assumed.
                    const std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                    COLORREF c = patternAt(m, m.left + x, m.top + y);
                    // The pixel bytes are in B, G, R order, so byte 2 is compared with red and
                    // byte 0 with blue.
                    return p[2] == GetRValue(c) && p[1] == GetGValue(c) && p[0] == GetBValue(c);
                };
                // The four probes cover the white band, the lower-right, the lower-left and the
                // upper-right quadrants. (w-5, 100) lies below the band and right of centre.
                if (same(5, 5) && same(w - 5, h - 5) && same(5, h - 5) && same(w - 5, 100)) return true;
            }
            // Requests a repaint for the next round, in case the first paint came before the
            // window was mapped.
            InvalidateRect(hwnd, nullptr, TRUE);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 25, QS_ALLINPUT);
        }
        return false;
    }
};

// The JPEG decoded to top-down BGRA.
bool decode(const std::vector<std::uint8_t>& jpeg, UINT& w, UINT& h, std::vector<std::uint8_t>& bgra) {
    Released<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.p))))
        return false;
    Released<IWICStream> stream;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    // The checks short-circuit, so the first failing step returns false and no later object is
    // used.
    if (FAILED(factory.p->CreateStream(&stream.p)) ||
        FAILED(stream.p->InitializeFromMemory(const_cast<BYTE*>(jpeg.data()), static_cast<DWORD>(jpeg.size()))) ||
        FAILED(factory.p->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder.p)) ||
        FAILED(decoder.p->GetFrame(0, &frame.p)) || FAILED(frame.p->GetSize(&w, &h)) ||
        FAILED(factory.p->CreateFormatConverter(&converter.p)) ||
        FAILED(converter.p->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                       WICBitmapPaletteTypeCustom)))
        return false;
    bgra.resize(static_cast<std::size_t>(w) * h * 4);
    // A null rectangle copies the whole frame, with a stride of w*4 bytes per row.
    return SUCCEEDED(converter.p->CopyPixels(nullptr, w * 4, static_cast<UINT>(bgra.size()), bgra.data()));
}

// The user's switches allow pictures: these tests look at the capture itself.
struct ScopedCapturesAllowed {
    ScopedSeam<std::function<std::string()>> gate{screenPictureGate(), [] { return std::string(); }};
};

TEST(ScreenCapture, AKnownPatternIsCapturedScaledAndMappedBack) {
    ScopedCapturesAllowed allowed;
    // Without DISPLAY there is no screen to capture, so the test is skipped rather than failed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    // WIC objects are created through COM, both here and in decode.
    ApartmentScope com;
    ASSERT_TRUE(captureSupported());
    POINT origin{0, 0};
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info));
    const RECT m = info.rcMonitor;
    PatternWindow window(m);
    ASSERT_TRUE(window.hwnd);
    // Capturing before the pattern is visible would compare against whatever was on the screen.
    ASSERT_TRUE(window.shown(m)) << "the pattern never reached the screen";

    CaptureResult shot;
    // A point far outside every monitor takes the nearest one.
    ASSERT_TRUE(captureScreenAt({m.left - 5000, m.top + 10}, shot));
    EXPECT_EQ(shot.region.left, m.left);
    EXPECT_EQ(shot.region.right, m.right);
    EXPECT_EQ(shot.srcW, m.right - m.left);
    EXPECT_EQ(shot.srcH, m.bottom - m.top);
    // The expected output size comes from the same function the capture uses, so only the
    // capture's own bookkeeping is checked here.
    auto expected = captureOutputSize(shot.srcW, shot.srcH);
    ASSERT_TRUE(expected);
    EXPECT_EQ(shot.outW, expected->w);
    EXPECT_EQ(shot.outH, expected->h);
    std::printf("[ info ] monitor %dx%d sent as %dx%d, %zu bytes of JPEG\n", shot.srcW, shot.srcH, shot.outW,
                shot.outH, shot.jpeg.size());
    // A known case pins the numbers: 1920x1080 is expected to be sent as 1536x864, four fifths of
    // each side.
    if (shot.srcW == 1920 && shot.srcH == 1080) {
        EXPECT_EQ(shot.outW, 1536);
        EXPECT_EQ(shot.outH, 864);
    }

    UINT w = 0, h = 0;
    std::vector<std::uint8_t> px;
    ASSERT_TRUE(decode(shot.jpeg, w, h, px));
    EXPECT_EQ(static_cast<int>(w), shot.outW);
    EXPECT_EQ(static_cast<int>(h), shot.outH);
    // Points well inside each area of the pattern, in picture pixels.
    const double points[][2] = {{w * 0.25, h * 0.3}, {w * 0.75, h * 0.3}, {w * 0.25, h * 0.8},
                                {w * 0.75, h * 0.8}, {w * 0.5, 20},        {w - 10.0, h - 10.0}};
    for (auto [x, y] : points) {
        MappedPoint on = mapReplyPointToScreen(shot, x, y);
        ASSERT_TRUE(on.valid);
        // The expected colour is taken at the screen point that the picture point maps back to.
        COLORREF want = patternAt(m, on.x, on.y);
        // The fractional point is truncated to a whole pixel of the decoded picture.
        const std::uint8_t* got = px.data() + (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4;
        // A tolerance of 8 allows for JPEG loss inside a flat area of colour.
        EXPECT_NEAR(got[2], GetRValue(want), 8) << x << "," << y << " -> " << on.x << "," << on.y;
        EXPECT_NEAR(got[1], GetGValue(want), 8) << x << "," << y;
        EXPECT_NEAR(got[0], GetBValue(want), 8) << x << "," << y;
    }
}

// Run by its own test entry, whose environment has no display
// (client/CMakeLists.txt).
TEST(NoDisplay, NothingIsCaptured) {
    // This test is for the entry with no display, so it skips wherever one is set.
    if (std::getenv("DISPLAY")) GTEST_SKIP() << "a display is set: this runs in the entry without one";
    ScopedCapturesAllowed allowed;
    ApartmentScope com;
    CaptureResult shot;
    EXPECT_FALSE(captureScreenAt({0, 0}, shot));
    EXPECT_TRUE(shot.jpeg.empty());
}

TEST(ScreenCapture, EncodingRefusesAnEmptyPicture) {
    ApartmentScope com;
    std::vector<std::uint8_t> one(4, 0x80), out;
    EXPECT_TRUE(captureJpegEncode(one.data(), 1, 1, 4, 1, 1, out));
    EXPECT_GT(out.size(), 2u);
    // 0xFF 0xD8 is the JPEG start-of-image marker.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    // The same one-pixel input is refused when the last two size arguments are zero.
    EXPECT_FALSE(captureJpegEncode(one.data(), 1, 1, 4, 0, 0, out));
}

}  // namespace
}  // namespace tamsel
