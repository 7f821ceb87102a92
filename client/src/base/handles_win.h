#pragma once
// Owners of what a Win32 call opens (kernel handles, find handles, registry
// keys, service handles, loaded modules, certificate stores and contexts,
// crypt messages, BCrypt algorithms and hashes, LocalAlloc'd blocks, GDI
// objects and contexts, window timers): the owner closes it when it goes,
// also when the work between the open and the close throws. COM interfaces
// have theirs in com_win.h.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

namespace tamsel {

// Traits: empty() is the value that holds nothing, valid(h) whether h needs
// closing, close(h) closes it and tells whether that worked.
template <typename Handle, typename Traits>
class Owned {
public:
    Owned() = default;
    explicit Owned(Handle h) : h_(h) {}
    ~Owned() { reset(); }
    Owned(Owned&& other) noexcept : h_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Handle get() const { return h_; }
    explicit operator bool() const { return Traits::valid(h_); }
    // For a call that opens into an out parameter: what was held is closed
    // first.
    Handle* put() {
        reset();
        return &h_;
    }
    // Gives the handle up without closing it.
    Handle release() {
        Handle h = h_;
        h_ = Traits::empty();
        return h;
    }
    void reset(Handle h = Traits::empty()) {
        if (Traits::valid(h_)) Traits::close(h_);
        h_ = h;
    }
    // Closes now and tells whether the close worked (for a file, whether what
    // was written reached it); true when nothing was held.
    bool close() {
        bool ok = !Traits::valid(h_) || Traits::close(h_);
        h_ = Traits::empty();
        return ok;
    }

private:
    Handle h_ = Traits::empty();
};

struct KernelHandleTraits {
    // Calls that open files answer INVALID_HANDLE_VALUE, most others null.
    static HANDLE empty() { return nullptr; }
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool close(HANDLE h) { return CloseHandle(h) != FALSE; }
};
using UniqueHandle = Owned<HANDLE, KernelHandleTraits>;

struct FindHandleTraits {
    static HANDLE empty() { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool close(HANDLE h) { return FindClose(h) != FALSE; }
};
using UniqueFind = Owned<HANDLE, FindHandleTraits>;

struct RegKeyTraits {
    static HKEY empty() { return nullptr; }
    static bool valid(HKEY h) { return h != nullptr; }
    static bool close(HKEY h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
using UniqueRegKey = Owned<HKEY, RegKeyTraits>;

struct ServiceHandleTraits {
    static SC_HANDLE empty() { return nullptr; }
    static bool valid(SC_HANDLE h) { return h != nullptr; }
    static bool close(SC_HANDLE h) { return CloseServiceHandle(h) != FALSE; }
};
using UniqueService = Owned<SC_HANDLE, ServiceHandleTraits>;

struct ModuleTraits {
    static HMODULE empty() { return nullptr; }
    static bool valid(HMODULE h) { return h != nullptr; }
    static bool close(HMODULE h) { return FreeLibrary(h) != FALSE; }
};
using UniqueModule = Owned<HMODULE, ModuleTraits>;

struct LocalMemoryTraits {
    static void* empty() { return nullptr; }
    static bool valid(void* p) { return p != nullptr; }
    static bool close(void* p) { return LocalFree(p) == nullptr; }
};
using UniqueLocalMemory = Owned<void*, LocalMemoryTraits>;

// GDI: a drawing object (bitmap, brush...), a memory device context, and the
// whole screen's context from GetDC(nullptr). A bitmap must not be selected
// into a context when it is deleted: own the bitmap before the context, so
// that the context goes first.
struct GdiObjectTraits {
    static HGDIOBJ empty() { return nullptr; }
    static bool valid(HGDIOBJ h) { return h != nullptr; }
    static bool close(HGDIOBJ h) { return DeleteObject(h) != FALSE; }
};
using UniqueGdiObject = Owned<HGDIOBJ, GdiObjectTraits>;

struct MemoryDcTraits {
    static HDC empty() { return nullptr; }
    static bool valid(HDC h) { return h != nullptr; }
    static bool close(HDC h) { return DeleteDC(h) != FALSE; }
};
using UniqueMemoryDc = Owned<HDC, MemoryDcTraits>;

struct ScreenDcTraits {
    static HDC empty() { return nullptr; }
    static bool valid(HDC h) { return h != nullptr; }
    static bool close(HDC h) { return ReleaseDC(nullptr, h) != 0; }
};
using UniqueScreenDc = Owned<HDC, ScreenDcTraits>;

// A window's timer (SetTimer with a window and an id, which posts WM_TIMER
// to that window): killed when its owner goes or is set to another. Set and
// killed on the window's own thread; a kill after the window is gone does
// nothing.
class WindowTimer {
public:
    WindowTimer() = default;
    ~WindowTimer() { kill(); }
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    // Starts (or restarts with this period) the timer; false when it could
    // not be set, and nothing is then held.
    bool set(HWND window, UINT_PTR id, UINT periodMs) {
        if (window_ && (window_ != window || id_ != id)) kill();
        if (!window || SetTimer(window, id, periodMs, nullptr) == 0) {
            window_ = nullptr;
            return false;
        }
        window_ = window;
        id_ = id;
        return true;
    }
    void kill() {
        if (window_) KillTimer(window_, id_);
        window_ = nullptr;
        id_ = 0;
    }
    bool running() const { return window_ != nullptr; }

private:
    HWND window_ = nullptr;
    UINT_PTR id_ = 0;
};

struct CertStoreTraits {
    static HCERTSTORE empty() { return nullptr; }
    static bool valid(HCERTSTORE h) { return h != nullptr; }
    static bool close(HCERTSTORE h) { return CertCloseStore(h, 0) != FALSE; }
};
using UniqueCertStore = Owned<HCERTSTORE, CertStoreTraits>;

struct CertContextTraits {
    static PCCERT_CONTEXT empty() { return nullptr; }
    static bool valid(PCCERT_CONTEXT h) { return h != nullptr; }
    static bool close(PCCERT_CONTEXT h) { return CertFreeCertificateContext(h) != FALSE; }
};
using UniqueCertContext = Owned<PCCERT_CONTEXT, CertContextTraits>;

struct CryptMsgTraits {
    static HCRYPTMSG empty() { return nullptr; }
    static bool valid(HCRYPTMSG h) { return h != nullptr; }
    static bool close(HCRYPTMSG h) { return CryptMsgClose(h) != FALSE; }
};
using UniqueCryptMsg = Owned<HCRYPTMSG, CryptMsgTraits>;

struct BCryptAlgorithmTraits {
    static BCRYPT_ALG_HANDLE empty() { return nullptr; }
    static bool valid(BCRYPT_ALG_HANDLE h) { return h != nullptr; }
    static bool close(BCRYPT_ALG_HANDLE h) { return BCRYPT_SUCCESS(BCryptCloseAlgorithmProvider(h, 0)); }
};
using UniqueBCryptAlgorithm = Owned<BCRYPT_ALG_HANDLE, BCryptAlgorithmTraits>;

struct BCryptHashTraits {
    static BCRYPT_HASH_HANDLE empty() { return nullptr; }
    static bool valid(BCRYPT_HASH_HANDLE h) { return h != nullptr; }
    static bool close(BCRYPT_HASH_HANDLE h) { return BCRYPT_SUCCESS(BCryptDestroyHash(h)); }
};
using UniqueBCryptHash = Owned<BCRYPT_HASH_HANDLE, BCryptHashTraits>;

// The two handles CreateProcessW gives back.
struct OwnedProcess {
    UniqueHandle process;
    UniqueHandle thread;
    OwnedProcess() = default;
    explicit OwnedProcess(const PROCESS_INFORMATION& info) : process(info.hProcess), thread(info.hThread) {}
};

}  // namespace tamsel
