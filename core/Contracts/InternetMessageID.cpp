/*
 * Turns header text into Message-ID values, checks them and derives the key for matching them.
 * Header text passes through normalizing, which admits only what isValidValue accepts. JSON
 * decoding goes through neither, so a decoded value can be empty or malformed.
 */
#include "Contracts/InternetMessageID.h"

#include "Support/JSON/Coding.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

std::optional<InternetMessageID> InternetMessageID::normalizing(std::string_view raw) {
  std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(raw);
  std::string_view inner = trimmed;
  if (!inner.empty() && inner.front() == '<')
    inner.remove_prefix(1);
  // Emptiness is tested again because the first removal may have used up the text, as with a lone
  // "<".
  if (!inner.empty() && inner.back() == '>')
    inner.remove_suffix(1);
  std::string candidate = text::trimmingWhiteSpaceAndLineBreaks(inner);
  if (!isValidValue(candidate))
    return std::nullopt;
  return InternetMessageID(std::move(candidate));
}

bool InternetMessageID::isValidValue(std::string_view text) {
  // Well-formedness is settled before the loop, so each advance by the decoded length lands on the
  // start of a character.
  if (text.empty() || !text::isValidUTF8(text))
    return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte < 33 || byte > 126 || byte == '<' || byte == '>')
        return false;
      ++at;
      continue;
    }
    // Internationalised mail (RFC 6532) writes identifiers in UTF-8: any character but controls
    // and spaces of any kind, which would end or break the identifier in a header.
    const text::DecodedScalar decoded = text::decodeScalar(text, at);
    if (decoded.scalar <= 0x9F || text::hasWhiteSpaceProperty(decoded.scalar) ||
        text::isWhiteSpaceOrLineBreak(decoded.scalar))
      return false;
    at += decoded.length;
  }
  return true;
}

std::string InternetMessageID::normalizedKey() const {
  size_t at = value_.rfind('@');
  if (at == std::string::npos)
    return value_;
  return value_.substr(0, at + 1) + text::lowercased(std::string_view(value_).substr(at + 1));
}

std::ostream& operator<<(std::ostream& out, const InternetMessageID& id) {
  return out << id.description();
}

void to_json(json::Value& value, const InternetMessageID& id) {
  value = json::Value::object();
  value["value"] = id.value();
}

void from_json(const json::Value& value, InternetMessageID& id) {
  id = InternetMessageID(json::decodeField<std::string>(value, "value"));
}

} // namespace zarodido
