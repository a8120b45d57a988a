#pragma once

// One correspondent derived from the messages the app shows, with the events and attachments
// exchanged with them. Built by the contact index; plain values.

#include "Contracts/Attachment.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One message exchanged with a contact.
struct ContactEvent {
  /// Whether the contact wrote the message or was its recipient.
  enum class Direction { received, sent };

  /// The id of the list row the message belongs to.
  int64_t emailID = 0;
  /// The message's position in that row's thread; 0 for a row taken as one message.
  int64_t messageIndex = 0;
  /// The row's account key.
  std::string acct;
  /// The row's folder key.
  std::string folder;
  Direction direction = Direction::received;
  Date date;
  /// The event's sort key.
  int64_t order = 0;
  std::vector<Attachment> attachments;

  /// The decimal emailID, "#", the decimal messageIndex.
  std::string id() const;

  friend bool operator==(const ContactEvent&, const ContactEvent&) = default;
};

/// One attachment exchanged with a contact, with the event it came with.
struct ContactAttachment {
  Attachment attachment;
  int64_t emailID = 0;
  int64_t messageIndex = 0;
  std::string acct;
  Date date;

  /// The decimal emailID, "#", the decimal messageIndex, "#", the attachment's id in its
  /// 36-character upper-case form.
  std::string id() const;

  friend bool operator==(const ContactAttachment&, const ContactAttachment&) = default;
};

/// A contact's events in one account.
struct ContactAccountStats {
  std::string acct;
  int64_t received = 0;
  int64_t sent = 0;

  int64_t total() const { return received + sent; }

  friend bool operator==(const ContactAccountStats&, const ContactAccountStats&) = default;
};

/// Identified by `address`.
struct Contact {
  /// The correspondent's address in lower case.
  std::string address;
  /// The display name seen most often; the address when no usable name was seen.
  std::string name;
  /// The other display names seen, best ranked first, without `name`.
  std::vector<std::string> otherNames;
  int64_t received = 0;
  int64_t sent = 0;
  std::optional<Date> firstInteraction = std::nullopt;
  std::optional<Date> lastInteraction = std::nullopt;
  /// One entry per account that took part, busiest first.
  std::vector<ContactAccountStats> perAccount;
  /// The distinct row ids of the contact's events, in event order.
  std::vector<int64_t> emailIDs;
  /// Every message event, newest first.
  std::vector<ContactEvent> events;
  /// Every attachment of those events, newest first.
  std::vector<ContactAttachment> attachments;

  const std::string& id() const { return address; }
  int64_t total() const { return received + sent; }
  /// The account of the first perAccount entry; none when there is none.
  std::optional<std::string> primaryAccount() const;
  /// Whether the latest message from this person still waits for an answer: true when the most
  /// recent event (the first of `events`) was received and lies in no folder "trash", "archive"
  /// or "drafts"; false without events.
  bool needsReply() const;

  friend bool operator==(const Contact&, const Contact&) = default;
};

} // namespace zarodido
