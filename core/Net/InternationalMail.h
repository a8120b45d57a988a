#pragma once

// What makes a message internationalised on the wire (RFC 6531/6532/6855): UTF-8 in an envelope
// address or in the header block. The SMTP client then needs the server's SMTPUTF8 and the IMAP
// client sends the message as UTF-8 data where the server accepts it. Pure functions; any thread.

#include <cstdint>
#include <span>
#include <string_view>

namespace zarodido::internationalmail {

/// Whether the message's header block (the bytes before its first empty line, or the whole
/// message when there is none) holds a byte above 0x7F. One pass over the header block only;
/// never fails.
bool hasUTF8Header(std::span<const uint8_t> message);

/// Whether every byte of text is below 0x80.
bool isASCII(std::string_view text);

} // namespace zarodido::internationalmail
