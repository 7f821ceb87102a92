/*
 * Tests the tool registry, the runTool wrapper, typed argument reads and the maintenance tools
 * that forward to application hooks. The registry is shared by the whole test program, so each
 * test registers names of its own and checks only those. runTool is the one entry the tests use to
 * run a spec: it turns exceptions and missing run functions into failed results and makes texts
 * valid UTF-8. The maintenance tools are registered once per test, yet their results change as
 * setAppToolHooks swaps hooks between runs, and a scoped guard restores the earlier hooks
 * afterwards.
 */
#include "agent/tools.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/scoped_setting.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Builds a successful result with the given detail, no speech and no screen change.
ToolResult okResult(const std::string& detail) { return {true, detail, "", false}; }

// The registry lives for the whole test program, so every test uses names of
// its own and looks only at them.
json entryFor(const json& list, const std::string& name) {
    // Returns the listed entry with that name, or a null json when it is absent. A missing entry
    // then fails the comparison instead of throwing.
    for (const auto& e : list)
        if (e.value("name", "") == name) return e;
    return nullptr;
}

// Gives the position of the named entry in the list, or -1 when it is absent.
std::ptrdiff_t indexOf(const json& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].value("name", "") == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

TEST(ToolRegistry, AddReplacesEveryFieldOfAnExistingName) {
    ToolRegistry::add({"reg.replace", 0, false, "", [](const json&) { return okResult("first"); }});
    // The same name again makes risk, connector flag, connector id and run function all take the
    // second values.
    ToolRegistry::add({"reg.replace", 2, true, "google", [](const json&) { return okResult("second"); }});
    const ToolSpec* spec = ToolRegistry::find("reg.replace");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->risk, 2);
    EXPECT_TRUE(spec->connector);
    EXPECT_EQ(spec->connectorId, "google");
    EXPECT_EQ(spec->run(json::object()).detail, "second");
    json list = ToolRegistry::listJson();
    // The name is listed once, so the second add replaced the entry rather than appending one.
    int count = 0;
    for (const auto& e : list) count += e.value("name", "") == "reg.replace";
    EXPECT_EQ(count, 1);
}

TEST(ToolRegistry, FindIsExactAndCaseSensitive) {
    ToolRegistry::add({"reg.Exact", 0, false, "", [](const json&) { return okResult(""); }});
    EXPECT_NE(ToolRegistry::find("reg.Exact"), nullptr);
    EXPECT_EQ(ToolRegistry::find("reg.exact"), nullptr);
    EXPECT_EQ(ToolRegistry::find("reg.Exac"), nullptr);
    // A trailing space is not trimmed before the lookup.
    EXPECT_EQ(ToolRegistry::find("reg.Exact "), nullptr);
}

TEST(ToolRegistry, ListJsonOrderRiskWordsAndConnector) {
    auto noop = [](const json&) { return okResult(""); };
    ToolRegistry::add({"sys.lock", 2, false, "", noop});
    ToolRegistry::add({"skill.tidy", 1, false, "", noop});
    ToolRegistry::add({"Upper.first", 0, false, "", noop});
    ToolRegistry::add({"list.five", 5, false, "", noop});
    ToolRegistry::add({"list.minus", -1, false, "", noop});
    ToolRegistry::add({"gmail.list", 1, true, "", noop});
    ToolRegistry::add({"gmail.read", 0, true, "google", noop});
    json list = ToolRegistry::listJson();
    ASSERT_TRUE(list.is_array());
    // The list is sorted by name in byte order, so "skill.tidy" precedes "sys.lock" and upper-case
    // "Upper.first" precedes lower-case "gmail.list".
    EXPECT_LT(indexOf(list, "skill.tidy"), indexOf(list, "sys.lock"));
    EXPECT_LT(indexOf(list, "Upper.first"), indexOf(list, "gmail.list"));
    EXPECT_LT(indexOf(list, "gmail.list"), indexOf(list, "gmail.read"));
    // Strictly increasing names also mean that no name is listed twice.
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_LT(list[i - 1]["name"].get<std::string>(), list[i]["name"].get<std::string>());

    // Risk 2 is worded destructive, 1 sensitive and 0 safe, and out-of-range values 5 and -1 also
    // come out safe.
    EXPECT_EQ(entryFor(list, "sys.lock"), json({{"name", "sys.lock"}, {"risk", "destructive"}}));
    EXPECT_EQ(entryFor(list, "skill.tidy"), json({{"name", "skill.tidy"}, {"risk", "sensitive"}}));
    EXPECT_EQ(entryFor(list, "list.five"), json({{"name", "list.five"}, {"risk", "safe"}}));
    EXPECT_EQ(entryFor(list, "list.minus"), json({{"name", "list.minus"}, {"risk", "safe"}}));
    // Only connector tools get a connector key. It holds their connector id, even when that id is
    // empty.
    EXPECT_EQ(entryFor(list, "gmail.list"), json({{"connector", ""}, {"name", "gmail.list"}, {"risk", "sensitive"}}));
    EXPECT_EQ(entryFor(list, "gmail.read"), json({{"connector", "google"}, {"name", "gmail.read"}, {"risk", "safe"}}));
}

