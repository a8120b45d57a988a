/*
 * Builds a one-line warning when the domain after an address's last "@" is not plain ASCII or
 * carries a punycode label. note decides whether to warn, takes the name to show from asciiForm
 * and falls back on escaped, so the text shown holds only ASCII characters either way.
 */
#include "Rendering/SenderDomainCheck.h"

#include "Rendering/LinkClassifierURL.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <fmt/format.h>

namespace zarodido::SenderDomainCheck {

std::optional<std::string> asciiForm(std::string_view domain) {
  const auto url = LinkClassifierURL::parse("https://" + std::string(domain) + "/");
  if (!url || !url->hasHost())
    return std::nullopt;
  for (const char32_t c : text::decodeScalars(*url->host))
    if (c > 127 || text::hasWhiteSpaceProperty(c))
      return std::nullopt;
  return text::lowercased(*url->host);
}

std::string escaped(std::string_view domain) {
  std::string out;
  for (const char32_t c : text::decodeScalars(domain)) {
    if (c >= 0x20 && c <= 0x7F)
      out += static_cast<char>(c);
    else
      out += fmt::format("U+{:04X}", static_cast<uint32_t>(c));
  }
  return out;
}

std::optional<std::string> note(std::string_view address) {
  const auto at = address.rfind('@');
  if (at == std::string_view::npos)
    return std::nullopt;
  const std::string_view domain = address.substr(at + 1);
  bool ascii = true;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
  // pass as below 0x80.
  for (const char c : domain)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    const std::string lower = text::lowercased(domain);
    bool punycode = false;
    std::size_t pos = 0;
    // pos may equal the size: after a trailing dot the last label is empty, and it is still
    // compared before the loop ends.
    while (pos <= lower.size() && !punycode) {
      const auto dot = lower.find('.', pos);
      const auto label = std::string_view(lower).substr(
          pos, dot == std::string::npos ? std::string::npos : dot - pos);
      punycode = label.substr(0, 4) == "xn--";
      if (dot == std::string::npos)
        break;
      pos = dot + 1;
    }
    if (!punycode)
      return std::nullopt;
  }
  const std::string shown = asciiForm(domain).value_or(escaped(domain));
  return "The sender's domain uses unusual characters and may imitate another (" + shown + ").";
}

} // namespace zarodido::SenderDomainCheck
