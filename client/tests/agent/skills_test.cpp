/*
 * Checks how JSON skill files in the app-data skills folder become tools named "skill.<name>", and
 * how running one drives other registered tools in order. SetUp registers stub tools whose calls
 * land in a shared log. Each test writes its files with writeSkill before calling
 * ToolRegistry::registerSkillTools, then looks tools up or runs them through call or runSkill.
 * Most assertions compare the log, which holds each stub call as its name plus compact arguments,
 * together with the detail the skill reports.
 */
#include "agent/skills.h"

#include <gtest/gtest.h>

#include "agent/actions.h"
#include "agent/executor.h"
#include "base/app_data.h"
#include "base/text.h"
#include "support/deep_json.h"
#include "support/numbered.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Tools that the skills call. The registry outlives every test, so their log
// is a static, not a member of a fixture.
std::vector<std::string>& calls() {
    static std::vector<std::string> log;
    return log;
}

// Registers a stub tool that appends its name and arguments to the log and answers ok or "it
// broke". Its say of "spoken" and screenChanged of true let the tests see whether a skill passes
// these on.
void addTool(const char* name, std::int32_t risk, bool ok) {
    // The name is captured as a std::string, so the closure owns its own copy instead of pointing
    // at the caller's text.
    ToolRegistry::add({name, risk, false, "", [name = std::string(name), ok](const json& args) {
                           // As the expectations below show, dumpCompact lists object keys in
                           // sorted order: fixed, then name, then other.
                           calls().push_back(name + " " + dumpCompact(args));
                           return ToolResult{ok, ok ? "fine" : "it broke", "spoken", true};
                       }});
}

class SkillTest : public ::testing::Test {
protected:
    test::ScopedToolRegistry restoresTheTable;
    void SetUp() override {
        calls().clear();
        addTool("skilltest.safe", 0, true);
        addTool("skilltest.sensitive", 1, true);
        addTool("skilltest.fail", 0, false);
        // dev.run is registered under its real name so that the safety checker's rules for it
        // apply to skill steps, as the shell test relies on.
        addTool("dev.run", 1, true);
        // Skills are read from the skills folder inside the temporary app data, and the folder
        // must exist before writeSkill writes into it.
        std::filesystem::create_directories(data.path() / "skills");
    }
    void writeSkill(const std::string& file, const json& skill) {
        test::writeFileText(data.path() / "skills" / file, skill.dump());
    }
    // When no arguments are given the args key is left out, and the tool then receives {}, as
    // "skilltest.fail {}" shows below.
    static json step(const std::string& tool, json args = nullptr) {
        json s = {{"tool", tool}};
        if (!args.is_null()) s["args"] = std::move(args);
        return s;
    }
    // Runs a tool by name through runTool. An unknown name gives a failed result rather than a
    // dereferenced null spec.
    static ToolResult call(const std::string& name, const json& args = json::object()) {
        const ToolSpec* spec = ToolRegistry::find(name);
        if (!spec) return {false, "not registered", "", false};
        return runTool(*spec, args);
    }
    // Temporary app-data folder that holds both the skills folder and the settings file.
    test::ScopedAppData data;
};

