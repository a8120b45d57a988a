// Content parameters (with RFC 2231 continuations and charsets) and safe file names.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMECharset.h"
#include "MIME/MIMEText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zarodido::MIMEHeaderCodec {

namespace {

constexpr int64_t paramMaxIndex = 999;
// A longer name is cut to this many characters (user-perceived characters, not bytes).
constexpr std::size_t paramMaxFilenameCharacters = 255;
// Names of at most this many bytes are never cut (they cannot hold more characters).
constexpr std::size_t paramMaxFilenameBytes = 255;

std::string_view paramTrim(std::string_view s) {
  return mimetext::trimWhiteSpaceAndLineBreaks(s);
}

std::string paramUnquote(std::string_view s) {
  if (!s.starts_with('"'))
    return std::string(s);
  std::string out;
  bool escaped = false;
  mimetext::CharacterWalk walk(s);
  walk.next(); // the opening quote (a quote with a combining mark is not one, and is copied)
  if (walk.offset() != 1)
    out.append(s.substr(1, walk.offset() - 1));
  for (std::string_view ch : walk) {
    if (escaped) {
      out.append(ch);
      escaped = false;
    } else if (mimetext::isCharacter(ch, '\\')) {
      escaped = true;
    } else if (mimetext::isCharacter(ch, '"')) {
      break;
    } else {
      out.append(ch);
    }
  }
  return out;
}

int paramHexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The byte two characters after "%" stand for, read as a hexadecimal number from 0 to 255 (a
// sign before a single digit is accepted when the value stays in range, as "+5" or "-0").
std::optional<uint8_t> paramHexPair(char a, char b) {
  const int high = paramHexDigit(a);
  const int low = paramHexDigit(b);
  if (high >= 0 && low >= 0)
    return static_cast<uint8_t>(high * 16 + low);
  if (a == '+' && low >= 0)
    return static_cast<uint8_t>(low);
  if (a == '-' && low == 0)
    return uint8_t{0};
  return std::nullopt;
}

std::string paramPercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '%' && i + 2 < s.size()) {
      if (auto byte = paramHexPair(s[i + 1], s[i + 2])) {
        out.push_back(static_cast<char>(*byte));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

// Decodes parameters handed over one at a time. Each piece is kept as its lower-case key and value
// in one text and a record of 32 bytes; at the end the records are sorted by key, and each key
// takes its first plain value, or its segments joined (the first of each index), as a map would
// have gathered them. A value of a million tiny pieces so holds a few times its size.
class ParamDecoder {
public:
  /// Room for `pieces` pieces whose names and values take `textBytes` in all.
  void reserve(std::size_t pieces, std::size_t textBytes) {
    pieces_.reserve(pieces);
    text_.reserve(textBytes);
  }

  void add(std::string_view name, std::string_view value) {
    std::string key(mimetext::trimWhiteSpace(text::lowercased(name)));
    bool extended = false;
    if (key.ends_with('*')) {
      key.pop_back();
      extended = true;
    }
    std::optional<int64_t> index;
    if (const std::size_t star = key.rfind('*'); star != std::string::npos) {
      const auto number = mimetext::toInt64(std::string_view(key).substr(star + 1));
      if (number && *number <= paramMaxIndex) {
        index = *number;
        key.erase(star);
      }
    }
    if (key.empty())
      return;
    // Offsets are 32-bit: a value of 4 GiB, far past any header limit, reads only its first
    // pieces.
    constexpr std::size_t most = std::numeric_limits<uint32_t>::max();
    if (key.size() + value.size() > most - text_.size() || pieces_.size() >= most)
      return;
    const bool segment = index.has_value() || extended;
    const int64_t number = segment ? index.value_or(0) : 0;
    // A piece of the key and index of the one before it loses to it, whatever its value: a run of
    // one repeated parameter costs nothing.
    if (!pieces_.empty() && pieces_.back().segment == segment && pieces_.back().index == number &&
        key == this->key(pieces_.back()))
      return;
    pieces_.push_back(ParamPiece{static_cast<uint32_t>(text_.size()),
                                 static_cast<uint32_t>(key.size()),
                                 static_cast<uint32_t>(value.size()),
                                 static_cast<uint32_t>(pieces_.size()),
                                 number, segment, extended});
    text_ += key;
    text_ += value;
  }

  ParameterMap finish() && {
    std::sort(pieces_.begin(), pieces_.end(), [this](const ParamPiece& a, const ParamPiece& b) {
      const std::string_view keyA = key(a);
      const std::string_view keyB = key(b);
      if (keyA != keyB)
        return keyA < keyB;
      if (a.segment != b.segment)
        return !a.segment; // the plain values first, then the segments by index
      if (a.index != b.index)
        return a.index < b.index;
      return a.ordinal < b.ordinal;
    });
    ParameterMap result;
    std::size_t keys = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i)
      if (i == 0 || key(pieces_[i]) != key(pieces_[i - 1]))
        ++keys;
    result.reserve(keys, text_.size());
    for (std::size_t first = 0; first < pieces_.size();) {
      const std::string_view name = key(pieces_[first]);
      std::size_t end = first;
      while (end < pieces_.size() && key(pieces_[end]) == name)
        ++end;
      std::size_t segments = first;
      while (segments < end && !pieces_[segments].segment)
        ++segments;
      // An extended or continued value wins over a plain one; of plain values the first wins.
      if (segments < end) {
        result.assign(name, joinSegments(segments, end));
      } else {
        const std::string_view value = valueOf(pieces_[first]);
        if (value.find("=?") != std::string_view::npos)
          result.assign(name, decodeWords(value));
        else
          result.assign(name, value);
      }
      first = end;
    }
    return result;
  }

private:
  // One piece: its key and value in text_, where it came among the pieces, whether it is a
  // segment and its index (0 for a plain value), and whether it is extended (percent-encoded,
  // the first one with a charset).
  struct ParamPiece {
    uint32_t at;
    uint32_t keyBytes;
    uint32_t valueBytes;
    uint32_t ordinal;
    int64_t index;
    bool segment;
    bool extended;
  };

  std::string_view key(const ParamPiece& piece) const {
    return std::string_view(text_).substr(piece.at, piece.keyBytes);
  }
  std::string_view valueOf(const ParamPiece& piece) const {
    return std::string_view(text_).substr(piece.at + piece.keyBytes, piece.valueBytes);
  }

  // The segments pieces_[first, end) of one key, sorted by index: the first of each index,
  // joined in index order.
  std::string joinSegments(std::size_t first, std::size_t end) const {
    std::string bytes;
    std::optional<std::string_view> charset;
    for (std::size_t i = first; i < end; ++i) {
      const ParamPiece& seg = pieces_[i];
      if (i > first && seg.index == pieces_[i - 1].index)
        continue;
      std::string_view value = valueOf(seg);
      if (i == first && seg.extended) {
        const std::size_t a1 = value.find('\'');
        const std::size_t a2 = a1 == std::string_view::npos ? a1 : value.find('\'', a1 + 1);
        if (a2 != std::string_view::npos) {
          if (a1 > 0)
            charset = value.substr(0, a1);
          value = value.substr(a2 + 1);
        }
      }
      if (seg.extended)
        bytes += paramPercentDecode(value);
      else
        bytes.append(value);
    }
    return MIMECharset::decode(std::string_view(bytes), charset.value_or("utf-8"));
  }

  std::string text_;
  std::vector<ParamPiece> pieces_;
};

// Hands the main value (the text before the first ";" outside quotes, trimmed) to main, then the
// name and unquoted value of every "name=value" piece after it to param, as each is read. Pieces
// are contiguous stretches of text (quotes and backslashes stay in them), so nothing is kept
// between two of them.
template <class Main, class Param>
void paramForEachPiece(std::string_view text, Main&& main, Param&& param) {
  bool first = true;
  const auto piece = [&](std::string_view piece) {
    if (first) {
      first = false;
      main(paramTrim(piece));
      return;
    }
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      return;
    const std::string_view name = paramTrim(piece.substr(0, eq));
    if (name.empty())
      return;
    param(name, paramUnquote(paramTrim(piece.substr(eq + 1))));
  };
  mimetext::QuoteTracker quotes;
  std::size_t pieceStart = 0;
  mimetext::CharacterWalk walk(text);
  while (!walk.done()) {
    const std::size_t offset = walk.offset();
    const std::string_view ch = walk.next();
    if (!quotes.take(ch) && mimetext::isCharacter(ch, ';')) {
      piece(text.substr(pieceStart, offset - pieceStart));
      pieceStart = walk.offset();
    }
  }
  piece(text.substr(pieceStart));
}

// The scalars neutralizeControls turns into spaces.
bool paramIsControl(char32_t c) {
  return c <= 0x08 || (c >= 0x0A && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x2028 ||
         c == 0x2029;
}

bool paramIsInvisible(char32_t c) {
  return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || c == 0x7F || c == 0xAD || c == 0x34F ||
         c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

} // namespace

ParameterMap decodeParameters(const std::vector<HeaderField>& params) {
  ParamDecoder decoder;
  std::size_t bytes = 0;
  for (const auto& p : params)
    bytes += p.name.size() + p.value.size();
  decoder.reserve(params.size(), bytes);
  for (const auto& p : params)
    decoder.add(p.name, p.value);
  return std::move(decoder).finish();
}

DecodedParameterized parseDecodedParameterized(std::string_view text) {
  DecodedParameterized result;
  ParamDecoder decoder;
  // Every piece kept has its own ";" before it and an "=" in it: room for that many at most,
  // taken at once, so the pieces never move while they are gathered.
  const auto pieces =
      std::min(std::count(text.begin(), text.end(), ';'), std::count(text.begin(), text.end(), '='));
  decoder.reserve(static_cast<std::size_t>(pieces), text.size());
  paramForEachPiece(
      text, [&](std::string_view main) { result.main = std::string(main); },
      [&](std::string_view name, std::string&& value) { decoder.add(name, value); });
  result.parameters = std::move(decoder).finish();
  return result;
}

std::optional<std::string> sanitizeFilename(std::string_view raw) {
  // Only the part after the last separator is ever kept, and of it at most 255 characters, so
  // only that much is read. Replacing controls by spaces adds no separator and removes none, so
  // the separator can be found first.
  std::string_view base = raw;
  if (const std::size_t sep = base.find_last_of("/\\"); sep != std::string_view::npos)
    base.remove_prefix(sep + 1);

  // The visible scalars in order (controls as spaces, invisible ones dropped), without the
  // leading white space and line breaks and then without the leading dots. A run of white space
  // waits in `blank` until something else follows it: a run that ends the name is trimmed away.
  // Reading stops once the kept text holds more than 256 characters, enough to cut it at 255;
  // the count is taken each time its byte length doubles, so reading costs time in proportion to
  // what is kept.
  std::string kept;
  std::string blank;
  std::size_t blankScalars = 0;
  bool leading = true;
  bool leadingDots = true;
  std::size_t countAt = paramMaxFilenameBytes + 1;
  for (std::size_t i = 0; i < base.size();) {
    const auto d = text::decodeScalar(base, i);
    std::string_view bytes = base.substr(i, d.length);
    i += d.length;
    char32_t scalar = d.scalar;
    if (paramIsControl(scalar)) {
      scalar = U' ';
      bytes = " ";
    } else if (paramIsInvisible(scalar)) {
      continue;
    }
    const bool space = text::isWhiteSpaceOrLineBreak(scalar);
    if (leading && space)
      continue;
    leading = false;
    if (leadingDots && scalar == U'.')
      continue;
    leadingDots = false;
    if (space) {
      // More blanks than a name can keep characters need not be held.
      if (blankScalars++ <= paramMaxFilenameCharacters + 1)
        blank.append(bytes);
      continue;
    }
    kept += blank;
    blank.clear();
    blankScalars = 0;
    kept.append(bytes);
    if (kept.size() >= countAt) {
      countAt = kept.size() * 2;
      if (text::characterCount(kept) > paramMaxFilenameCharacters + 1)
        break;
    }
  }
  if (kept.size() > paramMaxFilenameBytes)
    kept.resize(text::prefixCharacters(kept, paramMaxFilenameCharacters).size());
  if (kept.empty())
    return std::nullopt;
  return kept;
}

} // namespace zarodido::MIMEHeaderCodec
