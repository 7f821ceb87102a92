/*
 * Runs WQL queries against the local WMI ROOT\CIMV2 namespace and hands each result row to a
 * callback as a property getter. runWmiQuery opens a COM apartment scope for the call, connects
 * through the locator, sets the proxy's authentication and impersonation, runs the query
 * forward-only and pulls rows one at a time. readProperty turns a row's integer or string VARIANT
 * into a WmiValue. Any setup failure returns with no rows at all.
 */
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include "base/com_win.h"
#include "base/text_win.h"
#include "sysinfo/inventory.h"

namespace tamsel {
namespace {

// A failed Get and any VARIANT type other than the signed, unsigned and string cases below give an
// empty WmiValue; a null BSTR does too.
WmiValue readProperty(IWbemClassObject* object, const char* property) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(object->Get(utf8ToWide(property).c_str(), 0, &v, nullptr, nullptr))) return {};
    WmiValue value;
    switch (v.vt) {
        case VT_I2: value = static_cast<std::int16_t>(v.iVal); break;
        case VT_I4: value = static_cast<std::int32_t>(v.lVal); break;
        case VT_UI1: value = static_cast<std::uint8_t>(v.bVal); break;
        case VT_UI2: value = static_cast<std::uint16_t>(v.uiVal); break;
        case VT_UI4: value = static_cast<std::uint32_t>(v.ulVal); break;
        case VT_BSTR:
            if (v.bstrVal) value = wideToUtf8(std::wstring(v.bstrVal, SysStringLen(v.bstrVal)));
            break;
        default: break;
    }
    VariantClear(&v);
    return value;
}

void runWmiQuery(const char* wql, const WmiRowHandler& onRow) {
    ApartmentScope apartment;
    Released<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator.p)))) {
        return;
    }
    Bstr space(L"ROOT\\CIMV2");
    Released<IWbemServices> services;
    if (FAILED(locator.p->ConnectServer(space.s, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services.p))) return;
    CoSetProxyBlanket(services.p, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    Bstr language(L"WQL");
    Bstr query(utf8ToWide(wql));
    Released<IEnumWbemClassObject> rows;
    if (FAILED(services.p->ExecQuery(language.s, query.s, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                     nullptr, &rows.p))) {
        return;
    }
    for (;;) {
        Released<IWbemClassObject> object;
        ULONG returned = 0;
        // Each Next waits up to 5000 ms for one row; a timeout, an error or the end of the rows
        // ends the loop the same way.
        if (rows.p->Next(5000, 1, &object.p, &returned) != WBEM_S_NO_ERROR || returned == 0 || !object.p) break;
        IWbemClassObject* current = object.p;
        // The getter captures the raw row pointer, and the row object is scoped to this iteration.
        onRow([current](const char* property) { return readProperty(current, property); });
    }
}

}  // namespace

WmiQueryRunner platformWmiQuery() { return runWmiQuery; }

}  // namespace tamsel