TEST_F(SkillTest, RegistersValidFilesWithTheRiskOfTheirSteps) {
    writeSkill("calm.json", {{"name", "st calm"}, {"steps", {step("skilltest.safe"), step("skilltest.safe")}}});
    // An upper-case extension still counts as a JSON file.
    writeSkill("mixed.JSON", {{"name", "st mixed"}, {"steps", {step("skilltest.safe"), step("skilltest.sensitive")}}});
    // A step naming an unregistered tool does not stop registration. The skill gets risk 2, above
    // both known stub risks.
    writeSkill("unknown.json", {{"name", "st unknown"}, {"steps", {step("skilltest.safe"), step("st.no.such")}}});
    // The following are all skipped: no steps, an empty or non-string name, a non-object step, a
    // non-string tool, a top-level array, a .txt file, truncated JSON and a directory with a .json
    // name.
    writeSkill("empty.json", {{"name", "st empty"}, {"steps", json::array()}});
    writeSkill("noname.json", {{"name", ""}, {"steps", {step("skilltest.safe")}}});
    writeSkill("badname.json", {{"name", 5}, {"steps", {step("skilltest.safe")}}});
    writeSkill("badstep.json", {{"name", "st badstep"}, {"steps", {step("skilltest.safe"), 3}}});
    writeSkill("badtool.json", {{"name", "st badtool"}, {"steps", {{{"tool", 7}}}}});
    writeSkill("array.json", json::array({1}));
    writeSkill("notes.txt", {{"name", "st text"}, {"steps", {step("skilltest.safe")}}});
    test::writeFileText(data.path() / "skills" / "torn.json", "{\"name\":\"st torn\",\"steps\":[{\"tool\"");
    std::filesystem::create_directories(data.path() / "skills" / "folder.json");

    ToolRegistry::registerSkillTools();
    // The expected risk is the highest among the steps, so safe plus safe is 0 and safe plus
    // sensitive is 1.
    const struct {
        const char* name;
        int risk;  // -1: not registered
    } cases[] = {{"skill.st calm", 0},      {"skill.st mixed", 1},   {"skill.st unknown", 2}, {"skill.st empty", -1},
                 {"skill.", -1},            {"skill.st badstep", -1}, {"skill.st badtool", -1}, {"skill.st text", -1},
                 {"skill.st torn", -1}};
    for (const auto& c : cases) {
        const ToolSpec* spec = ToolRegistry::find(c.name);
        if (c.risk < 0) {
            EXPECT_EQ(spec, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(spec, nullptr) << c.name;
        EXPECT_EQ(spec->risk, c.risk) << c.name;
        // Skill tools are never marked as connectors.
        EXPECT_FALSE(spec->connector);
    }
}

TEST_F(SkillTest, ReadsAtMostSixtyFiles) {
    // 61 files put exactly one over the cap. Only the count is checked, not which file is left
    // out.
    for (int i = 0; i < 61; ++i)
        writeSkill(test::numbered("s", i) + ".json",
                   {{"name", test::numbered("st many ", i)}, {"steps", {step("skilltest.safe")}}});
    ToolRegistry::registerSkillTools();
    int registered = 0;
    for (int i = 0; i < 61; ++i) registered += ToolRegistry::find("skill.st many " + std::to_string(i)) != nullptr;
    EXPECT_EQ(registered, 60);
}

TEST_F(SkillTest, RunsStepsWithInputAndStopsAtTheFirstFailure) {
    // Each "$in" value is replaced by the input's value under the same key when the input has that
    // key; otherwise it stays the literal "$in".
    writeSkill("a.json", {{"name", "st input"},
                          {"steps", {step("skilltest.safe", {{"name", "$in"}, {"other", "$in"}, {"fixed", 1}})}}});
    writeSkill("b.json", {{"name", "st three"},
                          {"steps", {step("skilltest.safe", {{"n", 1}}), step("skilltest.fail"), step("skilltest.safe", {{"n", 3}})}}});
    ToolRegistry::registerSkillTools();

    // Tracing input {"name":"dark_mode","unused":true}: name becomes dark_mode, other stays "$in"
    // because the input has no other key, fixed stays 1, and unused is never used.
    ToolResult r = call("skill.st input", {{"name", "dark_mode"}, {"unused", true}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "done - ran 1 step(s)");
    // The skill's own result carries no speech and no screen change, even though the stub reported
    // both.
    EXPECT_EQ(r.say, "");
    EXPECT_FALSE(r.screenChanged);
    r = call("skill.st input", {{"name", {{"deep", 2}}}});  // any type is passed on
    r = call("skill.st input", json::object());
    // A non-object input replaces nothing, just like the empty object.
    r = call("skill.st input", "not an object");
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           R"(skilltest.safe {"fixed":1,"name":"dark_mode","other":"$in"})",
                           R"(skilltest.safe {"fixed":1,"name":{"deep":2},"other":"$in"})",
                           R"(skilltest.safe {"fixed":1,"name":"$in","other":"$in"})",
                           R"(skilltest.safe {"fixed":1,"name":"$in","other":"$in"})",
                       }));

    calls().clear();
    // Steps run in order, and the third never runs once the second fails. The detail counts steps
    // from 1 and quotes the failing tool's detail.
    r = call("skill.st three");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "stopped at step 2 (skilltest.fail): it broke");
    EXPECT_EQ(calls(), (std::vector<std::string>{R"(skilltest.safe {"n":1})", "skilltest.fail {}"}));
}

