/*
 * Reads a key combination as the assistant spells it into modifier codes and keys, and judges
 * whether pressing it could open a place where typed text runs as a command. readSpelledChord
 * lower-cases the text, splits it at "+" and then at "-", and hands each piece to readPiece, which
 * tries modifiers first, then named keys, then a single UTF-16 unit. The first part that names no
 * key stops the reading. chordMayOpenCommandSurface folds the modifiers into a bit set and tests
 * it, with the keys, against each row of kSurfaces.
 */
#include "agent/key_chord.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace tamsel {

const HotkeyKeyName hotkeyKeyNames[15] = {
    {"enter", 0x0D}, {"return", 0x0D},    {"tab", 0x09},    {"esc", 0x1B},  {"escape", 0x1B},
    {"space", 0x20}, {"backspace", 0x08}, {"delete", 0x2E}, {"up", 0x26},   {"down", 0x28},
    {"left", 0x25},  {"right", 0x27},     {"home", 0x24},   {"end", 0x23},  {"f5", 0x74},
};

namespace {

std::optional<std::uint16_t> modifierCode(std::string_view part) {
    if (part == "ctrl" || part == "control") return vk::control;
    if (part == "shift") return vk::shift;
    if (part == "alt") return vk::menu;
    if (part == "win" || part == "windows" || part == "lwin") return vk::leftWin;
    if (part == "rwin") return vk::rightWin;
    return std::nullopt;
}

// The C0 controls, DEL and the C1 range, so a spelled tab or line break is never taken as a
// character key.
bool isControlUnit(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// One piece read into the chord; false when it names no key.
bool readPiece(std::string_view piece, SpelledChord& out) {
    // Modifiers come first, then named keys, so "esc" is a named key and is never read as the
    // characters of a word.
    if (auto m = modifierCode(piece)) {
        out.modifiers.push_back(*m);
        return true;
    }
    auto named = std::find_if(std::begin(hotkeyKeyNames), std::end(hotkeyKeyNames),
                              [&](const HotkeyKeyName& k) { return piece == k.name; });
    if (named != std::end(hotkeyKeyNames)) {
        out.keys.push_back({named->code, 0, std::string(piece)});
        return true;
    }
    // One UTF-16 unit, as the keyboard layout is asked about it (a wide
    // character of the host build may hold more).
    const std::u16string unit = utf8ToUtf16(piece);
    // "ab" gives two units and is refused, and a character outside the Basic Multilingual Plane
    // gives a surrogate pair, so it is refused too.
    if (unit.size() != 1 || isControlUnit(unit[0])) return false;
    out.keys.push_back({0, static_cast<wchar_t>(unit[0]), std::string(piece)});
    return true;
}

// Left and right Windows keys share kWin, so either one counts for a surface that needs the
// Windows key.
enum Held : unsigned { kCtrl = 1, kShift = 2, kAlt = 4, kWin = 8 };

unsigned heldBit(std::uint16_t modifier) {
    switch (modifier) {
        case vk::control: return kCtrl;
        case vk::shift: return kShift;
        case vk::menu: return kAlt;
        case vk::leftWin:
        case vk::rightWin: return kWin;
        default: return 0;
    }
}

bool isLetterOrDigitKey(std::uint16_t code) { return (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'); }

struct Surface {
    unsigned held;
    std::uint16_t key;
};
// Letter keys are listed in upper case, matching the virtual-key codes that
// chordMayOpenCommandSurface maps typed letters to.
constexpr Surface kSurfaces[] = {
    {kWin, 'R'},
    {kWin, 'X'},
    {kWin, 'S'},
    {kWin, 'Q'},
    {kCtrl | kShift, vk::escape},
    {kCtrl | kShift, vk::enter},
    {kCtrl, vk::escape},
    {kAlt, vk::f2},
};

}  // namespace

SpelledChord readSpelledChord(std::string_view keys) {
    SpelledChord out;
    const std::string lower = lowerAscii(keys);
    const std::string_view all(lower);
    // find returns npos past the last "+", and min clamps it to the size; a trailing "+" then
    // gives an empty part that is skipped.
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t end = std::min(all.find('+', start), all.size());
        const std::string_view part = all.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        bool read = true;
        // The size check keeps a lone "-" as the minus character key.
        if (part.size() > 1 && part.find('-') != std::string_view::npos) {
            // A part is read whole or not at all.
            SpelledChord pieces;
            for (std::size_t at = 0; read && at <= part.size();) {
                const std::size_t cut = std::min(part.find('-', at), part.size());
                const std::string_view piece = part.substr(at, cut - at);
                at = cut + 1;
                // "ctrl-" ends in an empty piece, and "ctrl--" holds empty pieces, so both parts
                // are unreadable.
                read = !piece.empty() && readPiece(piece, pieces);
            }
            // Pieces are merged only when every one read, so a half-read part adds nothing to out.
            if (read) {
                out.modifiers.insert(out.modifiers.end(), pieces.modifiers.begin(), pieces.modifiers.end());
                out.keys.insert(out.keys.end(), pieces.keys.begin(), pieces.keys.end());
            }
        } else {
            read = readPiece(part, out);
        }
        // Parts read before the failing one stay in out, but the unreadable mark makes the whole
        // chord count as never pressed.
        if (!read) {
            out.unreadable = std::string(part);
            return out;
        }
    }
    return out;
}

bool chordMayOpenCommandSurface(const SpelledChord& chord) {
    if (chord.unreadable) return false;
    unsigned held = 0;
    for (std::uint16_t m : chord.modifiers) held |= heldBit(m);
    // Start opens when the Windows key goes up with no other key pressed meanwhile.
    if (chord.keys.empty()) return (held & kWin) != 0;
    bool character = false, anyCharacterKey = false;
    std::vector<std::uint16_t> known;
    for (const SpelledKey& k : chord.keys) {
        if (k.code) {
            known.push_back(k.code);
            continue;
        }
        character = true;
        const wchar_t c = k.character;
        // A letter is raised to upper case to match its key's virtual code, so "r" compares equal
        // to the 'R' surface.
        if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))
            known.push_back(static_cast<std::uint16_t>(c >= L'a' ? c - L'a' + 'A' : c));
        else
            anyCharacterKey = true;
    }
    for (const Surface& s : kSurfaces) {
        // A held modifier that the surface lacks means its modifiers are not exactly held, so
        // Ctrl+Win+R never counts as Win+R.
        if (held & ~s.held) continue;
        const unsigned missing = s.held & ~held;
        // No character brings the Windows key; any may bring the others.
        if ((missing & kWin) || (missing && !character)) continue;
        if (std::find(known.begin(), known.end(), s.key) != known.end()) return true;
        // A character other than a letter or digit may sit on any layout key, but only on one that
        // types, so only surfaces with a letter or digit key match here.
        if (anyCharacterKey && isLetterOrDigitKey(s.key)) return true;
    }
    return false;
}

}  // namespace tamsel
