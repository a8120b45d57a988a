#include "Contracts/InternetMessageID.h"

#include "Support/JSON/Coding.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

std::optional<InternetMessageID> InternetMessageID::normalizing(std::string_view raw) {
  std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(raw);
  std::string_view inner = trimmed;
  if (!inner.empty() && inner.front() == '<')
    inner.remove_prefix(1);
  if (!inner.empty() && inner.back() == '>')
    inner.remove_suffix(1);
  std::string candidate = text::trimmingWhiteSpaceAndLineBreaks(inner);
  if (!isValidValue(candidate))
    return std::nullopt;
  return InternetMessageID(std::move(candidate));
}

bool InternetMessageID::isValidValue(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126 || byte == '<' || byte == '>')
      return false;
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
