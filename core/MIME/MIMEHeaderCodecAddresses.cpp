// Address lists, single mailboxes and message identifiers.
//
// Every reader walks user-perceived characters (a quote, bracket or separator followed by a
// combining mark is a different character and has no meaning) with mimetext::CharacterWalk, which
// splits ASCII itself; entries, display parts and identifiers are contiguous stretches of the
// field, so they stay views until a result is built.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMEText.h"

#include "Support/Text/CountedList.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido::MIMEHeaderCodec {

namespace {

constexpr std::size_t addressMaxBytes = 320;

std::string_view addressTrim(std::string_view s) {
  return mimetext::trimWhiteSpaceAndLineBreaks(s);
}

// The white space that "\s" stands for in the ICU expression syntax: tab, LF, FF, CR and the
// separators (Zs, Zl, Zp).
bool addressIsRegexSpace(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' ||
         (c >= 0x80 ? text::isWhiteSpaceOrLineBreak(c) && c != 0x85 : c == U' ');
}

// Spaces on either side of an "@" vanish (as replacing "\s*@\s*" by "@" does), in one pass.
std::string addressCloseAtSigns(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pendingSpaces = std::string_view::npos;
  bool afterAt = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decodeScalar(s, i);
    if (addressIsRegexSpace(d.scalar)) {
      if (!afterAt && pendingSpaces == std::string_view::npos)
        pendingSpaces = i;
    } else if (d.scalar == U'@') {
      pendingSpaces = std::string_view::npos;
      out.push_back('@');
      afterAt = true;
    } else {
      if (pendingSpaces != std::string_view::npos)
        out.append(s.substr(pendingSpaces, i - pendingSpaces));
      pendingSpaces = std::string_view::npos;
      afterAt = false;
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  if (pendingSpaces != std::string_view::npos)
    out.append(s.substr(pendingSpaces));
  return out;
}

// The pieces of s between white-space characters, empty pieces dropped; views into s.
std::vector<std::string_view> addressSplitAtWhiteSpace(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  mimetext::CharacterWalk walk(s);
  while (!walk.done()) {
    const std::size_t offset = walk.offset();
    if (mimetext::isWhiteSpaceCharacter(walk.next())) {
      if (offset > pieceStart)
        pieces.push_back(s.substr(pieceStart, offset - pieceStart));
      pieceStart = walk.offset();
    }
  }
  if (pieceStart < s.size())
    pieces.push_back(s.substr(pieceStart));
  return pieces;
}

bool addressHasWhiteSpace(std::string_view s) {
  for (std::string_view ch : mimetext::CharacterWalk(s)) {
    if (mimetext::isWhiteSpaceCharacter(ch))
      return true;
  }
  return false;
}

// s without its white-space characters.
std::string addressWithoutWhiteSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::string_view ch : mimetext::CharacterWalk(s)) {
    if (!mimetext::isWhiteSpaceCharacter(ch))
      out.append(ch);
  }
  return out;
}

// Offset of the first character of s that is exactly c (an ASCII character), if any.
std::optional<std::size_t> addressFirst(std::string_view s, char c) {
  const std::size_t at = s.find(c);
  if (at == std::string_view::npos)
    return std::nullopt;
  if (mimetext::standsAlone(s, at))
    return at;
  mimetext::CharacterWalk walk(s);
  while (!walk.done()) {
    const std::size_t offset = walk.offset();
    if (mimetext::isCharacter(walk.next(), c))
      return offset;
  }
  return std::nullopt;
}

// Offset of the last character of s that is exactly c (an ASCII character), if any.
std::optional<std::size_t> addressLast(std::string_view s, char c) {
  const std::size_t at = s.rfind(c);
  if (at == std::string_view::npos)
    return std::nullopt;
  if (mimetext::standsAlone(s, at))
    return at;
  std::optional<std::size_t> last;
  mimetext::CharacterWalk walk(s);
  while (!walk.done()) {
    const std::size_t offset = walk.offset();
    if (mimetext::isCharacter(walk.next(), c))
      last = offset;
  }
  return last;
}

// The text with every run of spaces, tabs, CR and LF made one space, and none at either end.
std::string addressCollapseBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (std::string_view ch : mimetext::CharacterWalk(text)) {
    if (mimetext::isCharacter(ch, ' ') || mimetext::isCharacter(ch, '\t') ||
        mimetext::isCharacter(ch, '\r') || mimetext::isCharacter(ch, '\n') || ch == "\r\n") {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty())
      out.push_back(' ');
    pendingSpace = false;
    out.append(ch);
  }
  return out;
}

