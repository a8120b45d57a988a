/*
 * Strips direction controls from mail text, then shortens it by characters; ownDirection()
 * separately adds an isolate pair for painting.
 */
#include "Kit/MailText.h"

#include "Support/Text/Unicode.h"

namespace brisvane {
namespace {

bool isBidiControl(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

} // namespace

std::string plainMailLine(std::string_view text) {
  // Every control is the three bytes E2 80 AA–AE or E2 81 A6–A9; nothing else is touched.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      const auto b2 = static_cast<unsigned char>(text[i + 2]);
      // Decodes the three bytes: E2 80 AE gives 0x2000 + 0 + 0x2E = U+202E.
      const char32_t c = 0x2000 + ((b1 & 0x3F) << 6) + (b2 & 0x3F);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && isBidiControl(c)) {
        // Two here and one from the loop pass the whole sequence.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

QString plainMailLine(const QString& text) {
  QString out;
  out.reserve(text.size());
  // The controls each fit one UTF-16 unit, and surrogates never match.
  for (QChar c : text) {
    if (!isBidiControl(c.unicode())) out.append(c);
  }
  return out;
}

std::string shortMailLine(std::string_view text, std::size_t maxCharacters) {
  const std::string plain = plainMailLine(text);
  // Returns before maxCharacters - 1 below could wrap around.
  if (maxCharacters == 0) return {};
  const std::string_view kept = zarodido::text::prefixCharacters(plain, maxCharacters);
  if (kept.size() == plain.size()) return plain;
  // With a limit of 5, "abcdef" becomes "abcd…"; "abcde" was returned whole above.
  return std::string(zarodido::text::prefixCharacters(plain, maxCharacters - 1)) + "\u2026";
}

QString mailLine(std::string_view text, std::size_t maxCharacters) {
  return QString::fromStdString(shortMailLine(text, maxCharacters));
}

QString ownDirection(const QString& text) {
  if (text.isEmpty()) return text;
  return QChar(0x2068) + text + QChar(0x2069);
}

} // namespace brisvane
