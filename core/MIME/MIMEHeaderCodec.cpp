// Header blocks: the raw field list and the parsed top-level header.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMECharset.h"
#include "MIME/MIMEText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The block as it is read: valid UTF-8 (nearly every header block) in place, anything else
// decoded once into storage; a leading byte-order mark skipped.
std::string_view headerBlockText(std::string_view bytes, std::string& storage) {
  std::string_view textView = bytes;
  if (!mimetext::isASCII(bytes) && !text::isValidUTF8(bytes)) {
    storage = MIMECharset::decodeUTF8(bytes, MIMECharset::InvalidByte::windows1252);
    textView = storage;
  }
  if (textView.starts_with("\xEF\xBB\xBF"))
    textView.remove_prefix(3);
  return textView;
}

// The name and the first line's value of the field a line starts: the line is no continuation and
// has a colon with a valid name before it; none otherwise.
std::optional<std::pair<std::string_view, std::string_view>> headerFieldStart(std::string_view line) {
  if (headerIsContinuation(line))
    return std::nullopt;
  const auto colon = headerColon(line);
  if (!colon)
    return std::nullopt;
  const std::string_view name = mimetext::trimWhiteSpace(line.substr(0, *colon));
  if (!headerIsValidName(name))
    return std::nullopt;
  return std::pair{name, line.substr(*colon + 1)};
}

// The line from start to its end (CR LF, LF or CR) and where the next one starts.
std::pair<std::string_view, std::size_t> headerLine(std::string_view text, std::size_t start) {
  // Eight bytes at a time while none of them is a CR or an LF, then byte by byte: find_first_of
  // would look each byte up in the set with a call of its own, and every header block is walked
  // line by line twice.
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  const auto hasZeroByte = [](uint64_t word) { return ((word - ones) & ~word & highs) != 0; };
  std::size_t lineEnd = start;
  while (lineEnd + 8 <= text.size()) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + lineEnd, 8);
    if (hasZeroByte(word ^ (ones * '\r')) || hasZeroByte(word ^ (ones * '\n')))
      break;
    lineEnd += 8;
  }
  while (lineEnd < text.size() && text[lineEnd] != '\r' && text[lineEnd] != '\n')
    ++lineEnd;
  if (lineEnd == text.size())
    return {text.substr(start), text.size()};
  const std::size_t next =
      lineEnd + (text[lineEnd] == '\r' && lineEnd + 1 < text.size() && text[lineEnd + 1] == '\n'
                     ? 2
                     : 1);
  return {text.substr(start, lineEnd - start), next};
}

// How many fields the block holds up to its first empty line: the lines that start one.
std::size_t headerFieldCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t start = 0; start < text.size();) {
    const auto [line, next] = headerLine(text, start);
    if (line.empty())
      break;
    if (headerFieldStart(line))
      ++count;
    start = next;
  }
  return count;
}

// Hands each field of the block that fits in what may be kept to visit(name, value) (views that
// last until visit returns), in order, until visit returns false.
template <class Visit>
void headerForEachField(std::string_view textView, std::size_t maxKeptBytes, Visit&& visit) {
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
  // False once visit asked to stop.
  auto finish = [&] {
    if (!current)
      return true;
    bool more = true;
    if (!current->dropped) {
      keepable -= current->blockBytes;
      const std::string_view value =
          current->unfolded ? std::string_view(*current->unfolded) : current->firstValue;
      more = visit(current->name, mimetext::trimWhiteSpace(value));
    }
    current.reset();
    return more;
  };
  std::size_t start = 0;
  while (start < textView.size()) {
    const auto [line, next] = headerLine(textView, start);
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
    if (!finish())
      return;
    const auto field = headerFieldStart(line);
    if (!field)
      continue;
    current = HeaderPending{field->first, field->second, std::nullopt};
    count(lineBytes);
  }
  finish();
}

} // namespace

MessageHeaders parseRawHeaders(std::string_view bytes, std::size_t maxKeptBytes) {
  std::string decoded;
  const std::string_view textView = headerBlockText(bytes, decoded);
  MessageHeaders result;
  // Room for every field and for the block's text, taken at once: growing by doubling would hold
  // half as much again while moving, which a block of tiny fields makes many times its size.
  result.reserve(headerFieldCount(textView), std::min(textView.size(), maxKeptBytes));
  headerForEachField(textView, maxKeptBytes, [&result](std::string_view name, std::string_view value) {
    result.append(name, value);
    return true;
  });
  return result;
}

std::optional<std::string> firstRawHeaderValue(std::string_view bytes, std::string_view name) {
  std::string decoded;
  std::optional<std::string> found;
  headerForEachField(headerBlockText(bytes, decoded), std::numeric_limits<std::size_t>::max(),
                     [&](std::string_view fieldName, std::string_view value) {
                       if (!text::asciiEqualsIgnoringCase(fieldName, name))
                         return true;
                       found = std::string(value);
                       return false;
                     });
  return found;
}

MessageHeaders parseRawHeaders(std::string_view bytes) {
  return parseRawHeaders(bytes, std::numeric_limits<std::size_t>::max());
}