// Removes the quoting of a display-name phrase, decodes its encoded words and collapses blanks.
std::string addressDecodePhrase(std::string_view phrase) {
  // Plain ASCII without quotes, encoded words or controls (most names) only loses its blanks.
  const bool plain = mimetext::isASCII(phrase) && phrase.find('"') == std::string_view::npos &&
                     phrase.find("=?") == std::string_view::npos &&
                     std::none_of(phrase.begin(), phrase.end(), [](char c) {
                       return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
                     });
  if (plain)
    return addressCollapseBlanks(phrase);
  std::string unquoted;
  unquoted.reserve(phrase.size());
  bool quoted = false;
  bool escaped = false;
  for (std::string_view ch : mimetext::CharacterWalk(phrase)) {
    if (!quoted) {
      if (mimetext::isCharacter(ch, '"'))
        quoted = true;
      else
        unquoted.append(ch);
    } else if (escaped) {
      unquoted.append(ch);
      escaped = false;
    } else if (mimetext::isCharacter(ch, '\\')) {
      escaped = true;
    } else if (mimetext::isCharacter(ch, '"')) {
      quoted = false;
    } else {
      unquoted.append(ch);
    }
  }
  return addressCollapseBlanks(decodeWords(unquoted));
}

bool addressIsAcceptable(std::string_view address) {
  if (address.size() > addressMaxBytes)
    return false;
  const auto lastAt = addressLast(address, '@');
  if (!lastAt || *lastAt == 0 || *lastAt + 1 == address.size())
    return false;
  if (addressFirst(address, '<') || addressFirst(address, '>'))
    return false;
  const std::string_view domain = address.substr(*lastAt + 1);
  return !addressFirst(domain, ',') && !addressHasWhiteSpace(domain);
}

// The text of an entry without its comments, and the first comment that was closed.
struct AddressUncommented {
  std::string rest;
  std::optional<std::string> firstComment;
};

AddressUncommented addressRemoveComments(std::string_view text) {
  AddressUncommented result;
  result.rest.reserve(text.size());
  std::string comment;
  mimetext::QuoteTracker quotes;
  int depth = 0;
  for (std::string_view ch : mimetext::CharacterWalk(text)) {
    if (depth == 0 && quotes.take(ch)) {
      result.rest.append(ch);
    } else if (depth > 0) {
      if (mimetext::isCharacter(ch, '(')) {
        ++depth;
        comment.append(ch);
      } else if (mimetext::isCharacter(ch, ')')) {
        --depth;
        if (depth == 0) {
          if (!result.firstComment)
            result.firstComment = comment;
          comment.clear();
        } else {
          comment.append(ch);
        }
      } else {
        comment.append(ch);
      }
    } else if (mimetext::isCharacter(ch, '(')) {
      depth = 1;
    } else {
      result.rest.append(ch);
    }
  }
  return result;
}

// Offset of the first "<" outside a quoted string, if any.
std::optional<std::size_t> addressAngle(std::string_view rest) {
  if (rest.find('<') == std::string_view::npos)
    return std::nullopt;
  mimetext::QuoteTracker quotes;
  mimetext::CharacterWalk walk(rest);
  while (!walk.done()) {
    const std::size_t offset = walk.offset();
    const std::string_view ch = walk.next();
    if (!quotes.take(ch) && mimetext::isCharacter(ch, '<'))
      return offset;
  }
  return std::nullopt;
}

} // namespace

namespace {

// Hands each mailbox of an address list to visit, in order, as its entry ends.
template <class Visit> void addressForEachMailbox(std::string_view text, Visit&& visit) {
  // The entry is the stretch of text from entryStart: separators end it and a group name is
  // dropped by moving its start. Whether it holds an "@" or a "<" is kept as it grows, so that a
  // long entry full of colons costs linear time.
  std::size_t entryStart = 0;
  bool entryHasAt = false;
  bool entryHasAngle = false;
  mimetext::QuoteTracker quotes;
  int depth = 0;
  bool angle = false;
  mimetext::CharacterWalk walk(text);
  const auto restart = [&] {
    entryStart = walk.offset();
    entryHasAt = false;
    entryHasAngle = false;
  };
  while (!walk.done()) {
    const std::size_t offset = walk.offset();
    const std::string_view ch = walk.next();
    const auto note = [&] {
      entryHasAt = entryHasAt || ch.find('@') != std::string_view::npos;
      entryHasAngle = entryHasAngle || ch.find('<') != std::string_view::npos;
    };
    if (depth == 0 && quotes.take(ch)) {
      note();
      continue;
    }
    if (depth > 0) {
      note();
      if (mimetext::isCharacter(ch, '('))
        ++depth;
      else if (mimetext::isCharacter(ch, ')'))
        --depth;
      continue;
    }
    if (mimetext::isCharacter(ch, '(')) {
      note();
      depth = 1;
    } else if (mimetext::isCharacter(ch, '<')) {
      note();
      angle = true;
    } else if (mimetext::isCharacter(ch, '>')) {
      note();
      angle = false;
    } else if (!angle && (mimetext::isCharacter(ch, ',') || mimetext::isCharacter(ch, ';'))) {
      if (auto mailbox = parseMailbox(text.substr(entryStart, offset - entryStart)))
        visit(std::move(*mailbox));
      restart();
    } else if (!angle && mimetext::isCharacter(ch, ':') && !entryHasAt && !entryHasAngle) {
      restart(); // a group's display name
    } else {
      note();
    }
  }
  if (auto mailbox = parseMailbox(text.substr(entryStart)))
    visit(std::move(*mailbox));
}

} // namespace

