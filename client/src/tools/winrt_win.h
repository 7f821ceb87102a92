#pragma once
// The Windows Runtime reached through its binary interface: mingw-w64 ships
// no declarations of its classes, so the few interfaces the tools use are
// declared by hand from their documented shapes (IIDs and method order), and
// combase is loaded at run time so the program still starts where the
// Windows Runtime is missing. What every such use needs lives here: the base
// interfaces, activation of a class's statics and the wait for an
// asynchronous operation.
#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/com_win.h"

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

// Windows.Foundation.IClosable
struct Closable : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
inline constexpr IID kIidClosable = {0x30d5a829, 0x7fa4, 0x4026, {0x83, 0xbb, 0xd7, 0x5b, 0xae, 0x4e, 0xa9, 0x9e}};

// AsyncOperationCompletedHandler<T>: one binary shape whatever T is; only
// its IID, derived from T's signature, tells them apart.
template <typename Operation>
struct CompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(Operation* operation, AsyncStatus status) = 0;
};

// IAsyncOperation<T>, where Result is what GetResults writes: a pointer to
// the result's interface, or the value itself (a boolean as one byte).
template <typename Result>
struct AsyncOperation : Inspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Completed(CompletedHandler<AsyncOperation>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(CompletedHandler<AsyncOperation>** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(Result* result) = 0;
};

// combase's activation and string functions, bound at first use; not ready
// where combase or any of them is missing.
struct Runtime {
    HRESULT(WINAPI* getFactory)(Hstring, REFIID, void**) = nullptr;
    HRESULT(WINAPI* createString)(const wchar_t*, UINT32, Hstring*) = nullptr;
    HRESULT(WINAPI* deleteString)(Hstring) = nullptr;
    const wchar_t*(WINAPI* rawBuffer)(Hstring, UINT32*) = nullptr;
    bool ready() const { return getFactory && createString && deleteString && rawBuffer; }
};
const Runtime& runtime();

// A runtime string this side owns.
struct OwnedHstring {
    const Runtime& rt;
    Hstring s = nullptr;
    explicit OwnedHstring(const Runtime& r) : rt(r) {}
    OwnedHstring(const OwnedHstring&) = delete;
    OwnedHstring& operator=(const OwnedHstring&) = delete;
    ~OwnedHstring() {
        if (s && rt.deleteString) rt.deleteString(s);
    }
    std::string utf8() const;
};

// The class's activation factory as the interface asked for; the runtime
// must be ready.
HRESULT activationFactory(const Runtime& rt, const wchar_t* className, const IID& iid, void** out);
template <typename Interface>
HRESULT activationFactory(const Runtime& rt, const wchar_t* className, const IID& iid, Released<Interface>& out) {
    HRESULT hr = activationFactory(rt, className, iid, reinterpret_cast<void**>(&out.p));
    if (SUCCEEDED(hr) && !out.p) hr = E_NOINTERFACE;
    return hr;
}

template <typename Interface>
bool query(IUnknown* from, const IID& iid, Released<Interface>& out) {
    return from && SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&out.p))) && out.p;
}

// Closes what can be closed.
void close(IUnknown* object);

}  // namespace winrt

enum class OperationEnd { completed, failed, timedOut };

// Waits until an asynchronous operation completes or limitMs passes, pumping
// messages on a single-threaded apartment; past the limit the operation is
// cancelled. putCompleted hands the operation the completion handler, whose
// IID is handlerIid.
OperationEnd waitForCompletion(winrt::Inspectable* operation, const IID& handlerIid, DWORD limitMs,
                               HRESULT (*putCompleted)(winrt::Inspectable* operation,
                                                       winrt::CompletedHandler<winrt::Inspectable>* handler));

template <typename Result>
OperationEnd waitForOperation(winrt::AsyncOperation<Result>* operation, const IID& handlerIid, DWORD limitMs) {
    using Operation = winrt::AsyncOperation<Result>;
    // Every completion handler has the same binary shape: the one the wait
    // makes stands for this operation's.
    return waitForCompletion(operation, handlerIid, limitMs,
                             [](winrt::Inspectable* op, winrt::CompletedHandler<winrt::Inspectable>* handler) {
                                 return static_cast<Operation*>(op)->put_Completed(
                                     reinterpret_cast<winrt::CompletedHandler<Operation>*>(handler));
                             });
}

}  // namespace tamsel
