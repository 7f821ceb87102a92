/*
 * Runs Windows.Media.Ocr text recognition over a BGRA screen copy through raw Windows Runtime
 * interfaces. recognizeScreenText checks the buffer and activates the OCR engine and software
 * bitmap factories. It shrinks the copy when the engine reports a maximum side, fills a new bitmap
 * through fillBitmap, creates an engine from the user's profile languages and waits for
 * recognition within kOcrWaitLimitMs. readLines then copies the result's lines and word boxes,
 * capped in number, into plain OcrLine values. Failing steps are logged and reported as
 * unavailable; a bad bitmap, a missing language and a timeout each have their own status.
 */
#include "tools/ocr_win.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/com_win.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/text_win.h"

namespace tamsel {
namespace winrt {
namespace {

// --- The interfaces used, in their documented method order -------------------

struct Engine : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(SoftwareBitmap* bitmap, RecognizeOperation** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RecognizerLanguage(Inspectable** language) = 0;
};
// Windows.Media.Ocr.IOcrEngineStatics
struct EngineStatics : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32* side) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(Inspectable** languages) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsLanguageSupported(Inspectable* language, unsigned char* supported) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(Inspectable* language, Engine** engine) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(Engine** engine) = 0;
};

constexpr IID kIidSoftwareBitmapFactory = {
    0xc99feb69, 0x2d62, 0x4d47, {0xa6, 0xb3, 0x4f, 0xdb, 0x6a, 0x07, 0xfd, 0xf8}};
constexpr IID kIidEngineStatics = {0x5bffa85a, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xd4, 0x28, 0xa8}};
constexpr INT32 kPixelFormatBgra8 = 87;
constexpr INT32 kAlphaPremultiplied = 0;
constexpr INT32 kBufferAccessWrite = 2;
// Bounds on what one recognition may hand back; the reply keeps 4000 bytes.
constexpr UINT32 kMaxLines = 2000;
// Together the caps allow at most 2000 × 500 = 1,000,000 words from one recognition.
constexpr UINT32 kMaxWordsPerLine = 500;

}  // namespace

// Gives unavailable when the bitmap cannot be locked and badBuffer when the plane layout or buffer
// cannot take the pixels. It copies row by row because the bitmap's stride may exceed width × 4.
BitmapFill fillBitmap(SoftwareBitmap* bitmap, const std::vector<std::uint8_t>& bgra, INT32 width, INT32 height) {
    Released<BitmapBuffer> locked;
    if (FAILED(bitmap->LockBuffer(kBufferAccessWrite, &locked.p)) || !locked.p) return BitmapFill::unavailable;
    BitmapFill result = BitmapFill::badBuffer;
    PlaneDescription plane{};
    Released<MemoryBuffer> memory;
    Released<Inspectable> reference;
    Released<MemoryBufferByteAccess> access;
    BYTE* bytes = nullptr;
    UINT32 capacity = 0;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * 4;
    // The steps short-circuit in order (plane, memory buffer, reference, byte access), so any
    // failure leaves result at badBuffer while the cleanup below still runs.
    if (SUCCEEDED(locked.p->GetPlaneDescription(0, &plane)) && plane.startIndex >= 0 && plane.stride > 0 &&
        static_cast<std::uint64_t>(plane.stride) >= rowBytes && query(locked.p, kIidMemoryBuffer, memory) &&
        SUCCEEDED(memory.p->CreateReference(&reference.p)) && reference.p &&
        query(reference.p, kIidMemoryBufferByteAccess, access) &&
        SUCCEEDED(access.p->GetBuffer(&bytes, &capacity)) && bytes) {
        // The last row's start plus one row. For width 100, height 50, stride 416 and start 0: 416
        // × 49 + 400 = 20784 bytes.
        const std::uint64_t need = static_cast<std::uint64_t>(plane.startIndex) +
                                   static_cast<std::uint64_t>(plane.stride) * static_cast<std::uint64_t>(height - 1) +
                                   rowBytes;
        if (need <= capacity) {
            for (INT32 y = 0; y < height; ++y)
                std::memcpy(bytes + plane.startIndex + static_cast<std::size_t>(plane.stride) * y,
                            bgra.data() + static_cast<std::size_t>(rowBytes) * y, static_cast<std::size_t>(rowBytes));
            result = BitmapFill::ok;
        }
    }
    // The lock ends when the reference and the buffer are closed: the engine
    // reads the bitmap only after that.
    access.reset();
    if (reference.p) close(reference.p);
    close(locked.p);
    return result;
}

std::vector<OcrLine> readLines(OcrResult* result) {
    const Runtime& rt = runtime();
    std::vector<OcrLine> out;
    Released<VectorView<Line>> lines;
    UINT32 lineCount = 0;
    // If the list cannot be read, the result is empty; with status ok, ocrReplyText then replies
    // with empty text.
    if (FAILED(result->get_Lines(&lines.p)) || !lines.p || FAILED(lines.p->get_Size(&lineCount))) return out;
    for (UINT32 i = 0; i < std::min(lineCount, kMaxLines); ++i) {
        Released<Line> line;
        // A line that cannot be fetched is skipped. One whose text cannot be read is still kept,
        // with empty text and its words.
        if (FAILED(lines.p->GetAt(i, &line.p)) || !line.p) continue;
        OcrLine read;
        OwnedHstring text(rt);
        if (SUCCEEDED(line.p->get_Text(&text.s))) read.text = text.utf8();
        Released<VectorView<Word>> words;
        UINT32 wordCount = 0;
        if (SUCCEEDED(line.p->get_Words(&words.p)) && words.p && SUCCEEDED(words.p->get_Size(&wordCount))) {
            for (UINT32 j = 0; j < std::min(wordCount, kMaxWordsPerLine); ++j) {
                Released<Word> word;
                Rect box{};
                // A word without a bounding box is dropped, since the reply's position needs one.
                if (FAILED(words.p->GetAt(j, &word.p)) || !word.p || FAILED(word.p->get_BoundingRect(&box))) continue;
                OwnedHstring wordText(rt);
                OcrWord w;
                if (SUCCEEDED(word.p->get_Text(&wordText.s))) w.text = wordText.utf8();
                w.x = box.x;
                w.y = box.y;
                w.width = box.width;
                w.height = box.height;
                read.words.push_back(std::move(w));
            }
        }
        out.push_back(std::move(read));
    }
    return out;
}

