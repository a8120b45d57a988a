// Encoded words (RFC 2047): decoding, control neutralising, and B-word encoding.

#include "MIME/MIMECharset.h"
#include "MIME/MIMEHeaderCodec.h"
#include "MIME/MIMETransfer.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <cstring>

namespace zarodido::MIMEHeaderCodec {

namespace {

constexpr std::size_t wordMaxLabelBytes = 65;
constexpr std::size_t wordMaxTextBytes = 513;
constexpr std::size_t wordMaxPayloadBytes = 42;

struct WordSeg {
  bool isWord = false;
  std::string_view literal;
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

// The segments of a text (literal stretches and encoded words) read one at a time, with a look
// ahead of two: decoding keeps only the run of words it is joining, not a list of every segment.
class WordSegments {
public:
  // At most three segments wait at once (a look ahead of two, a read adds two), so the room
  // reserved here never moves and what peek gave stays valid until the next take.
  explicit WordSegments(std::string_view bytes) : bytes_(bytes) { ahead_.reserve(4); }

  // The segment n places ahead (0 or 1), or null at the end.
  const WordSeg* peek(std::size_t n) {
    while (ahead_.size() <= n) {
      if (!read())
        return nullptr;
    }
    return &ahead_[n];
  }

  WordSeg take() {
    WordSeg seg = std::move(ahead_.front());
    ahead_.erase(ahead_.begin());
    return seg;
  }

private:
  bool read() {
    while (true) {
      const std::size_t at = bytes_.find("=?", i_);
      if (at == std::string_view::npos)
        break;
      if (auto word = wordParse(bytes_, at)) {
        if (at > literalStart_)
          ahead_.push_back({false, bytes_.substr(literalStart_, at - literalStart_), {}, {}});
        ahead_.push_back({true, {}, std::move(word->label), std::move(word->bytes)});
        i_ = word->end;
        literalStart_ = i_;
        return true;
      }
      i_ = at + 1;
    }
    i_ = bytes_.size();
    if (literalStart_ < bytes_.size()) {
      ahead_.push_back({false, bytes_.substr(literalStart_), {}, {}});
      literalStart_ = bytes_.size();
      return true;
    }
    return false;
  }

  std::string_view bytes_;
  std::size_t i_ = 0;
  std::size_t literalStart_ = 0;
  std::vector<WordSeg> ahead_;
};

/// The offset of the first control scalar of text (see neutralizeControls), or npos. Bytes are
/// enough: C0 controls and DEL are single bytes, C1 controls are C2 80 to C2 9F, and U+2028 and
/// U+2029 are E2 80 A8 and E2 80 A9; none of these bytes can sit inside another scalar.
std::size_t wordFirstControl(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  std::size_t i = from;
  // Eight printable ASCII bytes at a time: none above 0x7F, none below 0x20, none equal to 0x7F.
  for (; i + 8 <= n; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    const uint64_t below20 = (word - ones * 0x20) & ~word & highs;
    const uint64_t del = word ^ (ones * 0x7F);
    const uint64_t isDel = (del - ones) & ~del & highs;
    if (((word & highs) | below20 | isDel) != 0)
      break;
  }
  for (; i < n; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x7F)
      continue;
    if (b < 0x20) {
      if (b != '\t')
        return i;
    } else if (b == 0x7F) {
      return i;
    } else if (b == 0xC2) {
      if (i + 1 < n && static_cast<uint8_t>(text[i + 1]) >= 0x80 &&
          static_cast<uint8_t>(text[i + 1]) <= 0x9F)
        return i;
    } else if (b == 0xE2) {
      if (i + 2 < n && static_cast<uint8_t>(text[i + 1]) == 0x80 &&
          (static_cast<uint8_t>(text[i + 2]) == 0xA8 || static_cast<uint8_t>(text[i + 2]) == 0xA9))
        return i;
    }
  }
  return std::string_view::npos;
}

/// Appends the text of a run of adjacent encoded words that share one charset label. Their bytes
/// are joined before decoding, so that a character split across two words survives. In a
/// stateful charset (ISO-2022-JP, say) every word is usually complete on its own, each opening
/// and closing its escape sequences, and the joined bytes hold an empty stretch between two
/// escape sequences that the converter refuses; those words are decoded one by one.
void wordAppendRun(std::string& out, const std::string& label,
                   const std::vector<std::string>& run) {
  std::string joined;
  for (const std::string& word : run)
    joined += word;
  if (run.size() > 1 && MIMECharset::isStateful(label)) {
    if (auto whole = MIMECharset::decodeStrictly(joined, label)) {
      out += *whole;
      return;
    }
    for (const std::string& word : run)
      out += MIMECharset::decode(std::string_view(word), std::string_view(label));
    return;
  }
  out += MIMECharset::decode(std::string_view(joined), std::string_view(label));
}

} // namespace

std::string decodeWordsUnsafe(std::string_view text) {
  WordSegments segs(text);
  std::string out;
  out.reserve(text.size());
  std::vector<std::string> run;
  while (const WordSeg* seg = segs.peek(0)) {
    if (!seg->isWord) {
      out += seg->literal;
      segs.take();
      continue;
    }
    WordSeg first = segs.take();
    const std::string lowerLabel = text::lowercased(first.label);
    run.assign(1, std::move(first.bytes));
    while (const WordSeg* k = segs.peek(0)) {
      bool blankBefore = false;
      if (!k->isWord) {
        const WordSeg* after = segs.peek(1);
        if (!wordIsFoldingSpace(k->literal) || after == nullptr || !after->isWord)
          break;
        k = after;
        blankBefore = true;
      }
      const bool sameCharset = text::lowercased(k->label) == lowerLabel;
      if (blankBefore)
        segs.take(); // dropped between two words, whether or not the second joins the run
      if (!sameCharset)
        break; // a word in another charset starts afresh
      run.push_back(segs.take().bytes);
    }
    wordAppendRun(out, first.label, run);
  }
  return out;
}

std::string neutralizeControls(std::string_view text) {
  std::size_t control = wordFirstControl(text, 0);
  if (control == std::string_view::npos)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (control != std::string_view::npos) {
    out.append(text, copied, control - copied);
    out.push_back(' ');
    const auto b = static_cast<uint8_t>(text[control]);
    copied = control + (b == 0xC2 ? 2 : b == 0xE2 ? 3 : 1);
    control = wordFirstControl(text, copied);
  }
  out.append(text, copied);
  return out;
}

std::string decodeWords(std::string_view text) {
  if (text.find("=?") != std::string_view::npos)
    return neutralizeControls(decodeWordsUnsafe(text));
  return neutralizeControls(text);
}

bool decodeWordsKeeps(std::string_view text) {
  return text.find("=?") == std::string_view::npos &&
         wordFirstControl(text, 0) == std::string_view::npos;
}

std::string decodeWords(std::string&& text) {
  if (decodeWordsKeeps(text))
    return std::move(text);
  return decodeWords(std::string_view(text));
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