MessageHeaders parseRawHeaders(std::span<const uint8_t> bytes) {
  return parseRawHeaders(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

MessageHeaders parseRawHeaders(std::span<const uint8_t> bytes, std::size_t maxKeptBytes) {
  return parseRawHeaders(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maxKeptBytes);
}

namespace {

template <class T> void headerAppend(std::vector<T>& to, std::vector<T>&& from) {
  if (to.capacity() == 0)
    to = std::move(from);
  else
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// A field of one of the names whose lists ParsedHeaders gathers from every field of that name.
enum class HeaderListField { to, cc, bcc, from, replyTo, references, inReplyTo, none };

HeaderListField headerListField(std::string_view name) {
  const auto is = [&](std::string_view wanted) { return text::asciiEqualsIgnoringCase(name, wanted); };
  if (is("To"))
    return HeaderListField::to;
  if (is("Cc"))
    return HeaderListField::cc;
  if (is("Bcc"))
    return HeaderListField::bcc;
  if (is("From"))
    return HeaderListField::from;
  if (is("Reply-To"))
    return HeaderListField::replyTo;
  if (is("References"))
    return HeaderListField::references;
  if (is("In-Reply-To"))
    return HeaderListField::inReplyTo;
  return HeaderListField::none;
}

// Room in each gathered list for what the fields of its name can hold, made once where a name has
// several fields: appending list after list would otherwise move the gathered one at every
// doubling, holding old and new at once, which a block of a million "To:a@b" fields makes many
// times its size. A mailbox takes at least three characters of its value ("a@b") and one more to
// part it from the next, so a value of n bytes holds at most (n + 1) / 4 of them; an identifier
// takes at least one ("@" without brackets, "<a>" with them) and a separator, (n + 1) / 2.
void headerReserveGathered(const MessageHeaders& fields, ParsedHeaders& parsed) {
  constexpr std::size_t kinds = static_cast<std::size_t>(HeaderListField::none);
  std::size_t fieldCount[kinds] = {};
  std::size_t bound[kinds] = {};
  for (const HeaderFieldView field : fields) {
    const HeaderListField kind = headerListField(field.name);
    if (kind == HeaderListField::none)
      continue;
    const bool identifiers =
        kind == HeaderListField::references || kind == HeaderListField::inReplyTo;
    ++fieldCount[static_cast<std::size_t>(kind)];
    bound[static_cast<std::size_t>(kind)] += (field.value.size() + 1) / (identifiers ? 2 : 4);
  }
  const auto reserve = [&](auto& list, HeaderListField kind) {
    if (fieldCount[static_cast<std::size_t>(kind)] > 1)
      list.reserve(bound[static_cast<std::size_t>(kind)]);
  };
  reserve(parsed.to, HeaderListField::to);
  reserve(parsed.cc, HeaderListField::cc);
  reserve(parsed.bcc, HeaderListField::bcc);
  reserve(parsed.from, HeaderListField::from);
  reserve(parsed.replyTo, HeaderListField::replyTo);
  reserve(parsed.references, HeaderListField::references);
  reserve(parsed.inReplyTo, HeaderListField::inReplyTo);
}

// A gathered list given more room than its fields filled keeps only what it holds.
template <class T> void headerTrim(std::vector<T>& list) {
  if (list.capacity() > 2 * list.size() + 16)
    list.shrink_to_fit();
}

} // namespace

ParsedHeaders buildParsedHeaders(const MessageHeaders& headers) {
  return buildParsedHeaders(MessageHeaders(headers));
}

ParsedHeaders buildParsedHeaders(MessageHeaders&& headers) {
  ParsedHeaders parsed;
  headerReserveGathered(headers, parsed);
  bool subjectSeen = false;
  bool dateSeen = false;
  // The fields with their values decoded, written only from the first field that decoding
  // changes (the fields before it copied as they are): a block with nothing to decode is moved.
  std::optional<MessageHeaders> decoded;
  // One pass in field order: each structured field takes the values of its name in order, so the
  // result is the same as reading all values of one name after another. The structured fields
  // are read first; then the field's value is decoded.
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const HeaderFieldView h = headers[i];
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
    // The value decoded, when decoding changes it; otherwise the field stays as it is.
    std::optional<std::string> changed;
    if (!decodeWordsKeeps(h.value))
      if (std::string value = decodeWords(h.value); value != h.value)
        changed = std::move(value);
    if (changed && !decoded) {
      decoded.emplace();
      decoded->reserve(headers.size(), headers.textBytes());
      for (std::size_t before = 0; before < i; ++before)
        decoded->append(headers[before].name, headers[before].value);
    }
    if (decoded)
      decoded->append(h.name, changed ? std::string_view(*changed) : h.value);
    if (isSubject)
      parsed.subject = changed ? std::move(*changed) : std::string(h.value);
  }
  if (decoded) {
    headers = MessageHeaders();
    parsed.raw = std::move(*decoded);
  } else {
    parsed.raw = std::move(headers);
  }
  headerTrim(parsed.to);
  headerTrim(parsed.cc);
  headerTrim(parsed.bcc);
  headerTrim(parsed.from);
  headerTrim(parsed.replyTo);
  headerTrim(parsed.references);
  headerTrim(parsed.inReplyTo);
  return parsed;
}

} // namespace zarodido::MIMEHeaderCodec
