#include "Auth/OAuthIDToken.h"

#include "Support/Text/Base64.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace zarodido {

std::optional<json::Value> OAuthIDToken::claims(std::string_view idToken) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dot = idToken.find('.', start);
    pieces.push_back(idToken.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  if (pieces.size() != 3)
    return std::nullopt;
  const std::string_view payload = pieces[1];
  if (text::characterCount(payload) > maxPayloadLength)
    return std::nullopt;
  std::string standard(payload);
  for (char& c : standard) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  while (standard.size() % 4 != 0)
    standard.push_back('=');
  const auto bytes = base64::decode(standard);
  if (!bytes)
    return std::nullopt;
  try {
    json::Value value =
        json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!value.is_object())
      return std::nullopt;
    return value;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

std::optional<std::string> OAuthIDToken::email(std::string_view idToken) {
  const auto object = claims(idToken);
  if (!object)
    return std::nullopt;
  if (const auto verified = object->find("email_verified"); verified != object->end()) {
    const bool isTrue =
        (verified->is_boolean() && verified->get<bool>()) ||
        (verified->is_string() && text::lowercased(verified->get<std::string>()) == "true");
    if (!isTrue)
      return std::nullopt;
  }
  for (const char* key : {"email", "preferred_username", "upn"}) {
    const auto found = object->find(key);
    if (found == object->end() || !found->is_string())
      continue;
    const std::string candidate = found->get<std::string>();
    if (isAddress(candidate))
      return text::lowercased(candidate);
  }
  return std::nullopt;
}

bool OAuthIDToken::isAddress(std::string_view value) {
  if (!text::isValidUTF8(value) || value.empty())
    return false;
  if (text::trimmingWhiteSpaceAndLineBreaks(value).size() != value.size())
    return false;
  if (text::characterCount(value) > 254)
    return false;
  const std::size_t at = value.find('@');
  if (at == std::string_view::npos || at == 0)
    return false;
  const std::string_view domain = value.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos)
    return false;
  for (const char32_t scalar : text::decodeScalars(value)) {
    if (scalar == U'<' || scalar == U'>' || text::isWhiteSpaceOrLineBreak(scalar))
      return false;
  }
  return true;
}

} // namespace zarodido
