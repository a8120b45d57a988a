#pragma once

#include "Contracts/Attachment.h"
#include "Contracts/BodyParagraphs.h"
#include "Contracts/BounceReport.h"
#include "Contracts/ReceiptRequest.h"
#include "Contracts/ThreadMsg.h"
#include "Contracts/UnsubscribeMethod.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One message as the app's lists, reader, composer and agent tools show it, with its
/// conversation once loaded. Every text is ready for display. Equal when every field is equal,
/// id included; the app keeps the record it holds when a rebuilt one equals it.
struct Email {
  /// Identity in the app; for a stored message AppModelAdapting::emailID of its row id.
  int64_t id = 0;
  /// The sender's display name as lists show it.
  std::string from;
  /// The sender's address.
  std::string email;
  /// Key of the account the message belongs to (an AccountDef key).
  std::string acct;
  /// Short time text of the message list.
  std::string time;
  /// Long date-and-time text of the reader.
  std::string full;
  bool unread = false;
  bool starred = false;
  /// Box key of the folder the message is shown in: "inbox", "sent", "drafts", "trash",
  /// "archive", "junk", "all", "snoozed", or the path of any other folder.
  std::string folder;
  std::string subject;
  /// The plain-text body as paragraphs, in order; shared by the copies of this record.
  BodyParagraphs body;
  /// The attachment chips (inline parts left out).
  std::vector<Attachment> attach;
  /// Short reply suggestions offered under the message.
  std::vector<std::string> suggest;
  /// The conversation, oldest first, the message itself among them; empty until loaded.
  std::vector<ThreadMsg> thread;
  /// How to leave the sender's mailing list, when known.
  std::optional<UnsubscribeMethod> unsubscribe;
  /// Remote resources blocked in the body; the reader shows a notice from 1 up.
  int64_t remoteBlocked = 0;
  /// The sender's domain passed DMARC.
  bool dmarcPass = false;
  /// One-line preview text kept by the store.
  std::string snippet;
  std::optional<Date> date;
  /// The store reports attachments (list level, before the attachment list is loaded).
  bool hasAttachments = false;
  /// Messages in the conversation, for the list row.
  int64_t threadCount = 1;
  /// The delivery report, when this message is a bounce.
  std::optional<BounceReport> bounce;
  /// The report about this message, when it bounced, in the Email id form.
  std::optional<int64_t> bounceReportID;
  /// The message this bounce reports on, in the Email id form.
  std::optional<int64_t> bounceOriginalID;
  /// The sender's request for a read receipt, when one may be offered.
  std::optional<ReceiptRequest> readReceipt;

  /// Stores the seventeen arguments in the fields of the same names; snippet "", no date,
  /// hasAttachments false, threadCount 1 and no bounce or read-receipt fields, for makers to set
  /// afterwards when they have them.
  Email(int64_t id, std::string from, std::string email, std::string acct, std::string time,
        std::string full, bool unread, bool starred, std::string folder, std::string subject,
        BodyParagraphs body, std::vector<Attachment> attach,
        std::vector<std::string> suggest, std::vector<ThreadMsg> thread,
        std::optional<UnsubscribeMethod> unsubscribe, int64_t remoteBlocked, bool dmarcPass);

  friend bool operator==(const Email&, const Email&) = default;
};

} // namespace zarodido
