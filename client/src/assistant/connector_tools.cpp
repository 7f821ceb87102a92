/*
 * Turns a fixed table of account tools into registered tool specs, each of which forwards its call
 * to the service through callConnector. For most tools, a question closure also builds the
 * sentence asked before the call runs. Registration walks connectorTools() in order and builds a
 * ToolSpec from each row. When connectorWording finds a wording for the tool's name, the spec gets
 * a question that wraps the call's arguments in a fresh CallInWords. The wording pulls the values
 * it knows by name and skips bodies, and ask then appends every other non-null value. CallInWords
 * holds only a reference to the arguments, so each one lives just for the question that made it.
 */
#include "assistant/connector_tools.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "assistant/client.h"
#include "assistant/endpoints.h"

namespace tamsel {

// A function-local static, built once on the first call, so the char pointers in each row stay
// valid for the rest of the run.
const std::vector<ConnectorTool>& connectorTools() {
    static const std::vector<ConnectorTool> tools = {
        {"spotify.play", "spotify", "play", 0, true, true},
        {"spotify.control", "spotify", "control", 0, true, false},
        {"spotify.nowPlaying", "spotify", "nowPlaying", 0, true, true},
        {"spotify.queue", "spotify", "queue", 0, true, false},
        {"gmail.list", "google", "gmail.list", 0, true, true},
        {"gmail.read", "google", "gmail.read", 0, true, true},
        {"gmail.draft", "google", "gmail.draft", 0, true, false},
        {"gmail.send", "google", "gmail.send", 1, true, false},
        {"gmail.reply", "google", "gmail.reply", 1, true, false},
        {"calendar.agenda", "google", "calendar.agenda", 0, true, true},
        {"calendar.create", "google", "calendar.create", 1, true, false},
        {"outlook.list", "microsoft", "mail.list", 0, true, true},
        {"outlook.read", "microsoft", "mail.read", 0, true, true},
        {"outlook.send", "microsoft", "mail.send", 1, true, false},
        {"outlook.agenda", "microsoft", "calendar.agenda", 0, true, true},
        {"outlook.event", "microsoft", "calendar.create", 1, true, false},
        {"onedrive.search", "microsoft", "drive.search", 0, true, true},
        {"todo.add", "microsoft", "todo.add", 0, true, false},
        {"drive.save", "google", "drive.save", 1, true, false},
        {"drive.list", "google", "drive.list", 0, true, true},
        {"slack.channels", "slack", "channels", 0, true, true},
        {"slack.send", "slack", "send", 1, true, false},
        {"dropbox.search", "dropbox", "search", 0, true, true},
        {"dropbox.link", "dropbox", "link", 1, true, false},
        {"notion.search", "notion", "search", 0, true, true},
        {"notion.read", "notion", "read", 0, true, true},
        {"notion.append", "notion", "append", 1, true, false},
        {"notion.create", "notion", "create", 1, true, false},
        {"research.answer", "research", "answer", 0, false, true},
    };
    return tools;
}

// The tool's whole result comes from the service's reply: detail on success, or one of three
// failure texts.
ToolResult callConnector(const std::string& service, const std::string& action, const nlohmann::json& args,
                         bool speak) {
    // One snapshot for the check and the call: a session renewed on another
    // thread in between cannot pair this check with another client.
    PublishedSession session = publishedAssistantSession();
    // With no client in the snapshot nothing is posted, so an unlinked or stopped session fails
    // here and not with a network error.
    if (!session.client) return failedResult("not connected to the Tamsel service");
    ConnectorReply reply = assistantConnector(session, service, action, args);
    if (reply.ok) {
        ToolResult r;
        r.ok = true;
        r.detail = reply.detail;
        // The detail is kept on every success. It is copied to say only for rows whose speaks flag
        // is set, which turns the flag into speech.
        if (speak) r.say = reply.detail;
        return r;
    }
    // This one service code gets a message telling the user where to link the account. Any other
    // code falls through to the next line.
    if (reply.error == "not_connected")
        return failedResult(service + " isn't linked yet - the user can connect it in Tamsel under Tamsel AI, Connections");
    // An empty code, such as a service sending "error":"", is replaced by "couldn't reach
    // <service>" so the user never sees a blank failure.
    return failedResult(reply.error.empty() ? "couldn't reach " + service : reply.error);
}

namespace {

using nlohmann::json;

// A connector call's arguments go to the service as they came, and the
// service names them as it likes: the question reads the ones it knows by
// their usual names and then every other value the call carries, since all
// of it leaves the PC.
class CallInWords {
public:
    // Keeps a reference to args, not a copy, so the object must not outlive the json it was built
    // over.
    explicit CallInWords(const json& args) : args_(args) {}

