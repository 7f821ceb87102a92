#pragma once
// A key combination as the assistant spells it ("ctrl+shift+esc", "R+Win",
// "Control-Escape"), read the one way that both the tool pressing it and the
// check asking before it use: the two can never take one spelling for
// different keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// Virtual-key codes the reading and the checks name.
namespace vk {
inline constexpr std::uint16_t enter = 0x0D, shift = 0x10, control = 0x11, menu = 0x12, escape = 0x1B,
                               leftWin = 0x5B, rightWin = 0x5C, f2 = 0x71;
}  // namespace vk

struct HotkeyKeyName {
    const char* name;
    std::uint16_t code;
};
// The named keys besides the modifiers, searched in this order.
extern const HotkeyKeyName hotkeyKeyNames[15];

// A key of a chord besides its modifiers: a named key, or one character
// whose key (and the modifiers that go with it) the keyboard layout decides
// when it is pressed.
struct SpelledKey {
    std::uint16_t code = 0;  // the named key's; 0 for a character
    wchar_t character = 0;
    std::string part;  // as spelled, lower-cased
};

struct SpelledChord {
    std::vector<std::uint16_t> modifiers;  // in spelled order, repeats kept
    std::vector<SpelledKey> keys;
    // The first part that names no key; the reading stops there, and such a
    // chord is never pressed.
    std::optional<std::string> unreadable;
};

// ASCII letters in any case. Parts are split at "+" (empty parts skipped);
// a part longer than one character is split again at "-" ("ctrl-shift-esc"),
// where an empty piece makes the part unreadable. A part is a modifier
// ("ctrl", "control", "shift", "alt", "win", "windows" and "lwin" for the
// left Windows key, "rwin" for the right one), a name of hotkeyKeyNames, or
// one UTF-16 unit that is not a control character; nothing else (no blanks
// around a part: "ctrl " names no key).
SpelledChord readSpelledChord(std::string_view keys);

// Whether pressing the chord may open a place where typed text runs as a
// command: Start and its search (the Windows key alone, Win+S, Win+Q,
// Ctrl+Esc), the Run box (Win+R), the power-user menu (Win+X), Task Manager
// (Ctrl+Shift+Esc), running as administrator from a search (Ctrl+Shift+Enter),
// a desktop's run prompt (Alt+F2). A combination fires when its key goes down
// with exactly its modifiers held, whatever else the chord presses; a
// character's key is its layout's, so on some layout it may be any key that
// types a character (a letter or digit is its own key) and bring Shift, Ctrl
// or Alt with it. An unreadable chord is never pressed, so it opens nothing.
bool chordMayOpenCommandSurface(const SpelledChord& chord);

}  // namespace tamsel
