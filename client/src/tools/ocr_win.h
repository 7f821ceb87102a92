#pragma once
// Text recognition by the Windows Runtime's OCR engine, reached through its
// binary interface (winrt_win.h): the few interfaces used are declared here
// from their documented shapes (IIDs and method order).
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/ocr_text.h"
#include "tools/winrt_win.h"

namespace tamsel {
namespace winrt {

struct Rect {
    float x, y, width, height;
};

// IVectorView<T>
template <typename T>
struct VectorView : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE IndexOf(T* item, UINT32* index, unsigned char* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, T** items, UINT32* count) = 0;
};

// Windows.Media.Ocr.IOcrWord
struct Word : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_BoundingRect(Rect* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(Hstring* text) = 0;
};
// Windows.Media.Ocr.IOcrLine
struct Line : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Words(VectorView<Word>** words) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(Hstring* text) = 0;
};

// Windows.Media.Ocr.IOcrResult
struct OcrResult : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Lines(VectorView<Line>** lines) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TextAngle(Inspectable** angle) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Text(Hstring* text) = 0;
};

// IAsyncOperation<Windows.Media.Ocr.OcrResult> and its completion handler.
using RecognizeOperation = AsyncOperation<OcrResult*>;
using RecognizeCompleted = CompletedHandler<RecognizeOperation>;
// The parameterised interface's IID, derived from its signature as the
// Windows Runtime's type system prescribes.
inline constexpr IID kIidRecognizeCompleted = {
    0x989c1371, 0x444a, 0x5e7e, {0xb1, 0x97, 0x9e, 0xaa, 0xf9, 0xd2, 0x82, 0x9a}};

struct PlaneDescription {
    INT32 startIndex, width, height, stride;
};

struct BitmapBuffer;

// Windows.Graphics.Imaging.ISoftwareBitmap, as far as LockBuffer.
struct SoftwareBitmap : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_BitmapPixelFormat(INT32* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BitmapAlphaMode(INT32* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PixelWidth(INT32* width) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PixelHeight(INT32* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(unsigned char* readOnly) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DpiX(double dpi) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DpiX(double* dpi) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DpiY(double dpi) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DpiY(double* dpi) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockBuffer(INT32 mode, BitmapBuffer** buffer) = 0;
};
// Windows.Graphics.Imaging.ISoftwareBitmapFactory
struct SoftwareBitmapFactory : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE Create(INT32 format, INT32 width, INT32 height, SoftwareBitmap** bitmap) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWithAlpha(INT32 format, INT32 width, INT32 height, INT32 alpha,
                                                      SoftwareBitmap** bitmap) = 0;
};
// Windows.Graphics.Imaging.IBitmapBuffer
struct BitmapBuffer : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE GetPlaneCount(INT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPlaneDescription(INT32 index, PlaneDescription* plane) = 0;
};
// Windows.Foundation.IMemoryBuffer
struct MemoryBuffer : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateReference(Inspectable** reference) = 0;
};
// The byte access of a memory buffer reference.
struct MemoryBufferByteAccess : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** bytes, UINT32* capacity) = 0;
};

inline constexpr IID kIidMemoryBuffer = {0xfbc4dd2a, 0x245b, 0x11e4, {0xaf, 0x98, 0x68, 0x94, 0x23, 0x26, 0x0c, 0xf8}};
inline constexpr IID kIidMemoryBufferByteAccess = {
    0x5b0d3235, 0x4dba, 0x4d44, {0x86, 0x5e, 0x8f, 0x1d, 0x0e, 0x4f, 0xd0, 0x4d}};

enum class BitmapFill { ok, unavailable, badBuffer };

// Copies top-down BGRA rows into the bitmap's first plane at its stride, then
// closes the buffer reference and the lock (the engine reads the bitmap only
// after that). unavailable: the lock cannot be had; badBuffer: the plane, the
// bytes or their room cannot be had or are too small.
BitmapFill fillBitmap(SoftwareBitmap* bitmap, const std::vector<std::uint8_t>& bgra, INT32 width, INT32 height);

// The lines of a finished recognition with their words and boxes; at most
// 2000 lines of 500 words.
std::vector<OcrLine> readLines(OcrResult* result);

// A runtime string the callee frees (the runtime's own strings are handed
// out that way); none where combase has no string functions.
Hstring createHstring(std::wstring_view text);

}  // namespace winrt

// Waits until the recognition completes or limitMs passes, pumping messages
// on a single-threaded apartment; past the limit the operation is cancelled.
OperationEnd waitForRecognition(winrt::RecognizeOperation* operation, DWORD limitMs);

inline constexpr DWORD kOcrWaitLimitMs = 15000;

// Reads the text of a top-down BGRA screen copy (alpha 255). Unavailable
// where the Windows Runtime, the imaging classes or the engine are missing.
OcrOutcome recognizeScreenText(const std::vector<std::uint8_t>& bgra, std::int32_t width, std::int32_t height);

}  // namespace tamsel
