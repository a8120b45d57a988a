#pragma once

#include "Contracts/PartID.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace zarodido::MIMERawPart {

/// The raw bytes of one body part of message, numbered as IMAP numbers a numeric BODY[section]:
/// the children of a top-level multipart are 1, 2, ...; those of part N are N.1, N.2, ...; a
/// message/rfc822 part N holds a message whose body is N.1 (single part) or whose children are
/// N.1, N.2, ... (multipart); a single-part message's body is 1. A part's bytes are its body
/// without its MIME header, transfer encoding untouched (a message/rfc822 part: the whole
/// encapsulated message); a multipart part asked for itself gives its whole body. An entity
/// without a usable Content-Type is text/plain, or message/rfc822 inside a multipart/digest; a
/// multipart without a boundary, or whose delimiters never occur, counts as a single part. The
/// empty part number gives the message unchanged. Nothing when the part does not exist, the
/// number is malformed (a leading zero or trailing dot never matches) or lies more than 64
/// levels deep. Parses only the header blocks on the way; copies only the result.
std::optional<std::vector<uint8_t>> extract(const std::vector<uint8_t>& message, const PartID& part);

} // namespace zarodido::MIMERawPart
