#pragma once

// Mailboxes shaped like real ones, as raw RFC 5322 messages, for benchmarks that index the same
// messages with the store and with another mail indexer: conversations with replies and forwards
// under localised prefixes ("AW:", "SV:", "Antw:", "WG:", ...), replies whose client dropped the
// references, mailing lists with their tags, automated mail that repeats one subject, bounces,
// subjects in several languages and scripts (encoded words), and bodies drawn from a vocabulary
// with natural (Zipf) word frequencies, replies quoting their parent.
//
// Deterministic: the same count and seed give the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarodido::bench {

class RealisticMailbox {
public:
  /// count messages in order of arrival over about five years, each a complete message with
  /// CRLF line ends and a unique Message-ID. Addressed to "me@example.org". Without mimeShapes
  /// every message is one text/plain part quoting a line of its parent; with them the mail is
  /// shaped as mailers send it: automated mail and half of the personal mail in
  /// multipart/alternative with an HTML version (styled table layouts, blockquoted replies),
  /// replies that quote their parent's whole text under an attribution line, and one message in
  /// seven with a base64 attachment of 8 to 120 KB.
  static std::vector<std::string> generate(std::size_t count, uint32_t seed,
                                           bool mimeShapes = false);

  /// count automated messages from one sender with one subject, one an hour, oldest first.
  static std::vector<std::string> sameSubject(std::size_t count);

  /// The body vocabulary, most frequent word first.
  static const std::vector<std::string>& vocabulary();
};

} // namespace zarodido::bench
