#include "MIME/ReplyQuote.h"

#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"

#include <unordered_set>

namespace zarodido::ReplyQuote {
namespace {

std::set<std::string> rqNormalisedSet(std::initializer_list<std::string_view> entries) {
  std::set<std::string> out;
  for (const auto entry : entries)
    out.insert(text::nfc(entry));
  return out;
}

std::string_view rqTrimWhiteSpace(std::string_view text) {
  return text::trimmedView(text, [](char32_t c) { return text::isWhiteSpace(c); });
}

std::string rqPrefixed(std::string_view subject, std::string_view prefix) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(subject);
  const auto& set = prefix == "Re:" ? replyPrefixes() : forwardPrefixes();
  if (hasPrefix(trimmed, set))
    return trimmed;
  if (trimmed.empty())
    return std::string(prefix);
  return std::string(prefix) + " " + trimmed;
}

} // namespace

const std::set<std::string>& replyPrefixes() {
  static const std::set<std::string> prefixes = rqNormalisedSet(
      {"re", "aw", "sv", "antw", "res", "odp", "ynt", "r", "\u56DE\u590D", "\u56DE\u8986",
       "\u7B54\u590D", "\u7B54\u8986", "\u8FD4\u4FE1", "\uB2F5\uC7A5", "\u043E\u0442\u0432\u0435\u0442",
       "\u043E\u0442\u0432"});
  return prefixes;
}

const std::set<std::string>& forwardPrefixes() {
  static const std::set<std::string> prefixes = rqNormalisedSet(
      {"fwd", "fw", "wg", "tr", "rv", "enc", "vs", "vb", "doorst", "i", "\u8F6C\u53D1",
       "\u8F49\u5BC4", "\u8EE2\u9001", "\uC804\uB2EC", "\u043F\u0435\u0440\u0435\u0441\u043B"});
  return prefixes;
}

bool hasPrefix(std::string_view subject, const std::set<std::string>& prefixes) {
  if (subject.empty())
    return false;
  // Only the first 13 characters matter: a colon further in has more than 12 before it.
  const auto head = text::characters(text::prefixCharacters(subject, 13));
  std::size_t colon = head.size();
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == ":" || head[i] == "\uFF1A") {
      colon = i;
      break;
    }
  }
  if (colon == head.size())
    return false;
  std::string before;
  for (std::size_t i = 0; i < colon; ++i)
    before.append(head[i]);
  std::string h = text::lowercased(rqTrimWhiteSpace(before));
  if (const std::size_t cut = h.find_first_of("[("); cut != std::string::npos)
    h = std::string(rqTrimWhiteSpace(std::string_view(h).substr(0, cut)));
  return prefixes.count(text::nfc(h)) > 0;
}

std::string replySubject(std::string_view subject) {
  return rqPrefixed(subject, "Re:");
}

std::string forwardSubject(std::string_view subject) {
  return rqPrefixed(subject, "Fwd:");
}

std::vector<InternetMessageID> references(const ParsedHeaders& replyingTo, int64_t limit) {
  std::vector<InternetMessageID> all =
      replyingTo.references.empty() ? replyingTo.inReplyTo : replyingTo.references;
  if (replyingTo.messageID)
    all.push_back(*replyingTo.messageID);
  std::vector<InternetMessageID> unique;
  std::unordered_set<std::string> seen;
  for (auto& id : all) {
    if (seen.insert(id.normalizedKey()).second)
      unique.push_back(std::move(id));
  }
  if (limit > 1 && unique.size() > static_cast<uint64_t>(limit)) {
    const auto keepLast = static_cast<std::ptrdiff_t>(limit - 1);
    std::vector<InternetMessageID> trimmed;
    trimmed.reserve(static_cast<std::size_t>(limit));
    trimmed.push_back(unique.front());
    trimmed.insert(trimmed.end(), unique.end() - keepLast, unique.end());
    return trimmed;
  }
  return unique;
}

