// Encoded words (RFC 2047): decoding, control neutralising, and B-word encoding.

#include "MIME/MIMECharset.h"
#include "MIME/MIMEHeaderCodec.h"
#include "MIME/MIMETransfer.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido::MIMEHeaderCodec {

namespace {

constexpr std::size_t wordMaxLabelBytes = 65;
constexpr std::size_t wordMaxTextBytes = 513;
constexpr std::size_t wordMaxPayloadBytes = 42;

struct WordSeg {
  bool isWord = false;
  std::string literal;
  std::string label;
  std::string bytes;
};

struct ParsedWord {
  std::size_t end;
  std::string label;
  std::string bytes;
};

// Reads the encoded word whose "=?" starts at bytes[pos]; none when it is malformed.
std::optional<ParsedWord> wordParse(std::string_view bytes, std::size_t pos) {
  const std::size_t n = bytes.size();
  std::size_t p = pos + 2;
  const std::size_t labelStart = p;
  while (true) {
    if (p >= n)
      return std::nullopt;
    const auto c = static_cast<uint8_t>(bytes[p]);
    if (c == '?')
      break;
    if (c <= 0x20 || p - labelStart >= wordMaxLabelBytes)
      return std::nullopt;
    ++p;
  }
  if (p == labelStart)
    return std::nullopt;
  std::string label = text::repairedUTF8(bytes.substr(labelStart, p - labelStart));
  ++p;
  if (p >= n)
    return std::nullopt;
  const char encodingLetter = bytes[p];
  const bool isB = encodingLetter == 'B' || encodingLetter == 'b';
  const bool isQ = encodingLetter == 'Q' || encodingLetter == 'q';
  if (!isB && !isQ)
    return std::nullopt;
  ++p;
  if (p >= n || bytes[p] != '?')
    return std::nullopt;
  ++p;
  const std::size_t textStart = p;
  while (true) {
    if (p >= n)
      return std::nullopt;
    if (bytes[p] == '?' && p + 1 < n && bytes[p + 1] == '=')
      break;
    if (static_cast<uint8_t>(bytes[p]) <= 0x20 || p - textStart >= wordMaxTextBytes)
      return std::nullopt;
    ++p;
  }
  const std::string_view encoded = bytes.substr(textStart, p - textStart);
  std::vector<uint8_t> decoded;
  if (isB) {
    for (char c : encoded) {
      if (c != '=' && MIMETransfer::b64Table[static_cast<uint8_t>(c)] < 0)
        return std::nullopt;
    }
    decoded = MIMETransfer::base64Decode(encoded);
  } else {
    decoded = MIMETransfer::qpDecode(encoded, true);
  }
  return ParsedWord{p + 2, std::move(label), std::string(decoded.begin(), decoded.end())};
}

bool wordIsFoldingSpace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      return false;
  }
  return true;
}

std::vector<WordSeg> wordSegments(std::string_view bytes) {
  std::vector<WordSeg> segs;
  std::size_t i = 0;
  std::size_t literalStart = 0;
  while (i + 1 < bytes.size()) {
    if (bytes[i] == '=' && bytes[i + 1] == '?') {
      if (auto word = wordParse(bytes, i)) {
        if (i > literalStart)
          segs.push_back(
              {false, std::string(bytes.substr(literalStart, i - literalStart)), {}, {}});
        segs.push_back({true, {}, std::move(word->label), std::move(word->bytes)});
        i = word->end;
        literalStart = i;
        continue;
      }
    }
    ++i;
  }
  if (literalStart < bytes.size())
    segs.push_back({false, std::string(bytes.substr(literalStart)), {}, {}});
  return segs;
}

bool wordIsControl(char32_t c) {
  return c <= 0x08 || (c >= 0x0A && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x2028 ||
         c == 0x2029;
}

} // namespace

std::string decodeWordsUnsafe(std::string_view text) {
  const std::vector<WordSeg> segs = wordSegments(text);
  std::string out;
  std::size_t i = 0;
  while (i < segs.size()) {
    if (!segs[i].isWord) {
      out += segs[i].literal;
      ++i;
      continue;
    }
    std::string pending = segs[i].bytes;
    const std::string& label = segs[i].label;
    const std::string lowerLabel = text::lowercased(label);
    std::size_t next = i + 1;
    while (next < segs.size()) {
      std::size_t k = next;
      if (!segs[k].isWord) {
        if (wordIsFoldingSpace(segs[k].literal) && k + 1 < segs.size() && segs[k + 1].isWord)
          ++k;
        else
          break;
      }
      if (text::lowercased(segs[k].label) == lowerLabel) {
        pending += segs[k].bytes;
        next = k + 1;
        continue;
      }
      next = k; // a word in another charset starts afresh; the blank before it stays dropped
      break;
    }
    out += MIMECharset::decode(std::string_view(pending), std::string_view(label));
    i = next;
  }
  return out;
}

std::string neutralizeControls(std::string_view text) {
  bool any = false;
  for (std::size_t i = 0; i < text.size() && !any;) {
    const auto d = text::decodeScalar(text, i);
    any = wordIsControl(d.scalar);
    i += d.length;
  }
  if (!any)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decodeScalar(text, i);
    if (wordIsControl(d.scalar))
      out.push_back(' ');
    else
      out.append(text.substr(i, d.length));
    i += d.length;
  }
  return out;
}

std::string decodeWords(std::string_view text) {
  if (text.find("=?") != std::string_view::npos)
    return neutralizeControls(decodeWordsUnsafe(text));
  return neutralizeControls(text);
}

std::vector<std::string> encodeWords(std::string_view text) {
  std::vector<std::string> words;
  std::string pending;
  auto flush = [&] {
    if (pending.empty())
      return;
    const auto encoded = MIMETransfer::base64Encode(std::string_view(pending), 0);
    words.push_back("=?UTF-8?B?" + std::string(encoded.begin(), encoded.end()) + "?=");
    pending.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = text::decodeScalar(text, i).length;
    if (pending.size() + length > wordMaxPayloadBytes)
      flush();
    pending.append(text.substr(i, length));
    i += length;
  }
  flush();
  return words;
}

} // namespace zarodido::MIMEHeaderCodec
