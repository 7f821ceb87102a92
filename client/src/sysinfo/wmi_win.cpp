/*
 * Runs WQL queries against live WMI through COM and maps property VARIANTs onto the WmiValue
 * forms. forEachWmiObject makes its own connection, sets the proxy blanket and walks the
 * enumerator one object at a time; readWmiValue reads one property of such an object;
 * runWmiQueryIn and runWmiQuery join the two, so each object reaches the handler as a row that
 * reads its properties on demand.
 */
#include "sysinfo/wmi_win.h"

#include <objbase.h>
#include <oleauto.h>

#include <utility>

#include "base/com_win.h"
#include "base/text_win.h"

namespace tamsel {

bool forEachWmiObject(const wchar_t* wmiNamespace, std::string_view wql,
                      const std::function<void(IWbemClassObject* object)>& onObject, unsigned long rowWaitMs) {
    // Declared before every interface pointer so that, with locals leaving in reverse order, the
    // pointers are released while the apartment is still in place.
    ApartmentScope apartment;
    Released<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator.p)))) {
        return false;
    }
    Bstr space(wmiNamespace);
    Released<IWbemServices> services;
    if (!space.s ||
        FAILED(locator.p->ConnectServer(space.s, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services.p))) {
        return false;
    }
    CoSetProxyBlanket(services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    Bstr language(L"WQL");
    Bstr query(utf8ToWide(wql));
    Released<IEnumWbemClassObject> rows;
    // Forward-only and returning at once: ExecQuery does not wait for the rows, and the waiting
    // falls in Next, where rowWaitMs bounds it (1500 ms for the thermal zone).
    if (!language.s || !query.s ||
        FAILED(services.p->ExecQuery(language.s, query.s, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                     nullptr, &rows.p)) ||
        !rows.p) {
        return false;
    }
    for (;;) {
        Released<IWbemClassObject> object;
        ULONG returned = 0;
        // A timed-out wait is a success code with no row: the end too.
        if (rows.p->Next(static_cast<long>(rowWaitMs), 1, &object.p, &returned) != WBEM_S_NO_ERROR || returned == 0 ||
            !object.p)
            break;
        onObject(object.p);
    }
    return true;
}

WmiValue readWmiValue(IWbemClassObject* object, std::string_view property) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(object->Get(utf8ToWide(property).c_str(), 0, &v, nullptr, nullptr))) return {};
    WmiValue value;
    switch (v.vt) {
        case VT_I2: value = static_cast<std::int16_t>(v.iVal); break;
        case VT_I4: value = static_cast<std::int32_t>(v.lVal); break;
        case VT_INT: value = static_cast<std::int32_t>(v.intVal); break;
        case VT_UI1: value = static_cast<std::uint8_t>(v.bVal); break;
        case VT_UI2: value = static_cast<std::uint16_t>(v.uiVal); break;
        case VT_UI4: value = static_cast<std::uint32_t>(v.ulVal); break;
        case VT_UINT: value = static_cast<std::uint32_t>(v.uintVal); break;
        case VT_R4: value = double{v.fltVal}; break;
        case VT_R8: value = v.dblVal; break;
        case VT_BSTR:
            // The length comes from SysStringLen, not the first null; a null BSTR leaves the value
            // null.
            if (v.bstrVal) value = wideToUtf8(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)));
            break;
        case VT_BOOL: value = v.boolVal != VARIANT_FALSE; break;
        case VT_ARRAY | VT_BSTR: {
            SAFEARRAY* array = v.parray;
            // An empty array has an upper bound one below its lower, as 0 and -1, so the loop runs
            // no times and the value is an empty list, unlike a null array, which stays null.
            LONG low = 0, high = -1;
            if (!array || FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high)))
                break;
            WmiTextList items;
            for (LONG i = low; i <= high; ++i) {
                BSTR element = nullptr;
                // SafeArrayGetElement hands back a copy of the BSTR, so each copy is freed here;
                // the array itself goes with VariantClear.
                if (SUCCEEDED(SafeArrayGetElement(array, &i, &element)) && element) {
                    items.push_back(wideToUtf8(std::wstring_view(element, SysStringLen(element))));
                    SysFreeString(element);
                } else {
                    items.push_back(std::nullopt);
                }
            }
            value = std::move(items);
            break;
        }
        default: break;
    }
    VariantClear(&v);
    return value;
}

bool runWmiQueryIn(const wchar_t* wmiNamespace, std::string_view wql, const WmiRowHandler& onRow) {
    return forEachWmiObject(wmiNamespace, wql, [&](IWbemClassObject* object) {
        // The row holds the raw object pointer, which forEachWmiObject releases after this call,
        // so a row is good only while onRow runs.
        onRow([object](std::string_view property) { return readWmiValue(object, property); });
    });
}

bool runWmiQuery(std::string_view wql, const WmiRowHandler& onRow) { return runWmiQueryIn(L"ROOT\\CIMV2", wql, onRow); }

}  // namespace tamsel
