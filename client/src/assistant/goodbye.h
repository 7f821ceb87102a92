#pragma once
// The phrases with which the user ends a conversation.
#include <string_view>

namespace tamsel {

// True when the transcript, with ! ' , . ? dropped and ASCII letters
// lower-cased, contains one of the goodbye phrases. Only the ASCII apostrophe
// is dropped: a curly one keeps "i’m done" from matching.
bool isGoodbyePhrase(std::string_view transcript);

}  // namespace tamsel
