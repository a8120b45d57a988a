// Address lists, single mailboxes and message identifiers.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMEText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido::MIMEHeaderCodec {

namespace {

constexpr std::size_t addressMaxBytes = 320;

using CharList = std::vector<std::string_view>;

bool addressIsTrimmed(char32_t c) {
  return text::isWhiteSpaceOrLineBreak(c);
}

std::string addressTrim(std::string_view s) {
  return std::string(text::trimmedView(s, addressIsTrimmed));
}

// The white space that "\s" stands for in the ICU expression syntax: tab, LF, FF, CR and the
// separators (Zs, Zl, Zp).
bool addressIsRegexSpace(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' ||
         (c >= 0x80 ? text::isWhiteSpaceOrLineBreak(c) && c != 0x85 : c == U' ');
}

// Spaces on either side of an "@" vanish (as replacing "\s*@\s*" by "@" does), in one pass.
std::string addressCloseAtSigns(std::string_view s) {
  struct Piece {
    std::string_view bytes;
    bool space;
    bool at;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decodeScalar(s, i);
    pieces.push_back({s.substr(i, d.length), addressIsRegexSpace(d.scalar), d.scalar == U'@'});
    i += d.length;
  }
  std::vector<bool> drop(pieces.size(), false);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].at)
      continue;
    for (std::size_t j = i; j > 0 && pieces[j - 1].space; --j)
      drop[j - 1] = true;
    for (std::size_t j = i + 1; j < pieces.size() && pieces[j].space; ++j)
      drop[j] = true;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!drop[i])
      out.append(pieces[i].bytes);
  }
  return out;
}

std::vector<std::string> addressSplitAtWhiteSpace(std::string_view s) {
  std::vector<std::string> pieces;
  std::string current;
  for (auto ch : mimetext::characters(s)) {
    if (mimetext::isWhiteSpaceCharacter(ch)) {
      if (!current.empty())
        pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.append(ch);
    }
  }
  if (!current.empty())
    pieces.push_back(std::move(current));
  return pieces;
}

bool addressHasWhiteSpace(std::string_view s) {
  for (auto ch : mimetext::characters(s)) {
    if (mimetext::isWhiteSpaceCharacter(ch))
      return true;
  }
  return false;
}

// Removes the quoting of a display-name phrase, decodes its encoded words and collapses blanks.
std::string addressDecodePhrase(std::string_view phrase) {
  std::string unquoted;
  bool quoted = false;
  bool escaped = false;
  for (auto ch : mimetext::characters(phrase)) {
    if (!quoted) {
      if (ch == "\"")
        quoted = true;
      else
        unquoted.append(ch);
    } else if (escaped) {
      unquoted.append(ch);
      escaped = false;
    } else if (ch == "\\") {
      escaped = true;
    } else if (ch == "\"") {
      quoted = false;
    } else {
      unquoted.append(ch);
    }
  }
  const std::string decoded = decodeWords(unquoted);
  std::string out;
  std::string word;
  for (auto ch : mimetext::characters(decoded)) {
    const bool blank = ch == " " || ch == "\t" || ch == "\r" || ch == "\n" || ch == "\r\n";
    if (blank) {
      if (!word.empty()) {
        if (!out.empty())
          out.push_back(' ');
        out += word;
        word.clear();
      }
    } else {
      word.append(ch);
    }
  }
  if (!word.empty()) {
    if (!out.empty())
      out.push_back(' ');
    out += word;
  }
  return out;
}

bool addressIsAcceptable(std::string_view address) {
  const CharList chars = mimetext::characters(address);
  std::optional<std::size_t> lastAt;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == "@")
      lastAt = i;
  }
  if (!lastAt || *lastAt == 0 || *lastAt + 1 == chars.size())
    return false;
  if (address.size() > addressMaxBytes)
    return false;
  for (auto ch : chars) {
    if (ch == "<" || ch == ">")
      return false;
  }
  for (std::size_t i = *lastAt + 1; i < chars.size(); ++i) {
    if (chars[i] == "," || mimetext::isWhiteSpaceCharacter(chars[i]))
      return false;
  }
  return true;
}

} // namespace

std::vector<MailAddress> parseAddressList(std::string_view text) {
  std::vector<MailAddress> result;
  std::string entry;
  // Whether the entry so far holds an "@" or a "<", kept as it grows so that a long entry full of
  // colons costs linear time.
  bool entryHasAt = false;
  bool entryHasAngle = false;
  bool quoted = false;
  bool escaped = false;
  int depth = 0;
  bool angle = false;
  auto append = [&](std::string_view ch) {
    entry.append(ch);
    entryHasAt = entryHasAt || ch.find('@') != std::string_view::npos;
    entryHasAngle = entryHasAngle || ch.find('<') != std::string_view::npos;
  };
  auto clear = [&] {
    entry.clear();
    entryHasAt = false;
    entryHasAngle = false;
  };
  auto flush = [&] {
    if (auto mailbox = parseMailbox(entry))
      result.push_back(std::move(*mailbox));
    clear();
  };
  for (auto ch : mimetext::characters(text)) {
    if (quoted) {
      append(ch);
      if (escaped)
        escaped = false;
      else if (ch == "\\")
        escaped = true;
      else if (ch == "\"")
        quoted = false;
      continue;
    }
    if (depth > 0) {
      append(ch);
      if (ch == "(")
        ++depth;
      else if (ch == ")")
        --depth;
      continue;
    }
    if (ch == "\"") {
      append(ch);
      quoted = true;
    } else if (ch == "(") {
      append(ch);
      depth = 1;
    } else if (ch == "<") {
      append(ch);
      angle = true;
    } else if (ch == ">") {
      append(ch);
      angle = false;
    } else if (angle) {
      append(ch);
    } else if (ch == "," || ch == ";") {
      flush();
    } else if (ch == ":" && !entryHasAt && !entryHasAngle) {
      clear(); // a group's display name
    } else {
      append(ch);
    }
  }
  flush();
  return result;
}

