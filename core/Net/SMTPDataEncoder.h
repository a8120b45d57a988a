#pragma once

#include <cstdint>
#include <vector>

namespace zarodido {

/// The DATA-phase form of a message.
namespace SMTPDataEncoder {

/// The bytes to send after DATA's 354: every line ending of message (CR LF, a bare LF or a bare
/// CR) becomes CR LF, a "." that begins a line is doubled, a final line ending is added when
/// missing, and the terminating line "." CR LF follows. All other bytes (8-bit and NUL included)
/// pass unchanged. An empty input gives "." CR LF alone. One pass; never fails.
std::vector<uint8_t> encode(const std::vector<uint8_t>& message);

} // namespace SMTPDataEncoder

} // namespace zarodido
