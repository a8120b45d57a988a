// Header blocks: the raw field list and the parsed top-level header.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMECharset.h"
#include "MIME/MIMEText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <limits>

namespace zarodido::MIMEHeaderCodec {

namespace {

// The first character of the line is exactly a space or a tab (not one carrying a combining mark).
bool headerIsContinuation(std::string_view line) {
  if (line.empty() || (line[0] != ' ' && line[0] != '\t'))
    return false;
  if (line.size() == 1 || static_cast<uint8_t>(line[1]) < 0x80)
    return true;
  return text::CharacterCursor(line).characterEnd(0) == 1;
}

// Byte offset of the first character that is exactly ":", if any; the characters are walked only
// when the first ":" byte has other bytes around it.
std::optional<std::size_t> headerColon(std::string_view line) {
  const std::size_t first = line.find(':');
  if (first == std::string_view::npos)
    return std::nullopt;
  if (mimetext::standsAlone(line, first))
    return first;
  mimetext::CharacterWalk walk(line);
  while (!walk.done()) {
    const std::size_t offset = walk.offset();
    if (mimetext::isCharacter(walk.next(), ':'))
      return offset;
  }
  return std::nullopt;
}

bool headerIsValidName(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x21 || b > 0x7E)
      return false;
  }
  return true;
}

/// The field being read: its first line's value as a view, the unfolded value once a
/// continuation line has been added, and its bytes in the block (lines and their line ends);
/// a field that outgrew what may still be kept is dropped and no longer unfolded.
struct HeaderPending {
  std::string_view name;
  std::string_view firstValue;
  std::optional<std::string> unfolded;
  std::size_t blockBytes = 0;
  bool dropped = false;
};

} // namespace

namespace {

// How many lines of the block, up to its first empty line, could start a field: not a
// continuation, and holding a colon.
std::size_t headerFieldLineBound(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lineEnd = text.find_first_of("\r\n", start);
    if (lineEnd == std::string_view::npos)
      lineEnd = text.size();
    const std::string_view line = text.substr(start, lineEnd - start);
    if (line.empty())
      break;
    if (!headerIsContinuation(line) && line.find(':') != std::string_view::npos)
      ++count;
    start = lineEnd + (lineEnd + 1 < text.size() && text[lineEnd] == '\r' &&
                               text[lineEnd + 1] == '\n'
                           ? 2
                           : 1);
  }
  return count;
}

} // namespace

std::vector<RawHeader> parseRawHeaders(std::string_view bytes, std::size_t maxKeptBytes) {
  // Valid UTF-8 (nearly every header block) is read in place; anything else is decoded once.
  std::string decoded;
  std::string_view textView = bytes;
  if (!mimetext::isASCII(bytes) && !text::isValidUTF8(bytes)) {
    decoded = MIMECharset::decodeUTF8(bytes, MIMECharset::InvalidByte::windows1252);
    textView = decoded;
  }
  if (textView.starts_with("\xEF\xBB\xBF"))
    textView.remove_prefix(3);

  std::vector<RawHeader> result;
  // Room for every line that may start a field, taken at once: growing by doubling would hold
  // half as much again while moving, which a block of tiny fields makes many times its size.
  result.reserve(headerFieldLineBound(textView));
  std::optional<HeaderPending> current;
  std::size_t keepable = maxKeptBytes;
  // Counts one more line of the current field; a field that no longer fits is dropped alone.
  auto count = [&](std::size_t lineBytes) {
    current->blockBytes += lineBytes;
    if (!current->dropped && current->blockBytes > keepable) {
      current->dropped = true;
      current->unfolded.reset();
    }
  };
  auto finish = [&] {
    if (!current)
      return;
    if (!current->dropped) {
      keepable -= current->blockBytes;
      const std::string_view value =
          current->unfolded ? std::string_view(*current->unfolded) : current->firstValue;
      result.push_back(RawHeader{std::string(current->name),
                                 std::string(mimetext::trimWhiteSpace(value))});
    }
    current.reset();
  };
  std::size_t start = 0;
  while (start < textView.size()) {
    std::size_t lineEnd = textView.find_first_of("\r\n", start);
    std::size_t next = lineEnd;
    if (lineEnd == std::string_view::npos) {
      lineEnd = textView.size();
      next = lineEnd;
    } else {
      next = lineEnd + (textView[lineEnd] == '\r' && lineEnd + 1 < textView.size() &&
                                textView[lineEnd + 1] == '\n'
                            ? 2
                            : 1);
    }
    const std::string_view line = textView.substr(start, lineEnd - start);
    const std::size_t lineBytes = next - start;
    start = next;
    if (line.empty())
      break;
    if (headerIsContinuation(line)) {
      if (current) {
        count(lineBytes);
        if (!current->dropped) {
          if (!current->unfolded)
            current->unfolded.emplace(current->firstValue);
          current->unfolded->append(line);
        }
      }
      continue;
    }
    finish();
    const auto colon = headerColon(line);
    if (!colon)
      continue;
    const std::string_view name = mimetext::trimWhiteSpace(line.substr(0, *colon));
    if (!headerIsValidName(name))
      continue;
    current = HeaderPending{name, line.substr(*colon + 1), std::nullopt};
    count(lineBytes);
  }
  finish();
  return result;
}

