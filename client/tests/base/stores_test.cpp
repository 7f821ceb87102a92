// The JSON state files: load rules, atomic save, damaged files kept aside.
#include <gtest/gtest.h>

#include "base/app_data.h"
#include "support/log_file.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using test::readFileText;
using test::ScopedAppData;
using test::writeFileText;

TEST(JsonFile, AnythingButOneObjectLoadsAsEmpty) {
    ScopedAppData data;
    const std::pair<std::string, JsonFileState> cases[] = {
        {"[1,2]", JsonFileState::Foreign},
        {"\"x\"", JsonFileState::Foreign},
        {"null", JsonFileState::Foreign},
        {"{\"a\":1} trailing", JsonFileState::Damaged},
        {"{\"a\":", JsonFileState::Damaged},
        {"", JsonFileState::Damaged},
    };
    for (const auto& [text, expected] : cases) {
        writeFileText(data.file("f.json"), text);
        JsonFileState state;
        EXPECT_EQ(readJsonObjectFile(data.file("f.json"), state), nlohmann::json::object()) << text;
        EXPECT_EQ(state, expected) << text;
    }
    JsonFileState state;
    EXPECT_EQ(readJsonObjectFile(data.file("missing.json"), state), nlohmann::json::object());
    EXPECT_EQ(state, JsonFileState::Missing);
    EXPECT_EQ(loadJsonFile({}), nlohmann::json::object());
}

TEST(JsonFile, PathCreatesTheFolderAndSaveWritesSortedCrLfText) {
    test::TempDir dir;
    auto folder = dir.path() / "Tamsel";
    auto path = [&] {
        test::AppDataFolderOverride scoped(folder);
        return appDataPath("automation.json");
    }();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(path, folder / "automation.json");

    nlohmann::json value;
    value["b"] = 1;
    value["a"] = 2;
    ASSERT_TRUE(saveJsonFile(path, value));
    EXPECT_EQ(readFileText(path), "{\r\n  \"a\": 2,\r\n  \"b\": 1\r\n}");
    EXPECT_EQ(loadJsonFile(path), value);
    EXPECT_FALSE(test::hasTemporaryFiles(folder));
    EXPECT_FALSE(saveJsonFile({}, value));
}

TEST(JsonFile, DamagedFileIsMovedAsideBeforeTheNextSave) {
    ScopedAppData data;
    auto path = data.file("notifications.json");
    writeFileText(path, "{\"items\":[{\"id\":1");  // torn
    ASSERT_TRUE(saveJsonFile(path, nlohmann::json{{"seq", 0}}));
    EXPECT_EQ(readFileText(data.file("notifications.json.bad")), "{\"items\":[{\"id\":1");
    EXPECT_EQ(loadJsonFile(path), (nlohmann::json{{"seq", 0}}));
    // A healthy file is simply replaced; the copy aside stays as it was.
    ASSERT_TRUE(saveJsonFile(path, nlohmann::json{{"seq", 1}}));
    EXPECT_EQ(readFileText(data.file("notifications.json.bad")), "{\"items\":[{\"id\":1");
}

TEST(JsonFile, FailedSaveIsReportedAndLogged) {
    test::ScopedLog log;
    test::TempDir dir;
    EXPECT_FALSE(saveJsonFile(test::unwritableFolder(dir) / "a.json", nlohmann::json{{"v", 2}}));
    // A folder standing where the file should be: the replace fails.
    std::filesystem::create_directories(dir / "b.json" / "inside");
    EXPECT_FALSE(saveJsonFile(dir / "b.json", nlohmann::json{{"v", 2}}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b.json" / "inside"));
    EXPECT_FALSE(test::hasTemporaryFiles(dir.path()));
    EXPECT_FALSE(saveJsonArrayFile({}, nlohmann::json::array()));
    // One line each, with the file's name and not the folder it is in.
    EXPECT_EQ(log.linesWith({"state files: could not write a.json; the old content stays"}).size(), 1u);
    EXPECT_EQ(log.linesWith({"state files: could not write b.json; the old content stays"}).size(), 1u);
    EXPECT_EQ(log.linesWith({"state files: a save was refused: there is no data folder"}).size(), 1u);
    EXPECT_EQ(log.linesWith({dir.path().filename().string()}).size(), 0u);
}

}  // namespace
}  // namespace tamsel
