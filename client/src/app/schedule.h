#pragma once
// The maintenance schedule ("automation.json") and the in-app notifications
// ("notifications.json"). Each command that changes a file does so in one
// step of its store (base/json_store.h): a file that cannot be read now is
// never replaced by defaults plus the change.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamsel {

// Highest accepted job period, in days (ten years): a larger one would
// overflow into a job that is always due.
inline constexpr std::int64_t kMaxEveryDays = 3650;
// The longest texts kept: a category list ("temp,brow,thumb,..."), and a
// notification's title and body.
inline constexpr std::size_t kMaxCategoryListBytes = 256;
inline constexpr std::size_t kMaxNotifyTitleBytes = 256;
inline constexpr std::size_t kMaxNotifyBodyBytes = 4096;

// The file object normalised: every key present, every value of its type.
nlohmann::json normaliseAutomation(const nlohmann::json& file);
bool isAutomationJob(std::string_view job);
// Due job names in the fixed order, for the normalised schedule at `now`.
nlohmann::json dueJobs(const nlohmann::json& schedule, std::int64_t now);

std::string autoConfig();
int autoSet(std::string_view key, std::string_view value);  // 0, 2, 3 (also for a list too long to keep)
std::string autoDue();
int autoMarkRan(std::string_view job);  // 0, 2, 3

// "notifyPush": the unread count as decimal text after the push, or
// "-1" when the list could not be written or a text is longer than its bound
// (nothing was kept).
std::string notifyPush(std::string_view level, std::string_view title, std::string_view body);
std::string notificationsList();  // "notifications"
int notifyRead();                 // 0 or 3
int notifyClear();                // 0 or 3

}  // namespace tamsel
