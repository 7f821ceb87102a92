#include "sysinfo/adapters_win.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "base/clock.h"
#include "base/text_win.h"

namespace tamsel {
namespace {

struct AdapterList {
    std::mutex m;
    Released<IDXGIFactory1> factory;
    KeptAdapters kept;
    SourceRest rest;  // when the list was last made or tried
    std::uint64_t makings = 0;
};

AdapterList& adapterList() {
    // Never destroyed: at exit the graphics libraries may be gone before it,
    // and a reading on another thread may still hold it.
    static auto* list = new AdapterList;
    return *list;
}

std::atomic<std::uint64_t>& factoriesMade() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// A fresh factory and its adapters; false, with nothing kept, when no
// factory can be made.
bool makeList(AdapterList& list) {
    list.kept = {};
    list.factory.reset();
    ++factoriesMade();
    if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&list.factory.p))) || !list.factory.p) {
        list.factory.p = nullptr;
        return false;
    }
    for (UINT i = 0;; ++i) {
        Released<IDXGIAdapter1> adapter;
        if (list.factory.p->EnumAdapters1(i, &adapter.p) == DXGI_ERROR_NOT_FOUND || !adapter.p) break;
        DXGI_ADAPTER_DESC1 desc{};
        if (FAILED(adapter.p->GetDesc1(&desc))) continue;
        VitalsAdapter a;
        a.name = wideToUtf8(std::wstring_view(desc.Description, wcsnlen(desc.Description, std::size(desc.Description))));
        a.dedicatedBytes = desc.DedicatedVideoMemory;
        a.sharedBytes = desc.SharedSystemMemory;
        a.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
        a.vendorId = desc.VendorId;
        list.kept.adapters.push_back(std::move(a));
        list.kept.handles.push_back(std::move(adapter));
    }
    list.kept.generation = ++list.makings;
    return true;
}

}  // namespace

void withKeptAdapters(const std::function<void(const KeptAdapters&)>& use) {
    AdapterList& list = adapterList();
    std::lock_guard lock(list.m);
    const bool kept = list.factory.p != nullptr;
    const std::int64_t now = steadyMilliseconds();
    if (adapterListDue(list.rest, kept, kept && list.factory.p->IsCurrent(), now))
        sourceAnswered(list.rest, makeList(list), now);
    if (use) use(list.kept);
}

std::uint64_t graphicsFactoriesMade() { return factoriesMade().load(); }

}  // namespace tamsel
