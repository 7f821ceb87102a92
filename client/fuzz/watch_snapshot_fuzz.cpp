// libFuzzer target: the startup watch's snapshot file and the startup list it
// is compared with. The input is the list's text, a line feed, then the
// snapshot's bytes. Any snapshot reads without fault; the reply is JSON whose
// counts match the list; the snapshot written holds the list's entries as
// given, so the next look with the same list tells no change.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json_read.h"
#include "base/text.h"
#include "fuzz_input.h"
#include "maintenance/watch.h"
#include "state_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    using fuzz::check;
    fuzz::Input in = fuzz::input(data, size);
    const std::string list(in.line());
    const std::string_view snapshot = in.rest;
    fuzz::putStateFile(kStartupSnapshotFile, reinterpret_cast<const std::uint8_t*>(snapshot.data()), snapshot.size());
    const auto path = fuzz::dataFolder() / kStartupSnapshotFile;

    const nlohmann::json reply = fuzz::parsedReply(dumpCompact(watchStartupReply(list, path)));
    check(reply["added"].is_array() && reply["removed"].is_array() && reply["total"].is_number_unsigned());
    check(reply["added"].size() <= reply["total"].get<std::size_t>());
    if (reply["first_run"] == true) check(reply["added"].empty() && reply["removed"].empty());

    // Whatever the snapshot held, the one written now matches the list (or,
    // when the snapshot could not be read, it is left and the look is a first
    // one again).
    const nlohmann::json again = watchStartupReply(list, path);
    check(again["added"].empty() && again["removed"].empty() && again["total"] == reply["total"]);
    return 0;
}
