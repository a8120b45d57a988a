#pragma once

// The top-level header of a message in parsed form.

#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Contracts/MessageHeaders.h"
#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// The raw field list of a message's top-level header plus the values the engine lists, threads
/// and replies by. The MIME codec fills it, matching field names without regard to case.
struct ParsedHeaders {
  /// Every field of the top-level header block.
  MessageHeaders raw;
  /// The addresses of all "From" fields, concatenated in order.
  std::vector<MailAddress> from;
  /// The first address found in the "Sender" fields.
  std::optional<MailAddress> sender;
  /// The addresses of all "Reply-To", "To", "Cc" and "Bcc" fields respectively.
  std::vector<MailAddress> replyTo;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> bcc;
  /// The first "Subject" value decoded for display; empty (never absent) without one.
  std::string subject;
  /// The first "Date" field, parsed; none when missing or unparseable.
  std::optional<Date> date;
  /// The first identifier found in the "Message-ID" fields.
  std::optional<InternetMessageID> messageID;
  /// Every identifier of all "In-Reply-To" and "References" fields respectively, in order.
  std::vector<InternetMessageID> inReplyTo;
  std::vector<InternetMessageID> references;

  friend bool operator==(const ParsedHeaders&, const ParsedHeaders&) = default;
};

// JSON: one key per field, named as the field; "sender", "date" and "messageID" left out when
// absent, every other key required. No store keeps this form; it reads back what it wrote.
void to_json(json::Value& value, const ParsedHeaders& headers);
void from_json(const json::Value& value, ParsedHeaders& headers);

}  // namespace zarodido

template <>
struct std::hash<zarodido::ParsedHeaders> {
  std::size_t operator()(const zarodido::ParsedHeaders& headers) const noexcept;
};
