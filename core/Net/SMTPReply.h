#pragma once

// One SMTP server reply and the clean-up of server text before it reaches an error, a receipt or
// a trace.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// A complete reply: its three-digit code and the text of each of its lines.
struct SMTPReply {
  /// The reply code, 200 to 599 for every reply the client accepts.
  int64_t code = 0;
  /// The decoded text after the code and separator of each line, possibly empty.
  std::vector<std::string> lines;

  /// The enhanced status code at the start of the first line ("4.7.0", "5.1.1"), or nothing:
  /// the first word after leading spaces, three pieces separated by ".", each 1 to 3 numeric
  /// characters, the first "2", "4" or "5".
  std::optional<std::string> enhanced() const;

  /// The lines joined with single spaces, cleaned for display: at most 200 characters, no line
  /// breaks or control characters, outer spaces trimmed.
  std::string text() const;

  friend bool operator==(const SMTPReply&, const SMTPReply&) = default;
};

} // namespace zarodido
