/*
 * Turns parsed headers into JSON and back, and hashes them. The writer and the reader must name
 * the same keys, and both pass sender, date and messageID through the optional helpers. The hash
 * folds the members into one running seed in a fixed order, with small helpers reducing each list
 * or optional to a single number first.
 */
#include "Contracts/ParsedHeaders.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

namespace {

// The seed's shifted copies enter the sum, so the result depends on the order of mixing. Unsigned
// arithmetic wraps, which keeps overflow well defined.
size_t parsedHeadersHashMix(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Starts from the length, so an empty list yields 0. Element order affects the result, as it does
// in equality.
template <class T>
size_t parsedHeadersHashList(const std::vector<T>& list) {
  size_t seed = list.size();
  for (const auto& element : list) seed = parsedHeadersHashMix(seed, std::hash<T>{}(element));
  return seed;
}

// Absent gives 0. A present value is mixed with seed 1, so even one whose own hash is 0 differs
// from absent: with a 64-bit size_t it gives 1 ^ (0x9e3779b97f4a7c15 + 64).
template <class T>
size_t parsedHeadersHashOptional(const std::optional<T>& value) {
  return value ? parsedHeadersHashMix(1, std::hash<T>{}(*value)) : 0;
}

// An empty list still becomes an empty array, so its key is there when the object is read back.
template <class T>
json::Value parsedHeadersList(const std::vector<T>& list) {
  auto array = json::Value::array();
  for (const auto& element : list) array.push_back(element);
  return array;
}

}  // namespace

void to_json(json::Value& value, const ParsedHeaders& headers) {
  value = json::Value::object();
  value["raw"] = headers.raw;
  value["from"] = parsedHeadersList(headers.from);
  json::putOptional(value, "sender", headers.sender);
  value["replyTo"] = parsedHeadersList(headers.replyTo);
  value["to"] = parsedHeadersList(headers.to);
  value["cc"] = parsedHeadersList(headers.cc);
  value["bcc"] = parsedHeadersList(headers.bcc);
  value["subject"] = headers.subject;
  json::putOptional(value, "date", headers.date);
  json::putOptional(value, "messageID", headers.messageID);
  value["inReplyTo"] = parsedHeadersList(headers.inReplyTo);
  value["references"] = parsedHeadersList(headers.references);
}

void from_json(const json::Value& value, ParsedHeaders& headers) {
  // Members are overwritten one by one in headers itself, so an exception part way leaves the
  // earlier ones already changed.
  headers.raw = json::decodeField<MessageHeaders>(value, "raw");
  headers.from = json::decodeArray<MailAddress>(json::field(value, "from"));
  headers.sender = json::decodeOptionalField<MailAddress>(value, "sender");
  headers.replyTo = json::decodeArray<MailAddress>(json::field(value, "replyTo"));
  headers.to = json::decodeArray<MailAddress>(json::field(value, "to"));
  headers.cc = json::decodeArray<MailAddress>(json::field(value, "cc"));
  headers.bcc = json::decodeArray<MailAddress>(json::field(value, "bcc"));
  headers.subject = json::decodeField<std::string>(value, "subject");
  headers.date = json::decodeOptionalField<Date>(value, "date");
  headers.messageID = json::decodeOptionalField<InternetMessageID>(value, "messageID");
  headers.inReplyTo = json::decodeArray<InternetMessageID>(json::field(value, "inReplyTo"));
  headers.references = json::decodeArray<InternetMessageID>(json::field(value, "references"));
}

}  // namespace zarodido

// Mixes every member that equality compares, so equal headers hash equally. Because each list is
// folded in at its own step, moving an address from to to cc normally changes the result. A member
// added to the struct needs a step here to influence the hash.
std::size_t std::hash<zarodido::ParsedHeaders>::operator()(
    const zarodido::ParsedHeaders& headers) const noexcept {
  using zarodido::parsedHeadersHashList;
  using zarodido::parsedHeadersHashMix;
  using zarodido::parsedHeadersHashOptional;
  std::size_t seed = std::hash<zarodido::MessageHeaders>{}(headers.raw);
  seed = parsedHeadersHashMix(seed, parsedHeadersHashList(headers.from));
  seed = parsedHeadersHashMix(seed, parsedHeadersHashOptional(headers.sender));
  seed = parsedHeadersHashMix(seed, parsedHeadersHashList(headers.replyTo));
  seed = parsedHeadersHashMix(seed, parsedHeadersHashList(headers.to));
  seed = parsedHeadersHashMix(seed, parsedHeadersHashList(headers.cc));
  seed = parsedHeadersHashMix(seed, parsedHeadersHashList(headers.bcc));
  seed = parsedHeadersHashMix(seed, std::hash<std::string>{}(headers.subject));
  // Date has no std::hash of its own; equal dates have equal numbers (0.0 and -0.0 aside, which
  // std::hash<double> already maps alike).
  const std::size_t dateHash =
      headers.date ? parsedHeadersHashMix(
                         1, std::hash<double>{}(headers.date->timeIntervalSinceReferenceDate))
                   : 0;
  // Follows the scheme of parsedHeadersHashOptional, with 0 standing for no date.
  seed = parsedHeadersHashMix(seed, dateHash);
  seed = parsedHeadersHashMix(seed, parsedHeadersHashOptional(headers.messageID));
  seed = parsedHeadersHashMix(seed, parsedHeadersHashList(headers.inReplyTo));
  seed = parsedHeadersHashMix(seed, parsedHeadersHashList(headers.references));
  return seed;
}