TEST(RunTool, ExceptionsBecomeFailedResultsAndTextsBecomeValidUtf8) {
    ToolSpec typeError{"run.typeError", 0, false, "", [](const json& args) {
                           return okResult(args.value("name", std::string()));  // throws on a number
                       }};
    // An exception from the run function becomes ok false, with a detail starting "the tool
    // failed: " and no speech.
    ToolResult r = runTool(typeError, json{{"name", 5}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail.rfind("the tool failed: ", 0), 0u) << r.detail;
    EXPECT_LE(r.detail.size(), 200u);
    EXPECT_TRUE(r.say.empty());

    // A thrown value that is not a std::exception gives the bare detail, with no message after it.
    ToolSpec nonStd{"run.throwInt", 0, false, "", [](const json&) -> ToolResult { throw 42; }};
    EXPECT_EQ(runTool(nonStd, json::object()).detail, "the tool failed");

    // A 5000-byte message ending in an invalid byte is cut so that the detail stays under 200
    // bytes.
    ToolSpec longWhat{"run.longWhat", 0, false, "", [](const json&) -> ToolResult {
                          throw std::runtime_error(std::string(5000, 'x') + "\xff");
                      }};
    r = runTool(longWhat, json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_LT(r.detail.size(), 200u);

    // Each invalid UTF-8 byte in detail and say becomes U+FFFD (EF BF BD), while ok and
    // screenChanged pass through unchanged.
    ToolSpec oem{"run.oem", 0, false, "", [](const json&) {
                     return ToolResult{true, "caf\x82 \xff", "d\xe9j\xe0", true};
                 }};
    r = runTool(oem, json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.screenChanged);
    EXPECT_EQ(r.detail, "caf\xEF\xBF\xBD \xEF\xBF\xBD");
    EXPECT_EQ(r.say, "d\xEF\xBF\xBDj\xEF\xBF\xBD");
    // nlohmann json throws on invalid UTF-8 when dumping by default, so this shows the detail is
    // clean.
    EXPECT_NO_THROW((void)json(r.detail).dump());

    // A spec with no run function fails instead of being called.
    EXPECT_EQ(runTool(ToolSpec{"run.none", 0, false, "", nullptr}, json::object()).ok, false);
}

TEST(ToolArgs, TypedReadsTakeTheDefaultForOtherTypes) {
    json args = {{"s", "text"}, {"n", 3}, {"b", true}, {"bs", "true"}};
    EXPECT_EQ(argString(args, "s", "d"), "text");
    // A number under the key, a missing key, an array or a plain string all give the default, and
    // the two-argument form defaults to an empty string.
    EXPECT_EQ(argString(args, "n", "d"), "d");
    EXPECT_EQ(argString(args, "missing", "d"), "d");
    EXPECT_EQ(argString(json::array({"s"}), "s", "d"), "d");
    EXPECT_EQ(argString(json("s"), "s"), "");
    EXPECT_TRUE(argBool(args, "b", false));
    // The string "true" is not a boolean, so the default applies. Null args also give the default.
    EXPECT_FALSE(argBool(args, "bs", false));
    EXPECT_TRUE(argBool(nullptr, "b", true));
}

// The maintenance tools: what each passes to its hook and how it words the hook's answer.
struct TamselCase {
    const char* tool;
    // Arguments passed to the tool on each run.
    json args;
    // Detail expected when the tool's hook slot is empty.
    std::string missingText;
    // Detail expected when the hook answers with an empty string.
    std::string failureText;
    std::int32_t risk;
};

class TamselTools : public ::testing::Test {
protected:
    // Registers the maintenance tools before each test; adding them again replaces the earlier
    // entries.
    void SetUp() override { ToolRegistry::registerTamselTools(); }
    // Whatever a case installs is taken out again, however it ends.
    const test::ScopedSetting<AppToolHooks, setAppToolHooks> hooks{AppToolHooks{}};
};

const std::vector<TamselCase>& tamselCases() {
    // Tools that change the machine have risk 1, while the scan and the diagnostic have risk 0.
    // Two tools share the plain "failed" text for an empty answer.
    static const std::vector<TamselCase> cases = {
        {"tamsel.optimize", json::object(), "the optimizer isn't wired up", "optimize failed", 1},
        {"tamsel.cleanup", json::object(), "cleanup isn't wired up", "cleanup failed", 1},
        {"tamsel.startupTrim", json::object(), "startup tools aren't wired up", "failed", 1},
        {"tamsel.preset", json::object(), "presets aren't wired up", "failed", 1},
        {"tamsel.quickScan", json::object(), "scan isn't wired up", "scan failed", 0},
        {"tamsel.diagnose", json::object(), "the diagnostic isn't wired up", "diagnostic failed", 0},
    };
    return cases;
}

// Builds hooks in which every named slot answers the same text, leaving the generic call slot
// empty.
AppToolHooks hooksAnswering(const std::string& text) {
    AppToolHooks h;
    h.quickScan = [=] { return text; };
    h.cleanup = [=] { return text; };
    h.optimize = [=](bool) { return text; };
    h.startupTrim = [=] { return text; };
    h.preset = [=](const std::string&) { return text; };
    h.diagnose = [=] { return text; };
    return h;
}

TEST_F(TamselTools, MissingHooksEmptyAnswersAndRealAnswers) {
    for (const auto& c : tamselCases()) {
        SCOPED_TRACE(c.tool);
        const ToolSpec* spec = ToolRegistry::find(c.tool);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->risk, c.risk);
        EXPECT_FALSE(spec->connector);

        // With no hooks set, the tool fails with its missing-hook text instead of calling
        // anything.
        setAppToolHooks({});
        ToolResult r = runTool(*spec, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.detail, c.missingText);
        EXPECT_EQ(r.say, "");
        EXPECT_FALSE(r.screenChanged);

        // An empty answer counts as a failure.
        setAppToolHooks(hooksAnswering(""));
        r = runTool(*spec, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.detail, c.failureText);
        EXPECT_EQ(r.say, "");

        // A non-empty answer becomes both the detail and the spoken text.
        setAppToolHooks(hooksAnswering("all done"));
        r = runTool(*spec, c.args);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.detail, "all done");
        EXPECT_EQ(r.say, "all done");
        EXPECT_FALSE(r.screenChanged);
    }
}

