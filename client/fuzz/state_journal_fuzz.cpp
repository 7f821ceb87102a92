// libFuzzer target: the assistant's change journal file. Any bytes load; the
// listing is valid UTF-8 text; what a load keeps saves to a file that loads
// and saves to the very same bytes; a rollback over it runs only the calls
// the rules build (none of them exists here) and leaves a file that loads.
#include <limits>

#include "agent/journal.h"
#include "base/text.h"
#include "state_fuzz.h"

namespace {

constexpr const char* kFile = "assistant_journal.json";

std::string loadAndSave() {
    tamsel::ChangeJournal journal;
    tamsel::loadJournal(journal);
    fuzz::check(journal.loaded && tamsel::saveJournal(journal));
    return fuzz::stateFileText(kFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::putStateFile(kFile, data, size);
    if (!fuzz::storeTakes(data, size)) {
        ChangeJournal journal;
        loadJournal(journal);
        fuzz::check(!saveJournal(journal));
        fuzz::checkUntouched(kFile, data, size);
        return 0;
    }
    resetChangeJournal();
    std::string listing = journalListTool(std::numeric_limits<std::int64_t>::min());
    fuzz::check(!listing.empty() && makeValidUtf8(listing) == listing);

    const std::string saved = loadAndSave();
    fuzz::check(fuzz::parsedReply(saved).is_array());
    fuzz::check(loadAndSave() == saved);

    resetChangeJournal();
    std::string undo = journalUndoTool(std::numeric_limits<std::int64_t>::min());
    fuzz::check(!undo.empty());
    resetChangeJournal();
    fuzz::check(!journalListTool(0).empty());
    return 0;
}
