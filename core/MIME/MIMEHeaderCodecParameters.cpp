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
// Linux refuses longer names: NAME_MAX counts bytes.
constexpr std::size_t paramMaxFilenameBytes = 255;

struct ParamSeg {
  int64_t idx;
  bool ext;
  std::string value;
};

std::string paramTrim(std::string_view s) {
  return text::trimmingWhiteSpaceAndLineBreaks(s);
}

std::string paramUnquote(std::string_view s) {
  if (!s.starts_with('"'))
    return std::string(s);
  std::string out;
  bool escaped = false;
  const auto chars = mimetext::characters(s);
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (escaped) {
      out.append(chars[i]);
      escaped = false;
    } else if (chars[i] == "\\") {
      escaped = true;
    } else if (chars[i] == "\"") {
      break;
    } else {
      out.append(chars[i]);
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

std::string paramJoinSegments(std::vector<ParamSeg> segs) {
  std::stable_sort(segs.begin(), segs.end(),
                   [](const ParamSeg& a, const ParamSeg& b) { return a.idx < b.idx; });
  std::string bytes;
  std::optional<std::string> charset;
  std::optional<int64_t> lastIndex;
  bool first = true;
  for (const auto& seg : segs) {
    if (lastIndex && *lastIndex == seg.idx)
      continue; // only the first segment of each index counts
    lastIndex = seg.idx;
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

bool paramIsInvisible(char32_t c) {
  return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || c == 0x7F || c == 0xAD || c == 0x34F ||
         c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

} // namespace

Parameterized parseParameterized(std::string_view text) {
  std::vector<std::string> pieces(1);
  bool quoted = false;
  bool escaped = false;
  for (auto ch : mimetext::characters(text)) {
    if (quoted) {
      pieces.back().append(ch);
      if (escaped)
        escaped = false;
      else if (ch == "\\")
        escaped = true;
      else if (ch == "\"")
        quoted = false;
    } else if (ch == ";") {
      pieces.emplace_back();
    } else {
      pieces.back().append(ch);
      if (ch == "\"")
        quoted = true;
    }
  }
  Parameterized result;
  result.main = paramTrim(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    const std::size_t eq = piece.find('=');
    if (eq == std::string::npos)
      continue;
    std::string name = paramTrim(std::string_view(piece).substr(0, eq));
    if (name.empty())
      continue;
    result.params.push_back(HeaderField{
        std::move(name), paramUnquote(paramTrim(std::string_view(piece).substr(eq + 1)))});
  }
  return result;
}

std::map<std::string, std::string> decodeParameters(const std::vector<HeaderField>& params) {
  std::map<std::string, std::string> plain;
  std::map<std::string, std::vector<ParamSeg>> segments;
  for (const auto& p : params) {
    std::string key = text::trimmingWhiteSpace(text::lowercased(p.name));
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
      continue;
    if (index || extended)
      segments[key].push_back(ParamSeg{index.value_or(0), extended, p.value});
    else
      plain.emplace(key, p.value); // the first plain value of a key wins
  }
  std::map<std::string, std::string> result;
  for (auto& [key, value] : plain)
    result[key] = value.find("=?") != std::string::npos ? decodeWords(value) : value;
  for (auto& [key, segs] : segments)
    result[key] = paramJoinSegments(std::move(segs));
  return result;
}

std::optional<std::string> sanitizeFilename(std::string_view raw) {
  const std::string neutral = neutralizeControls(raw);
  std::string_view base = neutral;
  if (const std::size_t sep = base.find_last_of("/\\"); sep != std::string_view::npos)
    base.remove_prefix(sep + 1);
  std::string visible;
  visible.reserve(base.size());
  for (std::size_t i = 0; i < base.size();) {
    const auto d = text::decodeScalar(base, i);
    if (!paramIsInvisible(d.scalar))
      visible.append(base.substr(i, d.length));
    i += d.length;
  }
  std::string name = text::trimmingWhiteSpaceAndLineBreaks(visible);
  const std::size_t firstNonDot = name.find_first_not_of('.');
  name.erase(0, firstNonDot == std::string::npos ? name.size() : firstNonDot);
  if (name.size() > paramMaxFilenameBytes) {
    std::size_t keep = 0;
    for (auto ch : mimetext::characters(name)) {
      if (keep + ch.size() > paramMaxFilenameBytes)
        break;
      keep += ch.size();
    }
    name.resize(keep);
  }
  if (name.empty())
    return std::nullopt;
  return name;
}

} // namespace zarodido::MIMEHeaderCodec