TEST_F(TamselTools, ArgumentsReachTheHooksWithTheirDefaults) {
    std::vector<std::string> seen;
    AppToolHooks h;
    h.optimize = [&](bool aggressive) { seen.push_back(aggressive ? "aggressive" : "normal"); return "x"; };
    h.preset = [&](const std::string& name) { seen.push_back(name); return "x"; };
    setAppToolHooks(h);
    const ToolSpec* optimize = ToolRegistry::find("tamsel.optimize");
    const ToolSpec* preset = ToolRegistry::find("tamsel.preset");
    ASSERT_TRUE(optimize && preset);
    // Expected trace: no key gives normal, true gives aggressive, and the string "yes" or an array
    // gives normal. The preset defaults to balanced when the key is missing, not a string, or when
    // args is null.
    runTool(*optimize, json::object());
    runTool(*optimize, json{{"aggressive", true}});
    runTool(*optimize, json{{"aggressive", "yes"}});  // wrong type: the default
    runTool(*optimize, json::array());
    runTool(*preset, json::object());
    runTool(*preset, json{{"preset", "gaming"}});
    runTool(*preset, json{{"preset", 7}});
    runTool(*preset, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"normal", "aggressive", "normal", "normal", "balanced", "gaming",
                                              "balanced", "balanced"}));
}

TEST_F(TamselTools, AThrowingHookIsAFailedResult) {
    AppToolHooks h;
    h.cleanup = []() -> std::string { throw std::runtime_error("disk went away"); };
    setAppToolHooks(h);
    // runTool catches the hook's exception, and its message follows "the tool failed: ".
    ToolResult r = runTool(*ToolRegistry::find("tamsel.cleanup"), json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "the tool failed: disk went away");
}

TEST(AppToolHooksSlots, SetReplacesAllSlotsAtOnce) {
    AppToolHooks h = hooksAnswering("a");
    h.call = [](const std::string& name, const std::vector<std::string>& args) {
        return name + ":" + std::to_string(args.size());
    };
    // Puts the earlier hooks back when the test ends.
    const test::ScopedSetting<AppToolHooks, setAppToolHooks> hooks(h);
    AppToolHooks got = appToolHooks();
    ASSERT_TRUE(got.call);
    EXPECT_EQ(got.call("uiGo", {"clean"}), "uiGo:1");
    AppToolHooks onlyScan;
    onlyScan.quickScan = [] { return std::string("b"); };
    // Setting a struct with only quickScan clears every other slot, including call, so slots are
    // not merged.
    setAppToolHooks(onlyScan);
    got = appToolHooks();
    EXPECT_FALSE(got.call);
    EXPECT_FALSE(got.cleanup);
    ASSERT_TRUE(got.quickScan);
    EXPECT_EQ(got.quickScan(), "b");
}

}  // namespace
}  // namespace tamsel
