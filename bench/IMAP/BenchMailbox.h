#pragma once

// A generated mailbox of realistic shape for the IMAP benchmarks: list traffic, newsletters with
// long header fields, replies in threads, and some multipart messages with attachments.

#include <cstddef>
#include <string>
#include <vector>

namespace zarodido::bench {

/// `count` messages, the same on every call: 2 to 40 KB each (a few up to 300 KB), CRLF line
/// ends, headers of 1 to 4 KB with Received, DKIM-Signature, References and List-* fields.
std::vector<std::string> generatedMailbox(std::size_t count);

} // namespace zarodido::bench
