#pragma once
#include <windows.h>
#include <wbemidl.h>

#include <functional>
#include <string_view>

#include "sysinfo/wmi.h"

namespace tamsel {

// One WQL query in the namespace: a connection of its own (locator, server,
// proxy blanket), the rows read forward only, each wait for a row bounded by
// `rowWaitMs`, in a single-threaded apartment of its own unless the thread
// already has one. Each object is handed over and released after the call.
// False when no enumerator was obtained.
bool forEachWmiObject(const wchar_t* wmiNamespace, std::string_view wql,
                      const std::function<void(IWbemClassObject* object)>& onObject, unsigned long rowWaitMs = 5000);

// A property of an object in the row forms; null when Get fails or the type
// is none of them.
WmiValue readWmiValue(IWbemClassObject* object, std::string_view property);

// forEachWmiObject, each object handed over as a row.
bool runWmiQueryIn(const wchar_t* wmiNamespace, std::string_view wql, const WmiRowHandler& onRow);
// The same in ROOT\CIMV2.
bool runWmiQuery(std::string_view wql, const WmiRowHandler& onRow);

}  // namespace tamsel
