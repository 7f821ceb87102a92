#pragma once
// Text recognition by the Windows Runtime's OCR engine, reached through its
// binary interface: mingw-w64 ships no declarations of these classes, so the
// few interfaces used are declared here from their documented shapes (IIDs
// and method order), and combase is loaded at run time so the program still
// starts where the Windows Runtime is missing.
#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <vector>

#include "tools/ocr_text.h"

namespace tamsel {
namespace winrt {

using Hstring = struct HstringOpaque*;

struct Inspectable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(Hstring* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(int* level) = 0;
};

enum AsyncStatus : std::int32_t { asyncStarted = 0, asyncCompleted = 1, asyncCanceled = 2, asyncError = 3 };

// Windows.Foundation.IAsyncInfo
struct AsyncInfo : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
inline constexpr IID kIidAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct OcrResult;
struct RecognizeOperation;

// AsyncOperationCompletedHandler<Windows.Media.Ocr.OcrResult>
struct RecognizeCompleted : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(RecognizeOperation* operation, AsyncStatus status) = 0;
};
// The parameterised interface's IID, derived from its signature as the
// Windows Runtime's type system prescribes.
inline constexpr IID kIidRecognizeCompleted = {
    0x989c1371, 0x444a, 0x5e7e, {0xb1, 0x97, 0x9e, 0xaa, 0xf9, 0xd2, 0x82, 0x9a}};

// IAsyncOperation<Windows.Media.Ocr.OcrResult>
struct RecognizeOperation : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(RecognizeCompleted* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(RecognizeCompleted** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(OcrResult** result) = 0;
};

}  // namespace winrt

enum class OperationEnd { completed, failed, timedOut };

// Waits until the recognition completes or limitMs passes, pumping messages
// on a single-threaded apartment; past the limit the operation is cancelled.
OperationEnd waitForRecognition(winrt::RecognizeOperation* operation, DWORD limitMs);

inline constexpr DWORD kOcrWaitLimitMs = 15000;

// Reads the text of a top-down BGRA screen copy (alpha 255). Unavailable
// where the Windows Runtime, the imaging classes or the engine are missing.
OcrOutcome recognizeScreenText(const std::vector<std::uint8_t>& bgra, std::int32_t width, std::int32_t height);

}  // namespace tamsel
