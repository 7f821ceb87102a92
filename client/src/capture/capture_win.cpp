#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

#include "base/com_win.h"
#include "base/guarded.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/thread_scratch.h"
#include "capture/capture_win.h"

#include <algorithm>
#include <cstring>

namespace tamsel {
namespace {

constexpr int kCaptureBandBytes = 1 << 20;

// The band bitmap copies go through, kept between captures; one capture
// uses it at a time.
struct BandBitmap {
    UniqueGdiObject dib;
    void* bits = nullptr;
    int width = 0, rows = 0;
};
Guarded<BandBitmap>& bandBitmap() {
    static Guarded<BandBitmap> band;
    return band;
}

bool writeEncoderOptions(IPropertyBag2* bag) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = kCaptureJpegQuality;
    if (FAILED(bag->Write(1, &option, &value))) return false;
    // Colour at half resolution both ways, as photographs are stored: a
    // screen's text is carried by its brightness. Asked for by name because
    // an encoder's default need not be this; one without the option keeps
    // its own.
    PROPBAG2 subsampling{};
    subsampling.pstrName = const_cast<LPOLESTR>(L"JpegYCrCbSubsampling");
    VARIANT half;
    VariantInit(&half);
    half.vt = VT_UI1;
    half.bVal = static_cast<BYTE>(WICJpegYCrCbSubsampling420);
    bag->Write(1, &subsampling, &half);
    return true;
}

}  // namespace

bool copyScreenBgra(const ScreenRect& area, std::vector<std::uint8_t>& bgra) {
    const int w = area.width(), h = area.height();
    if (w < 1 || h < 1) return false;
    UniqueScreenDc screen(GetDC(nullptr));
    if (!screen) return false;
    // The screen comes over in bands of about a megabyte through one small
    // bitmap, each band copied out while it is still in the cache. Under
    // Wine one copy of a whole 1080p screen took several times longer than
    // the same area in bands, and a bitmap made afresh for every capture
    // cost more than the copy itself; on Windows neither costs anything
    // extra. The bitmap is kept for the next capture of the same width.
    const int bandRows = std::clamp(kCaptureBandBytes / (w * 4), 1, h);
    auto locked = bandBitmap().lock();
    BandBitmap& band = *locked;
    if (!band.dib || band.width != w || band.rows != bandRows) {
        band.dib.reset();
        band.bits = nullptr;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -bandRows;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        band.dib.reset(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &band.bits, nullptr, 0));
        if (!band.dib || !band.bits) {
            band.dib.reset();
            return false;
        }
        band.width = w;
        band.rows = bandRows;
    }
    // The context is made after the bitmap it is selected into and goes
    // first, so the bitmap is never deleted while selected.
    UniqueMemoryDc memory(CreateCompatibleDC(screen.get()));
    if (!memory) return false;
    HGDIOBJ old = SelectObject(memory.get(), band.dib.get());
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
    bgra.resize(rowBytes * static_cast<std::size_t>(h));
    bool copied = true;
    for (int top = 0; copied && top < h; top += bandRows) {
        const int rows = std::min(bandRows, h - top);
        // CAPTUREBLT takes layered windows too; windows that exclude
        // themselves from capture still stay out of it.
        copied = BitBlt(memory.get(), 0, 0, w, rows, screen.get(), area.left, area.top + top, SRCCOPY | CAPTUREBLT);
        if (!copied) break;
        GdiFlush();
        std::memcpy(bgra.data() + rowBytes * static_cast<std::size_t>(top), band.bits,
                    rowBytes * static_cast<std::size_t>(rows));
    }
    if (old) SelectObject(memory.get(), old);
    if (!copied) bgra.clear();
    return copied;
}

