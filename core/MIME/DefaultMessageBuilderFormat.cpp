/*
 * Turns addresses, free text, dates, ids and parameters into header text, and body text into CR LF
 * lines. The functions share no state, but their results fit together: format and encodeText join
 * encoded words with single spaces, and fold breaks lines at spaces, so long encoded text can
 * still be folded. fold copies its value through without looking for line breaks, so caller text
 * needs checkClean first.
 */
#include "Contracts/MailError.h"
#include "MIME/DefaultMessageBuilder.h"
#include "MIME/MIMEHeaderCodec.h"
#include "MIME/MIMETransfer.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/UUID.h"
#include "Support/Text/Unicode.h"

#include <cmath>
#include <limits>

namespace zarodido {

namespace {

// The text a header line may hold before its CR LF.
constexpr std::size_t formatMaxLineText = 998;

// A word with the run of spaces before it. Both are views into the value given to fold, so they
// must not outlive it. Only the first token can have empty spaces.
struct FoldToken {
  std::string_view spaces;
  std::string_view word;
};

// TAB fails this test, though encodeText lets it pass; empty text passes.
bool formatIsPrintableASCII(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E)
      return false;
  }
  return true;
}

std::string formatJoined(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0)
      out += separator;
    out += words[i];
  }
  return out;
}

// Escapes only the backslash and the double quote, so a"b becomes "a\"b". Callers test for
// printable ASCII first.
std::string formatEscapedQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"')
      out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Expects 0 to 99; a negative value would come out as "0-5".
std::string formatTwoDigits(int64_t value) {
  std::string out = std::to_string(value);
  return value < 10 ? "0" + out : out;
}

} // namespace

// Splits the value into words first, then fills lines greedily. Only the space character separates
// words, so a TAB stays inside its word and is no place to fold.
std::string DefaultMessageBuilder::fold(std::string_view name, std::string_view value) {
  std::vector<FoldToken> tokens;
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t spacesStart = i;
    while (i < value.size() && value[i] == ' ')
      ++i;
    const std::size_t wordStart = i;
    while (i < value.size() && value[i] != ' ')
      ++i;
    if (wordStart == i)
      break; // only trailing spaces are left
    tokens.push_back({value.substr(spacesStart, wordStart - spacesStart),
                      value.substr(wordStart, i - wordStart)});
  }
  // The views point into value, so pointer distance gives the offset just past the last word. With
  // no words it is 0 and the whole value counts as trailing.
  std::size_t wordsEnd = tokens.empty()
                             ? 0
                             : static_cast<std::size_t>(tokens.back().word.data() - value.data()) +
                                   tokens.back().word.size();
  const std::string_view trailing = value.substr(wordsEnd);

  std::string out;
  std::string line = std::string(name) + ":";
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const FoldToken& token = tokens[t];
    std::string_view spaces = token.spaces;
    if (t == 0) {
      if (spaces.empty())
        spaces = " ";
      // A first word that cannot share its line with the name within the 998-byte limit (a long
      // message id in In-Reply-To or References) starts a continuation line of its own.
      if (line.size() + spaces.size() + token.word.size() > formatMaxLineText) {
        out += line;
        out += "\r\n";
        // spaces holds at least one space here, which marks the new line as a continuation rather
        // than a new field.
        line.assign(spaces);
      } else {
        line += spaces;
      }
      line += token.word;
      continue;
    }
    // The count leaves out CR LF: a line of 70 bytes takes a space and a 7-byte word (78), while
    // an 8-byte word moves to the next line together with its spaces.
    if (line.size() + spaces.size() + token.word.size() > 78) {
      out += line;
      out += "\r\n";
      line.assign(spaces);
    } else {
      line += spaces;
    }
    line += token.word;
  }
  // Trailing spaces stay on the last line, since a break before them would leave a continuation
  // line of nothing but white space.
  line += trailing;
  out += line;
  out += "\r\n";
  return out;
}

std::string DefaultMessageBuilder::format(const MailAddress& address) {
  if (!address.name || address.name->empty())
    return address.email;
  const std::string& name = *address.name;
  std::string written;
  // A literal "=?" must be encoded too, or a reader could take part of the name for an encoded
  // word.
  if (!formatIsPrintableASCII(name) || name.find("=?") != std::string::npos) {
    written = formatJoined(MIMEHeaderCodec::encodeWords(name), " ");
  } else {
    // The dot is not in this set, so J. Doe is written as a quoted string, while Jane Doe stays
    // bare.
    static constexpr std::string_view atomExtras = "!#$%&'*+-/=?^_`{|}~ ";
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             atomExtras.find(c) != std::string_view::npos;
    });
    written = plain ? name : formatEscapedQuoted(name);
  }
  return written + " <" + address.email + ">";
}

std::string DefaultMessageBuilder::encodeText(std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
  if (plain && text.find("=?") == std::string_view::npos)
    return std::string(text);
  return formatJoined(MIMEHeaderCodec::encodeWords(text), " ");
}

