#pragma once

// Read receipts (RFC 8098): recognising a sender's request in a received message, deciding whether
// to offer one, and composing the receipt message. Pure functions; safe on any thread.

#include "Contracts/FolderRole.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Contracts/OutgoingMessage.h"
#include "Contracts/ParsedHeaders.h"
#include "Contracts/ReceiptRequest.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

namespace ReadReceipt {

/// The header field that asks for a receipt.
inline constexpr std::string_view header = "Disposition-Notification-To";

/// The request in a message's headers, or none: there must be exactly one request field of at
/// most 998 bytes naming exactly one plain address (its domain converted to ASCII). The address
/// is lower-cased; fromList and automated are read from the list, precedence, auto-submission,
/// report and sender markers. Never fails.
std::optional<ReceiptRequest> parse(const ParsedHeaders& headers);

/// Whether the user should be offered to send the receipt: never for list or automated mail,
/// for mail in the sent, drafts, trash or junk folder, for the user's own mail, or when the
/// receipt would go to the user. userAddresses must already be lower case.
bool isOffered(const ReceiptRequest& request, std::optional<FolderRole> folder,
               const std::vector<MailAddress>& from, const std::set<std::string>& userAddresses);

/// text on one line: control characters and line/paragraph separators become spaces, runs of
/// spaces collapse, the ends are trimmed, and at most limit user-perceived characters are kept.
std::string oneLine(std::string_view text, std::size_t limit);

/// The receipt for the message the request came with, sent from the user's address that received
/// it. Subject "Read: " + the original subject on one line (at most 200 characters), or "Read
/// receipt"; references are the original ones plus the original Message-ID, repeats removed, the
/// last 20 kept. Never fails: the message builder checks whether it can be written.
OutgoingMessage receipt(const ReceiptRequest& request, const MailAddress& from,
                        std::string_view originalSubject,
                        const std::optional<InternetMessageID>& originalMessageID,
                        const std::vector<InternetMessageID>& originalReferences,
                        const InternetMessageID& messageID, Date date);

} // namespace ReadReceipt

/// ReadReceipt::parse of the headers.
std::optional<ReceiptRequest> receiptRequest(const ParsedHeaders& headers);

} // namespace zarodido
