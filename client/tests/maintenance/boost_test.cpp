// The boost and its revert against a recording powercfg, the game boost's
// application list and priority steps, and the list's escaping.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "maintenance/boost.h"
#include "maintenance/fake_powercfg.h"

namespace tamsel {
namespace {

// Stands in for the boost's surroundings: the sensor reading, a recording powercfg and a log of
// GPU tuning calls. The lambdas from seams() capture this, so the rig must outlive every use of
// the returned BoostSeams.
struct BoostRig {
    test::FakePowercfg powercfg;
    // -1 is the rig's default reading; the cases below expect it to let the boost run like any
    // reading under the gate.
    double temperature = -1;
    std::vector<std::string> tuning;

    BoostSeams seams() {
        BoostSeams s;
        s.cpuTemperature = [this] { return temperature; };
        s.powercfg = powercfg.runner();
        s.gpuApply = [this] { tuning.push_back("apply"); };
        s.gpuRevert = [this] { tuning.push_back("revert"); };
        return s;
    }
};

// The copy is asked for every time: powercfg refuses it once the program's
// GUID exists, and no listing is read first (a slow one made a second copy).
std::vector<std::string> boostOnCommands() {
    const std::string own = kOwnUltimatePlanGuid;
    std::vector<std::string> c = {"-duplicatescheme e9a42b02-d5df-448d-aa00-03f14749eb61 " + own + " @15000"};
    c.push_back("/setactive " + own + " @15000");
    // Two switches times three settings add six commands after the duplicate and the activation,
    // eight in all, with the AC values before the DC values.
    for (std::string sw : {"-setacvalueindex", "-setdcvalueindex"})
        for (std::string setting : {"PROCTHROTTLEMIN 100", "PERFBOOSTMODE 2", "CPMINCORES 100"})
            c.push_back(sw + " " + own + " SUB_PROCESSOR " + setting + " @8000");
    return c;
}

TEST(Boost, TemperatureGateAndCommands) {
    struct Case {
        double temperature;
        bool ownPlanListed;
        int result;
    };
    // A reading of 90.0 or more returns 2, while 89.9 runs the full sequence; whether the
    // program's plan is already listed never changes the commands.
    const Case cases[] = {
        {90.0, false, 2}, {123.0, true, 2}, {89.9, false, 0}, {89.9, true, 0}, {-1, false, 0}, {-1, true, 0},
    };
    for (const Case& c : cases) {
        BoostRig rig;
        rig.temperature = c.temperature;
        rig.powercfg.ownPlanListed = c.ownPlanListed;
        EXPECT_EQ(boost(rig.seams(), 1), c.result) << c.temperature;
        // Result 2 means refused: no powercfg command is sent and the GPU tuning is not applied.
        if (c.result == 2) {
            EXPECT_TRUE(rig.powercfg.commands.empty()) << c.temperature;
            EXPECT_TRUE(rig.tuning.empty());
        } else {
            EXPECT_EQ(rig.powercfg.commands, boostOnCommands()) << c.temperature;
            EXPECT_EQ(rig.tuning, std::vector<std::string>{"apply"});
        }
    }
}

TEST(Boost, OffRevertsWhateverTheTemperature) {
    // 95.0 is above the gate, yet switching off still sends the single activation command and the
    // GPU revert.
    for (double t : {-1.0, 50.0, 95.0}) {
        BoostRig rig;
        rig.temperature = t;
        EXPECT_EQ(boost(rig.seams(), 0), 0);
        EXPECT_EQ(rig.powercfg.commands,
                  std::vector<std::string>{"/setactive 381b4222-f694-41f0-9685-ff5bb260df2e @8000"});
        EXPECT_EQ(rig.tuning, std::vector<std::string>{"revert"});
    }
}

TEST(Boost, FailingPowercfgIsNotReported) {
    BoostRig rig;
    // With powercfg unable to start, the call still returns 0 and the GPU tuning is still applied.
    rig.powercfg.startable = false;
    EXPECT_EQ(boost(rig.seams(), -5), 0);  // any non-zero switches on
    EXPECT_EQ(rig.tuning, std::vector<std::string>{"apply"});
    EXPECT_EQ(boost(BoostSeams{}, 1), 0);  // no sensor, no powercfg
}

TEST(GameBoost, ApplicationListSelection) {
    // Own pid 7 is dropped and a repeated pid keeps only its first entry. Pid 55's first entry has
    // an empty title, so neither of its entries is listed. Pid 61 stays despite an empty
    // executable.
    const std::vector<TopWindow> windows = {
        {40, "Editor - notes.txt", "C:\\Apps\\editor.exe"},
        {7, "Tamsel", "C:\\Tamsel\\tamsel.exe"},  // the program's own
        {40, "Editor - second window", "C:\\Apps\\editor.exe"},
        {55, "", "C:\\Apps\\blank.exe"},          // first title read empty: no item
        {55, "Later title", "C:\\Apps\\blank.exe"},
        {61, "Say \"hi\"\tC:\\dir", ""},          // could not be queried
    };
    std::string text = listAppsJson(windows, 7);
    // The tab in pid 61's title becomes a space, while quotes and backslashes are escaped; parsing
    // the text back checks that it is valid JSON with the title restored.
    EXPECT_EQ(text,
              "[{\"pid\":40,\"title\":\"Editor - notes.txt\",\"exe\":\"C:\\\\Apps\\\\editor.exe\"},"
              "{\"pid\":61,\"title\":\"Say \\\"hi\\\" C:\\\\dir\",\"exe\":\"\"}]");
    auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed[1]["title"], "Say \"hi\" C:\\dir");
    // Empty input, or input holding only the own pid, gives an empty array.
    EXPECT_EQ(listAppsJson({}, 7), "[]");
    EXPECT_EQ(listAppsJson({{7, "own", ""}}, 7), "[]");
}

// Only pids in openable can have their priority set or their executable path read; gpuPreference
// logs every call and always succeeds.
struct GameRig {
    std::vector<std::uint32_t> openable;
    std::vector<std::string> log;

