#include "agent/key_chord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace tamsel {
namespace {

// A reading in short: the modifiers' codes, then each key as its code or
// 'c' and the character, then "?part" for the part that names no key.
std::string described(const SpelledChord& chord) {
    std::string out;
    auto add = [&](char tag, const std::string& what) {
        if (!out.empty()) out += ' ';
        out += tag;
        out += what;
    };
    for (std::uint16_t m : chord.modifiers) add('m', std::to_string(m));
    for (const SpelledKey& k : chord.keys)
        k.code ? add('k', std::to_string(k.code)) : add('c', wideTextToUtf8(std::wstring(1, k.character)));
    if (chord.unreadable) add('?', *chord.unreadable);
    return out;
}

// What a spelling names: case-blind, "+" between parts with empty parts
// skipped, "-" inside a longer part, the modifiers' other names, one
// character as a key of its own; the reading stops at the first part that
// names no key, having kept only whole parts before it.
TEST(SpelledChords, WhatASpellingNames) {
    const std::pair<const char*, std::string> rows[] = {
        {"Ctrl+Shift+Esc", "m17 m16 k27"},
        {"esc+SHIFT+control", "m16 m17 k27"},
        {"Win+R", "m91 cr"},
        {"windows+lwin+rwin", "m91 m91 m92"},
        {"ctrl-shift-escape", "m17 m16 k27"},
        {"alt++tab", "m18 k9"},
        {"ctrl+-", "m17 c-"},
        {"ctrl+shift+-", "m17 m16 c-"},
        {"Return+F5", "k13 k116"},
        {"win+\xD0\xBA", "m91 c\xD0\xBA"},
        {"+++", ""},
        {"", ""},
        {"ctrl + c", "?ctrl "},
        {"ctrl+ c", "m17 ? c"},
        {"alt+f4", "m18 ?f4"},
        {"win+r+f2+x", "m91 cr ?f2"},
        {"shift+ctrl-", "m16 ?ctrl-"},
        {"ctrl--", "?ctrl--"},
        {"ctrl+shift-f4+r", "m17 ?shift-f4"},
        {"ctrl+\t", "m17 ?\t"},
        {"ctrl+\xC2\x85", "m17 ?\xC2\x85"},
        {"ctrl+\xF0\x9F\x98\x80", "m17 ?\xF0\x9F\x98\x80"},
    };
    for (const auto& [keys, want] : rows) EXPECT_EQ(described(readSpelledChord(keys)), want) << keys;
}

}  // namespace
}  // namespace tamsel
