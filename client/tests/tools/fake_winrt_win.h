#pragma once
// Fakes of Windows Runtime objects for tests. They live on the test's stack:
// their reference counts only have to balance.
#include <windows.h>

#include <atomic>
#include <thread>
#include <type_traits>

#include "tools/winrt_win.h"

namespace tamsel::test {

struct Counted {
    ULONG refs = 1;
};

// A fake's reference counting (on `refs`, a member it keeps) and the
// IInspectable calls no caller needs.
#define TAMSEL_FAKE_INSPECTABLE_CALLS(refs)                                                       \
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }                                  \
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }                                 \
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }                \
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(::tamsel::winrt::Hstring*) override { return E_NOTIMPL; } \
    HRESULT STDMETHODCALLTYPE GetTrustLevel(int*) override { return E_NOTIMPL; }

// The IUnknown and IInspectable part of a plain fake, which hands out no
// other interface; its count is `count`.
#define TAMSEL_FAKE_INSPECTABLE                                                                   \
    ::tamsel::test::Counted count;                                                                \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {                       \
        *out = nullptr;                                                                           \
        return E_NOINTERFACE;                                                                     \
    }                                                                                             \
    TAMSEL_FAKE_INSPECTABLE_CALLS(count.refs)

// An asynchronous operation that ends the way the test says (at once, never,
// on another thread, at once with an error). It checks the completion
// handler's IID the way the runtime's own operations do before taking it.
template <typename Result>
class FakeOperation final : public winrt::AsyncOperation<Result>, public winrt::AsyncInfo {
public:
    using Operation = winrt::AsyncOperation<Result>;
    using Handler = winrt::CompletedHandler<Operation>;
    enum class Ends { atOnce, never, onAnotherThread, withError };

    FakeOperation(Ends ends, const IID& handlerIid, Result result = Result{})
        : ends_(ends), handlerIid_(handlerIid), result_(result) {}
    ~FakeOperation() {
        if (worker_.joinable()) worker_.join();
        if (handler_) handler_->Release();
    }
    FakeOperation(const FakeOperation&) = delete;
    FakeOperation& operator=(const FakeOperation&) = delete;

    bool cancelled = false;
    bool handlerTaken = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, winrt::kIidAsyncInfo)) {
            *out = static_cast<winrt::AsyncInfo*>(this);
        } else if (IsEqualIID(iid, __uuidof(IUnknown))) {
            *out = static_cast<Operation*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    TAMSEL_FAKE_INSPECTABLE_CALLS(refs_)

    HRESULT STDMETHODCALLTYPE put_Completed(Handler* handler) override {
        Handler* checked = nullptr;
        if (FAILED(handler->QueryInterface(handlerIid_, reinterpret_cast<void**>(&checked)))) return E_NOINTERFACE;
        handler_ = checked;
        handlerTaken = true;
        switch (ends_) {
            case Ends::never: break;
            case Ends::atOnce: end(winrt::asyncCompleted); break;
            case Ends::withError: end(winrt::asyncError); break;
            case Ends::onAnotherThread: worker_ = std::thread([this] { end(winrt::asyncCompleted); }); break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(Handler**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetResults(Result* out) override {
        if (status_ != winrt::asyncCompleted) return E_FAIL;
        *out = result_;
        if constexpr (std::is_pointer_v<Result>)
            if (result_) result_->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        *id = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(winrt::AsyncStatus* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
        *code = status_ == winrt::asyncError ? E_FAIL : S_OK;
        return S_OK;
    }
    // As the runtime does, a cancelled operation still calls its handler,
    // after the waiter has given up on it.
    HRESULT STDMETHODCALLTYPE Cancel() override {
        cancelled = true;
        status_ = winrt::asyncCanceled;
        if (handler_) handler_->Invoke(this, winrt::asyncCanceled);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

    ULONG refs() const { return refs_; }

private:
    void end(winrt::AsyncStatus status) {
        status_ = status;
        handler_->Invoke(this, status);
    }

    Ends ends_;
    IID handlerIid_;
    Result result_;
    std::atomic<winrt::AsyncStatus> status_{winrt::asyncStarted};
    Handler* handler_ = nullptr;
    std::thread worker_;
    std::atomic<ULONG> refs_{1};
};

}  // namespace tamsel::test