bool captureJpegEncode(const std::uint8_t* bgra, std::int32_t width, std::int32_t height, std::uint32_t stride,
                       std::uint32_t outW, std::uint32_t outH, std::vector<std::uint8_t>& out) {
    if (outW < 1 || outH < 1) return false;
    // Our own area average: the imaging component's high-quality scaler is
    // not one everywhere it runs.
    // Kept for this thread's next capture: under Wine, touching freshly
    // allocated megabytes cost more than the scaling done in them.
    struct Scaled;
    std::vector<std::uint8_t>& bgr = threadScratch<std::vector<std::uint8_t>, Scaled>();
    if (!scaleBgraToBgrInto(fastestScaleKernel(), bgra, width, height, stride, static_cast<std::int32_t>(outW),
                            static_cast<std::int32_t>(outH), bgr))
        return false;
    Released<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory.p))))
        return false;
    Released<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream.p))) return false;
    Released<IWICBitmapEncoder> encoder;
    if (FAILED(factory.p->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder.p)) ||
        FAILED(encoder.p->Initialize(stream.p, WICBitmapEncoderNoCache)))
        return false;
    Released<IWICBitmapFrameEncode> frame;
    Released<IPropertyBag2> options;
    if (FAILED(encoder.p->CreateNewFrame(&frame.p, &options.p)) || !options.p || !writeEncoderOptions(options.p) ||
        FAILED(frame.p->Initialize(options.p)))
        return false;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (FAILED(frame.p->SetSize(outW, outH)) || FAILED(frame.p->SetPixelFormat(&format)) ||
        !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
        return false;
    if (FAILED(frame.p->WritePixels(outH, outW * 3, static_cast<UINT>(bgr.size()), bgr.data()))) return false;
    if (FAILED(frame.p->Commit()) || FAILED(encoder.p->Commit())) return false;
    STATSTG stat{};
    if (FAILED(stream.p->Stat(&stat, STATFLAG_NONAME))) return false;
    LARGE_INTEGER start{};
    if (FAILED(stream.p->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
    out.resize(static_cast<std::size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (FAILED(stream.p->Read(out.data(), static_cast<ULONG>(out.size()), &read))) return false;
    return read == out.size() && !out.empty();
}

bool copyScreenAreaWithoutCurtained(const ScreenRect& area, std::vector<std::uint8_t>& bgra) {
    if (!copyScreenBgra(area, bgra)) return false;
    const std::vector<CurtainedWindow>& curtained = curtainedWindows();
    if (!curtained.empty()) {
        const int covered = keepCurtainedWindowsOut(area, bgra, curtained,
                                                    [](const ScreenRect& r, std::vector<std::uint8_t>& rows) {
                                                        return copyScreenBgra(r, rows);
                                                    });
        if (covered > 0) logEvent("capture", "own windows covered in the picture", covered);
    }
    return true;
}

bool copyMonitorPicture(ScreenPoint at, CaptureResult& out, std::vector<std::uint8_t>& bgra) {
    HMONITOR monitor = MonitorFromPoint(POINT{at.x, at.y}, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return false;
    const RECT& m = info.rcMonitor;
    out.monitorRect = {m.left, m.top, m.right, m.bottom};
    return copyScreenAreaWithoutCurtained(out.monitorRect, bgra);
}

CapturePort platformCapturePort() {
    CapturePort source;
    source.isSupported = [] {
        return GetSystemMetrics(SM_CXVIRTUALSCREEN) > 0 && GetSystemMetrics(SM_CYVIRTUALSCREEN) > 0;
    };
    source.capture = [](ScreenPoint at, CaptureResult& out) {
        // The frame's storage is kept for this thread's next capture, as the
        // band bitmap and the scaled picture are.
        struct Frame;
        std::vector<std::uint8_t>& bgra = threadScratch<std::vector<std::uint8_t>, Frame>();
        if (!copyMonitorPicture(at, out, bgra)) return false;
        const std::int32_t w = out.monitorRect.width(), h = out.monitorRect.height();
        std::optional<PictureSize> size = captureOutputSize(w, h);
        if (!size) return false;
        if (!captureJpegEncode(bgra.data(), w, h, static_cast<std::uint32_t>(w) * 4, static_cast<std::uint32_t>(size->w),
                               static_cast<std::uint32_t>(size->h), out.jpeg))
            return false;
        out.region = out.monitorRect;
        out.srcW = w;
        out.srcH = h;
        out.outW = size->w;
        out.outH = size->h;
        return true;
    };
    return source;
}

}  // namespace tamsel
