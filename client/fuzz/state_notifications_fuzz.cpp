// libFuzzer target: the in-app notifications file. Any bytes list as JSON with
// a matching unread count, every item with the list's fields alone and its
// texts within their bounds; a pushed notice is listed first; the file is
// written compact; marking read and clearing do what they say over whatever
// was there; a file nested too deep is left as it is.
#include "app/schedule.h"
#include "base/text.h"
#include "state_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::putStateFile("notifications.json", data, size);
    if (!fuzz::storeTakes(data, size)) {
        fuzz::check(notifyPush("high", "t", "b") == "-1" && notifyRead() == 3 && notifyClear() == 3);
        fuzz::check(notificationsList() == R"({"items":[],"unread":0})");
        fuzz::checkUntouched("notifications.json", data, size);
        return 0;
    }
    nlohmann::json list = fuzz::parsedReply(notificationsList());
    fuzz::check(list["items"].is_array() && list["unread"].is_number_integer());
    fuzz::check(list["unread"].get<std::int64_t>() >= 0 && list["unread"].get<std::size_t>() <= list["items"].size());

    std::string unread = notifyPush("high", "title \xff", "body");
    fuzz::check(unread != "-1");
    nlohmann::json after = fuzz::parsedReply(notificationsList());
    fuzz::check(after["unread"].get<std::int64_t>() == parseLeadingInt(unread) && !after["items"].empty());
    for (const auto& item : after["items"]) {
        fuzz::check(item.size() == 6 && item["title"].get<std::string>().size() <= kMaxNotifyTitleBytes &&
                    item["body"].get<std::string>().size() <= kMaxNotifyBodyBytes);
    }
    fuzz::check(fuzz::stateFileText("notifications.json").find('\n') == std::string::npos);
    const nlohmann::json& newest = after["items"][0];
    fuzz::check(newest["title"] == "title \xEF\xBF\xBD" && newest["read"] == false && newest["id"].is_number_integer());

    fuzz::check(notifyRead() == 0);
    fuzz::check(fuzz::parsedReply(notificationsList())["unread"] == 0);
    fuzz::check(notifyClear() == 0);
    fuzz::check(fuzz::parsedReply(notificationsList())["items"].empty());
    return 0;
}
