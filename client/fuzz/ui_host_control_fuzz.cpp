// libFuzzer target: the interface host's reader of the page's messages, which
// takes its own control messages ({"__tqhost":...}) and leaves everything
// else to the bridge. Any text is read without fault; what the host script
// and the bridge script write is read as they meant it, whatever names,
// arguments and addresses they carry; a control message means the same once
// written again from its value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "app/bridge.h"
#include "app/ui_host_rules.h"
#include "base/json_read.h"
#include "base/text.h"

namespace {

using fuzz::check;

// JSON as the page's scripts write it (JSON.stringify never escapes a
// printable character).
std::string written(const nlohmann::json& value) { return value.dump(-1, ' ', false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto control = readUiHostControl(input)) {
        nlohmann::json value = parseJson(input);
        check(value.is_object());
        auto again = readUiHostControl(written(value));
        check(again && again->kind == control->kind && again->openUrl == control->openUrl);
    }

    std::size_t nl = input.find('\n');
    const std::string first = makeValidUtf8(input.substr(0, nl));
    const std::string rest = nl == std::string_view::npos ? std::string() : makeValidUtf8(input.substr(nl + 1));

    // The host script asks for an address to be opened: exactly that address.
    for (const std::string& url : {first, makeValidUtf8(input)}) {
        auto open = readUiHostControl(written({{kUiHostControlKey, "open"}, {"url", url}}));
        check(open && open->kind == "open" && open->openUrl == url);
    }
    // A bridge call is the bridge's, even one whose name or arguments mention
    // the control key.
    for (double id : {1.0, 7.5}) {
        const std::string call = written({{"__tq", id}, {"name", first}, {"args", {rest, first}}});
        check(!readUiHostControl(call));
        auto message = readBridgeMessage(call);
        check(message && message->id == id && message->name == first);
        check(message->args == std::vector<std::string>({rest, first}));
    }
    return 0;
}
