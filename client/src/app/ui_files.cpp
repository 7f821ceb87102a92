/*
 * Looks up embedded files by name and builds the script the interface host serves in every page:
 * the embedded ui_host_page.js text, a line break, then the bridge script.
 */
#include "app/ui_files.h"

#include "app/bridge.h"

namespace tamsel {

const EmbeddedFile* findEmbeddedFile(const EmbeddedFile* files, std::size_t count, std::string_view name) {
    for (std::size_t i = 0; i < count; ++i)
        if (files[i].name == name) return &files[i];
    return nullptr;
}

std::string uiHostScriptText() {
    std::size_t count = 0;
    const EmbeddedFile* files = embeddedHostScripts(count);
    const EmbeddedFile* page = findEmbeddedFile(files, count, "ui_host_page.js");
    // Without ui_host_page.js in the table the text is just a line break followed by the bridge
    // script.
    std::string text = page ? std::string(page->bytes()) : std::string();
    text += "\n";
    text += bridgeScriptText();
    return text;
}

}  // namespace tamsel
