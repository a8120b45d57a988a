#pragma once

#include "Contracts/BodyPart.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/ParsedHeaders.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>

namespace zarodido {

/// One message of the selected mailbox, as far as a summary fetch asked for it. Only uid is
/// needed to make one; every other field is filled when the matching SummaryFetchOptions bit was
/// asked for and the server delivered the item.
struct IMAPMessageSummary {
  IMAPUID uid;
  /// System flags and keywords on the server.
  std::optional<MessageFlags> flags;
  /// When the server received or stored the message.
  std::optional<Date> internalDate;
  /// Size of the raw message in bytes.
  std::optional<int64_t> size;
  /// The parsed summary header fields.
  std::optional<ParsedHeaders> headers;
  /// Root of the MIME part tree as the server describes it.
  std::optional<BodyPart> bodyStructure;
  /// Present when the server supports CONDSTORE or QRESYNC.
  std::optional<ModSeq> modSeq;

  friend bool operator==(const IMAPMessageSummary&, const IMAPMessageSummary&) = default;
};

} // namespace zarodido