    GameSeams seams() {
        GameSeams s;
        s.setPriority = [this](std::uint32_t pid, bool high) {
            if (std::find(openable.begin(), openable.end(), pid) == openable.end()) return false;
            log.push_back(std::string(high ? "high " : "normal ") + std::to_string(pid));
            return true;
        };
        s.executablePath = [this](std::uint32_t pid) {
            return std::find(openable.begin(), openable.end(), pid) == openable.end() ? std::string()
                                                                                        : "C:\\g" + std::to_string(pid) + ".exe";
        };
        s.gpuPreference = [this](const std::string& exe, bool set) {
            log.push_back(std::string(set ? "set " : "clear ") + exe);
            return true;
        };
        return s;
    }
};

TEST(GameBoost, PrioritizeAndClear) {
    GameRig rig;
    rig.openable = {300};
    // Prioritizing sets high priority and then the GPU preference on the path; clearing resets
    // priority and then clears the preference, in the same order.
    EXPECT_EQ(gamePrioritize(rig.seams(), 300), 0);
    EXPECT_EQ(gameClear(rig.seams(), 300), 0);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"high 300", "set C:\\g300.exe", "normal 300", "clear C:\\g300.exe"}));
    rig.log.clear();
    // For pid 999 the priority call fails, so prioritizing returns 1 while clearing still returns
    // 0. The empty log shows that gpuPreference is never reached for it.
    EXPECT_EQ(gamePrioritize(rig.seams(), 999), 1);  // no such process: nothing written
    EXPECT_EQ(gameClear(rig.seams(), 999), 0);
    EXPECT_TRUE(rig.log.empty());
}

}  // namespace
}  // namespace tamsel
