/*
 * Labels become a kind and a converter name in encoding(), and the decoders then pick a path by
 * kind: built-in Windows-1252 and UTF-8 routines for the common kinds, an ICU converter for the
 * rest. ICU converts into UTF-8 through a small per-thread cache of open converters, and a single
 * rejected byte makes that whole conversion fail. decode() answers such a failure with the UTF-8
 * repair, while decodeStrictly() passes it on as none. The label table and the converter-name map
 * are built once and only read afterwards, whereas the converters and registry answers belong to
 * one thread each.
 */
#include "MIME/MIMECharset.h"

#include "MIME/MIMEText.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zarodido::MIMECharset {

namespace {

using Kind = TextEncoding::Kind;

// Labels must be written in lower case and without quotes or "*", because encoding() compares them
// byte for byte with an already normalised label.
struct CharsetTableRow {
  std::vector<std::string_view> labels;
  Kind kind;
  const char* converter;
};

const std::vector<CharsetTableRow>& charsetTable() {
  static const std::vector<CharsetTableRow> rows = {
      {{"utf-8", "utf8", "unicode-1-1-utf-8"}, Kind::utf8, "UTF-8"},
      {{"us-ascii", "ascii", "ansi_x3.4-1968", "iso646-us", "us"}, Kind::ascii, "US-ASCII"},
      {{"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1"}, Kind::isoLatin1, "ISO-8859-1"},
      {{"windows-1250", "cp1250", "x-cp1250"}, Kind::windows1250, "windows-1250"},
      {{"windows-1251", "cp1251", "x-cp1251"}, Kind::windows1251, "windows-1251"},
      {{"windows-1252", "cp1252", "x-cp1252"}, Kind::windows1252, "windows-1252"},
      {{"windows-1253", "cp1253"}, Kind::windows1253, "windows-1253"},
      {{"windows-1254", "cp1254"}, Kind::windows1254, "windows-1254"},
      {{"utf-16"}, Kind::utf16, "UTF-16"},
      {{"utf-16le"}, Kind::utf16LE, "UTF-16LE"},
      {{"utf-16be"}, Kind::utf16BE, "UTF-16BE"},
      {{"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis"},
       Kind::shiftJIS,
       "Shift_JIS"},
      {{"euc-jp", "eucjp", "x-euc-jp"}, Kind::eucJP, "EUC-JP"},
      {{"iso-2022-jp"}, Kind::iso2022JP, "ISO-2022-JP"},
      {{"gb2312", "gbk", "gb18030", "cp936", "x-gbk", "euc-cn", "gb_2312-80", "hz-gb-2312"},
       Kind::gb18030,
       "GB18030"},
      {{"windows-31j", "cp932"}, Kind::windows932, "windows-31j"},
  };
  return rows;
}

struct CharsetConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using CharsetConverter = std::unique_ptr<UConverter, CharsetConverterCloser>;

// Null when ICU knows no converter of that name. The result owns the converter and closes it when
// it goes out of scope.
CharsetConverter charsetOpen(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &status);
  if (U_FAILURE(status)) {
    if (c)
      ucnv_close(c);
    return nullptr;
  }
  return CharsetConverter(c);
}

std::string charsetConverterName(UConverter* c) {
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(c, &status);
  return U_FAILURE(status) || !name ? std::string() : std::string(name);
}

// The platform converter's own name for each table encoding, so that a registry name that opens
// the same converter (cp819 for ISO-8859-1, say) is recognised as that encoding.
const std::map<std::string, Kind>& charsetKindsByConverter() {
  static const std::map<std::string, Kind> kinds = [] {
    std::map<std::string, Kind> m;
    for (const auto& row : charsetTable()) {
      if (auto c = charsetOpen(row.converter)) {
        // emplace keeps the first entry, so if two rows open converters of the same name, the kind
        // of the earlier row wins.
        m.emplace(charsetConverterName(c.get()), row.kind);
      }
    }
    return m;
  }();
  return kinds;
}

bool charsetIsLabelTrimmed(char32_t c) {
  return c == U'"' || c == U'\'';
}

void charsetAppendWindows1252(std::string& out, uint8_t byte) {
  // The range test keeps the index inside the 32 entries of cp1252High: byte 0x85 reads entry 5,
  // U+2026. Any other byte is its own code point.
  if (byte >= 0x80 && byte <= 0x9F)
    text::appendScalar(out, cp1252High[byte - 0x80]);
  else
    text::appendScalar(out, byte);
}

// Length of the well-formed UTF-8 sequence that starts at bytes[i], or 0 when there is none.
std::size_t charsetValidSequenceLength(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<uint8_t>(bytes[k]); };
  const uint8_t lead = at(i);
  std::size_t length = 0;
  // Bounds for the second byte only, narrowed below for four leads. E0 needs at least A0 and F0 at
  // least 90, which refuses overlong forms; ED allows at most 9F, which refuses surrogates (ED A0
  // 80 gives 0); F4 allows at most 8F, which stops at U+10FFFF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  // Has to come before the continuation bytes are read, since a sequence cut off by the end of the
  // text would otherwise be read past its end.
  if (i + length > bytes.size())
    return 0;
  if (at(i + 1) < low || at(i + 1) > high)
    return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF)
      return 0;
  }
  return length;
}