std::string DefaultMessageBuilder::formatDate(Date date) {
  // Whole seconds since 1970, rounded towards the past; out-of-range values are clamped to a
  // range the calendar arithmetic handles (about ±290 million years).
  double seconds = std::floor(date.unixSeconds());
  constexpr double bound = 9.0e15;
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (std::isnan(seconds))
    seconds = 0;
  seconds = std::clamp(seconds, -bound, bound);
  const auto total = static_cast<int64_t>(seconds);
  int64_t days = total / 86'400;
  int64_t secondOfDay = total % 86'400;
  // Division truncates towards zero, so times before 1970 need a borrow: -1 gives day 0 and second
  // -1, which become day -1 and second 86399, that is Wed, 31 Dec 1969 23:59:59.
  if (secondOfDay < 0) {
    secondOfDay += 86'400;
    days -= 1;
  }
  const auto civil = MIMEHeaderCodec::civilFromDays(days);
  static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day 0 was a Thursday, index 4. Adding 7 before the second remainder keeps the index positive
  // for early dates: day -5 gives -1, then 6, Saturday.
  const int64_t weekday = ((days + 4) % 7 + 7) % 7;
  std::string out = weekdays[weekday];
  out += ", ";
  out += std::to_string(civil.d);
  out += " ";
  out += monthNames[std::clamp<int64_t>(civil.m, 1, 12) - 1];
  out += " ";
  out += std::to_string(civil.y);
  out += " ";
  out += formatTwoDigits(secondOfDay / 3600);
  out += ":";
  out += formatTwoDigits(secondOfDay / 60 % 60);
  out += ":";
  out += formatTwoDigits(secondOfDay % 60);
  out += " +0000";
  return out;
}

InternetMessageID DefaultMessageBuilder::generateMessageID(const MailAddress& sender) {
  const std::size_t at = sender.email.rfind('@');
  std::string domain =
      at == std::string::npos ? std::string() : text::lowercased(sender.email.substr(at + 1));
  const bool usable = !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
  if (!usable)
    domain = "localhost";
  // The character test above says nothing about shape (a..b passes it), so normalizing may still
  // give no id; the fallback then uses a fresh UUID at localhost.
  if (auto id = InternetMessageID::normalizing(text::asciiLowercased(UUID::random().uuidString()) +
                                               "@" + domain))
    return *id;
  return InternetMessageID(text::asciiLowercased(UUID::random().uuidString()) + "@localhost");
}

// The explicit length 3 matters: without it the set would end at its leading NUL and match
// nothing.
void DefaultMessageBuilder::checkClean(std::string_view text, std::string_view label) {
  // NUL, CR and LF are single bytes in UTF-8 and never part of a longer sequence.
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                       "invalid " + std::string(label));
}

std::vector<uint8_t> DefaultMessageBuilder::normalizeNewlines(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() + text.size() / 40);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte == '\r') {
      out.push_back('\r');
      out.push_back('\n');
    } else if (byte == '\n') {
      // Looks back at the input, because the CR has already written the full pair. "a\r\r\nb\n"
      // therefore gives two line ends after a and one after b.
      if (i > 0 && text[i - 1] == '\r')
        continue;
      out.push_back('\r');
      out.push_back('\n');
    } else {
      out.push_back(byte);
    }
  }
  return out;
}

std::vector<std::string> DefaultMessageBuilder::parameter(std::string_view name,
                                                          std::string_view value) {
  std::vector<std::string> forms;
  // The limit of 100 applies before escaping, so the quoted text can be longer.
  if (formatIsPrintableASCII(value) && value.size() <= 100)
    forms.push_back(std::string(name) + "=" + formatEscapedQuoted(value));

  const std::vector<std::string> pieces = MIMETransfer::percentEncodeAttribute(value);
  std::size_t total = 0;
  for (const auto& piece : pieces)
    total += piece.size();
  if (total <= 60) {
    std::string single = std::string(name) + "*=utf-8''";
    for (const auto& piece : pieces)
      single += piece;
    forms.push_back(std::move(single));
    return forms;
  }

  // Starts with one empty chunk so that back() is valid. A piece is never divided between chunks;
  // 130 one-byte pieces fill chunks of 60, 60 and 10.
  std::vector<std::string> chunks(1);
  for (const auto& piece : pieces) {
    if (chunks.back().size() + piece.size() < 61)
      chunks.back() += piece;
    else
      chunks.push_back(piece);
  }
  // Only chunk 0 carries the charset prefix, which holds for the whole value; the numbers let a
  // reader join the chunks in order.
  for (std::size_t n = 0; n < chunks.size(); ++n) {
    if (n == 0)
      forms.push_back(std::string(name) + "*0*=utf-8''" + chunks[n]);
    else
      forms.push_back(std::string(name) + "*" + std::to_string(n) + "*=" + chunks[n]);
  }
  return forms;
}

} // namespace zarodido
