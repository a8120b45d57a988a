#pragma once

// One opened message as the engine hands it to the reader: its body as shown and the per-message
// extras the reader offers. Built on demand from the store; no JSON form.

#include "Contracts/AttachmentInfo.h"
#include "Contracts/BounceReport.h"
#include "Contracts/HTMLSanitizing.h"
#include "Contracts/Identifiers.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Contracts/MailError.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/ReceiptRequest.h"
#include "Contracts/StoredMessage.h"
#include "Contracts/UnsubscribeMethod.h"
#include "Support/Time/Date.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Whether reading a message may go to the server for a body that is not stored yet.
enum class BodyFetchPolicy {
  /// Answer from the store only; a missing body stays missing.
  cachedOnly,
  /// Fetch and store a missing body first.
  ifMissing,
};

/// The case name.
std::string_view toString(BodyFetchPolicy policy);
std::ostream& operator<<(std::ostream& out, BodyFetchPolicy policy);

/// The body of one message as it is shown.
struct MessageBodyView {
  /// The text prepared for display.
  std::string plainText;
  /// The sanitised HTML with its counts of blocked resources; none without an HTML part.
  std::optional<SanitizedHTML> html = std::nullopt;
  /// What is shown is shorter than the message: the stored body was cut at the fetch limit, or
  /// the text was shortened for display.
  bool wasTruncated = false;

  friend bool operator==(const MessageBodyView&, const MessageBodyView&) = default;
};

/// One message with its addresses, flags, body, attachments and extras. Identified by `id`.
struct MessageDetail {
  MessageID id;
  ThreadID threadID;
  AccountID accountID;
  FolderID folderID;
  std::vector<MailAddress> from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> replyTo;
  /// The decoded subject.
  std::string subject;
  Date date;
  /// Including local changes not yet on the server.
  MessageFlags flags;
  std::optional<InternetMessageID> internetMessageID = std::nullopt;
  /// None while no body is stored.
  std::optional<MessageBodyView> body = std::nullopt;
  BodyState bodyState = BodyState::notFetched;
  /// Attachments and inline parts, with their cached file paths where downloaded.
  std::vector<AttachmentInfo> attachments;
  MessageLocalState localState = MessageLocalState::synced;
  /// From the message's List-Unsubscribe headers; none when it offers none.
  std::optional<UnsubscribeMethod> unsubscribe = std::nullopt;
  /// The stored authentication verdict passed DMARC.
  bool dmarcPass = false;
  /// When the message is itself a delivery-failure report: the parsed report.
  std::optional<BounceReport> bounce = std::nullopt;
  /// When the message bounced: the report message about it.
  std::optional<MessageID> bounceReportID = std::nullopt;
  /// When the message is a report: the original message it concerns, if stored.
  std::optional<MessageID> bounceOriginalID = std::nullopt;
  /// Why the body could not be fetched; set only by thread reads.
  std::optional<MailError> loadError = std::nullopt;
  /// The sender's read-receipt request, while it is unanswered.
  std::optional<ReceiptRequest> readReceipt = std::nullopt;
  /// Parts of the stored body that the MIME part bound left out (attachments not listed in
  /// `attachments`); 0 when none were.
  int64_t attachmentsNotShown = 0;

  MessageDetail() = default;
  /// The engine's initialiser: note that replyTo comes after localState here. bounce,
  /// bounceReportID, bounceOriginalID, loadError and readReceipt start as none,
  /// attachmentsNotShown as 0.
  MessageDetail(MessageID id, ThreadID threadID, AccountID accountID, FolderID folderID,
                std::vector<MailAddress> from, std::vector<MailAddress> to,
                std::vector<MailAddress> cc, std::string subject, Date date, MessageFlags flags,
                std::optional<InternetMessageID> internetMessageID,
                std::optional<MessageBodyView> body, BodyState bodyState,
                std::vector<AttachmentInfo> attachments, MessageLocalState localState,
                std::vector<MailAddress> replyTo, std::optional<UnsubscribeMethod> unsubscribe,
                bool dmarcPass);

  friend bool operator==(const MessageDetail&, const MessageDetail&) = default;
};

} // namespace zarodido
