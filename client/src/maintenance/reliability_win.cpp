#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <memory>

#include "base/apartment.h"
#include "base/text_win.h"
#include "maintenance/reliability.h"
#include "maintenance/reliability_win.h"

namespace tamsel {
namespace {

struct ComRelease {
    void operator()(IUnknown* p) const {
        if (p) p->Release();
    }
};
template <typename T>
using ComHolder = std::unique_ptr<T, ComRelease>;

struct BstrHolder {
    BSTR text;
    explicit BstrHolder(const std::wstring& s) : text(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    ~BstrHolder() { SysFreeString(text); }
    BstrHolder(const BstrHolder&) = delete;
    BstrHolder& operator=(const BstrHolder&) = delete;
};

WmiValue wmiValue(IWbemClassObject* object, std::string_view property) {
    VARIANT v;
    VariantInit(&v);
    WmiValue out;
    if (SUCCEEDED(object->Get(utf8ToWide(property).c_str(), 0, &v, nullptr, nullptr))) {
        switch (v.vt) {
            case VT_BSTR:
                if (v.bstrVal) out = wideToUtf8(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)));
                break;
            case VT_I4: out = std::int64_t{v.lVal}; break;
            case VT_UI4: out = std::int64_t{v.ulVal}; break;
            case VT_INT: out = std::int64_t{v.intVal}; break;
            case VT_UINT: out = std::int64_t{v.uintVal}; break;
            case VT_R8: out = v.dblVal; break;
            case VT_R4: out = double{v.fltVal}; break;
            default: break;
        }
    }
    VariantClear(&v);
    return out;
}

}  // namespace

bool queryWmiRows(std::string_view wql, const std::function<void(const WmiRow&)>& onRow) {
    const bool entered = enterThreadApartment();
    bool ran = false;
    {
        IWbemLocator* locatorRaw = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                      reinterpret_cast<void**>(&locatorRaw));
        ComHolder<IWbemLocator> locator(locatorRaw);
        IWbemServices* servicesRaw = nullptr;
        BstrHolder ns(L"ROOT\\CIMV2");
        if (SUCCEEDED(hr)) hr = locator->ConnectServer(ns.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &servicesRaw);
        ComHolder<IWbemServices> services(servicesRaw);
        if (SUCCEEDED(hr))
            hr = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        IEnumWbemClassObject* rowsRaw = nullptr;
        BstrHolder language(L"WQL"), query(utf8ToWide(wql));
        if (SUCCEEDED(hr))
            hr = services->ExecQuery(language.text, query.text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                     nullptr, &rowsRaw);
        ComHolder<IEnumWbemClassObject> rows(rowsRaw);
        if (SUCCEEDED(hr) && rows) {
            ran = true;
            for (;;) {
                IWbemClassObject* objectRaw = nullptr;
                ULONG got = 0;
                // A timed-out wait is a success code with no row: the end too.
                if (FAILED(rows->Next(5000, 1, &objectRaw, &got)) || got == 0 || !objectRaw) break;
                ComHolder<IWbemClassObject> object(objectRaw);
                onRow([o = object.get()](std::string_view property) { return wmiValue(o, property); });
            }
        }
    }
    leaveThreadApartment(entered);
    return ran;
}

std::string diagReport() { return reliabilityReport(queryWmiRows); }

}  // namespace tamsel
