#pragma once

#include "Contracts/WorkflowMessage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// The text of a digest without AI, in Markdown: one or two lines per message, copies with the
/// same sender and subject folded into one entry, mail from people apart from automated mail, and
/// messages that carry a one-time sign-in code reduced to a count per sender, so that no detected
/// code ever shows in a digest (previews also pass through OTPDetector::redactCodes). Senders,
/// subjects and previews have Markdown's markup characters escaped. Pure; any thread; never
/// fails. Reads at most 4,000 characters of each body.
struct DigestText {
  DigestText() = delete;

  /// One line of the digest: the first message of a group of duplicates and the group's size.
  struct Entry {
    WorkflowMessage message;
    int64_t copies = 1;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  /// One message per group of duplicates, in the order of each group's first message.
  static std::vector<WorkflowMessage> distinct(const std::vector<WorkflowMessage>& messages);
  /// The digest's text: sections "From people", "Automated" and "Sign-in codes" (titled only when
  /// more than one has lines); empty for no messages.
  static std::string plain(const std::vector<WorkflowMessage>& messages);
  /// A short preview of the body (at most 160 characters and "…"): quoted mail, signatures,
  /// greetings and bare links left out; possibly empty.
  static std::string preview(const WorkflowMessage& message);

  // Steps, public so that their rules can be tested one by one.
  static std::vector<Entry> entries(const std::vector<WorkflowMessage>& messages);
  /// White space runs made single spaces, none at the ends.
  static std::string squash(std::string_view text);
  /// The squashed display name, or the address when that is empty.
  static std::string sender(const WorkflowMessage& message);
  /// A backslash before each of \ * _ [ ] < > ` ~.
  static std::string escape(std::string_view text);
  static std::vector<std::string> lines(const Entry& entry);
};

} // namespace zarodido
