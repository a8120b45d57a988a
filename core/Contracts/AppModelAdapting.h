#pragma once

#include "Contracts/AccountDef.h"
#include "Contracts/AccountSummary.h"
#include "Contracts/Attachment.h"
#include "Contracts/AttachmentInfo.h"
#include "Contracts/Email.h"
#include "Contracts/FolderSummary.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MessageDetail.h"
#include "Contracts/MessageListRow.h"
#include "Contracts/ThreadDetail.h"
#include "Contracts/ThreadMsg.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zarodido {

/// Turns the engine's records into the app's display models. Every operation is synchronous, pure
/// as far as callers can tell, and never fails (the engine's implementation lives with the engine).
class AppModelAdapting {
public:
  virtual ~AppModelAdapting() = default;

  /// The Email id of a stored message (the engine's adapter: the raw row id).
  virtual int64_t emailID(const MessageID& id) const = 0;
  /// The inverse of emailID.
  virtual MessageID messageID(int64_t emailID) const = 0;
  /// The key used in Email::acct and AccountDef::key (the engine's adapter: the raw value).
  virtual std::string accountKey(const AccountID& id) const = 0;
  /// The configuration's id as key, its display name as name and its address as email.
  virtual AccountDef accountDef(const AccountSummary& summary) const = 0;
  /// "inbox", "sent", "drafts", "trash", "archive", "junk" or "all" for a folder of that role;
  /// the folder's path for any other folder.
  virtual std::string boxKey(const FolderSummary& folder) const = 0;
  /// The file name, a display size, a type label and a new id.
  virtual Attachment attachment(const AttachmentInfo& info) const = 0;
  /// The entry of one message: me when the sender's lower-cased address is in userAddresses
  /// (lower-case texts); time from formatFullTime; emailID set, so the id is derived from it.
  virtual ThreadMsg threadMessage(const MessageDetail& detail,
                                  const std::unordered_set<std::string>& userAddresses,
                                  Date now) const = 0;
  /// The Email of a list row, shown in folder (none for lists across folders), with the message's
  /// detail and its thread when loaded. With a thread, Email::thread holds the entries of the
  /// thread's messages before the row's own message, in the thread's order.
  virtual Email email(const MessageListRow& row, const std::optional<FolderSummary>& folder,
                      const std::optional<MessageDetail>& detail,
                      const std::optional<ThreadDetail>& thread,
                      const std::unordered_set<std::string>& userAddresses,
                      const std::vector<std::string>& suggestions, Date now) const = 0;
  /// The short time text of a list row for date, relative to now.
  virtual std::string formatListTime(Date date, Date now) const = 0;
  /// The long date-and-time text of the reader for date, relative to now.
  virtual std::string formatFullTime(Date date, Date now) const = 0;
};

} // namespace zarodido