Hstring createHstring(std::wstring_view text) {
    const Runtime& rt = runtime();
    Hstring out = nullptr;
    // Gives nullptr both when the runtime is not ready and when creation fails.
    if (!rt.ready() || FAILED(rt.createString(text.data(), static_cast<UINT32>(text.size()), &out))) return nullptr;
    return out;
}

}  // namespace winrt

OperationEnd waitForRecognition(winrt::RecognizeOperation* operation, DWORD limitMs) {
    return waitForOperation(operation, winrt::kIidRecognizeCompleted, limitMs);
}

OcrOutcome recognizeScreenText(const std::vector<std::uint8_t>& bgra, std::int32_t width, std::int32_t height) {
    using namespace winrt;
    // The same size check shrinkForOcr makes, done here before any COM work.
    if (width < 1 || height < 1 ||
        bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return {OcrStatus::badBitmap, {}, 0, 0};
    // Which step failed goes to the log: the reply says only that OCR is missing.
    auto unavailable = [](const char* step, HRESULT hr) {
        logEvent("ocr", step, static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)));
        return OcrOutcome{OcrStatus::unavailable, {}, 0, 0};
    };
    // Declared before every Released object, so the apartment outlives them all: locals are
    // destroyed in reverse order.
    CallComScope com;
    const Runtime& rt = runtime();
    if (!rt.ready()) return unavailable("combase has no Windows Runtime activation", E_NOTIMPL);

    Released<EngineStatics> statics;
    Released<SoftwareBitmapFactory> bitmaps;
    HRESULT hr = activationFactory(rt, L"Windows.Media.Ocr.OcrEngine", kIidEngineStatics, statics);
    if (FAILED(hr)) return unavailable("the OCR engine class cannot be activated", hr);
    hr = activationFactory(rt, L"Windows.Graphics.Imaging.SoftwareBitmap", kIidSoftwareBitmapFactory, bitmaps);
    if (FAILED(hr)) return unavailable("the software bitmap class cannot be activated", hr);

    // A capture larger than the engine reads is given to it shrunk; the
    // reply scales the boxes back.
    UINT32 maxSide = 0;
    // A maxSide of 0 makes shrinkForOcr return nothing, so the capture goes to the engine as it
    // is.
    if (FAILED(statics.p->get_MaxImageDimension(&maxSide))) maxSide = 0;
    std::optional<OcrImage> smaller = shrinkForOcr(bgra, width, height, maxSide);
    // Refers into either smaller or bgra; both live until the function returns.
    const std::vector<std::uint8_t>& pixels = smaller ? smaller->bgra : bgra;
    const INT32 w = smaller ? smaller->width : width, h = smaller ? smaller->height : height;

    Released<SoftwareBitmap> bitmap;
    hr = bitmaps.p->CreateWithAlpha(kPixelFormatBgra8, w, h, kAlphaPremultiplied, &bitmap.p);
    if (FAILED(hr) || !bitmap.p) return unavailable("the bitmap cannot be created", hr);
    switch (fillBitmap(bitmap.p, pixels, w, h)) {
        case BitmapFill::unavailable: return unavailable("the bitmap cannot be locked", E_FAIL);
        // A buffer that cannot hold the pixels is reported as badBitmap, not as unavailable.
        case BitmapFill::badBuffer: return {OcrStatus::badBitmap, {}, 0, 0};
        case BitmapFill::ok: break;
    }

    Released<Engine> engine;
    hr = statics.p->TryCreateFromUserProfileLanguages(&engine.p);
    if (FAILED(hr)) return unavailable("the OCR engine cannot be created", hr);
    // A successful call that yields no engine means no usable recognizer language, which is
    // reported as noLanguage.
    if (!engine.p) return {OcrStatus::noLanguage, {}, 0, 0};
    Released<RecognizeOperation> operation;
    hr = engine.p->RecognizeAsync(bitmap.p, &operation.p);
    if (FAILED(hr) || !operation.p) return unavailable("recognition cannot start", hr);
    switch (waitForRecognition(operation.p, kOcrWaitLimitMs)) {
        case OperationEnd::timedOut:
            logEvent("ocr", "recognition passed its time limit and was cancelled");
            return {OcrStatus::timedOut, {}, 0, 0};
        case OperationEnd::failed: return unavailable("recognition failed", E_FAIL);
        case OperationEnd::completed: break;
    }
    Released<OcrResult> result;
    hr = operation.p->GetResults(&result.p);
    if (FAILED(hr) || !result.p) return unavailable("the recognition's result cannot be had", hr);
    // imageWidth and imageHeight stay 0 unless the copy was shrunk, which tells ocrReplyText that
    // the boxes are already in capture pixels.
    OcrOutcome out{OcrStatus::ok, readLines(result.p), 0, 0};
    if (smaller) {
        out.imageWidth = smaller->width;
        out.imageHeight = smaller->height;
    }
    close(bitmap.p);
    return out;
}

}  // namespace tamsel
