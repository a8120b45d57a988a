#pragma once

// What makes a message internationalised on the wire (RFC 6531/6532/6855): UTF-8 in an envelope
// address or in the header block. The SMTP client then needs the server's SMTPUTF8 and the IMAP
// client sends the message as UTF-8 data where the server accepts it. Pure functions; any thread.

#include "Contracts/MailError.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarodido::internationalmail {

/// Whether the message's header block (the bytes before its first empty line, or the whole
/// message when there is none) holds a byte above 0x7F. One pass over the header block only;
/// never fails.
bool hasUTF8Header(std::span<const uint8_t> message);

/// Whether every byte of text is below 0x80.
bool isASCII(std::string_view text);

/// What a refusal names when the message's own Message-ID needs SMTPUTF8.
inline constexpr std::string_view ownMessageIDNeed = "its Message-ID";

/// The refusal of a message that needs SMTPUTF8 on a server without it: unsupportedCapability
/// whose text is "SMTPUTF8", then, when it is known, " for " and what needs it (an address as
/// written, or ownMessageIDNeed), so that whoever shows it can say what to change.
MailError smtputf8Refusal(const std::optional<std::string>& need);

/// What an error says needs SMTPUTF8: for unsupportedCapability "SMTPUTF8" the text after
/// " for " ("" when it names nothing); none for any other error.
std::optional<std::string> smtputf8Need(const MailError& error);

} // namespace zarodido::internationalmail
