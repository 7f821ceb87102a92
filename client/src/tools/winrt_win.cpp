/*
 * Loads combase at first use and binds the Windows Runtime functions the tools need, turns class
 * names into runtime strings to fetch activation factories, and waits on asynchronous operations.
 * runtime() resolves the bindings once per process; callers check ready() before calling
 * activationFactory, which dereferences them without checks. waitForCompletion hands the operation
 * a CompletionSignal whose event is set on completion, waits on that event while pumping messages,
 * then reads the final status through IAsyncInfo, cancelling the operation when the limit passes
 * first.
 */
#include "tools/winrt_win.h"

#include <objbase.h>

#include <atomic>

#include "base/handles_win.h"
#include "base/text_win.h"

namespace tamsel {
namespace winrt {
namespace {

constexpr IID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A missing export leaves the slot null, which Runtime::ready reports.
template <typename Fn>
void bind(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Sets an event when the operation ends; the operation may call it on any
// thread, also after the waiter gave up, so it owns its event.
class CompletionSignal final : public CompletedHandler<Inspectable> {
public:
    // iid_ is the handler IID for the operation's result type; QueryInterface answers to it.
    explicit CompletionSignal(const IID& iid) : iid_(iid) {}
    // Manual-reset and initially unset: once set it stays set, so a wait that starts after
    // completion returns at once.
    UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Answering IAgileObject tells the runtime the handler may be called on any thread without
        // marshaling.
        if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, iid_) || IsEqualIID(iid, kIidAgileObject)) {
            AddRef();
            *out = static_cast<CompletedHandler<Inspectable>*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Atomic because the runtime may add and release references from its own threads.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        // Starts at 1, the reference held by the waiter; the object deletes itself at the last
        // release, whoever holds it.
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Inspectable*, AsyncStatus) override {
        // The status argument is ignored; the waiter reads the status from IAsyncInfo instead.
        SetEvent(done.get());
        return S_OK;
    }

private:
    const IID iid_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

const Runtime& runtime() {
    // The function-local static runs its initializer once, even when first calls race.
    static const Runtime r = [] {
        Runtime out;
        // Kept loaded for the process's life: the functions are used by every call.
        HMODULE combase = LoadLibraryW(L"combase.dll");
        // Without combase every slot stays null and ready() is false.
        if (!combase) return out;
        bind(combase, "RoGetActivationFactory", out.getFactory);
        bind(combase, "WindowsCreateString", out.createString);
        bind(combase, "WindowsDeleteString", out.deleteString);
        bind(combase, "WindowsGetStringRawBuffer", out.rawBuffer);
        return out;
    }();
    return r;
}

std::string OwnedHstring::utf8() const {
    UINT32 n = 0;
    // A null string or unbound rawBuffer gives an empty result; n counts characters without the
    // terminator.
    const wchar_t* text = s && rt.rawBuffer ? rt.rawBuffer(s, &n) : nullptr;
    return text ? wideToUtf8(std::wstring_view(text, n)) : std::string();
}

HRESULT activationFactory(const Runtime& rt, const wchar_t* className, const IID& iid, void** out) {
    *out = nullptr;
    OwnedHstring name(rt);
    // The runtime string is freed by OwnedHstring when the function returns, whichever path it
    // takes.
    HRESULT hr = rt.createString(className, static_cast<UINT32>(std::wcslen(className)), &name.s);
    if (FAILED(hr)) return hr;
    return rt.getFactory(name.s, iid, out);
}

void close(IUnknown* object) {
    Released<Closable> closable;
    // Objects without IClosable are left alone.
    if (query(object, kIidClosable, closable)) closable.p->Close();
}

}  // namespace winrt

OperationEnd waitForCompletion(winrt::Inspectable* operation, const IID& handlerIid, DWORD limitMs,
                               HRESULT (*putCompleted)(winrt::Inspectable* operation,
                                                       winrt::CompletedHandler<winrt::Inspectable>* handler)) {
    using namespace winrt;
    Released<CompletionSignal> signal(new CompletionSignal(handlerIid));
    // If the event could not be created or the handler not attached, there is nothing to wait on.
    if (!signal.p->done.get() || FAILED(putCompleted(operation, signal.p))) return OperationEnd::failed;
    HANDLE done = signal.p->done.get();
    DWORD index = 0;
    // CoWaitForMultipleHandles pumps messages while waiting and returns RPC_S_CALLPENDING when
    // limitMs passes.
    const HRESULT waited = CoWaitForMultipleHandles(0, limitMs, 1, &done, &index);
    Released<AsyncInfo> info;
    if (!query(operation, kIidAsyncInfo, info)) return OperationEnd::failed;
    if (waited == RPC_S_CALLPENDING) {
        // A cancelled operation may still call the handler later, which is why the handler owns
        // its event.
        info.p->Cancel();
        return OperationEnd::timedOut;
    }
    AsyncStatus status = asyncError;
    if (FAILED(waited) || FAILED(info.p->get_Status(&status))) return OperationEnd::failed;
    // Cancelled and error outcomes both map to failed.
    return status == asyncCompleted ? OperationEnd::completed : OperationEnd::failed;
}

}  // namespace tamsel