TEST_F(SkillTest, StepsPassTheSafetyCheckerAndCyclesStop) {
    writeSkill("shell.json", {{"name", "st shell"}, {"steps", {step("dev.run", {{"command", "$in"}})}}});
    writeSkill("self.json", {{"name", "st self"}, {"steps", {step("skilltest.safe"), step("skill.st self")}}});
    writeSkill("gone.json", {{"name", "st gone"}, {"steps", {step("skilltest.safe")}}});
    ToolRegistry::registerSkillTools();

    // The command reaches dev.run through "$in", and the checker rejects it before the stub runs.
    ToolResult r = call("skill.st shell", {{"command", "format c: /q"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail.rfind("stopped at step 1 (dev.run): ", 0), 0u) << r.detail;
    EXPECT_TRUE(calls().empty()) << "the denied command must never reach the tool";
    // A harmless command gets through the same checker.
    EXPECT_TRUE(call("skill.st shell", {{"command", "dir"}}).ok);

    calls().clear();
    // This skill calls itself. Each level runs skilltest.safe once before going deeper, so the log
    // holds exactly kMaxSkillNesting entries when the depth limit stops it.
    r = call("skill.st self");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.detail.find("skills call each other too deeply - stopped"), std::string::npos) << r.detail;
    EXPECT_EQ(calls().size(), static_cast<std::size_t>(kMaxSkillNesting));
    EXPECT_TRUE(call("skill.st gone").ok);  // the depth count is back to zero

    // runSkill also takes a bare steps array and an input directly, with no registered skill
    // around it.
    const json missing = json::array({step("st.not.registered")});
    EXPECT_EQ(runSkill(missing, json::object()).detail,
              "this skill refers to a tool that isn't available: st.not.registered");
    EXPECT_EQ(runSkill(json::array({5}), json::object()).detail, "this skill has a malformed step");
    calls().clear();
    // String, array and number arguments are all rejected as malformed before any tool runs.
    for (const json& args : {json("text"), json::array({1}), json(7)}) {
        const json steps = json::array({step("skilltest.safe", args)});
        EXPECT_EQ(runSkill(steps, json::object()).detail, "this skill has a malformed step") << args.dump();
    }
    EXPECT_TRUE(calls().empty()) << "arguments that are not an object must never reach the tool";
}

TEST_F(SkillTest, DeletionStepsFollowTheUserSetting) {
    addTool("file.delete", 2, true);
    // The setting is read from assistant_settings.json in app data. The check below fails first if
    // that link breaks, which shows the block comes from the setting.
    test::writeFileText(data.file("assistant_settings.json"), R"({"allow_file_deletion":false})");
    EXPECT_FALSE(loadGuardrailSettings().allow_file_deletion) << "the settings file name or key changed";
    // file.delete is added at risk 2 for this test only. Its step is blocked and the stub is never
    // called.
    ToolResult r = runSkill(json::array({step("file.delete", {{"path", "C:\\Users\\me\\old.txt"}})}), json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "stopped at step 1 (file.delete): blocked by the user's settings");
    EXPECT_TRUE(calls().empty());
}

// A skill someone shares is outside input: one nested too deep is skipped
// like one that is not JSON, and the others still load.
TEST_F(SkillTest, AFileNestedTooDeepIsSkipped) {
    writeSkill("calm.json", {{"name", "st calm"}, {"steps", {step("skilltest.safe")}}});
    // The outer object, the steps array and the step add three levels around objectNesting's
    // levels - 3, so file deepN is nested N levels in all.
    for (int levels : test::kTooDeepLevels) {
        const std::string name = "deep" + std::to_string(levels);
        test::writeFileText(data.path() / "skills" / (name + ".json"),
                            "{\"name\":\"st " + name + "\",\"steps\":[{\"tool\":\"skilltest.safe\",\"args\":" +
                                test::objectNesting("a", levels - 3) + "}]}");
    }
    ToolRegistry::registerSkillTools();
    // The valid file still loads next to the rejected ones.
    EXPECT_TRUE(ToolRegistry::find("skill.st calm"));
    EXPECT_FALSE(ToolRegistry::find("skill.st deep65"));
    EXPECT_FALSE(ToolRegistry::find("skill.st deep8000"));
}

}  // namespace
}  // namespace tamsel
