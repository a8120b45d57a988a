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
  /// CRLF line ends and a unique Message-ID. Addressed to "me@example.org".
  static std::vector<std::string> generate(std::size_t count, uint32_t seed);

  /// count automated messages from one sender with one subject, one an hour, oldest first.
  static std::vector<std::string> sameSubject(std::size_t count);

  /// The body vocabulary, most frequent word first.
  static const std::vector<std::string>& vocabulary();
};

} // namespace zarodido::bench
