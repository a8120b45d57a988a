#pragma once

// A realistic mailbox for the insight scanners: personal and work mail, newsletters, receipts and
// shipping notices, one-time codes in several languages, meeting invitations, and ticket and
// booking confirmations (plain text and HTML with JSON-LD), in the proportions of a working
// inbox. Generated from a seed, so every run scans the same mail.

#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::bench {

struct InsightsMessage {
  std::string subject;
  std::optional<std::string> from;
  /// The body's paragraphs, as the app holds them.
  std::vector<std::string> paragraphs;
  /// The body's lines, as the ticket reader takes them.
  std::vector<std::string> lines;
  std::optional<std::string> html;
  std::vector<std::string> attachments;
  Date date;
  /// The list preview: the start of the body.
  std::string preview;
};

/// `count` messages from `seed`.
std::vector<InsightsMessage> generateMailbox(std::size_t count, uint32_t seed);

} // namespace zarodido::bench
