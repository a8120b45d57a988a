// Content parameters (with RFC 2231 continuations and charsets) and safe file names.

#include "MIME/MIMEHeaderCodec.h"

#include "MIME/MIMECharset.h"
#include "MIME/MIMEText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido::MIMEHeaderCodec {

namespace {

constexpr int64_t paramMaxIndex = 999;
// A longer name is cut to this many characters (user-perceived characters, not bytes).
constexpr std::size_t paramMaxFilenameCharacters = 255;
// Names of at most this many bytes are never cut (they cannot hold more characters).
constexpr std::size_t paramMaxFilenameBytes = 255;

// One RFC 2231 segment of a parameter: whether it is extended (percent-encoded, the first one
// with a charset) and its value.
struct ParamSeg {
  bool ext;
  std::string value;
};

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

// The segments of one parameter by index, each index's first: joined in index order.
std::string paramJoinSegments(const std::map<int64_t, ParamSeg>& segs) {
  std::string bytes;
  std::optional<std::string> charset;
  bool first = true;
  for (const auto& [index, seg] : segs) {
    std::string_view value = seg.value;
    if (first && seg.ext) {
      const std::size_t a1 = value.find('\'');
      const std::size_t a2 = a1 == std::string_view::npos ? a1 : value.find('\'', a1 + 1);
      if (a2 != std::string_view::npos) {
        if (a1 > 0)
          charset = std::string(value.substr(0, a1));
        value = value.substr(a2 + 1);
      }
    }
    first = false;
    if (seg.ext)
      bytes += paramPercentDecode(value);
    else
      bytes.append(value);
  }
  return MIMECharset::decode(std::string_view(bytes),
                             std::string_view(charset ? *charset : std::string("utf-8")));
}

// Decodes parameters handed over one at a time. What it holds is what the result keeps: the first
// plain value of each name and the first segment of each index of each name; a repeated
// parameter costs nothing, so no list of the raw parameters need be held.
class ParamDecoder {
public:
  void add(std::string_view name, std::string value) {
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
    if (index || extended)
      segments_[std::move(key)].try_emplace(index.value_or(0), ParamSeg{extended, std::move(value)});
    else
      decoded_.try_emplace(std::move(key), std::move(value)); // the first plain value of a key wins
  }

  std::map<std::string, std::string> finish() && {
    for (auto& [key, value] : decoded_)
      if (value.find("=?") != std::string::npos)
        value = decodeWords(value);
    for (const auto& [key, segs] : segments_)
      decoded_[key] = paramJoinSegments(segs);
    return std::move(decoded_);
  }

private:
  std::map<std::string, std::string> decoded_;
  std::map<std::string, std::map<int64_t, ParamSeg>> segments_;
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

std::map<std::string, std::string> decodeParameters(const std::vector<HeaderField>& params) {
  ParamDecoder decoder;
  for (const auto& p : params)
    decoder.add(p.name, p.value);
  return std::move(decoder).finish();
}

DecodedParameterized parseDecodedParameterized(std::string_view text) {
  DecodedParameterized result;
  ParamDecoder decoder;
  paramForEachPiece(
      text, [&](std::string_view main) { result.main = std::string(main); },
      [&](std::string_view name, std::string&& value) { decoder.add(name, std::move(value)); });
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
