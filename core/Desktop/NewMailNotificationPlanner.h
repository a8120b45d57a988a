#pragma once

// Which desktop notifications to post for one new-mail event, with their texts, identifiers and
// extras.

#include "Contracts/EngineEvent.h"
#include "Contracts/Identifiers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zarodido {

/// The desktop settings the planner reads.
struct NotificationPrefs {
  /// New-mail notifications are on.
  bool enabled = true;
  /// The message's preview text goes into the body.
  bool showPreview = true;
  /// Accounts whose new mail is never notified.
  std::unordered_set<AccountID> mutedAccounts;
  /// The most single-message notifications per event; below 0 counts as 0.
  int64_t maxIndividual = 5;

  friend bool operator==(const NotificationPrefs&, const NotificationPrefs&) = default;
};

/// The actions a new-mail notification offers; raw values are the action identifiers.
enum class NotificationAction { markRead, archive, copyCode };

std::string_view toString(NotificationAction action);
std::optional<NotificationAction> notificationActionFromString(std::string_view text);
/// Every case, in declaration order.
inline constexpr NotificationAction allNotificationActions[] = {
    NotificationAction::markRead, NotificationAction::archive, NotificationAction::copyCode};

/// One notification to post. Equal when all fields are equal.
struct PlannedNotification {
  /// Unique and stable: planning again for the same message or summary replaces the earlier one.
  std::string identifier;
  /// Groups one account's notifications.
  std::string threadIdentifier;
  std::string title;
  std::string subtitle;
  /// The preview, or empty.
  std::string body;
  /// The decimal message id; absent for the summary.
  std::optional<std::string> messageKey = std::nullopt;
  std::string accountKey;
  /// The one-time code found in the message; absent for the summary and when none was found.
  std::optional<std::string> code = std::nullopt;
  bool isSummary = false;

  bool hasCode() const { return code.has_value(); }
  /// The actions the app offers on it: none for the summary; mark read and archive otherwise,
  /// with copy code after them when it carries a code.
  std::vector<NotificationAction> actions() const;

  friend bool operator==(const PlannedNotification&, const PlannedNotification&) = default;
};

/// Static, pure, any thread.
struct NewMailNotificationPlanner {
  NewMailNotificationPlanner() = delete;

  /// Nothing when notifications are off, the account is muted or totalNew is not positive.
  /// Otherwise one notification per message for the first maxIndividual listed messages ("mail."
  /// + message id; titled with the sender's name, else address, else "Unknown sender"; the
  /// subject or "(no subject)"; the preview only when shown; the one-time code of subject and
  /// preview when otpEnabled, whether or not the preview is shown), then, when fewer than
  /// totalNew were planned, one summary ("mail.summary." + folder id + "." + totalNew; titled
  /// accountName; "N more new message(s)"). All share the thread "account." + account id.
  static std::vector<PlannedNotification> plan(const NewMailEvent& event,
                                               std::string_view accountName,
                                               const NotificationPrefs& prefs, bool otpEnabled);
};

} // namespace zarodido
