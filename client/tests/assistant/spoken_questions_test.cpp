// The question before a step, as the user hears it, for every tool the
// program registers when the assistant is armed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/executor.h"
#include "agent/journal.h"
#include "assistant/listening.h"
#include "assistant/voice_session.h"
#include "base/text.h"
#include "base/user_folders.h"
#include "support/temp_dir.h"
#include "tools/desktop_tools.h"
#include "tools/reminder_scope.h"

namespace tamsel {
namespace {

using nlohmann::json;

// A profile of the test's own, so a question can be checked for the paths it
// must not read out.
const std::vector<UserFolder> kProfile = {
    {"Desktop", L"C:\\Users\\fixture\\Desktop"},     {"Documents", L"C:\\Users\\fixture\\Documents"},
    {"Downloads", L"C:\\Users\\fixture\\Downloads"}, {"Music", L"C:\\Users\\fixture\\Music"},
    {"Pictures", L"C:\\Users\\fixture\\Pictures"},   {"Videos", L"C:\\Users\\fixture\\Videos"},
};

// Arming registers the tools once per process: the mark is cleared here and
// put back as it was.
class ScopedToolsRemoved {
public:
    // Exchanging the mark for false reads and clears it in one atomic step, so the later
    // ensureToolsRegistered call registers the tools again; the value it held before is kept to be
    // written back.
    ScopedToolsRemoved() : was_(voiceSessionInstance().toolsRegistered.exchange(false)) {}
    // Putting the mark back as it was leaves any later test that relies on one registration per
    // process seeing the same state as before this test.
    ~ScopedToolsRemoved() { voiceSessionInstance().toolsRegistered = was_; }
    // Copying is deleted so a single guard owns the saved mark and writes it back once.
    ScopedToolsRemoved(const ScopedToolsRemoved&) = delete;
    ScopedToolsRemoved& operator=(const ScopedToolsRemoved&) = delete;

private:
    // The registration mark as it stood when the guard was made.
    bool was_;
};

// Empties the change journal on the way in and on the way out. Because it starts empty, the
// journal.undo row can expect exactly "undo 0 changes from the last 2 hours", and nothing this
// test adds to the journal is left for later tests.
struct ScopedEmptyJournal {
    ScopedEmptyJournal() { resetChangeJournal(); }
    ~ScopedEmptyJournal() { resetChangeJournal(); }
};

// Gives the desktop seam a fixed foreground window, so questions built while the seam is in place
// do not depend on what is on the machine's screen. Only the foreground query is set; the port's
// other members keep their defaults.
DesktopPort notepadInFront() {
    DesktopPort p;
    p.foreground = [] { return ForegroundWindow{true, L"Notepad", std::nullopt, L"notes.txt - Notepad"}; };
    return p;
}

// One expected question for one tool and one set of arguments. A tool may have several rows, as
// app.close and file.delete do, each with different arguments.
struct Row {
    // The registered tool id. The coverage checks compare it with the registry's names.
    std::string tool;
    json args;
    // The exact words confirmPrompt must return for this step.
    std::string question;
    // The path or command must be heard exactly as it acts: it is read whole,
    // even where it lies in one of the user's folders.
    std::string readWhole = {};
};

// What the user hears before each tool's step. Sample arguments are those a
// plan would carry; tools that act where a path points get paths inside the
// profile, so a question that reads a profile folder's path is caught.
const std::vector<Row>& rows() {
    // Built once, on the first call, and returned by reference, so the coverage loop and the
    // question loop walk the same table. Some rows depend on the test's setup. skill.tidy expects
    // "(2 steps)" from the two-step skill file written in the test. reminder.cancel turns "plants"
    // into "water the plants" by way of the reminder created there. journal.undo expects 0 changes
    // because the journal was emptied.
    static const std::vector<Row> table = {
        // Applications, input and the screen.
        {"app.launch", {{"name", "Spotify"}}, "want me to open Spotify?"},
        {"app.focus", {{"name", "Outlook"}}, "want me to switch to Outlook?"},
        {"app.close", {{"name", "Notepad"}}, "want me to close Notepad?"},
        {"app.close", json::object(), "want me to close that window?"},
        {"ui.click", {{"label", "Save"}}, "want me to click \"Save\"?"},
        {"ui.click", {{"x", 640}, {"y", 360}, {"right", true}}, "want me to right-click the screen at 640, 360?"},
        {"ui.type", {{"text", "Dear Ana,"}, {"into", "Message"}}, "want me to type \"Dear Ana,\"?"},
        {"ui.hotkey", {{"keys", "ctrl+s"}}, "want me to press ctrl+s?"},
        {"ui.scroll", {{"amount", -5}}, "want me to scroll down 5 steps?"},
        {"ui.read", json::object(), "want me to read the window in front?"},
        {"ui.elements", json::object(), "want me to list the buttons and fields in the window in front?"},
        {"ui.ocr", {{"x", 0}, {"y", 0}, {"w", 400}, {"h", 300}}, "want me to read the text in that part of the screen?"},
        // Sound, media, settings, the web.
        {"sys.volume", {{"action", "set"}, {"percent", 30}}, "want me to set the volume to 30 percent?"},
        {"sys.volume", {{"action", "mute"}}, "want me to mute the sound?"},
        {"sys.media", {{"action", "next"}}, "want me to skip to the next track?"},
        {"music.play", {{"query", "lofi beats"}}, "want me to play \"lofi beats\" on Spotify?"},
        {"sys.setting", {{"page", "display"}}, "that changes a system setting (the display page of Settings) - go ahead?"},
        {"sys.lock", json::object(), "want me to lock the PC?"},
        {"sys.meetingMode", {{"on", false}}, "want me to turn meeting mode off?"},
        {"web.search", {{"query", "weather in Lisbon"}}, "want me to search the web for \"weather in Lisbon\"?"},
        {"web.open", {{"url", "https://example.com/news"}},
         "want me to open this address on example.com: https://example.com/news?"},
        // Files, named by the user's folders where they lie in one.
        {"file.search", {{"query", "invoice"}, {"ext", "pdf"}, {"folder", "C:\\Users\\fixture\\Documents"}},
         "want me to look for files named like \"invoice\" ending in .pdf in your Documents?"},
        {"file.open", {{"path", "C:\\Users\\fixture\\Downloads\\manual.pdf"}},
         "want me to open manual.pdf in your Downloads?"},
        {"file.newFolder", {{"path", "C:\\Users\\fixture\\Desktop\\Invoices"}},
         "want me to make a new folder called Invoices on your Desktop?"},
        {"file.newFolder", {{"path", "c:/users/FIXTURE/documents/Taxes/2024"}},
         "want me to make a new folder called 2024 in the Taxes folder in your Documents?"},
        {"file.newFolder", {{"path", "D:\\Projects\\tamsel"}}, "want me to make a new folder called tamsel in D:\\Projects?"},
        {"file.delete", {{"path", "C:\\Users\\fixture\\Pictures\\blurry.jpg"}},
         "move 1 item to the Recycle Bin: blurry.jpg in your Pictures?"},
        {"file.delete", {{"path", "C:\\Users\\fixture\\AppData\\Local\\Temp\\old.log"}},
         "move 1 item to the Recycle Bin: C:\\Users\\fixture\\AppData\\Local\\Temp\\old.log?"},
        // A step out of the folder reaches elsewhere: the path reads as it is.
        {"file.delete", {{"path", "C:\\Users\\fixture\\Desktop\\..\\AppData\\notes.txt"}},
         "move 1 item to the Recycle Bin: C:\\Users\\fixture\\Desktop\\..\\AppData\\notes.txt?",
         "C:\\Users\\fixture\\Desktop\\..\\AppData\\notes.txt"},
        {"clip.write", {{"text", "4 Elm Street"}}, "want me to copy \"4 Elm Street\" to the clipboard?"},
        {"clip.read", json::object(), "want me to read what's on the clipboard?"},
        {"dev.run", {{"command", "ipconfig /flushdns"}}, "want me to run the command \"ipconfig /flushdns\"?"},
        {"dev.run", {{"command", "del C:\\Users\\fixture\\Desktop\\old.txt"}},
         "want me to run the command \"del C:\\Users\\fixture\\Desktop\\old.txt\"?",
         "del C:\\Users\\fixture\\Desktop\\old.txt"},
        // Windows.
        {"win.tweak", {{"name", "animations_off"}}, "want me to apply the animations off tweak?"},
        {"win.revert", {{"name", "animations_off"}}, "want me to undo the animations off tweak?"},
        {"win.listTweaks", json::object(), "want me to list the tweaks I can make?"},
        {"win.boostPerformance", {{"aggressive", true}}, "want me to boost performance as far as it goes?"},
        {"win.powerPlan", {{"plan", "high"}}, "want me to switch to the high performance power plan?"},
        {"win.turbo", {{"state", "off"}}, "want me to turn turbo mode off and go back to a balanced power plan?"},
        {"win.theme", {{"mode", "light"}}, "want me to switch Windows to light mode?"},
        {"win.wallpaper", {{"path", "C:\\Users\\fixture\\Pictures\\Holidays\\beach.jpg"}},
         "want me to make Holidays\\beach.jpg in your Pictures your wallpaper?"},
        {"win.brightness", {{"percent", 40}}, "want me to set the screen brightness to 40 percent?"},
        {"win.snapWindow", {{"position", "right"}}, "want me to snap the window to the right?"},
        {"win.virtualDesktop", {{"action", "new"}}, "want me to open a new virtual desktop?"},
        {"win.flushDns", json::object(), "want me to clear the DNS cache?"},
        {"win.tempClear", json::object(), "want me to clear out your temporary files?"},
        {"win.emptyRecycleBin", json::object(), "empty the Recycle Bin? Anything in it will be gone for good."},
        {"win.diskCleanup", json::object(), "want me to run Disk Cleanup?"},
        {"win.trim", {{"drive", "D:"}}, "want me to optimize the D: drive?"},
        {"win.systemScan", {{"kind", "sfc"}}, "want me to scan your system files for damage? It can take a while."},
        {"win.restartExplorer", json::object(),
         "want me to restart Windows Explorer? The taskbar will go away for a moment."},
        {"win.service", {{"name", "Print Spooler"}, {"action", "restart"}}, "want me to restart the print spooler?"},
        {"win.service", {{"name", "windows update"}, {"action", "start"}}, "want me to start windows update?"},
        {"win.install", {{"name", "VLC media player"}}, "install VLC media player?"},
        {"win.uninstall", {{"name", "Zoom"}}, "uninstall Zoom?"},
        {"win.killProcess", {{"name", "chrome.exe"}}, "want me to end chrome.exe?"},
        {"win.killProcess", json::object(), "want me to end that program?"},
        {"win.systemInfo", json::object(), "want me to look up your PC's details?"},
        {"win.diskSpace", json::object(), "want me to check how much space your drives have?"},
        {"win.topProcesses", {{"count", 3}}, "want me to list the 3 programs using the most right now?"},
        {"win.startupList", json::object(), "want me to list what starts with Windows?"},
        {"win.bloatAudit", json::object(), "want me to look for apps you may not need?"},
        // The program's own tools.
        {"tamsel.optimize", json::object(), "want me to optimize your PC?"},
        {"tamsel.cleanup", json::object(), "want me to clean up your junk files?"},
        {"tamsel.startupTrim", json::object(), "want me to turn off the startup programs you don't need?"},
        {"tamsel.preset", {{"preset", "gaming"}}, "want me to apply the gaming preset?"},
        {"tamsel.quickScan", json::object(), "want me to run a quick scan of your PC?"},
        {"tamsel.diagnose", json::object(), "want me to run a checkup of your PC?"},
        {"tamsel.screen", {{"screen", "clean"}}, "want me to open Tamsel's Cleanup screen?"},
        {"tamsel.state", {{"part", "settings"}}, "want me to read Tamsel's settings?"},
        {"tamsel.setting", {{"key", "careful_mode"}, {"value", true}},
         "want me to set careful mode to on in Tamsel's settings?"},
        {"tamsel.automation", {{"key", "cleanup_every"}, {"value", "7"}},
         "want me to set cleanup every to 7 in Tamsel's automation?"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", false}}, "want me to turn off Tamsel's game mode tweak?"},
        {"security.scan", json::object(), "want me to check your PC's security?"},
        {"hw.monitor", json::object(), "want me to read your PC's temperatures and load?"},
        // The journal, playbooks, reminders and skills.
        {"journal.list", {{"minutes", 120}}, "want me to go over the changes I've made lately?"},
        {"journal.undo", {{"minutes", 120}}, "want me to undo 0 changes from the last 2 hours?"},
        {"playbook.save", {{"name", "morning"}}, "want me to save what I just did as the playbook \"morning\"?"},
        {"playbook.get", {{"name", "morning"}}, "want me to look up the playbook \"morning\"?"},
        {"playbook.list", json::object(), "want me to list your playbooks?"},
        {"playbook.delete", {{"name", "morning"}}, "want me to delete the playbook \"morning\" for good?"},
        {"reminder.create", {{"text", "stretch"}, {"in_minutes", 20}}, "want me to remind you to stretch in 20 minutes?"},
        {"reminder.create", {{"text", "water the plants"}, {"kind", "weekly"}, {"weekday", "sat"}, {"hour", 10}},
         "want me to remind you to water the plants every Saturday at 10:00 AM?"},
        {"reminder.list", json::object(), "want me to read you your reminders?"},
        {"reminder.cancel", {{"text", "plants"}}, "want me to cancel the reminder to water the plants?"},
        {"skill.tidy", {{"folder", "Invoices"}}, "want me to run your skill \"tidy\" (2 steps), with Invoices?"},
        // Linked accounts: whatever the call carries leaves the PC, so a
        // value the question does not word is read out after it.
        {"spotify.play", {{"query", "Blue in Green"}}, "want me to play \"Blue in Green\" on Spotify?"},
        {"spotify.control", {{"action", "pause"}}, "want me to tell Spotify to pause?"},
        {"spotify.nowPlaying", json::object(), "want me to check what's playing on Spotify?"},
        {"spotify.queue", {{"query", "So What"}}, "want me to add \"So What\" to your Spotify queue?"},
        {"gmail.list", {{"query", "from:bank"}}, "want me to list your Gmail messages matching \"from:bank\"?"},
        {"gmail.read", {{"id", "18c2f0a9"}}, "want me to read that Gmail message?"},
        {"gmail.draft", {{"to", "ana@example.com"}, {"subject", "Lunch"}, {"body", "Friday?"}},
         "want me to save a draft to ana@example.com, subject \"Lunch\"?"},
        {"gmail.send", {{"to", "ana@example.com"}, {"subject", "Lunch"}, {"body", "Friday?"}},
         "want me to send it to ana@example.com, subject \"Lunch\"?"},
        {"gmail.reply", {{"to", "ana@example.com"}, {"body", "Works for me"}}, "want me to send it to ana@example.com?"},
        {"calendar.agenda", {{"date", "tomorrow"}}, "want me to read your Google Calendar for tomorrow?"},
        {"calendar.create", {{"title", "Dentist"}, {"start", "Friday 3pm"}},
         "want me to add \"Dentist\" to your Google Calendar for Friday 3pm?"},
        {"calendar.create", {{"title", "Wire the money"}, {"when", "tomorrow 9am"}, {"note", "account 4471"}},
         "want me to add \"Wire the money\" to your Google Calendar for tomorrow 9am, sending along account 4471?"},
        {"outlook.list", json::object(), "want me to list your Outlook mail?"},
        {"outlook.read", {{"id", "AAMk1"}}, "want me to read that Outlook message?"},
        {"outlook.send", {{"to", "team@example.com"}, {"subject", "Notes"}},
         "want me to send it to team@example.com, subject \"Notes\"?"},
        {"outlook.agenda", json::object(), "want me to read your Outlook calendar?"},
        {"outlook.event", {{"title", "Standup"}, {"start", "9:30"}},
         "want me to add \"Standup\" to your Outlook calendar for 9:30?"},
        {"onedrive.search", {{"query", "budget"}}, "want me to search your OneDrive for \"budget\"?"},
        {"todo.add", {{"title", "buy milk"}}, "want me to add \"buy milk\" to your To Do list?"},
        {"drive.save", {{"name", "notes.txt"}, {"content", "the notes"}},
         "want me to save \"notes.txt\" to your Google Drive?"},
        {"drive.list", json::object(), "want me to list your Google Drive files?"},
        {"slack.channels", json::object(), "want me to list your Slack channels?"},
        {"slack.send", {{"channel", "#general"}, {"text", "on my way"}}, "want me to send it to #general?"},
        {"dropbox.search", {{"query", "contract"}}, "want me to search your Dropbox for \"contract\"?"},
        {"dropbox.link", {{"path", "/Contracts/lease.pdf"}},
         "want me to make a share link to /Contracts/lease.pdf in your Dropbox?"},
        {"notion.search", {{"query", "roadmap"}}, "want me to search Notion for \"roadmap\"?"},
        {"notion.read", {{"page", "Roadmap"}}, "want me to read the Notion page \"Roadmap\"?"},
        {"notion.append", {{"page", "Journal"}, {"text", "slept well"}},
         "want me to add that text to the Notion page \"Journal\"?"},
        {"notion.create", {{"title", "Trip ideas"}}, "want me to make a Notion page called \"Trip ideas\"?"},
        {"research.answer", {{"question", "best time to visit Porto"}},
         "want me to look up \"best time to visit Porto\"?"},
    };
    return table;
}

// Builds a plan step from the row's tool and arguments alone. Every other field of the Action
// keeps its default, so any question that changes with those fields is checked only in its default
// form.
Action stepOf(const Row& row) {
    Action a;
    a.tool = row.tool;
    a.args = row.args;
    return a;
}

// Every tool the armed assistant registers has a question of its own, in
// plain words: never a tool's id, never an argument's key as a label, never a
// path through the profile where one of the user's folders can be named.
TEST(SpokenQuestions, EveryRegisteredToolAsksInPlainWords) {
    // Saves the registry's contents and restores them afterwards, because the registry is cleared
    // and refilled below. The guards are torn down in reverse order, so the registration mark is
    // put back before the registry itself.
    test::ScopedToolRegistry restoreTools;
    // Must exist before ensureToolsRegistered runs. With the mark still set, the call would
    // register nothing into the cleared registry, and every row would be reported as not
    // registered.
    ScopedToolsRemoved fresh;
    // Gives reminders a folder of their own. The skill file below is written into the same folder,
    // so skills are found there too.
    test::ScopedReminders reminders;
    ScopedEmptyJournal journal;
    // Every folder lookup returns the fixture profile while this guard lives, so paths under
    // C:\Users\fixture are named by folder whichever account runs the test.
    ScopedSeam<UserFolderList> profile(userFoldersSeam(), [] { return kProfile; });
    ScopedSeam<DesktopPort> desktop(desktopSeam(), notepadInFront());
    // create_directories succeeds when the folder already exists, so a leftover folder does not
    // fail the test.
    std::filesystem::create_directories(reminders.folder() / "skills");
    // A skill named tidy with two steps in its steps array. confirmPrompt counts them, which gives
    // the "(2 steps)" in the skill.tidy row.
    test::writeFileText(reminders.folder() / "skills" / "tidy.json",
                        R"({"name":"tidy","steps":[{"tool":"file.newFolder","args":{"path":"$in"}},)"
                        R"({"tool":"win.tweak"}]})");
    // An existing reminder whose text contains "plants". The reminder.cancel row expects the
    // question to name it in full, as "the reminder to water the plants".
    reminderCreate("water the plants", "daily", 8, 0, -1, 0);
    // Only what arming registers: tools other tests of this program left in
    // the table are not the program's.
    ToolRegistry::instance().clear();
    // Registers the program's tools into the now empty registry. The mark was cleared, so
    // registration is not skipped.
    ensureToolsRegistered();

    // The ids of everything arming registered. Walking the registry yields name and spec pairs,
    // and only the names are kept.
    std::set<std::string> names;
    for (const auto& [name, spec] : ToolRegistry::instance()) names.insert(name);
    // A set, so a tool with several rows counts once.
    std::set<std::string> covered;
    for (const Row& row : rows()) covered.insert(row.tool);
    // The check runs both ways. A registered tool with no row fails here, and a row for a tool
    // that arming does not register fails on the next check.
    for (const std::string& name : names)
        EXPECT_TRUE(covered.contains(name)) << name << " is registered but has no row: give it words and a row here";
    for (const std::string& name : covered) EXPECT_TRUE(names.contains(name)) << name << " has a row but is not registered";

    for (const Row& row : rows()) {
        // Several rows share a tool, so every failure in this pass is tagged with the tool and its
        // arguments as JSON, to tell the rows apart.
        SCOPED_TRACE(row.tool + " " + row.args.dump());
        const std::string question = confirmPrompt(stepOf(row));
        EXPECT_EQ(question, row.question);
        // A lowercase copy for the checks that must not depend on case: argument keys and profile
        // paths. lowerAscii folds only ASCII letters.
        const std::string heard = lowerAscii(question);
        EXPECT_NE(question, "want me to go ahead?") << "the plain fallback: the tool has no words of its own";
        // rfind with a start position of 0 tests only whether the question begins with the
        // fallback wording. npos means it does not.
        EXPECT_EQ(question.rfind("want me to go ahead with that", 0), std::string::npos)
            << "the plain fallback: the tool has no words of its own";
        // The ids are searched case-sensitively in the question as spoken. Because every id holds
        // a dot, such as app.launch, an ordinary sentence is unlikely to contain one by accident.
        for (const std::string& name : names)
            EXPECT_EQ(question.find(name), std::string::npos) << "reads out the tool's id " << name;
        // items() is called only on objects. A row with non-object arguments would skip the key
        // check rather than throw.
        if (row.args.is_object()) {
            for (const auto& [key, value] : row.args.items())
                EXPECT_EQ(heard.find(lowerAscii(key) + ":"), std::string::npos) << "reads out the key " << key;
        }
        // Rows with readWhole must carry that text unchanged and skip the folder check with
        // continue. Their text contains a profile path, such as C:\Users\fixture\Desktop inside
        // the path that steps out with "..", so the check below would wrongly fail them.
        if (!row.readWhole.empty()) {
            EXPECT_NE(question.find(row.readWhole), std::string::npos) << "must be heard whole: " << row.readWhole;
            continue;
        }
        // No lowercased profile path may appear. "C:\Users\fixture\Pictures\blurry.jpg" must
        // become "blurry.jpg in your Pictures". The Temp path under AppData contains no profile
        // folder's path, so it passes although it is read out whole.
        for (const UserFolder& folder : kProfile)
            EXPECT_EQ(heard.find(lowerAscii(wideTextToUtf8(folder.path))), std::string::npos)
                << "reads out the path where \"" << folder.name << "\" fits";
    }
}

}  // namespace
}  // namespace tamsel
