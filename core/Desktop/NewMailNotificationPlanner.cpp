/*
 * Turns one new-mail event into an ordered list of notifications: single messages first, then a
 * summary for the remainder. plan() sets the code on singles alone, and actions() later reads it
 * together with isSummary to choose the buttons. Action names are read back by searching through
 * toString(), so one switch defines both directions.
 */
#include "Desktop/NewMailNotificationPlanner.h"

#include "Desktop/OTPDetector.h"

#include <algorithm>

namespace zarodido {

std::string_view toString(NotificationAction action) {
  switch (action) {
  case NotificationAction::markRead:
    return "mail.action.markRead";
  case NotificationAction::archive:
    return "mail.action.archive";
  case NotificationAction::copyCode:
    return "mail.action.copyCode";
  }
  return "";
}

std::optional<NotificationAction> notificationActionFromString(std::string_view text) {
  for (NotificationAction action : allNotificationActions)
    if (toString(action) == text)
      return action;
  return std::nullopt;
}

std::vector<NotificationAction> PlannedNotification::actions() const {
  if (isSummary)
    return {};
  std::vector<NotificationAction> out{NotificationAction::markRead, NotificationAction::archive};
  if (hasCode())
    out.push_back(NotificationAction::copyCode);
  return out;
}

std::vector<PlannedNotification> NewMailNotificationPlanner::plan(const NewMailEvent& event,
                                                                  std::string_view accountName,
                                                                  const NotificationPrefs& prefs,
                                                                  bool otpEnabled) {
  if (!prefs.enabled || prefs.mutedAccounts.contains(event.accountID) || event.totalNew <= 0)
    return {};
  const std::string& account = event.accountID.rawValue();
  const std::string thread = "account." + account;
  // Clamped before the cast, because a negative setting converted to size_t would lift the limit
  // altogether.
  const auto singles = static_cast<std::size_t>(std::max<int64_t>(prefs.maxIndividual, 0));

  std::vector<PlannedNotification> plan;
  for (std::size_t i = 0; i < event.messages.size() && i < singles; ++i) {
    const MessageListRow& row = event.messages[i];
    PlannedNotification notification;
    const std::string key = row.id.description();
    notification.identifier = "mail." + key;
    notification.threadIdentifier = thread;
    notification.title =
        row.from ? (row.from->name ? *row.from->name : row.from->email) : "Unknown sender";
    notification.subtitle = row.subject.empty() ? "(no subject)" : row.subject;
    // Read even when previews are hidden, since code detection below needs it; only the body
    // follows showPreview.
    const std::string snippet = row.snippet.value_or("");
    notification.body = prefs.showPreview ? snippet : "";
    notification.messageKey = key;
    notification.accountKey = account;
    if (otpEnabled)
      notification.code = OTPDetector::detect(row.subject, {snippet});
    plan.push_back(std::move(notification));
  }
  // Measured against what was planned, so messages over the limit and those counted but not listed
  // both fall into the summary. With totalNew 8 and 5 planned it says "3 more new messages"; with
  // maxIndividual 0 it stands alone and says 8.
  if (static_cast<int64_t>(plan.size()) < event.totalNew) {
    const int64_t rest = event.totalNew - static_cast<int64_t>(plan.size());
    PlannedNotification summary;
    // The total is part of the identifier, so a later event in the same folder with another total
    // gets a summary of its own.
    summary.identifier =
        "mail.summary." + event.folderID.description() + "." + std::to_string(event.totalNew);
    summary.threadIdentifier = thread;
    summary.title = std::string(accountName);
    summary.subtitle = std::to_string(rest) + " more new message" + (rest == 1 ? "" : "s");
    summary.accountKey = account;
    summary.isSummary = true;
    plan.push_back(std::move(summary));
  }
  return plan;
}

} // namespace zarodido