namespace {

// The shape nearly every address field takes, one mailbox ("local@domain" or "Name <local@domain>")
// in printable ASCII without quotes, comments, escapes, separators, group colons or encoded words,
// read without walking its characters: gives what the general reading gives for that text (one
// mailbox or none); nothing for any other text, which then takes the general way. In this shape
// the only white space is the space, and the general reading of the list is that of one entry.
std::optional<std::vector<MailAddress>> addressListCommonForm(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || c == '"' || c == '(' || c == ')' || c == ',' || c == ';' ||
        c == ':' || c == '\\')
      return std::nullopt;
  }
  if (text.find("=?") != std::string_view::npos)
    return std::nullopt;
  const auto trimSpaces = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
      return std::string_view();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  };
  const std::string_view rest = trimSpaces(text);
  std::string_view display;
  std::string_view address = rest;
  if (const std::size_t angle = rest.find('<'); angle != std::string_view::npos) {
    display = rest.substr(0, angle);
    const std::string_view remainder = rest.substr(angle + 1);
    address = remainder.substr(0, remainder.rfind('>'));
  } else if (rest.find(' ') != std::string_view::npos) {
    return std::nullopt; // words around an address: the general reading closes up its "@"
  }
  address = trimSpaces(address);
  std::string cleaned(address);
  std::erase(cleaned, ' ');
  std::vector<MailAddress> list;
  const std::size_t lastAt = cleaned.rfind('@');
  if (cleaned.size() > addressMaxBytes || lastAt == std::string::npos || lastAt == 0 ||
      lastAt + 1 == cleaned.size() || cleaned.find_first_of("<>") != std::string::npos)
    return list;
  // The display part with each run of spaces made one, none at either end.
  std::string name;
  name.reserve(display.size());
  for (std::size_t at = 0; at < display.size();) {
    const std::size_t word = display.find_first_not_of(' ', at);
    if (word == std::string_view::npos)
      break;
    const std::size_t end = std::min(display.find(' ', word), display.size());
    if (!name.empty())
      name.push_back(' ');
    name.append(display.substr(word, end - word));
    at = end;
  }
  if (text::asciiEqualsIgnoringCase(name, cleaned))
    name.clear();
  list.emplace_back(name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)),
                    cleaned);
  return list;
}

} // namespace

std::vector<MailAddress> parseAddressList(std::string_view text) {
  if (std::optional<std::vector<MailAddress>> common = addressListCommonForm(text))
    return std::move(*common);
  return text::collectCounted<MailAddress>(
      text.size(), [text](auto&& visit) { addressForEachMailbox(text, visit); });
}