    // The first of keys that holds text (a list's items joined); every key
    // named counts as heard, so an identifier is not read out after.
    std::string take(std::initializer_list<const char*> keys) {
        // Keys are tried in the order given, and an empty text does not stop the search. Example:
        // keys {"query","q"} over {"q":"jazz","query":""} find "" under query and then "jazz"
        // under q, and both keys are marked as used.
        std::string found;
        // Arguments that are not an object (an array, null) give no text and mark nothing as used,
        // so ask reads none of them either.
        if (!args_.is_object()) return found;
        for (const char* key : keys) {
            auto it = args_.find(key);
            if (it == args_.end()) continue;
            // A key is marked even after an earlier key already gave the text, so a second copy of
            // the same value under another name is not repeated by ask.
            used_.push_back(key);
            if (found.empty()) found = text(*it);
        }
        return found;
    }
    // The body of what is saved or posted: sent as it is, never read out, as
    // a message's body is not.
    void skip(std::initializer_list<const char*> keys) {
        for (const char* key : keys) used_.push_back(key);
    }
    // Members come in the json object's key order, which for nlohmann::json is sorted. Example:
    // {"q":"plans","limit":5} worded by withQuery as "want me to search Notion for \"plans\""
    // gives "... for \"plans\", sending along 5?".
    std::string ask(std::string phrase) const {
        std::string rest;
        if (args_.is_object())
            for (auto it = args_.begin(); it != args_.end(); ++it) {
                // Null values and every key that take or skip named are left out.
                if (it->is_null() || std::find(used_.begin(), used_.end(), it.key()) != used_.end()) continue;
                const std::string value = text(*it);
                // A value whose text comes out empty, such as "" or [], adds nothing and no stray
                // comma.
                if (!value.empty()) rest += (rest.empty() ? "" : ", ") + value;
            }
        return rest.empty() ? phrase + "?" : phrase + ", sending along " + rest + "?";
    }

private:
    // Strings come out without JSON quotes. Arrays are joined recursively with ", " and empty
    // items dropped, so ["a", null, 3] gives "a, 3". Numbers, booleans and objects use their
    // compact JSON form.
    static std::string text(const json& value) {
        if (value.is_string()) return value.get<std::string>();
        if (value.is_array()) {
            std::string joined;
            for (const auto& item : value) {
                const std::string t = text(item);
                if (!t.empty()) joined += (joined.empty() ? "" : ", ") + t;
            }
            return joined;
        }
        return value.is_null() ? std::string() : value.dump();
    }

