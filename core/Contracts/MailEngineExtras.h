#pragma once

// The engine's operations that are not part of MailEngine: the app reaches them on the engine it
// built (read receipts, cache usage and trimming, pending sent copies), never through a cast.

#include "Contracts/CachePolicy.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Contracts/SentCopyStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class MailEngineExtras {
public:
  virtual ~MailEngineExtras() = default;

  /// Sends the read receipt the message's detail offers, once: concurrent calls for one message
  /// send one receipt (the others wait for it and then find nothing to send). Throws
  /// invalidInput "no read receipt to send" when none is offered (never requested, answered,
  /// marked sent on the server, or not offerable), storage/notFound for an unknown message or
  /// account, offline, and the SMTP session's errors (the offer then stays).
  virtual void sendReadReceipt(const MessageID& id) = 0;
  /// Records that the user declined the receipt; the offer does not return. Never throws.
  virtual void ignoreReadReceipt(const MessageID& id) noexcept = 0;

  /// The cache as measured now. Never throws (unreadable parts count as 0).
  virtual CacheUsage cacheUsage() noexcept = 0;
  /// Trims attachment files past the policy's age, then the oldest files while over the cap,
  /// then the least recently read bodies. Files a draft or queued send uses, and files changed
  /// within the last minute, stay. Never throws.
  virtual CacheTrimResult trimCache(const CachePolicy& policy) noexcept = 0;

  /// Sent messages whose copy in the Sent folder is still pending, of one account or of all,
  /// by next attempt. Never throws.
  virtual std::vector<SentCopyStatus> pendingSentCopies(const std::optional<AccountID>& account) = 0;
};

/// The detail of the syncError event that warns that a sent copy could not be filed.
inline constexpr std::string_view sentCopyFailedDetail = "sent-copy-not-saved";

/// True exactly for a network error (any kind) whose detail is sentCopyFailedDetail.
inline bool isSentCopyFailure(const MailError& error) {
  const auto* network = error.as<MailError::Network>();
  return network != nullptr && network->detail == sentCopyFailedDetail;
}

/// How the syncError event that reports messages of a folder the engine could not read whole ends
/// its detail. Such messages are kept in the folder (by their UID at worst) and tried again later.
inline constexpr std::string_view unreadableMessagesTail =
    " could not be read and will be tried again later";

/// The detail of that report, which the app shows as it is: "1 message in “Projects” could not be
/// read and will be tried again later" (count 1), "3 messages in ..." (any other count).
inline std::string unreadableMessagesDetail(std::string_view folder, int64_t count) {
  return std::to_string(count) + (count == 1 ? " message" : " messages") + " in \u201C" +
         std::string(folder) + "\u201D" + std::string(unreadableMessagesTail);
}

/// True exactly for a protocolViolation (any kind) whose detail ends with unreadableMessagesTail.
inline bool isUnreadableMessagesReport(const MailError& error) {
  const auto* violation = error.as<MailError::ProtocolViolation>();
  return violation != nullptr && violation->detail.ends_with(unreadableMessagesTail);
}

} // namespace zarodido
