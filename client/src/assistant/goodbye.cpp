/*
 * Decides whether a spoken transcript ends the conversation by normalizing it, then looking for
 * any of a fixed list of goodbye phrases inside it.
 */
#include "assistant/goodbye.h"

#include <array>
#include <string>

namespace tamsel {

namespace {

constexpr std::array<std::string_view, 29> kGoodbyePhrases = {
    "im done",          "i am done",         "were done",
    "we are done",      "that is all",       "thats all",
    "stop listening",   "stop the assistant", "you can stop",
    "hang up",          "end the session",   "end session",
    "goodbye tamsel",   "bye tamsel",        "thanks tamsel that is all",
    "im good thanks",   "that will be all",  "im all set",
    "that is everything", "thats everything", "nothing else",
    "no more tasks",    "i dont need anything else", "i dont need no more",
    "that is it for now", "thats it for now", "you can go now",
    "dismissed",        "stop for now",
};

}  // namespace

bool isGoodbyePhrase(std::string_view transcript) {
    std::string normal;
    normal.reserve(transcript.size());
    for (char c : transcript) {
        if (c == '!' || c == '\'' || c == ',' || c == '.' || c == '?') continue;
        normal.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    for (std::string_view phrase : kGoodbyePhrases) {
        // This is a substring test, so a phrase anywhere in a longer sentence counts: "ok thats
        // all for today" matches "thats all".
        if (normal.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace tamsel
