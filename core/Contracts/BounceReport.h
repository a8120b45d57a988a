#pragma once

// The delivery-failure report parsed from a bounce message. The parser and the banner texts come
// with the MIME area; these are the values that travel to the engine, the store and the app.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Text form of an enumeration with text raw values (declared with MailError's kinds as well).
template <class E>
std::optional<E> fromString(std::string_view text);

/// What went wrong for one recipient. Stored as the case name.
enum class BounceKind {
  noSuchUser,
  badDomain,
  mailboxFull,
  spam,
  policy,
  tooLarge,
  temporary,
  other,
};

/// The stored text: the case name.
std::string_view toString(BounceKind kind);
/// The kind whose stored text is exactly text; none otherwise.
template <>
std::optional<BounceKind> fromString<BounceKind>(std::string_view text);
/// JSON: the stored text; any other string fails to decode.
void to_json(json::Value& value, const BounceKind& kind);
void from_json(const json::Value& value, BounceKind& kind);

/// One failed (or delayed) recipient.
struct BounceRecipient {
  /// The recipient's address, lower case.
  std::string address;
  /// The delivery action, lower case ("failed", "delayed", ...); may be empty.
  std::string action;
  /// An enhanced status code (5.1.1) or a three-digit reply code (550); empty when none was found.
  std::string status;
  /// The server's explanation, white space collapsed; may be empty.
  std::string diagnostic;
  BounceKind kind = BounceKind::other;
  /// True when the failure is final, false for a delay.
  bool permanent = false;

  friend bool operator==(const BounceRecipient&, const BounceRecipient&) = default;
};

/// What is known about one delivery-failure message.
struct BounceReport {
  /// The failed or delayed recipients in the order found, each address once.
  std::vector<BounceRecipient> recipients;
  /// True when there is at least one recipient and every recipient is permanent.
  bool permanent = false;
  /// The mail system that wrote the report, without the type prefix.
  std::optional<std::string> reportingMTA;
  /// The Message-ID of the returned message, with its angle brackets, as written.
  std::optional<std::string> originalMessageID;
  /// The subject of the returned message, encoded words decoded.
  std::optional<std::string> originalSubject;
  /// The addresses of the returned message's To and Cc fields.
  std::vector<std::string> originalTo;
  std::vector<std::string> originalCc;
  /// The start of the returned message's text (at most 20,000 characters).
  std::optional<std::string> originalText;

  friend bool operator==(const BounceReport&, const BounceReport&) = default;
};

// JSON (stored per message): keys named as the fields, the four optional ones left out when absent
// (missing or null reads as absent), every other key required; an unknown kind text fails the
// whole report.
void to_json(json::Value& value, const BounceRecipient& recipient);
void from_json(const json::Value& value, BounceRecipient& recipient);
void to_json(json::Value& value, const BounceReport& report);
void from_json(const json::Value& value, BounceReport& report);

}  // namespace zarodido

template <>
struct std::hash<zarodido::BounceRecipient> {
  std::size_t operator()(const zarodido::BounceRecipient& recipient) const noexcept;
};
template <>
struct std::hash<zarodido::BounceReport> {
  std::size_t operator()(const zarodido::BounceReport& report) const noexcept;
};