std::optional<MailAddress> parseMailbox(std::string_view text) {
  // 1. Comments out, the first closed one remembered.
  std::string rest;
  std::optional<std::string> firstComment;
  std::string comment;
  bool quoted = false;
  bool escaped = false;
  int depth = 0;
  for (auto ch : mimetext::characters(text)) {
    if (quoted) {
      rest.append(ch);
      if (escaped)
        escaped = false;
      else if (ch == "\\")
        escaped = true;
      else if (ch == "\"")
        quoted = false;
    } else if (depth > 0) {
      if (ch == "(") {
        ++depth;
        comment.append(ch);
      } else if (ch == ")") {
        --depth;
        if (depth == 0) {
          if (!firstComment)
            firstComment = comment;
          comment.clear();
        } else {
          comment.append(ch);
        }
      } else {
        comment.append(ch);
      }
    } else if (ch == "(") {
      depth = 1;
    } else {
      rest.append(ch);
      if (ch == "\"")
        quoted = true;
    }
  }
  rest = addressTrim(rest);

  // 2. Display part and address part.
  std::string display;
  std::string address;
  const CharList chars = mimetext::characters(rest);
  std::optional<std::size_t> angleAt;
  {
    bool inQuote = false;
    bool esc = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const auto ch = chars[i];
      if (inQuote) {
        if (esc)
          esc = false;
        else if (ch == "\\")
          esc = true;
        else if (ch == "\"")
          inQuote = false;
      } else if (ch == "\"") {
        inQuote = true;
      } else if (ch == "<") {
        angleAt = i;
        break;
      }
    }
  }
  if (angleAt) {
    display = mimetext::join(chars, 0, *angleAt);
    std::size_t end = chars.size();
    for (std::size_t i = chars.size(); i > *angleAt + 1; --i) {
      if (chars[i - 1] == ">") {
        end = i - 1;
        break;
      }
    }
    address = mimetext::join(chars, *angleAt + 1, end);
    if (address.starts_with('@')) {
      const CharList addressChars = mimetext::characters(address);
      for (std::size_t i = 0; i < addressChars.size(); ++i) {
        if (addressChars[i] == ":") {
          address = mimetext::join(addressChars, i + 1, addressChars.size());
          break;
        }
      }
    }
  } else if (rest.find('"') != std::string::npos) {
    address = rest;
  } else if (addressHasWhiteSpace(rest)) {
    const std::vector<std::string> pieces = addressSplitAtWhiteSpace(addressCloseAtSigns(rest));
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].find('@') != std::string::npos)
        last = i;
    }
    if (!last)
      return std::nullopt;
    address = pieces[*last];
    for (std::size_t i = 0; i < *last; ++i) {
      if (i > 0)
        display.push_back(' ');
      display += pieces[i];
    }
  } else {
    address = rest;
  }

  // 3. Address cleaned and checked.
  address = addressTrim(address);
  if (address.find('"') == std::string::npos) {
    std::string compact;
    for (auto ch : mimetext::characters(address)) {
      if (!mimetext::isWhiteSpaceCharacter(ch))
        compact.append(ch);
    }
    address = std::move(compact);
  }
  if (!addressIsAcceptable(address))
    return std::nullopt;

  // 4. The name: the display phrase, else the first comment.
  std::string name = addressDecodePhrase(display);
  if (name.empty() && firstComment)
    name = decodeWords(addressTrim(*firstComment));
  if (text::lowercased(name) == text::lowercased(address))
    name.clear();
  return MailAddress(name.empty() ? std::nullopt : std::optional<std::string>(name), address);
}

std::vector<InternetMessageID> parseMessageIDs(std::string_view text) {
  std::vector<InternetMessageID> result;
  if (text.find('<') != std::string_view::npos) {
    std::optional<std::string> collecting;
    for (auto ch : mimetext::characters(text)) {
      if (ch == "<") {
        collecting = std::string();
      } else if (ch == ">") {
        if (collecting) {
          if (auto id = InternetMessageID::normalizing(*collecting))
            result.push_back(std::move(*id));
          collecting.reset();
        }
      } else if (collecting) {
        collecting->append(ch);
      }
    }
    return result;
  }
  std::string piece;
  auto flush = [&] {
    if (piece.find('@') != std::string::npos) {
      if (auto id = InternetMessageID::normalizing(piece))
        result.push_back(std::move(*id));
    }
    piece.clear();
  };
  for (auto ch : mimetext::characters(text)) {
    if (ch == " " || ch == "," || ch == "\t")
      flush();
    else
      piece.append(ch);
  }
  flush();
  return result;
}

} // namespace zarodido::MIMEHeaderCodec
