/*
 * Turns a mailto address into recipients, subject and body, keeping only the fields it knows.
 * MailtoLink::parse splits the raw text at "?", "&" and "=", decodes each part and passes
 * recipient lists through mailtoAppendValid, which drops invalid entries and keeps the others.
 * Duplicates and surplus recipients are removed at the end, once both lists are complete. A mailto
 * address without a valid recipient still gives a link, with an empty list.
 */
#include "Rendering/MailtoLink.h"

#include "Rendering/LinkClassifierURL.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unordered_set>

namespace zarodido {

namespace {

std::string mailtoWithoutCR(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != '\r')
      out += c;
  return out;
}

std::string mailtoTrimSpaces(std::string_view text) {
  return text::trimmingWhiteSpace(text);
}

bool mailtoIsControl(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// A deliberately simple test: one "@" with something before it, a dotted domain after it, and
// nothing that could break a header or hide a second address.
bool mailtoValid(std::string_view candidate) {
  if (text::characterCount(candidate) > MailtoLink::maxRecipientCharacters)
    return false;
  for (const char32_t c : text::decodeScalars(candidate)) {
    if (mailtoIsControl(c) || text::hasWhiteSpaceProperty(c) || c == U'<' || c == U'>' || c == U',')
      return false;
  }
  const auto at = candidate.find('@');
  if (at == std::string_view::npos || at == 0 ||
      candidate.find('@', at + 1) != std::string_view::npos)
    return false;
  const auto domain = candidate.substr(at + 1);
  return domain.find('.') != std::string_view::npos && domain.front() != '.' &&
         domain.back() != '.';
}

void mailtoAppendValid(std::string_view list, std::vector<std::string>& out) {
  for (const auto piece : LinkClassifierURL::splitText(list, ',', false)) {
    std::string candidate = mailtoTrimSpaces(piece);
    if (mailtoValid(candidate))
      out.push_back(std::move(candidate));
  }
}

// "+" becomes an escaped space before decoding, so "a+b" reads as "a b" while "a%2Bb" still gives
// "a+b". Text that cannot be decoded is used undecoded.
std::string mailtoQueryValue(std::string_view raw) {
  std::string replaced;
  for (const char c : raw) {
    if (c == '+')
      replaced += "%20";
    else
      replaced += c;
  }
  const auto decoded = LinkClassifierURL::percentDecode(replaced);
  return mailtoTrimSpaces(mailtoWithoutCR(decoded ? *decoded : replaced));
}

} // namespace

std::optional<MailtoLink> MailtoLink::parse(std::string_view address) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(address);
  if (trimmed.size() > maxAddressBytes || text::lowercased(trimmed).rfind("mailto:", 0) != 0)
    return std::nullopt;
  const std::string_view rest = std::string_view(trimmed).substr(7);
  const auto question = rest.find('?');
  const std::string_view list = rest.substr(0, question);

  MailtoLink link;
  {
    const auto decoded = LinkClassifierURL::percentDecode(list);
    const std::string cleaned =
        mailtoTrimSpaces(mailtoWithoutCR(decoded ? *decoded : std::string(list)));
    mailtoAppendValid(cleaned, link.to);
  }
  if (question != std::string_view::npos) {
    // Fields are split while still encoded, so "%26" inside a value does not end it. A repeated
    // subject or body replaces the earlier one, whereas to and cc add up; unknown names are
    // ignored.
    for (const auto piece : LinkClassifierURL::splitText(rest.substr(question + 1), '&', false)) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos)
        continue;
      const std::string name = text::lowercased(piece.substr(0, eq));
      const std::string value = mailtoQueryValue(piece.substr(eq + 1));
      if (name == "subject") {
        std::string subject;
        // Keeps the subject on one line. Carriage returns are already gone, so "%0D%0A" between
        // words becomes one space, not two. The body keeps its line feeds.
        for (const char32_t c : text::decodeScalars(value))
          text::appendScalar(subject, mailtoIsControl(c) || c == 0x2028 || c == 0x2029 ? U' ' : c);
        link.subject = std::string(text::prefixCharacters(subject, maxSubjectCharacters));
      } else if (name == "body") {
        link.body = std::string(text::prefixCharacters(value, maxBodyCharacters));
      } else if (name == "to") {
        mailtoAppendValid(value, link.to);
      } else if (name == "cc") {
        mailtoAppendValid(value, link.cc);
      }
    }
  }

  // Shared by both calls, and to goes first: an address in both lists, compared without case,
  // stays in to and leaves cc. The limit holds for each list separately and is applied after
  // duplicates are gone, so they use up no places.
  std::unordered_set<std::string> seen;
  const auto dedupe = [&](std::vector<std::string>& list) {
    std::vector<std::string> kept;
    for (auto& entry : list)
      if (seen.insert(text::lowercased(entry)).second)
        kept.push_back(std::move(entry));
    if (kept.size() > maxRecipients)
      kept.resize(maxRecipients);
    list = std::move(kept);
  };
  dedupe(link.to);
  dedupe(link.cc);
  return link;
}

std::ostream& operator<<(std::ostream& out, const MailtoLink& link) {
  out << "MailtoLink(to:";
  for (const auto& a : link.to)
    out << " " << a;
  out << "; cc:";
  for (const auto& a : link.cc)
    out << " " << a;
  if (link.subject)
    out << "; subject: \"" << *link.subject << "\"";
  if (link.body)
    out << "; body: \"" << *link.body << "\"";
  return out << ")";
}

} // namespace zarodido
