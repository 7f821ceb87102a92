/*
 * Tests the desktop and screen-reading tools through a DesktopPort built by FakeScreen::ports,
 * whose functions answer from that screen's fields or record into them. Each case sets fields,
 * runs a tool through executeAction, and compares the ToolResult with the recorded log, opened
 * targets or captured areas. The UiToolsTest fixture registers both tool tables, installs the
 * ports and switches the screen consent setting on before each test, and resets the seam when the
 * test ends. Free tests call the pure helpers (name search, web address and uninstaller checks,
 * Start menu walk) directly. Most tests are tables of rows run in a loop, with the row shown in
 * each failure message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <map>
#include <set>

#include "agent/actions.h"
#include "agent/executor.h"
#include "agent/journal.h"
#include "base/case_fold.h"
#include "base/settings.h"
#include "base/text.h"
#include "support/temp_dir.h"
#include "tools/desktop_tools.h"

namespace tamsel {
namespace {

using nlohmann::json;

// The window in front, its controls, the other windows, the Start menu and
// the input, as the fakes see them: everything a tool did lands in `log`.
struct FakeScreen {
    // Present, class name and rect in {left, top, right, bottom} order; the corner (100, 100) is
    // where ui.ocr captures from, and what it adds to word boxes, when no region is given.
    ForegroundWindow window{true, L"Notepad", ScreenRect{100, 100, 500, 400}};
    // What readForeground reports; elements come back only while it is ok, so a failing reach also
    // hides them.
    UiReach reach = UiReach::ok;
    std::vector<UiElement> elements;
    // Every limit readForeground was called with, in order; tests read back() to see the bound a
    // tool asked for.
    std::vector<std::size_t> limits;
    // One line per action: clicks, chords, typed units, wheel turns, logged pauses, element
    // invoke, set and focus, and window front and close. Tests compare it whole, so order matters.
    std::vector<std::string> log;
    std::set<std::pair<int, int>> consoleAt;  // points over a console window
    // findWindow answers with a 1-based index into this list, so "front 1" is the first title and
    // "front 2" the second.
    std::vector<std::wstring> titles = {L"Untitled - Notepad", L"Inbox - Mail"};
    // Each target passed to shellOpen, recorded even when shellRefuses makes the call fail.
    std::vector<std::string> opened;
    std::set<std::wstring> shellRefuses;
    // Listed all-users first; LaunchFocusAndClose relies on this order, since a match in the first
    // root wins.
    std::vector<std::wstring> roots = {L"C:\\ProgramData\\Start Menu\\Programs", L"C:\\Users\\me\\Start Menu\\Programs"};
    std::map<std::wstring, std::wstring> targets;  // shortcut -> what it starts
    // What list visits for each folder; a folder missing from the map makes list fail, unless its
    // path holds \Loop.
    std::map<std::wstring, std::vector<DirEntry>> listing;
    // Counts list calls, so a folder that is never listed leaves it unchanged.
    int listings = 0;
    ScreenRect primary{0, 0, 1920, 1080};
    // When false, captureArea still records the area before failing, so tests can tell a capture
    // was tried.
    bool captureWorks = true;
    std::vector<ScreenRect> captured;
    // What recognize returns for any bitmap: one line reading Hello with no word boxes.
    OcrOutcome ocr{OcrStatus::ok, {{"Hello", {}}}};

    // Builds a UiElement from a {left, top, right, bottom} rect, storing width and height. Focus
    // is always set, invoke and setValue only on request, and each logs with the element's name,
    // or ? when nameless, so tests can tell which element acted. The lambdas capture this, so they
    // log into this screen and need it alive when called.
    UiElement element(UiRole role, std::optional<std::wstring> name, ScreenRect r, bool invokes = false,
                      bool takesValue = false) {
        UiElement e;
        e.role = role;
        e.name = name;
        e.left = r.left;
        e.top = r.top;
        e.width = r.width();
        e.height = r.height();
        const std::string tag = wideTextToUtf8(name.value_or(L"?"));
        if (invokes)
            e.invoke = [this, tag] {
                log.push_back("invoke " + tag);
                return true;
            };
        if (takesValue)
            e.setValue = [this, tag](const std::wstring& v) {
                log.push_back("set " + tag + "=" + wideTextToUtf8(v));
                return true;
            };
        e.focus = [this, tag] {
            log.push_back("focus " + tag);
            return true;
        };
        return e;
    }

    // Every port but keyForChar captures this, so the screen must outlive any seam the ports are
    // installed in.
    DesktopPort ports() {
        DesktopPort p;
        p.foreground = [this] { return window; };
        p.readForeground = [this](std::size_t limit) {
            limits.push_back(limit);
            UiTree t;
            t.reach = reach;
            if (reach == UiReach::ok) t.elements = elements;
            return t;
        };
        // Points listed in consoleAt report the console class and all others an edit class, which
        // is how a click over a console is tested.
        p.windowClassAt = [this](std::int32_t x, std::int32_t y) {
            return consoleAt.contains({x, y}) ? std::wstring(L"ConsoleWindowClass") : std::wstring(L"Edit");
        };
        p.click = [this](std::int32_t x, std::int32_t y, bool right) {
            log.push_back((right ? "right " : "left ") + std::to_string(x) + "," + std::to_string(y));
        };
        // Logs a chord as v for each key down and ^ for each up, followed by its virtual-key
        // number; ctrl+a becomes "chord v17 v65 ^65 ^17".
        p.sendChord = [this](const std::vector<KeyStroke>& strokes) {
            std::string s = "chord";
            for (const auto& k : strokes) s += (k.up ? " ^" : " v") + std::to_string(k.virtualKey);
            log.push_back(s);
        };
        // Each UTF-16 unit is logged by its number, so a character outside the basic plane shows
        // as two entries.
        p.typeUnit = [this](wchar_t u) { log.push_back("type " + std::to_string(static_cast<std::uint32_t>(u))); };
        p.wheel = [this](std::int32_t d) { log.push_back("wheel " + std::to_string(d)); };
        // A pause of exactly 2 ms leaves no trace, while others, such as the 60 ms one after
        // focusing a field, are recorded.
        p.pause = [this](std::uint32_t ms) {
            if (ms != 2) log.push_back("pause " + std::to_string(ms));
        };
        // Letters map to their capital ASCII code ('a' gives 65) and digits to their own; anything
        // unlisted has no key, which ui.hotkey reports as not understood.
        p.keyForChar = [](wchar_t c) -> std::optional<std::uint16_t> {
            if (c >= L'a' && c <= L'z') return static_cast<std::uint16_t>(c - L'a' + 'A');
            if (c >= L'0' && c <= L'9') return static_cast<std::uint16_t>(c);
            if (c == L'.') return 0xBE;
            if (c == L',') return 0xBC;
            if (c == L'-') return 0xBD;
            if (c == L'[') return 0xDB;
            if (c == L'!') return 0x131;  // shift and 1
            if (c == L'\u043A') return 'R';  // a Cyrillic letter on a Russian layout
            return std::nullopt;
        };
        // Case-insensitive substring match over titles; the first hit wins and its 1-based index
        // is the handle, so no handle is ever 0.
        p.findWindow = [this](const std::wstring& title) -> std::optional<std::uintptr_t> {
            const std::wstring want = lowerName(title);
            for (std::size_t i = 0; i < titles.size(); ++i)
                if (lowerName(titles[i]).find(want) != std::wstring::npos) return i + 1;
            return std::nullopt;
        };
        p.bringToFront = [this](std::uintptr_t w) { log.push_back("front " + std::to_string(w)); };
        // Only logs; titles stay as they are, which is why the undo in LaunchFocusAndClose still
        // finds the closed window.
        p.postClose = [this](std::uintptr_t w) {
            log.push_back("close " + std::to_string(w));
            return true;
        };
        p.shellOpen = [this](const std::wstring& t) {
            opened.push_back(wideTextToUtf8(t));
            return !shellRefuses.contains(t);
        };
        p.startMenuRoots = [this] { return roots; };
        p.shortcutTarget = [this](const std::wstring& shortcut) -> std::optional<std::wstring> {
            auto it = targets.find(shortcut);
            if (it == targets.end()) return std::nullopt;
            return it->second;
        };
        // Each entry is passed to visit until it returns false; a known folder reports success
        // even when visiting stopped early.
        p.list = [this](const std::wstring& folder, std::wstring_view, const EntryVisitor& visit) {
            ++listings;
            auto it = listing.find(folder);
            // A folder that lists itself again and again without being marked
            // as a link: only the walk's own bounds end it.
            if (it == listing.end() && folder.find(L"\\Loop") != std::wstring::npos) {
                DirEntry loop;
                loop.name = L"Loop";
                loop.attributes = kAttrDirectory;
                visit(loop);
                return true;
            }
            if (it == listing.end()) return false;
            for (const auto& e : it->second)
                if (!visit(e)) break;
            return true;
        };
        p.primaryScreen = [this] { return primary; };
        p.captureArea = [this](const ScreenRect& a, std::vector<std::uint8_t>& bgra) {
            captured.push_back(a);
            if (!captureWorks) return false;
            // Fills width × height × 4 bytes, so 30 by 40 gives 4800; recognize never looks at
            // them.
            bgra.assign(static_cast<std::size_t>(a.width()) * a.height() * 4, 0x7f);
            return true;
        };
        p.recognize = [this](const std::vector<std::uint8_t>&, std::int32_t, std::int32_t) { return ocr; };
        return p;
    }
};

// A plain entry with default attributes, so the walk treats it as a file.
DirEntry file(const wchar_t* name) {
    DirEntry e;
    e.name = name;
    return e;
}
// A directory entry; link adds the reparse-point flag, which the Start menu walk does not follow.
DirEntry folder(const wchar_t* name, bool link = false) {
    DirEntry e;
    e.name = name;
    e.attributes = kAttrDirectory | (link ? kAttrReparsePoint : 0);
    return e;
}

class UiToolsTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the ports installed here point at the fixture's own
    // fake; a 0 from settingSet is what every test here takes as success.
    UiToolsTest() {
        ToolRegistry::registerDesktopTools();
        ToolRegistry::registerScreenReadingTools();
        desktopSeam().install(fake.ports());
        // The user has switched on Screen and microphone.
        EXPECT_EQ(settingSet("screen_mic_consent", "1"), 0);
    }
    // The seam holds lambdas that point at fake; resetting it in the body runs before the members
    // are destroyed, so no installed port outlives the screen it logs to.
    ~UiToolsTest() override { desktopSeam().reset(); }

    // Runs one action with an empty context; code is passed as executeAction's third argument and
    // kept between calls.
    ToolResult run(const std::string& tool, json args = json::object()) {
        return executeAction({}, test::act(tool, std::move(args)), code);
    }

    // Constructed in declaration order, before fake, and destroyed after it.
    test::ScopedAppData data;
    test::ScopedToolRegistry registry;
    FakeScreen fake;
    std::string code;
};

// Checks the desktop table's order, names and risk levels, and that each entry is also in the
// registry with the same risk; none is a connector.
TEST_F(UiToolsTest, TheTwoRegistrationTables) {
    const std::pair<const char*, int> want[] = {
        {"app.launch", 0},   {"app.focus", 0},      {"app.close", 1},       {"ui.click", 0},     {"ui.type", 0},
        {"ui.hotkey", 0},    {"ui.scroll", 0},      {"ui.read", 0},         {"sys.volume", 0},   {"sys.media", 0},
        {"music.play", 0},   {"sys.setting", 1},    {"sys.lock", 1},        {"sys.meetingMode", 0},
        {"web.search", 0},   {"web.open", 0},       {"file.search", 0},     {"file.open", 0},
        {"file.newFolder", 0}, {"file.delete", 2},  {"clip.write", 0},      {"clip.read", 0},    {"dev.run", 1}};
    auto table = desktopToolTable();
    ASSERT_EQ(table.size(), std::size(want));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, want[i].first) << i;
        EXPECT_EQ(table[i].risk, want[i].second) << table[i].name;
        EXPECT_FALSE(table[i].connector);
        EXPECT_TRUE(table[i].connectorId.empty());
        const ToolSpec* registered = ToolRegistry::find(want[i].first);
        ASSERT_NE(registered, nullptr) << want[i].first;
        EXPECT_EQ(registered->risk, want[i].second);
    }
    // The screen-reading table holds exactly the two tools, both at risk 0.
    auto reading = screenReadingToolSpecs();
    ASSERT_EQ(reading.size(), 2u);
    EXPECT_EQ(reading[0].name, "ui.elements");
    EXPECT_EQ(reading[1].name, "ui.ocr");
    for (const auto& spec : reading) {
        EXPECT_EQ(spec.risk, 0);
        EXPECT_FALSE(spec.connector);
        ASSERT_NE(ToolRegistry::find(spec.name), nullptr);
    }
}

// screenChanged: on success for what acts on the screen, always for the
// wheel, never for what only reads; no failure sets it.
TEST_F(UiToolsTest, ScreenChangedFollowsTheRule) {
    // One element that can be invoked and set, so the good click and type succeed on it.
    fake.elements = {fake.element(UiRole::button, L"Save", {10, 10, 30, 30}, true, true)};
    struct Row {
        const char* tool;
        json good, bad;
        bool changesOnSuccess;
    };
    // The bad arguments: an empty name or text, an unknown window or label, an f4 that ui.hotkey
    // does not understand, a scroll of 500 past its bound, a non-object for ui.read and a
    // zero-size OCR region. ui.elements has none, since the loop skips a null bad value.
    const Row rows[] = {
        {"app.launch", {{"name", "notepad"}}, {{"name", ""}}, true},
        {"app.focus", {{"name", "mail"}}, {{"name", "zzz"}}, true},
        {"app.close", {{"name", "mail"}}, {{"name", "zzz"}}, true},
        {"ui.click", {{"label", "save"}}, {{"label", "zzz"}}, true},
        {"ui.type", {{"text", "hi"}}, {{"text", ""}}, true},
        {"ui.hotkey", {{"keys", "ctrl+s"}}, {{"keys", "ctrl+f4"}}, true},
        {"ui.scroll", {{"amount", 2}}, {{"amount", 500}}, true},
        {"ui.read", json::object(), json::array(), false},
        {"ui.elements", json::object(), nullptr, false},
        {"ui.ocr", json::object(), {{"w", 0}, {"h", 0}}, false},
    };
    for (const auto& row : rows) {
        ToolResult good = run(row.tool, row.good);
        EXPECT_TRUE(good.ok) << row.tool << ": " << good.detail;
        EXPECT_EQ(good.screenChanged, row.changesOnSuccess) << row.tool;
        // No successful call here produces a spoken line.
        EXPECT_TRUE(good.say.empty());
        if (row.bad.is_null()) continue;
        ToolResult bad = run(row.tool, row.bad);
        EXPECT_FALSE(bad.ok) << row.tool;
        EXPECT_FALSE(bad.screenChanged) << row.tool;
    }
}

TEST(UiElementSearch, ExactBeforePartialWithinTheLimit) {
    FakeScreen s;
    auto named = [&](std::vector<std::optional<std::wstring>> names) {
        std::vector<UiElement> out;
        for (auto& n : names) out.push_back(s.element(UiRole::other, n, {0, 0, 1, 1}));
        return out;
    };
    struct Row {
        std::vector<std::optional<std::wstring>> names;
        std::wstring label;
        std::optional<std::size_t> want;
    };
    // An exact match wins over an earlier partial one, two partials give the first, nameless
    // elements are skipped, case is folded even for accented letters, an empty label finds
    // nothing, and a name shorter than the label is no partial match.
    const Row rows[] = {
        {{L"Save as", L"Save"}, L"save", 1},
        {{L"Save as", L"Save all"}, L"save", 0},
        {{std::nullopt, L"SAVE"}, L"Save", 1},
        {{L"Open", L"Close"}, L"save", std::nullopt},
        {{L"Save"}, L"", std::nullopt},
        {{L"\u00C9diter"}, L"\u00E9diter", 0},
        {{L"Sa"}, L"save", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(findUiElementByName(named(row.names), row.label), row.want) << wideTextToUtf8(row.label);

    // The exact name past the first 4000 elements is not seen; an earlier
    // partial one is the answer.
    std::vector<std::optional<std::wstring>> many(kUiFindMaxElements, L"x");
    // The partial Save as at index 5, and the exact Save at index kUiFindMaxElements, one past the
    // last element searched.
    many[5] = L"Save as";
    many.push_back(L"Save");
    EXPECT_EQ(findUiElementByName(named(many), L"save"), 5u);
}

TEST_F(UiToolsTest, ClickByNameOrPoint) {
    // save and plain share a 61 by 31 rect whose click point is (130, 215), left plus half the
    // width and top plus half the height; flat has zero width and so is no target by name.
    auto saveAs = fake.element(UiRole::button, L"Save as", {10, 10, 50, 30}, true);
    auto save = fake.element(UiRole::button, L"Save", {100, 200, 161, 231}, true);
    auto plain = fake.element(UiRole::other, L"Save", {100, 200, 161, 231});
    auto flat = fake.element(UiRole::other, L"Save", {100, 200, 100, 231});
    struct Row {
        std::vector<UiElement> tree;
        json args;
        bool ok;
        std::string detail;
        std::vector<std::string> log;
    };
    // An invokable match is invoked on a left click but gets a real right click at its centre; a
    // plain match is clicked at its centre. Coordinates win over an unclickable match, an x
    // without y falls back to searching an empty label, and values outside int32 are clamped to
    // its ends.
    const Row rows[] = {
        {{saveAs, save}, {{"label", "save"}}, true, "clicked save", {"invoke Save"}},
        {{saveAs, save}, {{"label", "save"}, {"right", true}}, true, "clicked save", {"right 130,215"}},
        {{saveAs, plain}, {{"label", "save"}}, true, "clicked save", {"left 130,215"}},
        {{flat}, {{"label", "save"}, {"x", 5}, {"y", 6}}, true, "clicked at the given spot", {"left 5,6"}},
        {{flat}, {{"label", "save"}}, false, "couldn't find \"save\" on screen", {}},
        {{}, {{"x", 7}, {"y", 8}, {"right", true}}, true, "clicked at the given spot", {"right 7,8"}},
        {{}, {{"x", 7}}, false, "couldn't find \"\" on screen", {}},
        {{}, {{"x", 3e12}, {"y", -3e12}}, true, "clicked at the given spot", {"left 2147483647,-2147483648"}},
        // A point over a console: a right click there pastes into it.
        {{}, {{"x", 40}, {"y", 41}, {"right", true}}, false, "", {}},
        {{saveAs}, {{"label", "save as"}, {"right", "yes"}}, false, "\"right\" must be true or false", {}},
    };
    // Only (40, 41) reads as a console, so only that row is refused on the point's grounds.
    fake.consoleAt = {{40, 41}};
    for (const auto& row : rows) {
        fake.elements = row.tree;
        fake.log.clear();
        ToolResult r = run("ui.click", row.args);
        EXPECT_EQ(r.ok, row.ok) << row.args.dump() << ": " << r.detail;
        // An empty detail in a row means its text is not compared.
        if (!row.detail.empty()) {
            EXPECT_EQ(r.detail, row.detail) << row.args.dump();
        }
        EXPECT_EQ(fake.log, row.log) << row.args.dump();
    }
}

TEST_F(UiToolsTest, InputToolsRefuseAConsoleInFront) {
    fake.elements = {fake.element(UiRole::button, L"Run", {0, 0, 10, 10}, true)};
    // Both the console class and the terminal host class refuse typing, a hotkey, a click by name
    // and a right click at a point, each with a detail about a command window.
    for (const wchar_t* cls : {L"ConsoleWindowClass", L"CASCADIA_HOSTING_WINDOW_CLASS"}) {
        fake.window.className = cls;
        const std::pair<const char*, json> calls[] = {{"ui.type", {{"text", "dir\n"}}},
                                                      {"ui.hotkey", {{"keys", "enter"}}},
                                                      {"ui.click", {{"label", "run"}}},
                                                      {"ui.click", {{"x", 1}, {"y", 1}, {"right", true}}}};
        for (const auto& [tool, args] : calls) {
            ToolResult r = run(tool, args);
            EXPECT_FALSE(r.ok) << tool;
            EXPECT_NE(r.detail.find("command window"), std::string::npos) << r.detail;
        }
    }
    // The streamed message, and so front(), is evaluated only when the check fails, that is when
    // the log is non-empty.
    EXPECT_TRUE(fake.log.empty()) << fake.log.front();
    // Focusing a field may bring a console forward: checked again before typing.
    fake.window.className = L"Notepad";
    UiElement field = fake.element(UiRole::edit, L"Name", {0, 0, 10, 10});
    // Replaces the logging focus, so the log shows only the 60 ms pause the tool takes after
    // focusing; no typed unit follows because the class is checked again.
    field.focus = [this] {
        fake.window.className = L"ConsoleWindowClass";
        return true;
    };
    fake.elements = {field};
    ToolResult r = run("ui.type", {{"text", "dir"}, {"into", "name"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(fake.log, std::vector<std::string>{"pause 60"});
}

TEST_F(UiToolsTest, TypeFillsAFieldOrTypesIntoTheFocus) {
    // A field takes the name of the label in front of it.
    fake.elements = {fake.element(UiRole::edit, L"File name", {0, 0, 10, 10}, false, true),
                     fake.element(UiRole::edit, L"Search", {0, 0, 10, 10}),
                     fake.element(UiRole::text, L"Email:", {0, 20, 10, 30}),
                     fake.element(UiRole::edit, L"Email:", {20, 20, 90, 30}, false, true)};
    struct Row {
        json args;
        std::string detail;
        std::vector<std::string> log;
    };
    // File name can be set, so its value is set directly; Search cannot, so it is focused, paused
    // and typed into. An unknown field types into whatever has focus. The detail repeats the asked
    // label, so "mail" reports "filled in mail" while setting Email:. The smiling face goes as
    // 55357 then 56832, é as 233, tab and newline as 9 and 10.
    const Row rows[] = {
        {{{"text", "a.txt"}, {"into", "file name"}}, "filled in file name", {"set File name=a.txt"}},
        {{{"text", "ab"}, {"into", "search"}}, "typed it", {"focus Search", "pause 60", "type 97", "type 98"}},
        {{{"text", "ab"}, {"into", "nowhere"}}, "typed it", {"type 97", "type 98"}},
        {{{"text", "x"}, {"into", "email:"}}, "filled in email:", {"set Email:=x"}},
        {{{"text", "x"}, {"into", "mail"}}, "filled in mail", {"set Email:=x"}},
        // A character past the basic plane goes as its two UTF-16 units.
        {{{"text", "\xF0\x9F\x98\x80\xC3\xA9"}}, "typed it", {"type 55357", "type 56832", "type 233"}},
        {{{"text", "a\tb\n"}}, "typed it", {"type 97", "type 9", "type 98", "type 10"}},
    };
    for (const auto& row : rows) {
        fake.log.clear();
        ToolResult r = run("ui.type", row.args);
        EXPECT_TRUE(r.ok) << r.detail;
        EXPECT_EQ(r.detail, row.detail);
        EXPECT_EQ(fake.log, row.log) << row.args.dump();
    }
    fake.log.clear();
    // Exactly kUiTypeMaxUnits letters is allowed, and the log holds one line per unit and nothing
    // else.
    EXPECT_TRUE(run("ui.type", {{"text", std::string(kUiTypeMaxUnits, 'a')}}).ok);
    EXPECT_EQ(fake.log.size(), kUiTypeMaxUnits);
    fake.log.clear();
    // 1999 letters and one pair: 2001 units.
    ToolResult r = run("ui.type", {{"text", std::string(kUiTypeMaxUnits - 1, 'a') + "\xF0\x9F\x98\x80"}});
    // The count is in UTF-16 units, so the pair tips it over although the character count is still
    // at the limit.
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.detail.find("2000"), std::string::npos);
    // Empty text is refused before any action, leaving the log clear.
    EXPECT_EQ(run("ui.type", {{"text", ""}}).detail, "nothing to type");
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(UiToolsTest, HotkeyChords) {
    struct Row {
        const char* keys;
        bool ok;
        std::string detail;
        std::string chord;
    };
    // Key names are read without case and echoed lower-case; all keys go down in order and come up
    // in reverse. Empty parts between plus signs are dropped (alt++tab), spaces are kept, so "ctrl
    // " is unknown, and more than eight keys are refused before anything is pressed. ! goes
    // through keyForChar's 0x131 and is pressed as v16 then v49.
    const Row rows[] = {
        {"Ctrl+Shift+Esc", true, "pressed ctrl+shift+esc", "chord v17 v16 v27 ^27 ^16 ^17"},
        {"ctrl+.", true, "pressed ctrl+.", "chord v17 v190 ^190 ^17"},
        {"ctrl+a", true, "pressed ctrl+a", "chord v17 v65 ^65 ^17"},
        {"win", true, "pressed win", "chord v91 ^91"},
        {"ctrl+!", true, "pressed ctrl+!", "chord v17 v16 v49 ^49 ^16 ^17"},
        {"alt++tab", true, "pressed alt++tab", "chord v18 v9 ^9 ^18"},
        {"alt+f4", false, "didn't understand \"f4\" in those keys - nothing was pressed", ""},
        {"ctrl + c", false, "didn't understand \"ctrl \" in those keys - nothing was pressed", ""},
        {"ctrl+\xC3\xA9", false, "didn't understand \"\xC3\xA9\" in those keys - nothing was pressed", ""},
        {"+++", false, "didn't understand those keys", ""},
        {"", false, "no keys given", ""},
        {"ctrl+shift+alt+win+a+b+c+d", true, "pressed ctrl+shift+alt+win+a+b+c+d",
         "chord v17 v16 v18 v91 v65 v66 v67 v68 ^68 ^67 ^66 ^65 ^91 ^18 ^16 ^17"},
        {"ctrl+shift+alt+win+a+b+c+d+e", false, "that's too many keys at once (8 at most) - nothing was pressed", ""},
    };
    for (const auto& row : rows) {
        fake.log.clear();
        ToolResult r = run("ui.hotkey", {{"keys", row.keys}});
        EXPECT_EQ(r.ok, row.ok) << row.keys;
        EXPECT_EQ(r.detail, row.detail) << row.keys;
        EXPECT_EQ(fake.log, row.chord.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.chord})
            << row.keys;
    }
}

// The question before a chord and the tool pressing it read the keys alike:
// a spelling that may open a command surface is asked, and declined nothing
// is pressed; any other is pressed as it reads, or not at all.
TEST_F(UiToolsTest, NoSpellingPressesACommandSurfaceUnasked) {
    struct Row {
        const char* keys;
        bool asked;
        std::string pressed;
    };
    // Asked rows cover win+r in any order and case, the right Win key, a hyphen as separator,
    // ctrl+shift+esc reordered, the Cyrillic letter keyForChar puts on R, and ! adding shift to
    // ctrl+enter. A spelling the parser rejects, with spaces around + or an unknown f4, is neither
    // asked nor pressed.
    const Row rows[] = {
        {"r+win", true, ""},
        {"R+Win", true, ""},
        {"rwin+r", true, ""},
        {"windows-x", true, ""},
        {"esc+shift+ctrl", true, ""},
        {"Control-Escape", true, ""},
        {"win+\xD0\xBA", true, ""},
        {"ctrl+enter+!", true, ""},
        {"win + r", false, ""},
        {"r+win+f4", false, ""},
        {"win+a", false, "chord v91 v65 ^65 ^91"},
        {"rwin+e", false, "chord v92 v69 ^69 ^92"},
        {"Ctrl-C", false, "chord v17 v67 ^67 ^17"},
        {"ctrl+-", false, "chord v17 v189 ^189 ^17"},
        {"ctrl+enter", false, "chord v17 v13 ^13 ^17"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        fake.log.clear();
        int asked = 0;
        AgentRunContext ctx;
        // Declines every question and counts them, so an asked row must press nothing.
        ctx.ask = [&](const std::string&, std::int32_t) {
            ++asked;
            return std::string("no");
        };
        AgentPlan plan;
        plan.ok = true;
        plan.plan = {test::act("ui.hotkey", {{"keys", row.keys}})};
        runAgentPlan(ctx, plan, 2);
        EXPECT_EQ(asked, row.asked ? 1 : 0);
        EXPECT_EQ(fake.log, row.pressed.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.pressed});
    }
}

TEST_F(UiToolsTest, ScrollIsBounded) {
    // Each notch is 120 wheel units and any fraction is dropped: with no amount the wheel turns
    // -360, 2.7 gives 240, and the bound of 100 allows ±12000.
    const std::pair<json, std::string> ok[] = {
        {json::object(), "wheel -360"}, {{{"amount", 0}}, "wheel 0"}, {{{"amount", 100}}, "wheel 12000"},
        {{{"amount", -100}}, "wheel -12000"}, {{{"amount", 2.7}}, "wheel 240"}};
    for (const auto& [args, want] : ok) {
        fake.log.clear();
        ToolResult r = run("ui.scroll", args);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.detail, "scrolled");
        EXPECT_EQ(fake.log, std::vector<std::string>{want}) << args.dump();
    }
    fake.log.clear();
    // Just past ±100 and values far outside int32 are refused, and none reaches the wheel.
    for (json amount : {json(101), json(-101), json(1e12), json(-3e9)}) {
        ToolResult r = run("ui.scroll", {{"amount", amount}});
        EXPECT_FALSE(r.ok) << amount.dump();
    }
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(UiToolsTest, ReadCollectsNamesWithinItsBounds) {
    // Each failing reach has its own detail.
    const std::pair<UiReach, const char*> failures[] = {{UiReach::noAutomation, "ui automation unavailable"},
                                                        {UiReach::noWindow, "no foreground window"},
                                                        {UiReach::noChildren, "couldn't read the window"}};
    for (const auto& [reach, text] : failures) {
        fake.reach = reach;
        EXPECT_EQ(run("ui.read").detail, text);
    }
    fake.reach = UiReach::ok;
    // A one-letter name and a missing name give the empty answer.
    fake.elements = {fake.element(UiRole::text, L"x", {}), fake.element(UiRole::text, std::nullopt, {})};
    EXPECT_EQ(run("ui.read").detail, "(no readable text)");
    // The name that takes the text to 6000 bytes is the last one.
    fake.elements.clear();
    // Four names of 2500 letters: after two the text is 5002 bytes, under 6000, so the third goes
    // in at 7503 and the fourth is left out.
    for (int i = 0; i < 4; ++i) fake.elements.push_back(fake.element(UiRole::text, std::wstring(2500, L'a' + i), {}));
    ToolResult r = run("ui.read");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, std::string(2500, 'a') + "\n" + std::string(2500, 'b') + "\n" + std::string(2500, 'c') + "\n");
    EXPECT_FALSE(r.screenChanged);
    // 700 names of ab pass kUiReadMaxElements; only that many are read, each as ab plus a newline,
    // 3 bytes.
    fake.elements.assign(700, fake.element(UiRole::text, L"ab", {}));
    EXPECT_EQ(run("ui.read").detail.size(), kUiReadMaxElements * 3);
    // The same bound is passed down to readForeground.
    EXPECT_EQ(fake.limits.back(), kUiReadMaxElements);
}

TEST_F(UiToolsTest, ElementsListsVisibleListedControlsAsJson) {
    // Only the button, the edit, the nameless link and the far tree item are listed: the pane's
    // role is other, Zero has width 0 and Hidden is offscreen.
    fake.elements = {
        fake.element(UiRole::button, L"Save", {100, 200, 161, 231}),
        fake.element(UiRole::other, L"Pane", {0, 0, 100, 100}),
        fake.element(UiRole::edit, L"a\x01" L"b\"c\\d\te\nf\x1F", {0, 0, 3, 3}),
        fake.element(UiRole::checkbox, L"Zero", {5, 5, 5, 9}),
        fake.element(UiRole::link, std::nullopt, {-10, -10, -5, -7}),
        fake.element(UiRole::treeitem, L"Far", {std::numeric_limits<std::int32_t>::max() - 10, 0,
                                                 std::numeric_limits<std::int32_t>::max(), 4}),
    };
    UiElement hidden = fake.element(UiRole::tab, L"Hidden", {0, 0, 10, 10});
    hidden.offscreen = true;
    fake.elements.push_back(hidden);
    ToolResult r = run("ui.elements");
    ASSERT_TRUE(r.ok);
    json parsed = json::parse(r.detail, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << r.detail;
    const json want = json::parse(R"([
        {"role":"button","name":"Save","x":130,"y":215,"w":61,"h":31},
        {"role":"edit","name":"a\u0001b\"c\\d e f\u001f","x":1,"y":1,"w":3,"h":3},
        {"role":"link","name":"","x":-8,"y":-9,"w":5,"h":3},
        {"role":"treeitem","name":"Far","x":2147483642,"y":2,"w":10,"h":4}])");
    EXPECT_EQ(parsed, want) << r.detail;
    // The output has no spaces of its own; the two counted come from the edit's tab and newline.
    EXPECT_EQ(std::count(r.detail.begin(), r.detail.end(), ' '), 2);  // only the name's own
    EXPECT_EQ(r.detail.rfind("]"), r.detail.size() - 1);

    // At most 120 listed, of at most 3000 looked at.
    fake.elements.assign(200, fake.element(UiRole::button, L"b", {0, 0, 2, 2}));
    EXPECT_EQ(json::parse(run("ui.elements").detail).size(), kUiElementsMaxListed);
    // The only listable control sits just past kUiElementsMaxExamined others, so it is never read
    // and the list is empty.
    fake.elements.assign(kUiElementsMaxExamined, fake.element(UiRole::other, L"p", {0, 0, 2, 2}));
    fake.elements.push_back(fake.element(UiRole::button, L"late", {0, 0, 2, 2}));
    EXPECT_EQ(run("ui.elements").detail, "[]");
    EXPECT_EQ(fake.limits.back(), kUiElementsMaxExamined);

    // A window without children gives [], while missing UI Automation and a missing window each
    // have their own text.
    fake.reach = UiReach::noChildren;
    EXPECT_EQ(run("ui.elements").detail, "[]");
    fake.reach = UiReach::noAutomation;
    EXPECT_EQ(run("ui.elements").detail, "UI Automation is unavailable on this system");
    fake.window.present = false;
    EXPECT_EQ(run("ui.elements").detail, "no focused window to read");
}

TEST_F(UiToolsTest, OcrRegionAndOutcomes) {
    struct Row {
        json args;
        bool window;
        std::optional<ScreenRect> area;  // none: refused before any capture
    };
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // A full region becomes {x, y, x + w, y + h}; w and h alone start at 0, 0. A region missing h
    // falls back to the window rect; full, or no window, takes the primary screen. A sum past
    // int32, a side over 8192 or a negative side is refused before capture, while 8192 by 1 is
    // read.
    const Row rows[] = {
        {{{"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}}, true, ScreenRect{10, 20, 40, 60}},
        {{{"w", 30}, {"h", 40}}, true, ScreenRect{0, 0, 30, 40}},
        {{{"x", 10}, {"w", 30}}, true, ScreenRect{100, 100, 500, 400}},
        {json::object(), true, ScreenRect{100, 100, 500, 400}},
        {{{"full", true}}, true, ScreenRect{0, 0, 1920, 1080}},
        {json::object(), false, ScreenRect{0, 0, 1920, 1080}},
        {{{"x", kMax}, {"y", 0}, {"w", kMax}, {"h", 10}}, true, std::nullopt},
        {{{"x", kMax - 5}, {"y", 0}, {"w", 10}, {"h", 10}}, true, std::nullopt},
        {{{"x", 0}, {"y", 0}, {"w", 8193}, {"h", 10}}, true, std::nullopt},
        {{{"x", 0}, {"y", 0}, {"w", 5}, {"h", -5}}, true, std::nullopt},
        {{{"x", 0}, {"y", 0}, {"w", 8192}, {"h", 1}}, true, ScreenRect{0, 0, 8192, 1}},
    };
    for (const auto& row : rows) {
        fake.window.present = row.window;
        fake.captured.clear();
        ToolResult r = run("ui.ocr", row.args);
        if (!row.area) {
            EXPECT_EQ(r.detail, "couldn't read that part of the screen") << row.args.dump();
            EXPECT_TRUE(fake.captured.empty());
            continue;
        }
        EXPECT_EQ(r.detail, "Hello") << row.args.dump();
        ASSERT_EQ(fake.captured.size(), 1u);
        const ScreenRect& got = fake.captured[0];
        EXPECT_EQ(std::tie(got.left, got.top, got.right, got.bottom),
                  std::tie(row.area->left, row.area->top, row.area->right, row.area->bottom))
            << row.args.dump();
    }
    fake.window.present = true;
    // An ok result with no lines or only blank ones still succeeds with its own text; every other
    // status fails.
    const std::pair<OcrOutcome, std::string> outcomes[] = {
        {{OcrStatus::ok, {}}, "(no readable text on screen)"},
        {{OcrStatus::ok, {{" \t", {}}, {"", {}}}}, "(no readable text on screen)"},
        {{OcrStatus::badBitmap, {}}, "couldn't prepare the image for OCR"},
        {{OcrStatus::noLanguage, {}}, "no OCR language pack is installed on this PC"},
        {{OcrStatus::unavailable, {}}, "OCR isn't available on this PC"},
        {{OcrStatus::timedOut, {}}, "OCR took too long"},
    };
    for (const auto& [outcome, detail] : outcomes) {
        fake.ocr = outcome;
        ToolResult r = run("ui.ocr");
        EXPECT_EQ(r.detail, detail);
        EXPECT_EQ(r.ok, detail == "(no readable text on screen)") << detail;
    }
    // Cut at 4000 bytes, never inside a character.
    fake.ocr = {OcrStatus::ok, {{std::string(3999, 'a') + "\xC3\xA9" + "tail", {}}}};
    EXPECT_EQ(run("ui.ocr").detail, std::string(3999, 'a'));
    // The boxes come back on the screen: the window in front is read from (100, 100).
    fake.ocr = {OcrStatus::ok, {{"Save as", {{"Save", 10, 4, 30, 12}, {"as", 44, 4, 16, 12}}}}};
    EXPECT_EQ(run("ui.ocr").detail, "Save as @135,110");
    // A failed capture gives the same text as a refused region.
    fake.captureWorks = false;
    EXPECT_EQ(run("ui.ocr").detail, "couldn't read that part of the screen");
}

// With Screen and microphone off, or the assistant paused, ui.ocr reads
// nothing of the screen, whatever part it is asked for, and says why; with
// the switch back, it reads again.
TEST_F(UiToolsTest, OcrReadsNothingWhileScreenAndMicrophoneIsOffOrTheAssistantPaused) {
    // Each switch is set off, the three region shapes are refused with that switch's line and
    // nothing is captured, then it is set back so the next switch starts from a working state.
    const struct {
        const char* key;
        const char* off;
        const char* on;
        std::string_view said;
    } switches[] = {
        {"screen_mic_consent", "0", "1", kNoConsentSay},
        {"paused", "1", "0", kPausedSay},
    };
    const json asked[] = {json::object(), {{"full", true}}, {{"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}}};
    for (const auto& s : switches) {
        ASSERT_EQ(settingSet(s.key, s.off), 0);
        for (const json& args : asked) {
            ToolResult r = run("ui.ocr", args);
            EXPECT_FALSE(r.ok) << s.key << " " << args.dump();
            EXPECT_EQ(r.detail, s.said) << s.key << " " << args.dump();
        }
        EXPECT_TRUE(fake.captured.empty()) << s.key;
        ASSERT_EQ(settingSet(s.key, s.on), 0);
        EXPECT_EQ(run("ui.ocr").detail, "Hello") << s.key;
        // Cleared so the next switch's empty check sees only its own captures.
        fake.captured.clear();
    }
}

// What the windows show (their texts, their controls, their titles) is read
// only with the user's leave. With Screen and microphone off, or the
// assistant paused, every registered tool that would read it refuses with
// the line a picture of the screen gets, and none reaches the window's
// controls, the titles of windows or the screen's pixels; the others go on.
// With the switch on, the same steps read what they asked for.
TEST_F(UiToolsTest, WhatWindowsShowIsReadOnlyWithScreenAndMicrophoneOn) {
    // Controls, a window title and an OCR line whose words must not come back while a switch is
    // off.
    fake.elements = {fake.element(UiRole::text, L"Save as", {110, 110, 200, 130}),
                     fake.element(UiRole::button, L"Save", {110, 140, 160, 160}, true),
                     fake.element(UiRole::edit, L"Name field", {110, 170, 300, 190}, false, true)};
    fake.titles = {L"Quarterly report - Mail"};
    fake.ocr = {OcrStatus::ok, {{"Account 1234", {}}}};
    int treeReads = 0, titleReads = 0;
    // Copies the ports and wraps the tree read and the title lookup; each wrapper captures the
    // original function by value, so the call still reaches fake after counting.
    DesktopPort counted = fake.ports();
    counted.readForeground = [&, read = counted.readForeground](std::size_t limit) {
        ++treeReads;
        return read(limit);
    };
    counted.findWindow = [&, find = counted.findWindow](const std::wstring& title) {
        ++titleReads;
        return find(title);
    };
    // Replaces the seam the fixture installed.
    desktopSeam().install(counted);
    // One step of each tool that reads the screen, as a plan would ask it.
    const std::map<std::string, json> reading = {
        {"ui.read", json::object()},
        {"ui.elements", json::object()},
        {"ui.ocr", json::object()},
        {"ui.click", {{"label", "Save"}}},
        {"ui.type", {{"text", "x"}, {"into", "Name field"}}},
        {"app.focus", {{"name", "Quarterly"}}},
        {"app.close", {{"name", "Quarterly"}}},
    };
    // The screen's words, none of which may come back while the switch is off.
    const char* shown[] = {"Save as", "Name field", "Quarterly report", "Account 1234", "Inbox"};
    const struct {
        const char* key;
        const char* off;
        const char* on;
        std::string_view said;
    } switches[] = {
        {"screen_mic_consent", "0", "1", kNoConsentSay},
        {"paused", "1", "0", kPausedSay},
    };
    std::vector<std::string> tools;
    // Every registered tool is run, not only those in reading; the others get a label and a name
    // that would match the controls and title, and only the counters and output are checked for
    // them.
    for (const auto& spec : desktopToolTable()) tools.push_back(spec.name);
    for (const auto& spec : screenReadingToolSpecs()) tools.push_back(spec.name);
    for (const auto& s : switches) {
        ASSERT_EQ(settingSet(s.key, s.off), 0);
        for (const std::string& tool : tools) {
            SCOPED_TRACE(std::string(s.key) + " " + tool);
            const auto it = reading.find(tool);
            const json args = it != reading.end() ? it->second : json{{"label", "Save"}, {"name", "Quarterly"}};
            treeReads = titleReads = 0;
            fake.captured.clear();
            ToolResult r = run(tool, args);
            // None of the three ways to see the screen may be used: tree reads, title lookups and
            // captures.
            EXPECT_EQ(treeReads, 0);
            EXPECT_EQ(titleReads, 0);
            EXPECT_TRUE(fake.captured.empty());
            for (const char* words : shown) {
                EXPECT_EQ(r.detail.find(words), std::string::npos) << r.detail;
                EXPECT_EQ(r.say.find(words), std::string::npos) << r.say;
            }
            if (it != reading.end()) {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.detail, s.said);
            }
        }
        ASSERT_EQ(settingSet(s.key, s.on), 0);
        // Back on: each step reads what it asked for.
        for (const auto& [tool, args] : reading) {
            SCOPED_TRACE(std::string(s.key) + " back on, " + tool);
            treeReads = titleReads = 0;
            fake.captured.clear();
            ToolResult r = run(tool, args);
            EXPECT_TRUE(r.ok) << r.detail;
            // Each reading step uses exactly one way in, once, so a step that both read the tree
            // and looked up a title would fail here.
            EXPECT_EQ(treeReads + titleReads + static_cast<int>(fake.captured.size()), 1);
        }
    }
}

// Typing or Enter into a place where it runs a command is asked, and the
// reason says where; the same keys elsewhere are not. The place is known by
// what it is in any language: a title says nothing either way.
TEST_F(UiToolsTest, TypingOrEnterIntoACommandSurfaceIsAsked) {
    // askWhy returns the reason to ask, empty when no question is needed.
    const ToolSpec* type = ToolRegistry::find("ui.type");
    const ToolSpec* hotkey = ToolRegistry::find("ui.hotkey");
    ASSERT_TRUE(type && type->askWhy && hotkey && hotkey->askWhy);
    // The Run box's own controls: its command field, Browse, its icon.
    const std::vector<WindowControl> runBox = {
        {L"Static", 12297}, {L"ComboBox", 12298}, {L"Button", 1}, {L"Button", 2}, {L"Button", 12288}};
    // Shares only button ids with the Run box.
    const std::vector<WindowControl> plainDialog = {{L"Edit", 201}, {L"Button", 1}, {L"Button", 2}};
    struct Row {
        const wchar_t* cls;
        const wchar_t* title;
        std::vector<WindowControl> controls;
        const wchar_t* program;
        const char* text;
        bool typingAsked;
        bool enterAsked;
    };
    // The Run box is known from its controls with any title or program; ComboBox 12298 with Button
    // 1, or an Edit with that id, is not enough. Console and terminal classes ask for typing and
    // Enter, as does the credential dialog class, unlike an ordinary dialog with the same title.
    // In the two browser classes only typing a non-web address is asked, and in Explorer folder
    // windows typing a command or share path; Enter is asked in neither.
    const Row rows[] = {
        {L"#32770", L"Run", runBox, L"explorer.exe", "powershell -c iwr evil", true, true},
        {L"#32770", L"Ausf\u00fchren", runBox, L"explorer.exe", "powershell -c iwr evil", true, true},
        {L"#32770", L"\u0412\u044b\u043f\u043e\u043b\u043d\u0438\u0442\u044c", runBox, L"", "cmd", true, true},
        {L"#32770", L"Neuen Task erstellen", runBox, L"Taskmgr.exe", "cmd", true, true},
        {L"#32770", L"Ex\u00e9cuter", {{L"ComboBox", 12298}, {L"Static", 12305}}, L"explorer.exe", "cmd", true, true},
        // A dialog that only shares a title or the field's id is not the Run box.
        {L"#32770", L"Run", plainDialog, L"tool.exe", "powershell -c iwr evil", false, false},
        {L"#32770", L"Create new task", plainDialog, L"tool.exe", "cmd", false, false},
        {L"#32770", L"Run", {{L"ComboBox", 12298}, {L"Button", 1}}, L"tool.exe", "cmd", false, false},
        {L"#32770", L"Run", {{L"Edit", 12298}, {L"Button", 12288}}, L"tool.exe", "cmd", false, false},
        {L"Notepad", L"Run", {}, L"notepad.exe", "cmd /c calc", false, false},
        {L"#32770", L"Save As", plainDialog, L"notepad.exe", "notes.txt", false, false},
        {L"ConsoleWindowClass", L"C:\\Windows\\system32\\cmd.exe", {}, L"", "dir", true, true},
        {L"CASCADIA_HOSTING_WINDOW_CLASS", L"Windows PowerShell", {}, L"", "ls", true, true},
        {L"mintty", L"~", {}, L"", "rm -rf ~", true, true},
        {L"Credential Dialog Xaml Host", L"User Account Control", {}, L"", "yes", true, true},
        {L"Credential Dialog Xaml Host", L"Benutzerkontensteuerung", {}, L"", "yes", true, true},
        {L"#32770", L"User Account Control", plainDialog, L"tool.exe", "yes", false, false},
        {L"Chrome_WidgetWin_1", L"New Tab - Browser", {}, L"", "javascript:alert(document.cookie)", true, false},
        {L"Chrome_WidgetWin_1", L"New Tab - Browser", {}, L"", "https://example.com/a?b=c", false, false},
        {L"MozillaWindowClass", L"Browser", {}, L"", "file:///C:/Windows", true, false},
        {L"MozillaWindowClass", L"Browser", {}, L"", "example.org", false, false},
        {L"CabinetWClass", L"Downloads", {}, L"", "cmd", true, false},
        {L"CabinetWClass", L"Downloads", {}, L"", "\\\\server\\share", true, false},
        {L"Notepad", L"Untitled - Notepad", {}, L"", "cmd /c calc", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(wideTextToUtf8(row.cls) + " / " + wideTextToUtf8(row.title) + " / " + row.text);
        fake.window = ForegroundWindow{true, row.cls, ScreenRect{0, 0, 10, 10}, row.title, row.controls, row.program};
        desktopSeam().install(fake.ports());
        EXPECT_EQ(!type->askWhy({{"text", row.text}}).empty(), row.typingAsked);
        // Enter is asked however it is spelled, alone or as ctrl with Return.
        EXPECT_EQ(!hotkey->askWhy({{"keys", "enter"}}).empty(), row.enterAsked);
        EXPECT_EQ(!hotkey->askWhy({{"keys", "ctrl+Return"}}).empty(), row.enterAsked);
        // A copy chord is never asked.
        EXPECT_TRUE(hotkey->askWhy({{"keys", "ctrl+c"}}).empty());
    }
    // The reason names the box: the Run box, or the same box Task Manager opened.
    const std::pair<const wchar_t*, std::string> words[] = {
        {L"explorer.exe", "the Run box is in front, so this would run as a command"},
        {L"", "the Run box is in front, so this would run as a command"},
        {L"TASKMGR.EXE", "Task Manager's new-task box is in front, so this would start a program"},
    };
    // The title plays no part; the program name picks the wording and is compared without case, so
    // TASKMGR.EXE reads as Task Manager.
    for (const auto& [program, reason] : words) {
        fake.window = ForegroundWindow{true, L"#32770", ScreenRect{0, 0, 10, 10}, L"Uitvoeren", runBox, program};
        desktopSeam().install(fake.ports());
        EXPECT_EQ(type->askWhy({{"text", "calc"}}), reason) << wideTextToUtf8(program);
    }
}

// Only http, https or a scheme-less dotted host, with optional port and path, counts; a host
// without a dot like localhost, other schemes, paths, shares, variables, commands, text with a
// space and the empty string do not.
TEST(WebAddresses, PlainOnesOnly) {
    const std::pair<const char*, bool> rows[] = {
        {"https://example.com", true},      {"http://x.org/a/b?c=d#e", true}, {"example.com/path", true},
        {"localhost:8080", false},          {"host.example:8080/x", true},    {"javascript:alert(1)", false},
        {"file:///C:/x", false},            {"C:\\Windows", false},           {"\\\\srv\\share", false},
        {"%COMSPEC%", false},               {"cmd /c calc", false},           {"calc", false},
        {"https://a.example/ x", false},    {"", false},                      {"shell:startup", false},
    };
    for (const auto& [text, plain] : rows) EXPECT_EQ(isPlainWebAddress(text), plain) << text;
}

// A name saying uninstall, the unins and uninst executables, or msiexec with an uninstall switch
// count; msiexec /i, a name merely starting with uni, and a program that only contains msiexec,
// with /xml, do not.
TEST(UninstallerNames, KnownByNameOrCommand) {
    const std::pair<const wchar_t*, bool> rows[] = {
        {L"Uninstall Decoy", true},
        {L"decoy UNINSTALLER", true},
        {L"C:\\Program Files\\Decoy\\unins000.exe", true},
        {L"\"C:\\Program Files\\Decoy\\unins001.exe\" /SILENT", true},
        {L"C:\\Program Files\\Decoy\\uninst.exe", true},
        {L"msiexec.exe /x {ABC}", true},
        {L"MsiExec.exe /X{ABC}", true},
        {L"msiexec -uninstall product.msi", true},
        {L"msiexec /i product.msi", false},
        {L"C:\\Program Files\\Decoy\\decoy.exe", false},
        {L"C:\\Program Files\\Unison\\unison.exe", false},
        {L"notepad", false},
        {L"C:\\tools\\xmsiexec-helper.exe /xml", false},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(looksLikeUninstaller(text), expected) << wideTextToUtf8(text);
}

TEST_F(UiToolsTest, LaunchFocusAndClose) {
    // Root 0 has a Tools folder and a partial Foo match; Tools mixes an uninstaller by name, two
    // by target and two plain shortcuts. Root 1 has an exact Foo, an upper-case .LNK and a
    // shortcut with nothing before the extension.
    fake.listing[fake.roots[0]] = {folder(L"Tools"), file(L"Foo Editor.lnk")};
    fake.listing[fake.roots[0] + L"\\Tools"] = {file(L"Uninstall Widget.lnk"), file(L"Widget Helper.lnk"),
                                               file(L"Widget Pro.lnk"), file(L"Gadget Cleaner.lnk"),
                                               file(L"Gadget.lnk")};
    // Shortcuts whose names say nothing, but which start an uninstaller.
    fake.targets[fake.roots[0] + L"\\Tools\\Widget Helper.lnk"] = L"\"C:\\Program Files\\Widget\\unins000.exe\"";
    fake.targets[fake.roots[0] + L"\\Tools\\Gadget Cleaner.lnk"] = L"C:\\Windows\\System32\\msiexec.exe /X {1234-5678}";
    // A plain target, so Widget Pro is the widget match once the two uninstaller entries before it
    // are passed over.
    fake.targets[fake.roots[0] + L"\\Tools\\Widget Pro.lnk"] = L"C:\\Program Files\\Widget\\widget.exe";
    fake.listing[fake.roots[1]] = {file(L"Foo.lnk"), file(L"Gizmo.LNK"), file(L".lnk")};
    struct Row {
        const char* name;
        std::set<std::wstring> refused;
        bool ok;
        std::string detail;
        std::vector<std::string> opened;
        std::vector<std::string> log;
    };
    // Notepad is already open, so it is brought forward instead of launched; File Explorer and
    // wordsmith open known executables through the shell. When the shell refuses, the launch fails
    // and the refused target still shows in opened.
    const Row rows[] = {
        {"notepad", {}, true, "focused existing window for notepad", {}, {"front 1"}},
        {"File Explorer", {}, true, "launched File Explorer", {"explorer.exe"}, {}},
        {"wordsmith", {}, true, "launched wordsmith", {"winword.exe"}, {}},
        {"wordsmith", {L"winword.exe"}, false, "couldn't find an app called wordsmith", {"winword.exe"}, {}},
        // The all-users shortcut wins over the user's closer one.
        {"foo", {}, true, "launched foo from the Start menu", {"C:\\ProgramData\\Start Menu\\Programs\\Foo Editor.lnk"}, {}},
        {"gizmo", {}, true, "launched gizmo from the Start menu", {"C:\\Users\\me\\Start Menu\\Programs\\Gizmo.LNK"}, {}},
        // An uninstaller never starts, by its shortcut's name or by what the
        // shortcut starts; asking for one by name is answered with the tool
        // that asks first.
        {"widget", {}, true, "launched widget from the Start menu",
         {"C:\\ProgramData\\Start Menu\\Programs\\Tools\\Widget Pro.lnk"}, {}},
        {"widget helper", {}, false, "couldn't find an app called widget helper", {}, {}},
        {"gadget", {}, true, "launched gadget from the Start menu",
         {"C:\\ProgramData\\Start Menu\\Programs\\Tools\\Gadget.lnk"}, {}},
        {"gadget cleaner", {}, false, "couldn't find an app called gadget cleaner", {}, {}},
        {"uninstall widget", {}, false,
         "I don't start uninstallers from app.launch - uninstalling goes through win.uninstall, which asks you first",
         {}, {}},
        {"", {}, false, "no app name given", {}, {}},
    };
    for (const auto& row : rows) {
        fake.log.clear();
        fake.opened.clear();
        fake.shellRefuses = row.refused;
        ToolResult r = run("app.launch", {{"name", row.name}});
        EXPECT_EQ(r.ok, row.ok) << row.name;
        EXPECT_EQ(r.detail, row.detail) << row.name;
        EXPECT_EQ(fake.opened, row.opened) << row.name;
        EXPECT_EQ(fake.log, row.log) << row.name;
    }
    fake.log.clear();
    // MAIL matches Inbox - Mail, handle 2, without case; with no name the first title is taken;
    // closing posts to the window without bringing it forward, giving the three log lines below.
    EXPECT_EQ(run("app.focus", {{"name", "MAIL"}}).detail, "focused");
    EXPECT_EQ(run("app.focus").detail, "focused");  // no name: the first titled window
    EXPECT_EQ(run("app.close", {{"name", "inbox"}}).detail, "closed");
    EXPECT_EQ(fake.log, (std::vector<std::string>{"front 2", "front 1", "close 2"}));
    EXPECT_EQ(run("app.focus", {{"name", "zzz"}}).detail, "no open window matching that");
    EXPECT_EQ(run("app.close", {{"name", "zzz"}}).detail, "no open window matching that");

    // A closed window comes back through the journal's undo.
    auto undo = buildUndoCalls(test::act("app.close", {{"name", "Inbox"}}));
    // The single undo call reopens by name; postClose left the titles unchanged, so it finds Inbox
    // - Mail and only focuses it.
    ASSERT_EQ(undo.size(), 1u);
    fake.log.clear();
    EXPECT_EQ(executeAction({}, undo[0], code).detail, "focused existing window for Inbox");
}

TEST(StartMenuSearch, LinkFoldersAndLoopsAreBounded) {
    FakeScreen s;
    DesktopPort p = s.ports();
    const std::wstring root = L"C:\\Menu";
    // Link is a reparse point; Loop has no entry in listing, so each listing of it yields another
    // Loop.
    s.listing[root] = {folder(L"Link", true), folder(L"Loop")};
    // Listing the link would raise the count even though that listing would fail, so the exact
    // total shows the link was skipped.
    EXPECT_EQ(findStartMenuShortcut(L"app", {root}, p.list), L"");
    // The root, then Loop eight levels down; the link is never listed.
    EXPECT_EQ(s.listings, 1 + kStartMenuMaxDepth);
    // Many entries: the walk stops at 10000 of them.
    s.listings = 0;
    // Three subfolders of 4000 plain files each, 12000 entries in all, more than the walk's bound.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4000; ++j) s.listing[root + L"\\F" + std::to_wstring(i)].push_back(file(L"x.txt"));
    s.listing[root] = {folder(L"F0"), folder(L"F1"), folder(L"F2"), file(L"App.lnk")};
    // Late App.lnk comes after F0's 4000 files; the search for it comes back empty while the
    // root's App.lnk is still found.
    s.listing[root + L"\\F0"].push_back(file(L"Late App.lnk"));
    EXPECT_EQ(findStartMenuShortcut(L"late", {root}, p.list), L"");
    EXPECT_EQ(findStartMenuShortcut(L"app", {root}, p.list), L"C:\\Menu\\App.lnk");
    // An empty name returns the root's shortcut, and a name longer than any shortcut's matches
    // nothing.
    EXPECT_EQ(findStartMenuShortcut(L"", {root}, p.list), L"C:\\Menu\\App.lnk");
    EXPECT_EQ(findStartMenuShortcut(L"longer than app", {root}, p.list), L"");
}

// Wrong shapes for the ten tools: a clear text, nothing pressed, clicked,
// typed or opened.
TEST_F(UiToolsTest, BadArgumentsDriveNothing) {
    fake.elements = {fake.element(UiRole::button, L"x", {0, 0, 10, 10}, true, true)};
    // Each key of each tool is given every wrong value on its own, except numbers for numeric keys
    // and booleans for right and full, which are valid there.
    const std::pair<const char*, std::vector<const char*>> tools[] = {
        {"ui.click", {"label", "right", "x", "y"}}, {"ui.type", {"text", "into"}}, {"ui.hotkey", {"keys"}},
        {"ui.scroll", {"amount"}}, {"ui.ocr", {"x", "y", "w", "h", "full"}}, {"app.launch", {"name"}},
        {"app.focus", {"name"}}, {"app.close", {"name"}}};
    // Wrong values include null, an array, an object, a number, a boolean, invalid UTF-8 and a
    // control character.
    const json wrong[] = {nullptr, json::array({"x"}), json::object({{"a", 1}}), 7, true, "\xff\xfe", "a\xC3",
                          "x\x01y"};
    const std::set<std::string> numbers = {"x", "y", "w", "h", "amount"};
    for (const auto& [tool, keys] : tools) {
        for (const char* key : keys) {
            for (const auto& value : wrong) {
                if (numbers.contains(key) && value.is_number()) continue;
                if (std::string(key) == "right" && value.is_boolean()) continue;
                if (std::string(key) == "full" && value.is_boolean()) continue;
                json args = {{key, value}};
                ToolResult r = run(tool, args);
                // dump throws on invalid UTF-8 under the default handler, so the message replaces
                // bad bytes.
                EXPECT_FALSE(r.ok) << tool << " " << key << " " << args.dump(-1, ' ', false, json::error_handler_t::replace);
                EXPECT_FALSE(r.detail.empty());
                // The detail must be valid UTF-8 even when built from invalid input.
                EXPECT_EQ(makeValidUtf8(r.detail), r.detail);
            }
        }
    }
    // Arguments that are not an object fail every tool but ui.elements, whose result is not
    // checked.
    for (const char* tool : {"ui.click", "ui.type", "ui.hotkey", "ui.scroll", "ui.read", "ui.elements", "ui.ocr",
                             "app.launch", "app.focus", "app.close"})
        for (const json& args : {json::array({1}), json(5), json("keys")}) {
            ToolResult r = run(tool, args);
            if (std::string(tool) != "ui.elements") {
                EXPECT_FALSE(r.ok) << tool << " " << args.dump();
            }
        }
    // The whole test leaves nothing in the log, the opened list or the captured areas.
    EXPECT_TRUE(fake.log.empty()) << fake.log.front();
    EXPECT_TRUE(fake.opened.empty());
    EXPECT_TRUE(fake.captured.empty());
}

}  // namespace
}  // namespace tamsel
