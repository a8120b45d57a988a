#pragma once

// Turns the engine's records (list rows, message details, threads, summaries, folders,
// attachments) into the app's display models, with the time and size texts people read. Pure
// computation on values; the only shared state is a process-wide cache of date formatters.

#include "Contracts/AppModelAdapting.h"
#include "Support/Time/TimeZone.h"

#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class EngineStoreAdapter {
public:
  /// locale is an ICU locale identifier ("en_US"); the app uses "en_US" and the system's zone.
  EngineStoreAdapter(std::string locale, TimeZone timeZone);

  const std::string& locale() const { return locale_; }
  void setLocale(std::string locale) { locale_ = std::move(locale); }
  const TimeZone& timeZone() const { return timeZone_; }
  void setTimeZone(TimeZone timeZone) { timeZone_ = std::move(timeZone); }

  int64_t emailID(const MessageID& id) const { return id.rawValue(); }
  MessageID messageID(int64_t emailID) const { return MessageID(emailID); }
  std::string accountKey(const AccountID& id) const { return id.rawValue(); }
  AccountDef accountDef(const AccountSummary& summary) const;
  /// "inbox", "sent", "drafts", "trash", "archive", "junk", "all" by role; the path for flagged
  /// and custom folders.
  std::string boxKey(const FolderSummary& folder) const;
  /// A new random id on every call.
  Attachment attachment(const AttachmentInfo& info) const;
  ThreadMsg threadMessage(const MessageDetail& detail,
                          const std::unordered_set<std::string>& userAddresses, Date now) const;
  Email email(const MessageListRow& row, const std::optional<FolderSummary>& folder,
              const std::optional<MessageDetail>& detail, const std::optional<ThreadDetail>& thread,
              const std::unordered_set<std::string>& userAddresses,
              const std::vector<std::string>& suggestions, Date now) const;
  /// "h:mm a" on the day of now, "Yesterday" the day before, "MMM d" in the same year, else
  /// "MMM d, yyyy" (in the adapter's zone and locale).
  std::string formatListTime(Date date, Date now) const;
  /// "Today, h:mm a", "Yesterday, h:mm a", "MMM d, h:mm a", "MMM d, yyyy, h:mm a".
  std::string formatFullTime(Date date, Date now) const;

  /// Bytes in steps of 1000: "999 B", "1.5 KB", "12 KB", "1500 TB" (a negative count is 0).
  static std::string humanSize(int64_t bytes);
  /// The file's extension upper-cased when it has 1 to 5 characters and a letter; else from the
  /// MIME type: "IMAGE" for images, the subtype upper-cased when at most 4 characters, else the
  /// type upper-cased; "FILE" for a type that is not two pieces.
  static std::string kind(const AttachmentInfo& info);
  /// Paragraphs of text: lines joined with LF, split at blank lines (empty or only spaces and
  /// tabs); CR LF and lone CR count as LF. Lines are kept as they are.
  static std::vector<std::string> paragraphs(std::string_view text);
  /// The name shown for a sender: the display name when present, else the address, without
  /// Unicode format characters (Cf) and trimmed of spaces and tabs; "Unknown" when that is empty
  /// or there is no sender.
  static std::string shownName(const std::optional<MailAddress>& address);

private:
  std::string format(std::string_view pattern, Date date) const;

  std::string locale_;
  TimeZone timeZone_;
};

} // namespace zarodido
