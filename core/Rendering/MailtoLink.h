#pragma once

// "mailto:" addresses, clicked in a message or handed to the app, as the recipients, subject and
// body of a new message. Pure; safe on any thread.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

struct MailtoLink {
  /// Recipient addresses, at most 20, no two equal ignoring case.
  std::vector<std::string> to;
  /// At most 500 characters, control characters and line separators as spaces.
  std::optional<std::string> subject;
  /// At most 8000 characters, line breaks as "\n".
  std::optional<std::string> body;
  /// Copy recipients, at most 20, none equal ignoring case to another entry or to one of to.
  std::vector<std::string> cc;

  /// The most bytes (UTF-8) of a whole address after trimming.
  static constexpr std::size_t maxAddressBytes = 4096;
  /// The most characters of one recipient address.
  static constexpr std::size_t maxRecipientCharacters = 254;
  static constexpr std::size_t maxRecipients = 20;
  static constexpr std::size_t maxSubjectCharacters = 500;
  static constexpr std::size_t maxBodyCharacters = 8000;

  /// The recipients, subject and body of a "mailto:" address (scheme in any case, white space
  /// around it ignored). None when the text is no "mailto:" address or is over 4096 bytes after
  /// trimming; otherwise never fails: recipients that fail a simple address test, "bcc" and
  /// unknown fields are dropped. Percent escapes are decoded; in query values "+" is a space.
  static std::optional<MailtoLink> parse(std::string_view address);

  friend bool operator==(const MailtoLink&, const MailtoLink&) = default;
};

std::ostream& operator<<(std::ostream& out, const MailtoLink& link);

} // namespace zarodido
