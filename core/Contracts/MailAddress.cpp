/*
 * Builds, checks, prints and stores mail addresses. The constructor trims both fields while JSON
 * decoding keeps them as read, so the other methods work on whatever text the fields hold.
 * isPlainAddrSpec cuts the address at "@" and "." with a shared helper and tests the pieces, and
 * listLine joins the labels that listLabel makes. Equality and the hash respect letter case, so
 * comparing without case needs normalizedEmail.
 */
#include "Contracts/MailAddress.h"

#include "Support/JSON/Coding.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace {

constexpr std::string_view addrSpecLocalCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=?^_`{|}~.";

// Gives one piece more than there are separators: "a..b" cut at "." yields "a", "" and "b", and an
// empty text yields one empty piece. The pieces are views, so the text must outlive them.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool isPlainDomainLabel(std::string_view label) {
  if (label.empty() || label.size() > 63)
    return false;
  if (label.front() == '-' || label.back() == '-')
    return false;
  for (char c : label) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

} // namespace

MailAddress::MailAddress(std::optional<std::string> name, std::string_view email)
    : email(text::trimmingWhiteSpaceAndLineBreaks(email)) {
  if (name) {
    std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(*name);
    if (!trimmed.empty())
      this->name = std::move(trimmed);
  }
}

std::string MailAddress::normalizedEmail() const {
  return text::lowercased(email);
}

std::string MailAddress::domain() const {
  size_t at = email.rfind('@');
  if (at == std::string::npos)
    return "";
  return text::lowercased(std::string_view(email).substr(at + 1));
}

std::string MailAddress::displayName() const {
  return name ? *name : email;
}

std::string MailAddress::description() const {
  if (name)
    return *name + " <" + email + ">";
  return email;
}

bool MailAddress::isPlainAddrSpec() const {
  auto parts = splitKeepingEmpty(email, '@');
  // Two pieces mean exactly one "@"; "a@b@c" gives three and is refused.
  if (parts.size() != 2)
    return false;
  std::string_view local = parts[0];
  std::string_view domainPart = parts[1];
  if (local.empty() || local.size() > 64)
    return false;
  if (domainPart.size() < 3 || domainPart.size() > 253)
    return false;
  if (local.find_first_not_of(addrSpecLocalCharacters) != std::string_view::npos)
    return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
    return false;
  }
  // Empty pieces survive the split, so "example.com." ends in an empty label and fails the label
  // check below.
  auto labels = splitKeepingEmpty(domainPart, '.');
  if (labels.size() < 2)
    return false;
  for (auto label : labels) {
    if (!isPlainDomainLabel(label))
      return false;
  }
  return true;
}

std::string MailAddress::listLabel() const {
  if (name && !name->empty() && !text::equalsIgnoringCase(*name, email)) {
    return *name + " <" + email + ">";
  }
  return email;
}

std::string MailAddress::listLine(const std::vector<MailAddress>& addresses) {
  std::string line;
  for (const auto& address : addresses) {
    std::string label = address.listLabel();
    // Skipping comes before the separator is added, so an empty address leaves no stray comma.
    if (label.empty())
      continue;
    if (!line.empty())
      line += ", ";
    line += label;
  }
  return line;
}

std::ostream& operator<<(std::ostream& out, const MailAddress& address) {
  return out << address.description();
}

void to_json(json::Value& value, const MailAddress& address) {
  value = json::Value::object();
  json::putOptional(value, "name", address.name);
  value["email"] = address.email;
}

void from_json(const json::Value& value, MailAddress& address) {
  // Decoding into a local value leaves the caller's address untouched if a field throws.
  MailAddress decoded;
  decoded.name = json::decodeOptionalField<std::string>(value, "name");
  decoded.email = json::decodeField<std::string>(value, "email");
  address = std::move(decoded);
}

} // namespace zarodido

std::size_t
std::hash<zarodido::MailAddress>::operator()(const zarodido::MailAddress& address) const noexcept {
  // Adding 1 separates a present name whose hash is 0 from an absent name, which also seeds with
  // 0.
  std::size_t seed = address.name ? std::hash<std::string>{}(*address.name) + 1 : 0;
  return seed ^ (std::hash<std::string>{}(address.email) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
                 (seed >> 2));
}