std::optional<MailAddress> parseMailbox(std::string_view text) {
  // 1. Comments out, the first closed one remembered (nothing to do without a "(").
  AddressUncommented uncommented;
  std::string_view rest = text;
  if (text.find('(') != std::string_view::npos) {
    uncommented = addressRemoveComments(text);
    rest = uncommented.rest;
  }
  rest = addressTrim(rest);

  // 2. Display part and address part.
  std::string_view display;
  std::string_view address;
  std::string closed; // storage for the address part when spaces around "@" were closed up
  std::string joinedDisplay;
  if (const auto angleAt = addressAngle(rest)) {
    display = rest.substr(0, *angleAt);
    const std::string_view remainder = rest.substr(*angleAt + 1);
    address = remainder.substr(0, addressLast(remainder, '>').value_or(remainder.size()));
    if (address.starts_with('@')) {
      if (const auto colon = addressFirst(address, ':'))
        address.remove_prefix(*colon + 1);
    }
  } else if (rest.find('"') != std::string_view::npos) {
    address = rest;
  } else if (addressHasWhiteSpace(rest)) {
    closed = addressCloseAtSigns(rest);
    const std::vector<std::string_view> pieces = addressSplitAtWhiteSpace(closed);
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].find('@') != std::string_view::npos)
        last = i;
    }
    if (!last)
      return std::nullopt;
    address = pieces[*last];
    for (std::size_t i = 0; i < *last; ++i) {
      if (i > 0)
        joinedDisplay.push_back(' ');
      joinedDisplay.append(pieces[i]);
    }
    display = joinedDisplay;
  } else {
    address = rest;
  }

  // 3. Address cleaned and checked.
  address = addressTrim(address);
  std::string cleaned = address.find('"') == std::string_view::npos
                            ? addressWithoutWhiteSpace(address)
                            : std::string(address);
  if (!addressIsAcceptable(cleaned))
    return std::nullopt;

  // 4. The name: the display phrase, else the first comment.
  std::string name = addressDecodePhrase(display);
  if (name.empty() && uncommented.firstComment)
    name = decodeWords(addressTrim(*uncommented.firstComment));
  const bool sameAsAddress = mimetext::isASCII(name) && mimetext::isASCII(cleaned)
                                 ? text::asciiEqualsIgnoringCase(name, cleaned)
                                 : text::lowercased(name) == text::lowercased(cleaned);
  if (sameAsAddress)
    name.clear();
  return MailAddress(name.empty() ? std::nullopt : std::optional<std::string>(std::move(name)),
                     cleaned);
}

namespace {

// The value with its comments outside angle brackets replaced by a space: "(" opens one, ")"
// closes it, comments nest, and a backslash inside one escapes the next byte; one left open takes
// the rest of the value. Inside "<...>" parentheses are the id's own. One pass over the bytes
// (the delimiters are ASCII, which UTF-8 never uses inside a longer character).
std::string idsWithoutComments(std::string_view text) {
  if (text.find('(') == std::string_view::npos)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool inAngle = false;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth > 0) {
      if (c == '\\')
        ++i;
      else if (c == '(')
        ++depth;
      else if (c == ')' && --depth == 0)
        out.push_back(' ');
      continue;
    }
    if (!inAngle && c == '(') {
      depth = 1;
      continue;
    }
    if (c == '<')
      inAngle = true;
    else if (c == '>')
      inAngle = false;
    out.push_back(c);
  }
  return out;
}

} // namespace

namespace {

// Hands each identifier of an uncommented value to visit, in order.
template <class Visit> void idsForEach(std::string_view text, Visit&& visit) {
  mimetext::CharacterWalk walk(text);
  if (text.find('<') != std::string_view::npos) {
    std::optional<std::size_t> collectingFrom;
    while (!walk.done()) {
      const std::size_t offset = walk.offset();
      const std::string_view ch = walk.next();
      if (mimetext::isCharacter(ch, '<')) {
        collectingFrom = walk.offset();
      } else if (mimetext::isCharacter(ch, '>') && collectingFrom) {
        if (auto id = InternetMessageID::normalizing(
                text.substr(*collectingFrom, offset - *collectingFrom)))
          visit(std::move(*id));
        collectingFrom.reset();
      }
    }
    return;
  }
  std::size_t pieceStart = 0;
  const auto flush = [&](std::size_t end) {
    const std::string_view piece = text.substr(pieceStart, end - pieceStart);
    if (piece.find('@') != std::string_view::npos) {
      if (auto id = InternetMessageID::normalizing(piece))
        visit(std::move(*id));
    }
  };
  while (!walk.done()) {
    const std::size_t offset = walk.offset();
    const std::string_view ch = walk.next();
    if (mimetext::isCharacter(ch, ' ') || mimetext::isCharacter(ch, ',') || mimetext::isCharacter(ch, '\t')) {
      flush(offset);
      pieceStart = walk.offset();
    }
  }
  flush(text.size());
}

} // namespace

std::vector<InternetMessageID> parseMessageIDs(std::string_view value) {
  // Comments (CFWS) around the ids are no part of them: "(<decoy@x>) <real@y>" is <real@y>.
  const std::string uncommented = idsWithoutComments(value);
  const std::string_view text = uncommented;
  return text::collectCounted<InternetMessageID>(
      text.size(), [text](auto&& visit) { idsForEach(text, visit); });
}

} // namespace zarodido::MIMEHeaderCodec