    const json& args_;
    // Names are stored as text and may repeat; a repeat only makes the lookup in ask find the same
    // key again.
    std::vector<std::string> used_;
};

// The text is wrapped as it is; quote marks inside it are not escaped.
std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// lead joins the phrase to the quoted query, as in " for " or " matching ". Without a query the
// bare phrase is asked, and the remaining arguments still follow.
std::string withQuery(CallInWords& call, std::string phrase, const char* lead) {
    // The order of this list decides which name wins when a call carries several of them.
    const std::string query = call.take({"query", "q", "search", "text", "name"});
    return call.ask(query.empty() ? phrase : phrase + lead + inQuotes(query));
}

// Example: {"summary":"Dentist","start":"3pm"} with "Google Calendar" gives "want me to add
// \"Dentist\" to your Google Calendar for 3pm?". The time is not quoted.
std::string eventInWords(CallInWords& call, const std::string& calendar) {
    const std::string title = call.take({"title", "summary", "subject", "name", "text"});
    const std::string when = call.take({"when", "start", "start_time", "date", "time"});
    std::string q = "want me to add " + (title.empty() ? std::string("an event") : inQuotes(title)) + " to your " + calendar;
    return call.ask(when.empty() ? q : q + " for " + when);
}

std::string agendaInWords(CallInWords& call, const std::string& calendar) {
    // A number is read in its JSON form, so {"days":7} gives "want me to read your Outlook
    // calendar for 7?".
    const std::string when = call.take({"when", "date", "day", "range", "days"});
    return call.ask("want me to read your " + calendar + (when.empty() ? std::string() : " for " + when));
}

std::string readInWords(CallInWords& call, const std::string& what) {
    // The result is thrown away. The call only marks message and thread identifiers as used, so
    // ask never reads them out.
    call.take({"id", "message_id", "messageId", "thread", "thread_id", "threadId"});
    const std::string query = call.take({"query", "q", "subject", "from"});
    return call.ask(query.empty() ? "want me to read that " + what : "want me to read the " + what + " about " + inQuotes(query));
}

// Shared by the Notion wordings. Because "id" and "url" are in the list, one of them is read as
// the page name when none of the earlier keys is present.
const std::initializer_list<const char*> kPageKeys = {"page", "title", "name", "page_id", "pageId", "id", "url"};
// Passed only to skip, so none of these members shows up in the question.
const std::initializer_list<const char*> kBodyKeys = {"text", "content", "body", "markdown", "data"};

using Wording = std::string (*)(CallInWords&);

// Each tool's words; the send tools are worded by the executor.
Wording connectorWording(std::string_view tool) {
    // Captureless lambdas turned into plain function pointers, kept in a static table. Tools with
    // no row (gmail.draft, gmail.send, gmail.reply, outlook.send, slack.send) get nullptr.
    static const std::pair<std::string_view, Wording> wordings[] = {
        {"spotify.play",
         [](CallInWords& c) {
             // Takes the first key that holds text, in this order. With
             // {"artist":"Nina","song":"Feeling Good"}, "song" is tried before "artist", so the
             // question names "Feeling Good".
             const std::string what = c.take({"query", "q", "track", "song", "artist", "album", "playlist", "uri", "name"});
             return c.ask(what.empty() ? "want me to play music on Spotify" : "want me to play " + inQuotes(what) + " on Spotify");
         }},
        {"spotify.control",
         [](CallInWords& c) {
             // The action is put into the sentence unquoted, as in "want me to tell Spotify to
             // pause?".
             const std::string action = c.take({"action", "command"});
             return c.ask(action.empty() ? "want me to control Spotify" : "want me to tell Spotify to " + action);
         }},
        {"spotify.nowPlaying", [](CallInWords& c) { return c.ask("want me to check what's playing on Spotify"); }},
        {"spotify.queue",
         [](CallInWords& c) {
             const std::string what = c.take({"query", "q", "track", "song", "uri", "name"});
             return c.ask("want me to add " + (what.empty() ? std::string("that") : inQuotes(what)) +
                          " to your Spotify queue");
         }},
        {"gmail.list", [](CallInWords& c) { return withQuery(c, "want me to list your Gmail messages", " matching "); }},
        {"gmail.read", [](CallInWords& c) { return readInWords(c, "Gmail message"); }},
        {"calendar.agenda", [](CallInWords& c) { return agendaInWords(c, "Google Calendar"); }},
        {"calendar.create", [](CallInWords& c) { return eventInWords(c, "Google Calendar"); }},
        {"outlook.list", [](CallInWords& c) { return withQuery(c, "want me to list your Outlook mail", " matching "); }},
        {"outlook.read", [](CallInWords& c) { return readInWords(c, "Outlook message"); }},
        {"outlook.agenda", [](CallInWords& c) { return agendaInWords(c, "Outlook calendar"); }},
        {"outlook.event", [](CallInWords& c) { return eventInWords(c, "Outlook calendar"); }},
        {"onedrive.search", [](CallInWords& c) { return withQuery(c, "want me to search your OneDrive", " for "); }},
        {"todo.add",
         [](CallInWords& c) {
             const std::string task = c.take({"title", "task", "text", "name"});
             return c.ask("want me to add " + (task.empty() ? std::string("a task") : inQuotes(task)) + " to your To Do list");
         }},
        {"drive.save",
         [](CallInWords& c) {
             // The file's name is read out, but its content is sent without being read, since
             // kBodyKeys is skipped next.
             const std::string name = c.take({"name", "title", "filename", "file_name", "path"});
             c.skip(kBodyKeys);
             return c.ask("want me to save " + (name.empty() ? std::string("that") : inQuotes(name)) +
                          " to your Google Drive");
         }},
        {"drive.list", [](CallInWords& c) { return withQuery(c, "want me to list your Google Drive files", " matching "); }},
        {"slack.channels", [](CallInWords& c) { return c.ask("want me to list your Slack channels"); }},
        {"dropbox.search", [](CallInWords& c) { return withQuery(c, "want me to search your Dropbox", " for "); }},
        {"dropbox.link",
         [](CallInWords& c) {
             // The path is put in unquoted, unlike the other names, as in "make a share link to
             // /a.pdf in your Dropbox".
             const std::string path = c.take({"path", "file", "name"});
             return c.ask("want me to make a share link to " + (path.empty() ? std::string("that file") : path) +
                          " in your Dropbox");
         }},
        {"notion.search", [](CallInWords& c) { return withQuery(c, "want me to search Notion", " for "); }},
        {"notion.read",
         [](CallInWords& c) {
             const std::string page = c.take(kPageKeys);
             return c.ask(page.empty() ? "want me to read that Notion page" : "want me to read the Notion page " + inQuotes(page));
         }},
        {"notion.append",
         [](CallInWords& c) {
             const std::string page = c.take(kPageKeys);
             c.skip(kBodyKeys);
             return c.ask("want me to add that text to " +
                          (page.empty() ? std::string("the Notion page") : "the Notion page " + inQuotes(page)));
         }},
        {"notion.create",
         [](CallInWords& c) {
             const std::string title = c.take({"title", "name"});
             c.skip(kBodyKeys);
             // Parent identifiers are marked as used so ask does not read them after the title.
             c.skip({"parent", "parent_id", "parentId"});
             return c.ask(title.empty() ? "want me to make a new Notion page"
                                        : "want me to make a Notion page called " + inQuotes(title));
         }},
        {"research.answer",
         [](CallInWords& c) {
             // The question text is the first of these keys that holds text, and it is quoted when
             // found.
             const std::string question = c.take({"question", "query", "q", "prompt", "text"});
             return c.ask(question.empty() ? "want me to look that up" : "want me to look up " + inQuotes(question));
         }},
    };
    // An exact, case-sensitive match of the whole name over a linear scan of the table.
    for (const auto& [name, wording] : wordings)
        if (name == tool) return wording;
    return nullptr;
}

}  // namespace

namespace ToolRegistry {

// Registers one spec per table row, in table order. The run lambda captures service, action and
// speaks by value, as std::string copies, so it does not depend on the row once registered.
void registerConnectorTools() {
    for (const auto& t : connectorTools()) {
        // research.answer, the only row with connector false, is registered with an empty service
        // name, though its run still forwards the call to "research".
        ToolSpec spec{t.name, t.risk, t.connector, t.connector ? t.service : "",
                      [service = std::string(t.service), action = std::string(t.action), speak = t.speaks](
                          const nlohmann::json& args) { return callConnector(service, action, args, speak); }};
        // Specs with no wording get no question closure.
        if (Wording wording = connectorWording(t.name))
            spec.question = [wording](const nlohmann::json& args) {
                // A new CallInWords for each question, so the used-key list starts empty every
                // time.
                CallInWords call(args);
                return wording(call);
            };
        add(std::move(spec));
    }
}

}  // namespace ToolRegistry

}  // namespace tamsel