// Open converters of this thread by name, reused (after a reset) across calls: opening one costs
// far more than converting a short text. A handful of charsets covers nearly all mail.
class CharsetConverterCache {
public:
  // The cache keeps ownership. The pointer survives reordering, because only the owning handles
  // move within the vector, but it dangles once its entry is evicted by a later get().
  UConverter* get(const std::string& name) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].first == name) {
        // Moves the hit to the front and shifts the ones before it back by one: with A, B, C open,
        // asking for C leaves C, A, B. The order is therefore most recently used first.
        std::rotate(open_.begin(), open_.begin() + static_cast<long>(i),
                     open_.begin() + static_cast<long>(i) + 1);
        // An earlier conversion may have stopped midway, leaving a shift state or a partial
        // character that would corrupt the next text.
        ucnv_reset(open_.front().second.get());
        return open_.front().second.get();
      }
    }
    CharsetConverter converter = charsetOpen(name.c_str());
    if (!converter)
      return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // ICU's default callbacks substitute a replacement character and carry on. With the stop
    // callbacks a bad byte becomes an error, which charsetConvert needs in order to report
    // failure.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    if (U_FAILURE(status))
      return nullptr;
    // The last entry is the one unused for longest, so it makes room when all eight places are
    // taken.
    if (open_.size() == capacity)
      open_.pop_back();
    open_.insert(open_.begin(), {name, std::move(converter)});
    return open_.front().second.get();
  }

private:
  static constexpr std::size_t capacity = 8;
  std::vector<std::pair<std::string, CharsetConverter>> open_;
};

CharsetConverterCache& charsetConverters() {
  // An ICU converter holds mutable conversion state and must not be used by two threads at once,
  // so each thread has its own cache.
  thread_local CharsetConverterCache cache;
  return cache;
}

// Converts with the platform converter straight to UTF-8, stopping at the first byte it cannot
// read (or at a character UTF-8 cannot hold, such as an unpaired surrogate).
std::optional<std::string> charsetConvert(const TextEncoding& encoding, std::string_view bytes) {
  static const std::string utf8Name = "UTF-8";
  UConverter* source = charsetConverters().get(encoding.converterName);
  if (source == nullptr)
    return std::nullopt;
  UConverter* target = charsetConverters().get(utf8Name);
  if (target == nullptr)
    return std::nullopt;
  // The source converter may have been pushed out of the cache by opening the target.
  source = charsetConverters().get(encoding.converterName);
  if (source == nullptr)
    return std::nullopt;
  std::string out;
  // A first guess, not a bound. A hundred bytes of half-width katakana in Shift_JIS need 300 bytes
  // of UTF-8: the buffer starts at 216, overflows once and grows to 432.
  out.resize(bytes.size() * 2 + 16);
  UChar pivot[1024];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  const char* in = bytes.data();
  const char* inLimit = bytes.data() + bytes.size();
  std::size_t written = 0;
  // True for the first call only. A later call with reset set would discard the characters waiting
  // in the pivot buffer and the converters' state.
  bool reset = true;
  while (true) {
    // Taken afresh on each turn, since growing the string may have moved its storage.
    char* outPtr = out.data() + written;
    UErrorCode status = U_ZERO_ERROR;
    // The flush argument is true because the whole input is present, so a character cut off at the
    // end counts as an error instead of being held back for more bytes.
    ucnv_convertEx(target, source, &outPtr, out.data() + out.size(), &in, inLimit, pivot,
                   &pivotSource, &pivotTarget, pivot + 1024, reset, true, &status);
    reset = false;
    written = static_cast<std::size_t>(outPtr - out.data());
    // The input and pivot pointers have already advanced, so the next call goes on from there and
    // appends after the bytes written so far.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    if (U_FAILURE(status))
      return std::nullopt;
    break;
  }
  out.resize(written);
  return out;
}

// Judges by the converter's type, so every label that opens such a converter is covered without a
// list of names.
bool charsetIsStatefulType(UConverterType type) {
  switch (type) {
  case UCNV_ISO_2022:
  case UCNV_HZ:
  case UCNV_UTF7:
  case UCNV_IMAP_MAILBOX:
  case UCNV_SCSU:
  case UCNV_BOCU1:
  case UCNV_EBCDIC_STATEFUL:
    return true;
  default:
    return false;
  }
}

std::string charsetDropBOM(std::string text) {
  if (text.size() >= 3 && static_cast<uint8_t>(text[0]) == 0xEF &&
      static_cast<uint8_t>(text[1]) == 0xBB && static_cast<uint8_t>(text[2]) == 0xBF) {
    text.erase(0, 3);
  }
  return text;
}

} // namespace

