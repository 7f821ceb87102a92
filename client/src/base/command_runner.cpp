#include "base/command_runner.h"

#include "base/text.h"

namespace tamsel {

std::string commandOutputToUtf8(std::string_view bytes, std::string (*fromCodePage)(std::string_view)) {
    if (makeValidUtf8(bytes) == bytes || !fromCodePage) return makeValidUtf8(bytes);
    return makeValidUtf8(fromCodePage(bytes));
}

}  // namespace tamsel
