/*
 * Turns bounce reports into JSON and back, and hashes them consistently with their equality. One
 * table of kind names serves both directions: toString looks a kind up for encoding, fromString
 * looks a text up for decoding. A report's recipients pass through the recipient conversions,
 * which in turn use the kind conversions. Decoding assigns field by field into the caller's
 * object, so a throw part way leaves the earlier fields already replaced.
 */
#include "Contracts/BounceReport.h"

#include "Support/JSON/Coding.h"

#include <array>
#include <utility>

namespace zarodido {

namespace {

// A new enumerator needs a row here and a larger array size; without its row it would be stored as
// "other" and read back as that kind.
constexpr std::array<std::pair<BounceKind, std::string_view>, 8> bounceKindNames{{
    {BounceKind::noSuchUser, "noSuchUser"},
    {BounceKind::badDomain, "badDomain"},
    {BounceKind::mailboxFull, "mailboxFull"},
    {BounceKind::spam, "spam"},
    {BounceKind::policy, "policy"},
    {BounceKind::tooLarge, "tooLarge"},
    {BounceKind::temporary, "temporary"},
    {BounceKind::other, "other"},
}};

// Folds one value into a running hash. The shifted seed makes order count, so swapping two values
// normally changes the result; seed 1 adds 64 + 0 from its shifts before the final xor. The
// arithmetic is unsigned, so overflow simply wraps.
size_t bounceHashMix(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Absent gives 0, while a present text is mixed with seed 1 even when empty, to keep the two
// apart.
size_t bounceHashOptional(const std::optional<std::string>& text) {
  return text ? bounceHashMix(1, std::hash<std::string>{}(*text)) : 0;
}

size_t bounceHashTexts(const std::vector<std::string>& texts) {
  // Starting from the length makes the count part of the hash; an empty list gives 0.
  size_t seed = texts.size();
  for (const auto& text : texts) seed = bounceHashMix(seed, std::hash<std::string>{}(text));
  return seed;
}

}  // namespace

std::string_view toString(BounceKind kind) {
  for (const auto& [value, name] : bounceKindNames) {
    if (value == kind) return name;
  }
  // Reached only for a value that has no row in the table.
  return "other";
}

template <>
std::optional<BounceKind> fromString<BounceKind>(std::string_view text) {
  for (const auto& [value, name] : bounceKindNames) {
    // Exact and case-sensitive: "spam" matches, "Spam" does not.
    if (name == text) return value;
  }
  return std::nullopt;
}

// Stores the name rather than the number, so reordering the enumerators leaves stored reports
// readable, while renaming a table entry does not.
void to_json(json::Value& value, const BounceKind& kind) { value = std::string(toString(kind)); }

void from_json(const json::Value& value, BounceKind& kind) {
  const auto text = json::decodeString(value);
  const auto decoded = fromString<BounceKind>(text);
  // Thrown before the assignment, so kind keeps its previous value when the text is unknown.
  if (!decoded) throw json::DecodeError("unknown bounce kind \"" + text + "\"");
  kind = *decoded;
}

void to_json(json::Value& value, const BounceRecipient& recipient) {
  value = json::Value::object();
  value["address"] = recipient.address;
  value["action"] = recipient.action;
  value["status"] = recipient.status;
  value["diagnostic"] = recipient.diagnostic;
  value["kind"] = recipient.kind;
  value["permanent"] = recipient.permanent;
}

void from_json(const json::Value& value, BounceRecipient& recipient) {
  recipient.address = json::decodeField<std::string>(value, "address");
  recipient.action = json::decodeField<std::string>(value, "action");
  recipient.status = json::decodeField<std::string>(value, "status");
  recipient.diagnostic = json::decodeField<std::string>(value, "diagnostic");
  recipient.kind = json::decodeField<BounceKind>(value, "kind");
  recipient.permanent = json::decodeField<bool>(value, "permanent");
}

void to_json(json::Value& value, const BounceReport& report) {
  value = json::Value::object();
  // The reference into value is finished with before further keys are added, so it need not
  // survive their insertion.
  auto& recipients = value["recipients"] = json::Value::array();
  for (const auto& recipient : report.recipients) recipients.push_back(recipient);
  value["permanent"] = report.permanent;
  json::putOptional(value, "reportingMTA", report.reportingMTA);
  json::putOptional(value, "originalMessageID", report.originalMessageID);
  json::putOptional(value, "originalSubject", report.originalSubject);
  value["originalTo"] = report.originalTo;
  value["originalCc"] = report.originalCc;
  json::putOptional(value, "originalText", report.originalText);
}

void from_json(const json::Value& value, BounceReport& report) {
  report.recipients = json::decodeArray<BounceRecipient>(json::field(value, "recipients"));
  // Taken as stored, not recomputed from the recipients just decoded.
  report.permanent = json::decodeField<bool>(value, "permanent");
  report.reportingMTA = json::decodeOptionalField<std::string>(value, "reportingMTA");
  report.originalMessageID = json::decodeOptionalField<std::string>(value, "originalMessageID");
  report.originalSubject = json::decodeOptionalField<std::string>(value, "originalSubject");
  report.originalTo = json::decodeArray<std::string>(json::field(value, "originalTo"));
  report.originalCc = json::decodeArray<std::string>(json::field(value, "originalCc"));
  report.originalText = json::decodeOptionalField<std::string>(value, "originalText");
}

}  // namespace zarodido

std::size_t std::hash<zarodido::BounceRecipient>::operator()(
    const zarodido::BounceRecipient& recipient) const noexcept {
  using zarodido::bounceHashMix;
  const std::hash<std::string> text;
  std::size_t seed = text(recipient.address);
  seed = bounceHashMix(seed, text(recipient.action));
  seed = bounceHashMix(seed, text(recipient.status));
  seed = bounceHashMix(seed, text(recipient.diagnostic));
  // Uses the enumerator's number, so hashes can change when the enumeration is reordered, unlike
  // the stored text.
  seed = bounceHashMix(seed, static_cast<std::size_t>(recipient.kind));
  seed = bounceHashMix(seed, recipient.permanent ? 1 : 0);
  return seed;
}

std::size_t std::hash<zarodido::BounceReport>::operator()(
    const zarodido::BounceReport& report) const noexcept {
  using zarodido::bounceHashMix;
  using zarodido::bounceHashOptional;
  // Recipients are mixed in list order after their count, so equal recipients in another order
  // normally hash differently, just as the reports compare unequal.
  std::size_t seed = report.recipients.size();
  for (const auto& recipient : report.recipients) {
    seed = bounceHashMix(seed, std::hash<zarodido::BounceRecipient>{}(recipient));
  }
  seed = bounceHashMix(seed, report.permanent ? 1 : 0);
  seed = bounceHashMix(seed, bounceHashOptional(report.reportingMTA));
  seed = bounceHashMix(seed, bounceHashOptional(report.originalMessageID));
  seed = bounceHashMix(seed, bounceHashOptional(report.originalSubject));
  // Qualified because the argument's types belong to std, so argument-dependent lookup would not
  // search zarodido.
  seed = bounceHashMix(seed, zarodido::bounceHashTexts(report.originalTo));
  seed = bounceHashMix(seed, zarodido::bounceHashTexts(report.originalCc));
  seed = bounceHashMix(seed, bounceHashOptional(report.originalText));
  return seed;
}