std::string attribution(const std::optional<MailAddress>& from, std::optional<Date> date,
                        const TimeZone& timeZone) {
  std::string who = "someone";
  if (from) {
    who = (from->name && !from->name->empty()) ? *from->name + " <" + from->email + ">"
                                               : from->email;
  }
  if (!date)
    return who + " wrote:";
  return "On " + readableDate(*date, timeZone) + ", " + who + " wrote:";
}

std::string readableDate(Date date, const TimeZone& timeZone) {
  // A formatter per call: nothing is shared between threads.
  const DateFormatter formatter("EEE, d MMM yyyy 'at' HH:mm zzz", "en_US_POSIX", timeZone);
  std::string formatted = formatter.format(date);
  if (timeZone.secondsFromGMT(date) == 0 && formatted.size() >= 3 &&
      formatted.compare(formatted.size() - 3, 3, "GMT") == 0)
    formatted.replace(formatted.size() - 3, 3, "UTC");
  return formatted;
}

std::string forwardedHeader(const std::optional<MailAddress>& from, std::optional<Date> date,
                            std::string_view subject, const std::vector<MailAddress>& to,
                            const std::vector<MailAddress>& cc, const TimeZone& timeZone) {
  const auto joined = [](const std::vector<MailAddress>& addresses) {
    std::string out;
    for (const MailAddress& address : addresses) {
      if (!out.empty())
        out += ", ";
      out += address.description();
    }
    return out;
  };
  std::string header = "---------- Forwarded message ----------\nFrom: " +
                       (from ? from->description() : std::string()) + "\nDate: " +
                       (date ? readableDate(*date, timeZone) : std::string()) +
                       "\nSubject: " + std::string(subject) + "\nTo: " + joined(to) + "\n";
  if (!cc.empty())
    header += "Cc: " + joined(cc) + "\n";
  return header;
}

namespace {

// Hands each line of text to visit with its index, line breaks (LF, CR, CR LF) removed; a text
// always has at least one line. Nothing is kept between two lines.
template <class Visit> void rqForEachLine(std::string_view text, Visit&& visit) {
  std::size_t index = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      visit(index++, text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      start = i + 1;
    }
  }
  visit(index, text.substr(start));
}

// Appends the quoted text to out, made in two passes over the text: the first finds the last line
// that is not blank and the size of the result, the second writes it into room taken once. A text
// of a million empty lines so costs its quoted form, never a list of its lines.
void rqAppendQuoted(std::string& out, std::string_view text) {
  std::size_t kept = 0; // lines up to and including the last one that is not blank
  std::size_t size = 0; // the result's bytes up to the end of that line
  std::size_t sizeSoFar = 0;
  rqForEachLine(text, [&](std::size_t index, std::string_view line) {
    sizeSoFar += (index > 0 ? 1 : 0) +
                 (line.empty() ? 1 : (line.front() == '>' ? 1 : 2) + line.size());
    if (!rqTrimWhiteSpace(line).empty()) {
      kept = index + 1;
      size = sizeSoFar;
    }
  });
  out.reserve(out.size() + size);
  rqForEachLine(text, [&](std::size_t index, std::string_view line) {
    if (index >= kept)
      return;
    if (index > 0)
      out.push_back('\n');
    if (line.empty())
      out.push_back('>');
    else if (line.front() == '>')
      out.append(">").append(line);
    else
      out.append("> ").append(line);
  });
}

} // namespace

std::string quote(std::string_view text) {
  std::string out;
  rqAppendQuoted(out, text);
  return out;
}

std::string quotedReply(std::string_view originalText, const std::optional<MailAddress>& from,
                        std::optional<Date> date, const TimeZone& timeZone) {
  std::string out = attribution(from, date, timeZone) + "\n";
  rqAppendQuoted(out, originalText);
  return out;
}

} // namespace zarodido::ReplyQuote