std::vector<RawHeader> parseRawHeaders(std::string_view bytes) {
  return parseRawHeaders(bytes, std::numeric_limits<std::size_t>::max());
}

std::vector<RawHeader> parseRawHeaders(std::span<const uint8_t> bytes) {
  return parseRawHeaders(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<RawHeader> parseRawHeaders(std::span<const uint8_t> bytes, std::size_t maxKeptBytes) {
  return parseRawHeaders(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maxKeptBytes);
}

namespace {

template <class T> void headerAppend(std::vector<T>& to, std::vector<T>&& from) {
  if (to.empty())
    to = std::move(from);
  else
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

ParsedHeaders buildParsedHeaders(const std::vector<RawHeader>& headers) {
  return buildParsedHeaders(std::vector<RawHeader>(headers));
}

ParsedHeaders buildParsedHeaders(std::vector<RawHeader>&& headers) {
  ParsedHeaders parsed;
  parsed.raw.fields = std::move(headers);
  bool subjectSeen = false;
  bool dateSeen = false;
  // One pass in field order: each structured field takes the values of its name in order, so the
  // result is the same as reading all values of one name after another. The structured fields
  // are read first; then the field's value is decoded where it stands in the raw list.
  for (auto& h : parsed.raw.fields) {
    bool isSubject = false;
    const std::string_view name = h.name;
    const auto is = [&](std::string_view wanted) {
      return text::asciiEqualsIgnoringCase(name, wanted);
    };
    switch (name.size()) {
    case 2:
      if (is("To"))
        headerAppend(parsed.to, parseAddressList(h.value));
      else if (is("Cc"))
        headerAppend(parsed.cc, parseAddressList(h.value));
      break;
    case 3:
      if (is("Bcc"))
        headerAppend(parsed.bcc, parseAddressList(h.value));
      break;
    case 4:
      if (is("From")) {
        headerAppend(parsed.from, parseAddressList(h.value));
      } else if (is("Date") && !dateSeen) {
        dateSeen = true;
        parsed.date = parseDate(h.value);
      }
      break;
    case 6:
      if (is("Sender") && !parsed.sender) {
        auto list = parseAddressList(h.value);
        if (!list.empty())
          parsed.sender = std::move(list.front());
      }
      break;
    case 7:
      if (is("Subject") && !subjectSeen) {
        subjectSeen = true;
        isSubject = true;
      }
      break;
    case 8:
      if (is("Reply-To"))
        headerAppend(parsed.replyTo, parseAddressList(h.value));
      break;
    case 10:
      if (is("Message-ID") && !parsed.messageID) {
        auto ids = parseMessageIDs(h.value);
        if (!ids.empty())
          parsed.messageID = std::move(ids.front());
      } else if (is("References")) {
        headerAppend(parsed.references, parseMessageIDs(h.value));
      }
      break;
    case 11:
      if (is("In-Reply-To"))
        headerAppend(parsed.inReplyTo, parseMessageIDs(h.value));
      break;
    default:
      break;
    }
    h.value = decodeWords(std::move(h.value));
    if (isSubject)
      parsed.subject = h.value; // decodeWords of the same value
  }
  return parsed;
}

} // namespace zarodido::MIMEHeaderCodec
