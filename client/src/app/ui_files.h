#pragma once
// The interface files and scripts the program carries inside it.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/embedded.h"

namespace tamsel {

// Generated from client/embedded.cmake.
const EmbeddedFile* embeddedUiFiles(std::size_t& count);
const EmbeddedFile* embeddedHostScripts(std::size_t& count);

// The embedded file of that name in a table, or nullptr.
const EmbeddedFile* findEmbeddedFile(const EmbeddedFile* files, std::size_t count, std::string_view name);

// What the interface host serves first in every page: its chrome.webview
// script, then the bridge script.
std::string uiHostScriptText();

}  // namespace tamsel