// The order of the steps matters: "UTF-8*en" in quotes is lower-cased, cut at the star, which
// leaves only the opening quote, and then stripped of it to give utf-8.
std::optional<TextEncoding> encoding(std::string_view rawLabel) {
  std::string label = text::lowercased(mimetext::trimWhiteSpaceAndLineBreaks(rawLabel));
  if (auto star = label.find('*'); star != std::string::npos)
    label.erase(star);
  label = std::string(text::trimmedView(label, charsetIsLabelTrimmed));
  if (label.empty() || label.size() > 64)
    return std::nullopt;
  for (const auto& row : charsetTable()) {
    for (auto known : row.labels) {
      if (known == label)
        return TextEncoding{row.kind, row.converter};
    }
  }
  // The label is passed to ICU as a C string, which would end at the NUL and look up just the part
  // before it.
  if (label.find('\0') != std::string::npos)
    return std::nullopt;
  // A registry look-up opens a converter; remember the answers of this thread (bounded, so that
  // a message full of made-up labels cannot grow the memo).
  thread_local std::unordered_map<std::string, std::optional<TextEncoding>> registryAnswers;
  if (const auto found = registryAnswers.find(label); found != registryAnswers.end())
    return found->second;
  if (registryAnswers.size() >= 256)
    registryAnswers.clear();
  // Inserts an empty answer first, so each early return below also remembers that the label is
  // unknown. The reference stays valid because nothing below touches the map again.
  std::optional<TextEncoding>& answer = registryAnswers[label];
  UErrorCode status = U_ZERO_ERROR;
  // Limits the look-up to names registered with IANA; a name ICU knows only as some other alias
  // gives none.
  const char* canonical = ucnv_getCanonicalName(label.c_str(), "IANA", &status);
  if (U_FAILURE(status) || !canonical)
    return answer;
  CharsetConverter converter = charsetOpen(label.c_str());
  if (!converter)
    return answer;
  std::string name = charsetConverterName(converter.get());
  if (name.empty())
    return answer;
  const auto& kinds = charsetKindsByConverter();
  auto found = kinds.find(name);
  // A registry name that opens a table encoding's converter takes that kind and so its decoding
  // path: a name for ISO-8859-1 is read as Windows-1252. Other converters get the kind other.
  answer = TextEncoding{found == kinds.end() ? Kind::other : found->second, name};
  return answer;
}

std::string decode(std::string_view bytes, std::optional<std::string_view> charset) {
  std::optional<TextEncoding> enc;
  if (charset)
    enc = encoding(*charset);
  if (!enc)
    return charsetDropBOM(decodeUTF8(bytes, InvalidByte::windows1252));
  switch (enc->kind) {
  case Kind::isoLatin1:
  case Kind::ascii:
  case Kind::windows1252:
    return charsetDropBOM(decodeWindows1252(bytes));
  case Kind::utf8:
    if (text::isValidUTF8(bytes))
      return charsetDropBOM(std::string(bytes));
    return charsetDropBOM(decodeUTF8(bytes, InvalidByte::replacement));
  default:
    break;
  }
  if (bytes.empty())
    return std::string();
  // Partial output is never kept: one rejected byte sends the entire text to the fallback below.
  if (auto converted = charsetConvert(*enc, bytes))
    return charsetDropBOM(std::move(*converted));
  return charsetDropBOM(decodeUTF8(bytes, InvalidByte::windows1252));
}

bool isStateful(std::string_view label) {
  const auto enc = encoding(label);
  if (!enc)
    return false;
  UConverter* converter = charsetConverters().get(enc->converterName);
  return converter != nullptr && charsetIsStatefulType(ucnv_getType(converter));
}

// The four kinds refused here are those decode() reads without a converter. Empty input under an
// accepted label gives an empty string, not none.
std::optional<std::string> decodeStrictly(std::string_view bytes, std::string_view label) {
  const auto enc = encoding(label);
  if (!enc || enc->kind == Kind::utf8 || enc->kind == Kind::ascii || enc->kind == Kind::isoLatin1 ||
      enc->kind == Kind::windows1252)
    return std::nullopt;
  if (bytes.empty())
    return std::string();
  if (auto converted = charsetConvert(*enc, bytes))
    return charsetDropBOM(std::move(*converted));
  return std::nullopt;
}

std::string decode(std::span<const uint8_t> bytes, std::optional<std::string_view> charset) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                charset);
}

std::string decodeWindows1252(std::string_view bytes) {
  std::string out;
  // One byte can become up to three (0x80 turns into U+20AC), so this is a starting size and the
  // string may still grow.
  out.reserve(bytes.size());
  for (char c : bytes)
    charsetAppendWindows1252(out, static_cast<uint8_t>(c));
  return out;
}

std::string decodeUTF8(std::string_view bytes, InvalidByte invalid) {
  if (text::isValidUTF8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // On failure just one byte is consumed and reading resumes at the next. E2 82 41 under the
    // Windows-1252 rule gives U+00E2, U+201A and "A"; under the replacement rule it gives two
    // U+FFFD and "A".
    if (std::size_t length = charsetValidSequenceLength(bytes, i)) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    if (invalid == InvalidByte::replacement)
      text::appendScalar(out, text::replacementCharacter);
    else
      charsetAppendWindows1252(out, b);
    ++i;
  }
  return out;
}

} // namespace zarodido::MIMECharset
