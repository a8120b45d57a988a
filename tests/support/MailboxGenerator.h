// A generated mailbox of realistic mail, for tests that read many messages and for the MIME
// benchmark. The shapes follow what arrives in a real inbox: long Received chains and DKIM/ARC
// signatures, personal replies with quoted history in several languages and legacy charsets
// (ISO-2022-JP, Shift_JIS, GB2312, Big5, EUC-KR, KOI8-R, windows-1251, Latin-1), subjects and
// names split into encoded words the way mailers split them, newsletters in multipart/alternative
// with table layouts, attachments with RFC 2231 and encoded-word names, inline images,
// forwarded messages, delivery reports and calendar invitations.
//
// Generation is deterministic for a seed (its own random numbers, no std distributions) and each
// message records what the sender wrote (subject, sender name, plain-text body) so that a test can
// check what a reader decodes. Text is converted to the legacy charsets with iconv; texts are chosen
// so that every charset can hold them.
#pragma once

#include "MIME/MIMETransfer.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::testsupport {

// Pairs the raw message with the values a decoder should recover from it. generateOne records them
// before any charset conversion or transfer encoding, so a test compares against the source and
// not against another decoder's result.
struct GeneratedMessage {
  // The whole message, header and body. It is held as bytes because an 8bit part puts text of a
  // legacy charset here unconverted, so the content need not be valid UTF-8.
  std::vector<uint8_t> bytes;
  /// The subject as the sender wrote it (UTF-8).
  std::string subject;
  /// The sender's display name (UTF-8), empty when the From field has none.
  std::string fromName;
  // Six random letters or digits at one of the fixed domains. It is always ASCII and is written
  // without encoding.
  std::string fromAddress;
  /// The text/plain body a reader shows, LF line ends, without a final line break; none when the
  /// message's text body is not a single generated text part.
  std::optional<std::string> textBody;
  /// The charset label of the text (as written in the message).
  std::string charset;
  /// The shape: "plain", "newsletter", "reply", "attachments", "related", "forward", "bounce",
  /// "invite".
  std::string kind;
};

namespace mailboxgen {

/// splitmix64: small, fast and the same on every platform.
class Random {
public:
  // Any seed will do, zero included, because next adds its constant before it mixes the bits.
  explicit Random(uint64_t seed) : state_(seed) {}
  // The state moves on by an odd constant and wraps at 64 bits, so it takes 2^64 calls to return
  // to its start. The shifts and multiplications work on a copy; they shape the output but never
  // feed back into the state.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n of 0 it returns 0 without drawing, so the numbers that follow are not
  // shifted. The modulo favours low results slightly, which does not matter for the small ranges
  // used here.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  // Both ends are included: between(3, 6) is 3 + below(4), so 3, 4, 5 or 6. low must not exceed
  // high, as the subtraction is unsigned.
  std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
  // The top 53 bits, which a double holds exactly, are scaled to the range from 0 up to but not
  // including 1. So p of 0 never succeeds, p of 1 always does, and either way one number is drawn.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  // items must not be empty, since index 0 would then be read. The result refers into the vector
  // and lives only as long as it does.
  template <class T> const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

private:
  // The only state behind the generated content. Adding, removing or moving a draw anywhere
  // changes everything generated after it for the same seed.
  uint64_t state_;
};

// The values serve as indexes into the table in textOf, so the order here must match the order of
// its entries, and a new language needs a larger array there.
enum class Language { english, german, french, japanese, chineseSimplified, chineseTraditional,
                      korean, russian };

// Filled by position in textOf: sentences, subjects, names, spaced, lineWidth. The three lists
// must not be empty, because pick is called on each of them.
struct LanguageText {
  std::vector<std::string> sentences;
  std::vector<std::string> subjects;
  std::vector<std::string> names;
  /// Join sentences with a space (alphabetic scripts) or nothing (CJK).
  bool spaced = true;
  /// Characters per line when wrapping (0: no wrapping inside a paragraph).
  std::size_t lineWidth = 72;
};

// The table is built on the first call and lives until the program ends, so callers may keep
// references to a language's texts and to single strings in them.
inline const LanguageText& textOf(Language language) {
  static const std::array<LanguageText, 8> texts = [] {
    std::array<LanguageText, 8> t;
    // English must stay pure ASCII: chooseLanguage may pair it with us-ascii, and convert hands
    // such text through without checking it.
    t[0] = {{"Thanks for the quick turnaround on this.",
             "I have attached the updated figures for the third quarter.",
             "Could you take a look before the meeting on Thursday?",
             "Let me know if anything in the draft needs more detail.",
             "We moved the review to next week so that finance can join.",
             "The vendor confirmed the delivery date this morning.",
             "Please find the minutes of yesterday's call below.",
             "I think we should keep the scope as it is for now.",
             "Happy to jump on a call if that is easier.",
             "The build on the staging server is green again."},
            {"Quarterly figures", "Meeting on Thursday", "Draft for review", "Delivery schedule",
             "Minutes of the planning call", "Invoice 2024-0193", "Follow-up on the proposal",
             "Your order has shipped", "Weekly team update"},
            {"Ann Lee", "Bob Stone", "Carol Diaz", "David Okafor", "Emma Clarke", "Frank Miller"},
            true,
            72};
    // Every character must exist in iso-8859-1, windows-1252 and iso-8859-15, since German may be
    // written in any of the three. The escapes keep the source file itself ASCII.
    t[1] = {{"Vielen Dank f\u00FCr Ihre schnelle R\u00FCckmeldung.",
             "Die Unterlagen f\u00FCr das Treffen finden Sie im Anhang.",
             "K\u00F6nnen wir den Termin auf n\u00E4chsten Dienstag verschieben?",
             "Bitte pr\u00FCfen Sie die \u00C4nderungen bis Freitag.",
             "Gr\u00FC\u00DFe aus dem B\u00FCro in M\u00FCnchen."},
            {"Unterlagen f\u00FCr das Treffen", "R\u00FCckfrage zur Bestellung",
             "Termin\u00E4nderung", "Protokoll der Besprechung"},
            {"J\u00FCrgen M\u00FCller", "Sabine Kr\u00E4mer", "Lukas Wei\u00DF"},
            true,
            72};
    // Held to characters of iso-8859-1. An oe ligature, for example, would make convert throw
    // whenever that charset is drawn.
    t[2] = {{"Merci de votre r\u00E9ponse rapide, \u00E0 bient\u00F4t.",
             "Veuillez trouver ci-joint le compte rendu de la r\u00E9union.",
             "Pourriez-vous v\u00E9rifier les chiffres avant vendredi ?",
             "Le d\u00E9p\u00F4t du dossier est pr\u00E9vu pour la semaine prochaine."},
            {"Compte rendu de la r\u00E9union", "Question sur la facture", "Pr\u00E9sentation \u00E0 valider"},
            {"H\u00E9l\u00E8ne Lef\u00E8vre", "Fran\u00E7ois Dupr\u00E9", "C\u00E9line Mercier"},
            true,
            72};
    // Lines are limited to 36 characters without regard to spaces. The text must fit iso-2022-jp
    // and shift_jis as well as UTF-8. The long subjects run over ten characters so that they need
    // several encoded words.
    t[3] = {{"\u6765\u9031\u306E\u4F1A\u8B70\u306E\u4E88\u5B9A\u306B\u3064\u3044\u3066\u78BA\u8A8D\u3055\u305B\u3066\u304F\u3060\u3055\u3044\u3002",
             "\u8CC7\u6599\u3092\u6DFB\u4ED8\u3057\u307E\u3057\u305F\u306E\u3067\u3001\u3054\u78BA\u8A8D\u3092\u304A\u9858\u3044\u3044\u305F\u3057\u307E\u3059\u3002",
             "\u304A\u5FD9\u3057\u3044\u3068\u3053\u308D\u6050\u308C\u5165\u308A\u307E\u3059\u304C\u3001\u3054\u8FD4\u4FE1\u3044\u305F\u3060\u3051\u307E\u3059\u3068\u5E78\u3044\u3067\u3059\u3002",
             "\u672C\u65E5\u306E\u6253\u3061\u5408\u308F\u305B\u306E\u8B70\u4E8B\u9332\u3092\u5171\u6709\u3057\u307E\u3059\u3002",
             "\u65B0\u3057\u3044\u30D7\u30ED\u30B8\u30A7\u30AF\u30C8\u306E\u9032\u6357\u72B6\u6CC1\u3092\u3054\u5831\u544A\u3044\u305F\u3057\u307E\u3059\u3002",
             "\u3054\u4E0D\u660E\u306A\u70B9\u304C\u3054\u3056\u3044\u307E\u3057\u305F\u3089\u3001\u304A\u6C17\u8EFD\u306B\u304A\u554F\u3044\u5408\u308F\u305B\u304F\u3060\u3055\u3044\u3002"},
            {"\u4F1A\u8B70\u306E\u4E88\u5B9A\u306B\u3064\u3044\u3066",
             "\u3010\u91CD\u8981\u3011\u30B7\u30B9\u30C6\u30E0\u30E1\u30F3\u30C6\u30CA\u30F3\u30B9\u306E\u304A\u77E5\u3089\u305B",
             "\u898B\u7A4D\u66F8\u9001\u4ED8\u306E\u3054\u6848\u5185",
             "\u30D7\u30ED\u30B8\u30A7\u30AF\u30C8\u9032\u6357\u5831\u544A\uFF08\u7B2C\uFF13\u56DB\u534A\u671F\uFF09\u3068\u6B21\u56DE\u306E\u6253\u3061\u5408\u308F\u305B\u65E5\u7A0B\u306E\u3054\u76F8\u8AC7",
             "\u6765\u9031\u306E\u5B9A\u4F8B\u4F1A\u8B70\u306E\u8B70\u984C\u3068\u914D\u5E03\u8CC7\u6599\u306E\u6E96\u5099\u72B6\u6CC1\u306B\u3064\u3044\u3066\u306E\u78BA\u8A8D\u3068\u304A\u9858\u3044"},
            {"\u5C71\u7530\u592A\u90CE", "\u4F50\u85E4\u82B1\u5B50", "\u9234\u6728\u4E00\u90CE"},
            false,
            36};
    // Must fit gb2312, the narrower of the two legacy charsets paired with it. The second subject
    // has 27 characters, so at 14 per encoded word it takes two, and with "Re: " in front, 31
    // characters, it takes three.
    t[4] = {{"\u5173\u4E8E\u4E0B\u5468\u4F1A\u8BAE\u5B89\u6392\u7684\u901A\u77E5\u3002",
             "\u8BF7\u67E5\u6536\u9644\u4EF6\u4E2D\u7684\u62A5\u4EF7\u5355\uFF0C\u5982\u6709\u95EE\u9898\u8BF7\u968F\u65F6\u8054\u7CFB\u3002",
             "\u611F\u8C22\u60A8\u7684\u652F\u6301\uFF0C\u6211\u4EEC\u5C06\u5C3D\u5FEB\u5904\u7406\u60A8\u7684\u8BA2\u5355\u3002",
             "\u672C\u5B63\u5EA6\u7684\u9500\u552E\u6570\u636E\u5DF2\u7ECF\u6574\u7406\u5B8C\u6BD5\u3002"},
            {"\u5173\u4E8E\u4E0B\u5468\u4F1A\u8BAE\u5B89\u6392\u7684\u901A\u77E5",
             "\u62A5\u4EF7\u5355\u53CA\u4ED8\u6B3E\u65B9\u5F0F\u786E\u8BA4\uFF0C\u8BF7\u5728\u672C\u5468\u4E94\u4E4B\u524D\u56DE\u590D\u6211\u4EEC\u7684\u9500\u552E\u90E8\u95E8"},
            {"\u738B\u5C0F\u660E", "\u674E\u534E", "\u5F20\u4F1F"},
            false,
            36};
    // Written in traditional characters that big5 holds; the simplified forms of the entry above
    // could not be swapped in.
    t[5] = {{"\u95DC\u65BC\u4E0B\u9031\u6703\u8B70\u5B89\u6392\u7684\u901A\u77E5\u3002",
             "\u8ACB\u67E5\u6536\u9644\u4EF6\u4E2D\u7684\u5831\u50F9\u55AE\uFF0C\u5982\u6709\u554F\u984C\u8ACB\u96A8\u6642\u806F\u7E6B\u3002",
             "\u611F\u8B1D\u60A8\u7684\u652F\u6301\uFF0C\u6211\u5011\u5C07\u76E1\u5FEB\u8655\u7406\u60A8\u7684\u8A02\u55AE\u3002"},
            {"\u95DC\u65BC\u4E0B\u9031\u6703\u8B70\u5B89\u6392\u7684\u901A\u77E5",
             "\u5831\u50F9\u55AE\u53CA\u4ED8\u6B3E\u65B9\u5F0F\u78BA\u8A8D\uFF0C\u8ACB\u5728\u672C\u9031\u4E94\u4E4B\u524D\u56DE\u8986"},
            {"\u9673\u5FD7\u660E", "\u6797\u7F8E\u73B2"},
            false,
            36};
    // Korean puts spaces between words, so it is wrapped at spaces like the alphabetic languages,
    // but in shorter lines: with a width of 40, the first space after 28 characters ends the line.
    t[6] = {{"\uB2E4\uC74C \uC8FC \uD68C\uC758 \uC77C\uC815\uC5D0 \uB300\uD574 \uC54C\uB824\uB4DC\uB9BD\uB2C8\uB2E4.",
             "\uCCA8\uBD80 \uD30C\uC77C\uC744 \uD655\uC778\uD574 \uC8FC\uC2DC\uAE30 \uBC14\uB78D\uB2C8\uB2E4.",
             "\uBB38\uC758 \uC0AC\uD56D\uC774 \uC788\uC73C\uC2DC\uBA74 \uC5B8\uC81C\uB4E0\uC9C0 \uC5F0\uB77D \uC8FC\uC2ED\uC2DC\uC624."},
            {"\uB2E4\uC74C \uC8FC \uD68C\uC758 \uC77C\uC815 \uC548\uB0B4",
             "\uACAC\uC801\uC11C \uBC0F \uACC4\uC57D\uC11C \uCD08\uC548 \uAC80\uD1A0 \uC694\uCCAD\uACFC \uB2E4\uC74C \uD68C\uC758 \uC77C\uC815 \uBCC0\uACBD\uC5D0 \uB300\uD55C \uC548\uB0B4"},
            {"\uAE40\uBBFC\uC218", "\uC774\uC9C0\uC740"},
            true,
            40};
    // Both koi8-r and windows-1251 must hold these texts, including the letter yo that occurs in
    // the first sentence and subject.
    t[7] = {{"\u0414\u043E\u0431\u0440\u044B\u0439 \u0434\u0435\u043D\u044C! \u041D\u0430\u043F\u0440\u0430\u0432\u043B\u044F\u044E \u0432\u0430\u043C \u043E\u0442\u0447\u0451\u0442 \u0437\u0430 \u043F\u0440\u043E\u0448\u043B\u044B\u0439 \u043C\u0435\u0441\u044F\u0446.",
             "\u041F\u043E\u0436\u0430\u043B\u0443\u0439\u0441\u0442\u0430, \u043F\u043E\u0434\u0442\u0432\u0435\u0440\u0434\u0438\u0442\u0435 \u043F\u043E\u043B\u0443\u0447\u0435\u043D\u0438\u0435 \u043F\u0438\u0441\u044C\u043C\u0430.",
             "\u0412\u0441\u0442\u0440\u0435\u0447\u0430 \u043F\u0435\u0440\u0435\u043D\u043E\u0441\u0438\u0442\u0441\u044F \u043D\u0430 \u0447\u0435\u0442\u0432\u0435\u0440\u0433."},
            {"\u041E\u0442\u0447\u0451\u0442 \u0437\u0430 \u043C\u0435\u0441\u044F\u0446",
             "\u041F\u0435\u0440\u0435\u043D\u043E\u0441 \u0432\u0441\u0442\u0440\u0435\u0447\u0438 \u043D\u0430 \u0447\u0435\u0442\u0432\u0435\u0440\u0433"},
            {"\u0418\u0432\u0430\u043D \u041F\u0435\u0442\u0440\u043E\u0432", "\u041E\u043B\u044C\u0433\u0430 \u0421\u043C\u0438\u0440\u043D\u043E\u0432\u0430"},
            true,
            72};
    return t;
  }();
  return texts[static_cast<std::size_t>(language)];
}

/// text (UTF-8) in the charset, by iconv. Throws when iconv cannot convert it: the generator only
/// pairs texts with charsets that hold them.
inline std::string convert(std::string_view text, const std::string& charset) {
  // Works on a copy, so that the error messages below still name the charset the caller asked for.
  std::string label = charset;
  // UTF-8 text needs no conversion here. For us-ascii the text is returned as it is, so the caller
  // must pass ASCII; encodedWords swaps that label for utf-8 beforehand.
  if (label == "us-ascii" || label == "utf-8")
    return std::string(text);
  // The message keeps this label while its bytes are written as EUC-KR, so a reader must know the
  // two names belong together.
  if (label == "ks_c_5601-1987")
    label = "EUC-KR";
  // The target charset comes first and the source second.
  iconv_t cd = iconv_open(label.c_str(), "UTF-8");
  // Failure is reported as -1 cast to the handle type, not as a null handle.
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("iconv cannot write " + charset);
  // Four output bytes for each input byte, plus 16, leaves room for escape sequences. One
  // three-byte kanji takes 3 + 2 + 3 = 8 bytes in iso-2022-jp, and the buffer for it has 3 * 4 +
  // 16 = 28.
  std::string out(text.size() * 4 + 16, '\0');
  // iconv takes a pointer to non-const input although it only reads the characters; it moves this
  // pointer forward.
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t converted = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  // A call without input writes whatever returns the charset to its initial state. For iso-2022-jp
  // text that ends in kanji these are the three bytes that switch back to ASCII; without them the
  // text after this piece would be read as kanji.
  const std::size_t flushed = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  // Closed before the results are checked, so that the throw below does not leak the descriptor.
  iconv_close(cd);
  if (converted == static_cast<std::size_t>(-1) || flushed == static_cast<std::size_t>(-1))
    throw std::runtime_error("iconv cannot write the text in " + charset);
  // Cuts the unused tail. Three input bytes give a buffer of 28; if they become 2 bytes, outLeft
  // is 26 and the size becomes 2.
  out.resize(out.size() - outLeft);
  return out;
}

/// Scalars of UTF-8 text, each as its bytes.
inline std::vector<std::string_view> scalarsOf(std::string_view text) {
  // The views point into text, so the caller's string must outlive the result.
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length, so text must be valid UTF-8 and start at a character.
    // 0x41 gives 1, 0xC3 gives 2, 0xE4 gives 3 and 0xF0 gives 4.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

/// One of the values, each drawn in proportion to its weight.
inline std::string weighted(Random& random,
                            std::initializer_list<std::pair<std::size_t, const char*>> choices) {
  // The weights are relative and need not add up to 100.
  std::size_t total = 0;
  for (const auto& choice : choices)
    total += choice.first;
  // Walks the list, taking each weight off the roll until it falls inside one. With 70 for big5
  // and 30 for utf-8, a roll of 75 passes big5, becomes 5, and lands in utf-8.
  std::size_t roll = random.below(total);
  for (const auto& [weight, value] : choices) {
    if (roll < weight)
      return value;
    roll -= weight;
  }
  // Reached only when all weights are zero; the list itself must not be empty.
  return std::data(choices)[choices.size() - 1].second;
}

// The cast matters where char is signed, since bytes from 0x80 up would then be negative and pass
// the comparison. Empty text counts as ASCII.
inline bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Encoded words use the default line length, as a line break inside one would break the header,
// while bodies pass 76.
inline std::string base64(std::string_view bytes, int lineLength = 0) {
  const auto encoded = MIMETransfer::base64Encode(bytes, lineLength);
  return std::string(encoded.begin(), encoded.end());
}

inline std::string quotedPrintable(std::string_view bytes) {
  const auto encoded = MIMETransfer::qpEncode(bytes);
  return std::string(encoded.begin(), encoded.end());
}

/// Q encoding of an encoded word: "_" for space, "=XX" for anything but letters and digits.
inline std::string qWord(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // A raw space would end the encoded word. A literal underscore is not a letter or digit, so it
    // becomes "=5F" and cannot be mistaken for a space.
    if (b == ' ')
      out += '_';
    else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
      out += c;
    else {
      // Written as two upper-case hex digits, high half first: byte 0xE9 becomes "=E9". Working on
      // bytes, a character of several bytes gives several such groups.
      out += '=';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

/// How a mailer splits a header text into encoded words.
enum class WordStyle {
  /// One encoded word per run of whole characters, each converted on its own (self-contained
  /// for stateful charsets such as ISO-2022-JP: every word ends back in ASCII).
  perCharacters,
  /// The whole text converted once and its bytes cut every n bytes, ignoring characters (some
  /// bulk mailers do this with UTF-8 and GBK).
  byteCut,
  /// Q encoding of whole-character runs.
  quoted,
};

/// The encoded words of text in charset, folded with CR LF and a space between words.
inline std::string encodedWords(std::string_view text, const std::string& charset, WordStyle style,
                                std::size_t charactersPerWord) {
  // charactersPerWord must be greater than zero, or the loop over the characters would not
  // advance.
  std::vector<std::string> words;
  // Text that needs encoding cannot be ASCII, so a message labelled us-ascii declares its encoded
  // words as utf-8.
  const std::string label = charset == "us-ascii" ? "utf-8" : charset;
  if (style == WordStyle::byteCut) {
    // Converted once and then cut every 45 bytes, which is 60 base64 characters without padding.
    // Three-byte characters divide 45 evenly, but "Re: " in front shifts them by four bytes and
    // the cut then falls inside a character. A reader must join the decoded bytes of neighbouring
    // words before it applies the charset.
    const std::string bytes = convert(text, label);
    for (std::size_t i = 0; i < bytes.size(); i += 45)
      words.push_back("=?" + label + "?B?" + base64(bytes.substr(i, 45)) + "?=");
  } else {
    const auto scalars = scalarsOf(text);
    for (std::size_t i = 0; i < scalars.size(); i += charactersPerWord) {
      std::string piece;
      for (std::size_t k = i; k < std::min(scalars.size(), i + charactersPerWord); ++k)
        piece.append(scalars[k]);
      // Each piece is converted separately, so convert brings a stateful charset back to ASCII at
      // the end of every word. Ten kanji in iso-2022-jp are 3 + 20 + 3 = 26 bytes, or 36 base64
      // characters.
      const std::string bytes = convert(piece, label);
      words.push_back(style == WordStyle::quoted ? "=?" + label + "?Q?" + qWord(bytes) + "?="
                                                 : "=?" + label + "?B?" + base64(bytes) + "?=");
    }
  }
  // The line break and space between two encoded words are not part of the text: readers drop
  // white space there, so the pieces join without a gap.
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i)
    out += (i == 0 ? "" : "\r\n ") + words[i];
  return out;
}

// An empty name means that the field holds the bare address, without angle brackets.
struct Person {
  std::string name;
  std::string address;
};

/// The display form of a person in an address field, encoding the name when it is not ASCII.
inline std::string addressField(const Person& person, const std::string& charset, Random& random) {
  if (person.name.empty())
    return person.address;
  if (isASCII(person.name)) {
    // A name with a comma, dot, semicolon or colon must be quoted, because these have a meaning in
    // an address list. Other names are quoted about three times in ten, and only for them is a
    // number drawn.
    if (person.name.find_first_of(",.;:") != std::string::npos || random.chance(0.3))
      return "\"" + person.name + "\" <" + person.address + ">";
    return person.name + " <" + person.address + ">";
  }
  const std::string label = charset == "us-ascii" ? "utf-8" : charset;
  // Matches iso-8859-1, iso-8859-15 and windows-1252. In these most letters stay readable in Q
  // encoding; the other charsets get base64.
  const bool latin = label.find("8859") != std::string::npos || label.find("1252") != std::string::npos;
  const WordStyle style = latin ? WordStyle::quoted : WordStyle::perCharacters;
  // The encoded words stand outside quotation marks, since a reader need not decode them inside a
  // quoted string.
  return encodedWords(person.name, label, style, 12) + " <" + person.address + ">";
}

inline std::string dateText(Random& random, std::size_t day) {
  static const std::array<const char*, 7> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const std::array<const char*, 6> zones = {"+0000", "+0200", "-0700", "+0900", "-0500",
                                                   "+0530"};
  // The message index sets day and month, the random numbers only time and zone. Days run from 1
  // to 28, so every month has them: index 30 gives day 3 of the second month, and from index 336
  // the months start again. The finished text has at most 31 characters, which the buffer holds
  // with room to spare.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %zu %s 2024 %02zu:%02zu:%02zu %s", days[day % 7],
                1 + day % 28, months[(day / 28) % 12], random.below(24), random.below(60),
                random.below(60), zones[random.below(zones.size())]);
  return buffer;
}

inline std::string token(Random& random, std::size_t length) {
  // Lower-case letters and digits only, so a token can go into host names, URLs, message
  // identifiers and boundaries without escaping. The 36 below leaves out the string's terminating
  // zero.
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < length; ++i)
    out += alphabet[random.below(36)];
  return out;
}

inline std::string base64Token(Random& random, std::size_t length) {
  // Gives text that looks like base64 but encodes nothing, so the signatures and hashes made from
  // it do not verify.
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < length; ++i)
    out += alphabet[random.below(64)];
  return out;
}

/// A header value folded at about 76 columns with a tab, as relays write signatures.
inline std::string folded(std::string_view value, std::size_t width = 74) {
  // Cuts at fixed positions, not at tokens. A value of 340 characters becomes four pieces of 74
  // and one of 44, joined by CR LF and a tab; the tab marks each further line as part of the same
  // field.
  std::string out;
  for (std::size_t i = 0; i < value.size(); i += width)
    out += (i == 0 ? "" : "\r\n\t") + std::string(value.substr(i, width));
  return out;
}

/// Trace and authentication fields of a relayed message: three to six Received fields, a DKIM
/// signature, authentication results and, for half of the messages, an ARC set.
inline std::string traceFields(Random& random, const std::string& senderDomain,
                               const std::string& date) {
  std::string out = "Return-Path: <bounce-" + token(random, 12) + "@" + senderDomain + ">\r\n";
  out += "Delivered-To: bob@example.net\r\n";
  // Each hop names a new random host and the next mx number, but all hops carry the message's own
  // date, so the chain shows no travel time.
  const std::size_t hops = random.between(3, 6);
  for (std::size_t h = 0; h < hops; ++h) {
    out += "Received: from mail-" + token(random, 6) + "." + senderDomain + " (mail-" +
           token(random, 6) + "." + senderDomain + " [203.0.113." +
           std::to_string(random.below(250)) + "])\r\n\tby mx" + std::to_string(h) +
           ".example.net (Postfix) with ESMTPS id " + token(random, 10) +
           "\r\n\tfor <bob@example.net>; " + date + "\r\n";
  }
  out += "Authentication-Results: mx.example.net;\r\n\tdkim=pass header.d=" + senderDomain +
         " header.s=s1 header.b=" + base64Token(random, 8) + ";\r\n\tspf=pass smtp.mailfrom=" +
         senderDomain + ";\r\n\tdmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=" +
         senderDomain + "\r\n";
  // The three ARC fields come together or not at all, so that a reader never meets a partial set.
  // They are written ahead of the DKIM signature.
  if (random.chance(0.5)) {
    out += "ARC-Seal: i=1; a=rsa-sha256; t=1714467165; cv=none;\r\n\td=example.net; s=arc-2024;\r\n"
           "\tb=" + folded(base64Token(random, 340)) + "\r\n";
    out += "ARC-Message-Signature: i=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net;\r\n"
           "\ts=arc-2024; h=from:to:subject:date:message-id;\r\n\tbh=" + base64Token(random, 44) +
           ";\r\n\tb=" + folded(base64Token(random, 340)) + "\r\n";
    out += "ARC-Authentication-Results: i=1; mx.example.net; dkim=pass header.d=" + senderDomain +
           "\r\n";
  }
  out += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=" + senderDomain +
         "; s=s1;\r\n\th=from:to:subject:date:message-id:mime-version:content-type;\r\n\tbh=" +
         base64Token(random, 44) + ";\r\n\tb=" + folded(base64Token(random, 344)) + "\r\n";
  return out;
}

// A pairing holds only if the charset can express every text of the language; convert throws
// otherwise.
struct LanguageChoice {
  Language language;
  std::string charset;
};

/// A language and a charset, in the proportions of a European mailbox with Asian correspondents.
inline LanguageChoice chooseLanguage(Random& random) {
  // The limits are cumulative and must stay in rising order. A roll of 0 to 57 is English, 58 to
  // 63 German, 64 to 67 French, 68 to 77 Japanese, 78 to 83 simplified and 84 to 86 traditional
  // Chinese, 87 to 91 Korean, and the remaining eight Russian.
  const std::size_t roll = random.below(100);
  if (roll < 58)
    return {Language::english, weighted(random, {{50, "utf-8"}, {30, "us-ascii"}, {20, "iso-8859-1"}})};
  if (roll < 64)
    return {Language::german, weighted(random, {{30, "iso-8859-1"}, {20, "windows-1252"},
                                                {10, "iso-8859-15"}, {40, "utf-8"}})};
  if (roll < 68)
    return {Language::french,
            weighted(random, {{40, "iso-8859-1"}, {20, "windows-1252"}, {40, "utf-8"}})};
  if (roll < 78)
    return {Language::japanese,
            weighted(random, {{60, "iso-2022-jp"}, {15, "shift_jis"}, {25, "utf-8"}})};
  if (roll < 84)
    return {Language::chineseSimplified,
            weighted(random, {{50, "gb2312"}, {15, "gbk"}, {35, "utf-8"}})};
  if (roll < 87)
    return {Language::chineseTraditional, weighted(random, {{70, "big5"}, {30, "utf-8"}})};
  if (roll < 92)
    return {Language::korean,
            weighted(random, {{55, "euc-kr"}, {15, "ks_c_5601-1987"}, {30, "utf-8"}})};
  return {Language::russian, weighted(random, {{40, "koi8-r"}, {40, "windows-1251"}, {20, "utf-8"}})};
}

/// Paragraphs of sentences, wrapped to the language's line width, LF line ends.
inline std::string paragraphs(Random& random, Language language, std::size_t count) {
  const LanguageText& text = textOf(language);
  std::string out;
  for (std::size_t p = 0; p < count; ++p) {
    // The blank line goes between paragraphs and not after the last, so the text ends without a
    // line break, as textBody promises, and htmlParagraphs can split at the same mark.
    if (p > 0)
      out += "\n\n";
    std::string line;
    // Counted in characters, because line.size() would count bytes and wrap Russian or Japanese
    // text far too early.
    std::size_t lineCharacters = 0;
    const std::size_t sentences = random.between(1, 4);
    for (std::size_t s = 0; s < sentences; ++s) {
      for (std::string_view scalar : scalarsOf(random.pick(text.sentences))) {
        const bool space = scalar == " ";
        // The first space from 12 characters before the limit onwards becomes the line break: at a
        // width of 72, a space met after 60 characters or more. The space itself is dropped, so it
        // does not trail on the line.
        if (space && lineCharacters >= text.lineWidth - 12) {
          out += line + "\n";
          line.clear();
          lineCharacters = 0;
          continue;
        }
        // Without spaces to break at, the line ends as soon as it is full, wherever that falls.
        // The break waits until a further character arrives, so no empty line is left at the end.
        if (!text.spaced && lineCharacters >= text.lineWidth) {
          out += line + "\n";
          line.clear();
          lineCharacters = 0;
        }
        line.append(scalar);
        ++lineCharacters;
      }
      // Only between sentences, so a paragraph never ends in a space. The added space counts
      // towards the width.
      if (s + 1 < sentences && text.spaced) {
        line += ' ';
        ++lineCharacters;
      }
    }
    out += line;
  }
  return out;
}

// The texts in here must fit every charset of their language. The accented letter in the French
// form does, and the other forms are ASCII apart from the person's name, for which generateOne
// passes an English one.
inline std::string attributionLine(Language language, const Person& person, const std::string& date) {
  switch (language) {
  case Language::german:
    return "Am " + date + " schrieb " + person.name + " <" + person.address + ">:";
  case Language::french:
    return "Le " + date + ", " + person.name + " <" + person.address + "> a \u00E9crit :";
  case Language::japanese:
  case Language::chineseSimplified:
  case Language::chineseTraditional:
  case Language::korean:
    return date + " " + person.name + " <" + person.address + ">:";
  default:
    return "On " + date + ", " + person.name + " <" + person.address + "> wrote:";
  }
}

/// A reply: fresh paragraphs, an attribution line and the quoted earlier message.
inline std::string replyText(Random& random, Language language, const Person& quoted,
                             const std::string& date) {
  std::string out = paragraphs(random, language, random.between(1, 3));
  out += "\n\n" + attributionLine(language, quoted, date) + "\n";
  const std::string old = paragraphs(random, language, random.between(1, 4));
  // Splits the old text at LF and marks every line. "a", an empty line and "b" become "> a", ">"
  // and "> b". An end at old.size() puts start one past it, which stops the loop after the last
  // line.
  std::size_t start = 0;
  while (start <= old.size()) {
    std::size_t end = old.find('\n', start);
    if (end == std::string::npos)
      end = old.size();
    const std::string_view line = std::string_view(old).substr(start, end - start);
    // An empty line gets the mark alone, without a space that would trail at the line end.
    out += line.empty() ? std::string(">\n") : "> " + std::string(line) + "\n";
    start = end + 1;
  }
  // The loop ends every line with LF; the last one is removed so that the reply, like other
  // bodies, has no final line break.
  out.pop_back();
  return out;
}

inline std::string crlf(std::string_view text) {
  std::string out;
  // Allows for one line break in about thirty bytes; this is only an estimate, and the string
  // grows if there are more.
  out.reserve(text.size() + text.size() / 30);
  for (const char c : text) {
    if (c == '\n')
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

inline std::string escapeHTML(std::string_view text) {
  std::string out;
  // One pass over the source, so the ampersand of an inserted entity is not escaped again. Bytes
  // of multi-byte UTF-8 characters match no case and pass through unchanged.
  for (const char c : text) {
    switch (c) {
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '&': out += "&amp;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
  }
  return out;
}

inline std::string htmlParagraphs(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // Splits where paragraphs put its blank lines. The last piece has no separator; its end is the
  // text's size, and start then lies beyond it, which ends the loop. Empty text still gives one
  // empty paragraph.
  while (start <= text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos)
      end = text.size();
    // Escaping comes before the markup is added, so only the text is affected. The single line
    // breaks left inside a paragraph are wrapping, and become spaces.
    std::string paragraph = escapeHTML(text.substr(start, end - start));
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    out += "<p style=\"margin:0 0 12px 0;font-family:Arial,sans-serif;font-size:14px\">" +
           paragraph + "</p>\r\n";
    start = end + 2;
  }
  return out;
}

/// A newsletter in a table layout: header image, several article blocks with images and tracked
/// links, a footer with an unsubscribe link and a one-pixel tracker.
inline std::string newsletterHTML(Random& random, Language language, const std::string& domain) {
  // The markup declares utf-8 and the inserted texts are UTF-8, so the caller must write this part
  // as utf-8 whatever the charset of the plain part. The domain is inserted unescaped, which suits
  // the fixed names generateOne picks from.
  std::string html =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
      "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\r\n<style type=\"text/css\">\r\n"
      "body{margin:0;padding:0;background:#f4f4f4}table{border-collapse:collapse}"
      ".btn a{background:#0b5fff;color:#ffffff;text-decoration:none;padding:10px 18px;border-radius:4px}\r\n"
      "@media only screen and (max-width:600px){.col{width:100%!important;display:block}}\r\n"
      "</style></head>\r\n<body style=\"margin:0;padding:0\">\r\n"
      "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
      "bgcolor=\"#f4f4f4\"><tr><td align=\"center\">\r\n"
      "<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
      "style=\"background:#ffffff\">\r\n<tr><td style=\"padding:20px\"><img src=\"https://img." +
      domain + "/header.png\" width=\"560\" height=\"120\" alt=\"\" style=\"display:block\"></td></tr>\r\n";
  const std::size_t articles = random.between(3, 9);
  for (std::size_t a = 0; a < articles; ++a) {
    // One link for each article, used by both its picture and its button. The ampersand is written
    // as an entity because the link stands in an HTML attribute.
    const std::string link = "https://click." + domain + "/c/" + token(random, 24) + "?u=" +
                             token(random, 16) + "&amp;m=" + token(random, 8);
    html += "<tr><td class=\"col\" style=\"padding:10px 20px\"><table role=\"presentation\" "
            "width=\"100%\"><tr><td width=\"180\" valign=\"top\"><a href=\"" + link +
            "\"><img src=\"https://img." + domain + "/a/" + token(random, 10) +
            ".jpg\" width=\"160\" height=\"100\" alt=\"\" style=\"display:block;border:0\"></a></td>"
            "<td valign=\"top\" style=\"font-family:Helvetica,Arial,sans-serif;font-size:15px;"
            "line-height:22px;color:#333333\"><h2 style=\"margin:0 0 8px 0;font-size:18px\">" +
            escapeHTML(random.pick(textOf(language).subjects)) + "</h2>" +
            htmlParagraphs(paragraphs(random, language, random.between(1, 2))) +
            "<div class=\"btn\"><a href=\"" + link + "\" target=\"_blank\">Read more</a></div>"
            "</td></tr></table></td></tr>\r\n";
  }
  // Ends with a picture of one by one pixel under a random name, a remote picture no reader would
  // notice, unlike the header and article pictures above.
  html += "<tr><td style=\"padding:20px;font-size:11px;color:#888888;font-family:Arial\">You "
          "receive this because you subscribed at " + domain + ". <a href=\"https://" + domain +
          "/unsubscribe?id=" + token(random, 20) + "\">Unsubscribe</a> | <a href=\"https://" +
          domain + "/prefs\">Preferences</a><br>Example Media Ltd, 1 Harbour Street, Brisvane"
          "</td></tr>\r\n</table></td></tr></table>\r\n<img src=\"https://open." + domain +
          "/o/" + token(random, 32) + ".gif\" width=\"1\" height=\"1\" alt=\"\">\r\n</body></html>";
  return html;
}

/// An HTML reply as the three common mailers write one: the fresh text and the earlier message in
/// a blockquote (with an attribution), or after an Outlook header block under a rule.
inline std::string replyHTML(Random& random, Language language, const Person& quoted,
                             const std::string& date, const std::string& subject) {
  // Both texts are drawn before the layout is chosen and separately from the plain part. The HTML
  // therefore holds other sentences than the plain text, and a test cannot compare the two.
  const std::string fresh = htmlParagraphs(paragraphs(random, language, random.between(1, 3)));
  const std::string old = htmlParagraphs(paragraphs(random, language, random.between(2, 5)));
  // The first two layouts put the earlier message in a blockquote. The third only sets it after a
  // rule and a block of From, Sent, To and Subject lines, so code that finds quotes by blockquote
  // alone will not see it there.
  switch (random.below(3)) {
  case 0:
    return "<div dir=\"ltr\">" + fresh + "</div><br><div class=\"gmail_quote\"><div dir=\"ltr\" "
           "class=\"gmail_attr\">" + escapeHTML(attributionLine(language, quoted, date)) +
           "<br></div><blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;"
           "border-left:1px solid rgb(204,204,204);padding-left:1ex\">" + old +
           "</blockquote></div>\r\n";
  case 1:
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
           "</head><body style=\"word-wrap: break-word;\">" + fresh + "<div><br><blockquote "
           "type=\"cite\"><div>" + escapeHTML(attributionLine(language, quoted, date)) +
           "</div><br><div>" + old + "</div></blockquote></div></body></html>\r\n";
  default:
    return "<html><head><style>p.MsoNormal{margin:0cm;font-size:11.0pt;font-family:\"Calibri\","
           "sans-serif}</style></head><body lang=\"EN-US\"><div class=\"WordSection1\">" + fresh +
           "<div id=\"divRplyFwdMsg\" dir=\"ltr\"><hr style=\"display:inline-block;width:98%\" "
           "tabindex=\"-1\"><font face=\"Calibri, sans-serif\" style=\"font-size:11pt\" "
           "color=\"#000000\"><b>From:</b> " + escapeHTML(quoted.name) + " &lt;" + quoted.address +
           "&gt;<br><b>Sent:</b> " + date + "<br><b>To:</b> Bob &lt;bob@example.net&gt;<br>"
           "<b>Subject:</b> " + escapeHTML(subject) + "</font><div>&nbsp;</div></div>" + old +
           "</div></body></html>\r\n";
  }
}

/// A text part: headers and body, the text converted to charset with a transfer encoding a
/// mailer would choose for it.
inline std::string textPart(Random& random, const std::string& subtype, std::string_view text,
                            const std::string& charset, bool withHeadersOnly = false) {
  const std::string bytes = convert(crlf(text), charset);
  std::string encoding;
  std::string body;
  // The converted bytes are tested, not the text. iso-2022-jp writes kanji with escape sequences
  // and bytes below 0x80, so Japanese in that charset goes out as 7bit, while the same text in
  // shift_jis does not.
  if (isASCII(bytes) && charset != "utf-8") {
    encoding = "7bit";
    body = bytes;
  } else if (isASCII(bytes)) {
    // ASCII text labelled utf-8 needs no encoding, but half of it is quoted-printable all the
    // same, so that readers meet both.
    encoding = random.chance(0.5) ? "7bit" : "quoted-printable";
    body = encoding == "7bit" ? bytes : quotedPrintable(bytes);
  } else if (charset == "utf-8" || charset.find("8859") != std::string::npos ||
             charset.find("windows-125") != std::string::npos) {
    // Seventy percent quoted-printable; the rest is halved, which gives 15 percent base64 and 15
    // percent raw 8bit. The second number is drawn only when the first misses.
    encoding = random.chance(0.7) ? "quoted-printable" : (random.chance(0.5) ? "base64" : "8bit");
    body = encoding == "quoted-printable" ? quotedPrintable(bytes)
           : encoding == "base64"         ? base64(bytes, 76)
                                          : bytes;
  } else {
    // The East Asian multi-byte charsets and koi8-r come here. Quoted-printable is left out, as
    // nearly every byte would take three characters.
    encoding = random.chance(0.6) ? "base64" : "8bit";
    body = encoding == "base64" ? base64(bytes, 76) : bytes;
  }
  // Varies what a parser must accept: the charset with or without quotation marks, and for some
  // plain parts an extra format parameter after it.
  std::string part = "Content-Type: text/" + subtype + "; charset=" +
                     (random.chance(0.5) ? "\"" + charset + "\"" : charset) +
                     (subtype == "plain" && random.chance(0.3) ? "; format=flowed" : "") +
                     "\r\nContent-Transfer-Encoding: " + encoding + "\r\n";
  // The encoding and header choices have been made by now, so both variants use up the same random
  // numbers. This one ends without the blank line that separates header and body.
  if (withHeadersOnly)
    return part;
  // The empty line ends the part's header. A final CR LF is added only where the encoded body
  // lacks one.
  return part + "\r\n" + body + (body.ends_with("\r\n") ? "" : "\r\n");
}

inline std::string boundary(Random& random) {
  // Three forms in use by mailers. The first contains "=", which is not allowed in an unquoted
  // parameter, so multipart always writes the boundary in quotation marks. The random part keeps
  // nested containers apart.
  switch (random.below(3)) {
  case 0:
    return "----=_Part_" + std::to_string(random.below(100000)) + "_" + token(random, 10) + "." +
           std::to_string(1714467165000 + random.below(100000));
  case 1:
    return "000000000000" + token(random, 16);
  default:
    return "_000_" + token(random, 24) + "_";
  }
}

inline std::string multipart(Random& random, const std::string& subtype,
                             const std::vector<std::string>& parts, const std::string& extra = "") {
  // The parts are finished strings, built before this call runs, so an inner multipart has already
  // drawn its own boundary.
  const std::string b = boundary(random);
  // extra is placed right after the subtype's semicolon, so it must begin with a space and end
  // with a semicolon of its own, as " report-type=delivery-status;" does.
  std::string out = "Content-Type: multipart/" + subtype + ";" + extra + "\r\n\tboundary=\"" + b +
                    "\"\r\n\r\n";
  // Text ahead of the first boundary is a preamble, which a reader must skip and not show as part
  // of the message.
  if (random.chance(0.3))
    out += "This is a multi-part message in MIME format.\r\n\r\n";
  // The CR LF just before a boundary belongs to the boundary. The one added here therefore leaves
  // the part's own final line break in place.
  for (const auto& part : parts)
    out += "--" + b + "\r\n" + part + "\r\n";
  // The two trailing dashes close this container. In a nested message they tell the reader that
  // the next boundary belongs to the outer one.
  out += "--" + b + "--\r\n";
  return out;
}

/// Attachment bytes: compressible-looking but not repetitive.
inline std::string attachmentBytes(Random& random, std::size_t size) {
  std::string out(size, '\0');
  uint64_t word = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // One random number serves eight bytes, lowest first, so a size of 20 takes three draws.
    // Taking bytes by shifting gives the same result whatever the machine's byte order.
    if (i % 8 == 0)
      word = random.next();
    out[i] = static_cast<char>(word >> (8 * (i % 8)));
  }
  return out;
}

/// The Content-Disposition and name parameters of an attachment, with a non-ASCII name written
/// as mailers write it: RFC 2231 in the disposition and an encoded word in the type's name.
inline std::string attachmentPart(Random& random, const std::string& name, const std::string& type,
                                  std::size_t size) {
  // The content is random and has nothing to do with the declared type, so a test can check names,
  // sizes and decoding but cannot open the file.
  std::string nameParameter;
  std::string filenameParameter;
  if (isASCII(name)) {
    nameParameter = "name=\"" + name + "\"";
    filenameParameter = "filename=\"" + name + "\"";
  } else {
    // With 40 characters per word, every name in attachmentKinds fits into a single encoded word,
    // so no fold falls inside the quotation marks.
    nameParameter = "name=\"" + encodedWords(name, "utf-8", WordStyle::perCharacters, 40) + "\"";
    std::string percent;
    // The pieces are joined into one long value and not written as numbered continuations. The
    // empty space between the two apostrophes is the optional language.
    for (const auto& piece : MIMETransfer::percentEncodeAttribute(name))
      percent += piece;
    filenameParameter = "filename*=utf-8''" + percent;
  }
  // size states the length before base64, which is what a reader has after decoding.
  return "Content-Type: " + type + ";\r\n\t" + nameParameter +
         "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\t" +
         filenameParameter + "; size=" + std::to_string(size) + "\r\n\r\n" +
         base64(attachmentBytes(random, size), 76);
}

inline const std::vector<std::pair<std::string, std::string>>& attachmentKinds() {
  // The German and the Japanese name go through the non-ASCII path of attachmentPart and are
  // always written in utf-8, whatever language the message is in. generateOne binds references to
  // these entries, so the table must stay static.
  static const std::vector<std::pair<std::string, std::string>> kinds = {
      {"report-2024-Q1.pdf", "application/pdf"},
      {"IMG_2041.JPG", "image/jpeg"},
      {"Budget.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"Pr\u00E4sentation Kunde.pptx",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"\u898B\u7A4D\u66F8_2024\u5E745\u6708.pdf", "application/pdf"},
      {"scan0001.png", "image/png"},
      {"notes.txt", "text/plain"},
      {"archive.zip", "application/zip"},
  };
  return kinds;
}

/// One generated message of the given index.
inline GeneratedMessage generateOne(Random& random, std::size_t index) {
  // Choices are made in a fixed order: language, sender, date, subject, kind, header, body. The
  // expected values are recorded on the way, each from the plain UTF-8 text before it is encoded.
  GeneratedMessage message;
  const LanguageChoice chosen = chooseLanguage(random);
  const LanguageText& text = textOf(chosen.language);
  const std::string& charset = chosen.charset;
  message.charset = charset;

  static const std::vector<std::string> domains = {"example.com", "example.org", "mail.example.jp",
                                                   "news.example.com", "corp.example.net"};
  const std::string domain = random.pick(domains);
  Person from{random.pick(text.names), token(random, 6) + "@" + domain};
  // The name is removed after it was drawn, so about one message in twelve has a bare address
  // while its address is made in the usual way.
  if (random.chance(0.08))
    from.name.clear();
  message.fromName = from.name;
  message.fromAddress = from.address;
  // An English name is taken on purpose: being ASCII, it can stand in the attribution line of a
  // message in any charset.
  const Person quoted{random.pick(textOf(Language::english).names), "bob@example.net"};
  const std::string date = dateText(random, index);
  std::string subject = random.pick(text.subjects);

  // The weights add up to 100, so they read as percentages. The strings must match the comparisons
  // below exactly; a kind without a branch of its own would be built as an invitation.
  message.kind = weighted(random, {{30, "plain"}, {28, "newsletter"}, {14, "reply"},
                                   {10, "attachments"}, {6, "related"}, {4, "forward"},
                                   {3, "bounce"}, {5, "invite"}});
  if (message.kind == "plain" || message.kind == "reply") {
    if (random.chance(0.7))
      subject = "Re: " + subject;
  } else if (message.kind == "forward") {
    subject = "Fwd: " + subject;
  }
  // Recorded after the prefix was added, so the expected subject includes "Re: " or "Fwd: ", and
  // before encoding, so it is plain UTF-8.
  message.subject = subject;

  // Header.
  std::string header = traceFields(random, domain, date);
  // Cutting at bytes is tried for a quarter of the utf-8 messages only; for another charset no
  // number is drawn. The Latin charsets then get Q encoding and the rest base64 by whole
  // characters.
  const WordStyle style = charset == "utf-8" && random.chance(0.25) ? WordStyle::byteCut
                          : (charset.find("8859") != std::string::npos ||
                             charset.find("1252") != std::string::npos)
                              ? WordStyle::quoted
                              : WordStyle::perCharacters;
  // ASCII subjects go out as they are. Others are split at 10 characters per word for Japanese and
  // 14 otherwise, except for the byte cut, which ignores that number. The field is kept because
  // further headers and parts repeat it below.
  const std::string subjectField =
      isASCII(subject) ? subject
                       : encodedWords(subject, charset,
                                      style == WordStyle::byteCut && charset != "utf-8"
                                          ? WordStyle::perCharacters
                                          : style,
                                      chosen.language == Language::japanese ? 10 : 14);
  header += "From: " + addressField(from, charset, random) + "\r\n";
  std::string to = "Bob Stone <bob@example.net>";
  // Three messages in ten have one to eight more recipients, each on a folded line of its own, so
  // address lists of several lines and with encoded names occur.
  const std::size_t extra = random.chance(0.3) ? random.between(1, 8) : 0;
  for (std::size_t i = 0; i < extra; ++i)
    to += ",\r\n " + addressField(Person{random.pick(text.names), token(random, 5) + "@" + domain},
                                  charset, random);
  header += "To: " + to + "\r\n";
  if (random.chance(0.25))
    header += "Cc: " + addressField(Person{random.pick(text.names), "team@" + domain}, charset, random) +
              ", ops@" + domain + "\r\n";
  header += "Subject: " + subjectField + "\r\n";
  header += "Date: " + date + "\r\n";
  // The index after the token makes the identifier unique in the mailbox even if two tokens were
  // equal.
  header += "Message-ID: <" + token(random, 20) + "." + std::to_string(index) + "@" + domain + ">\r\n";
  // Covers every reply and those plain messages that drew the "Re: " prefix. Up to twelve
  // references are written one to a line, which tests unfolding of long fields.
  if (message.kind == "reply" || subject.starts_with("Re: ")) {
    std::string references;
    const std::size_t count = random.between(1, 12);
    for (std::size_t i = 0; i < count; ++i)
      references += (i == 0 ? "<" : "\r\n <") + token(random, 16) + "@" + domain + ">";
    header += "In-Reply-To: <" + token(random, 16) + "@" + domain + ">\r\nReferences: " +
              references + "\r\n";
  }
  // The last field common to all kinds. No blank line is written in the header: the body built
  // below begins with its own Content-Type fields and brings the blank line itself.
  header += "MIME-Version: 1.0\r\n";
  if (message.kind == "newsletter") {
    header += "List-Unsubscribe: <https://" + domain + "/u/" + token(random, 24) +
              ">, <mailto:unsubscribe@" + domain + "?subject=" + token(random, 12) + ">\r\n"
              "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\nList-Id: <news." + domain +
              ">\r\nFeedback-ID: " + token(random, 8) + ":" + token(random, 6) + "\r\nPrecedence: bulk\r\n";
  } else if (random.chance(0.4)) {
    // Repeats the subject with its folds and encoded words in a second field, and adds a field
    // with an empty value, which a header parser must accept.
    header += "Thread-Topic: " + subjectField + "\r\nThread-Index: " + base64Token(random, 32) +
              "\r\nX-MS-Has-Attach: \r\nX-MS-Exchange-Organization-SCL: -1\r\n"
              "X-MS-Exchange-CrossTenant-OriginalArrivalTime: " + date + "\r\n"
              "X-MS-Exchange-CrossTenant-Network-Message-Id: " + token(random, 36) + "\r\n";
  } else {
    header += "X-Mailer: Apple Mail (2.3774.500.171.1.1)\r\n";
  }

  // Body.
  std::string body;
  // Plain messages and replies carry quoted history; the others get two to five fresh paragraphs.
  // A bounce replaces this text with its notice.
  const std::string plain = message.kind == "reply" || message.kind == "plain"
                                ? replyText(random, chosen.language, quoted, date)
                                : paragraphs(random, chosen.language, random.between(2, 5));
  if (message.kind == "plain") {
    message.textBody = plain;
    body = textPart(random, "plain", plain, charset);
  } else if (message.kind == "newsletter") {
    message.textBody = plain;
    // The plain part comes first and the HTML last, since alternatives are listed from the
    // simplest to the preferred one. Each part has its own charset, so a reader must not reuse
    // that of the first for the second.
    body = multipart(random, "alternative",
                     {textPart(random, "plain", plain, charset),
                      textPart(random, "html", newsletterHTML(random, chosen.language, domain),
                               "utf-8")});
  } else if (message.kind == "reply") {
    message.textBody = plain;
    body = multipart(random, "alternative",
                     {textPart(random, "plain", plain, charset),
                      textPart(random, "html",
                               replyHTML(random, chosen.language, quoted, date, subject), "utf-8")});
  } else if (message.kind == "attachments") {
    message.textBody = plain;
    // The text part stands first in the mixed container, so the body to show comes ahead of the
    // files.
    std::vector<std::string> parts = {textPart(random, "plain", plain, charset)};
    const std::size_t count = random.between(1, 3);
    for (std::size_t i = 0; i < count; ++i) {
      // The names refer into the static table and stay valid there. The same entry may be drawn
      // twice, so one message can hold two attachments with equal names.
      const auto& [name, type] = random.pick(attachmentKinds());
      parts.push_back(attachmentPart(random, name, type, random.between(4'000, 48'000)));
    }
    body = multipart(random, "mixed", parts);
  } else if (message.kind == "related") {
    std::string html = replyHTML(random, chosen.language, quoted, date, subject);
    std::vector<std::string> images;
    const std::size_t count = random.between(1, 3);
    for (std::size_t i = 0; i < count; ++i) {
      // The same identifier goes into the img source and, in angle brackets, into the part's
      // Content-ID. They must agree, or the reader could not match the picture to its place.
      const std::string cid = "image00" + std::to_string(i) + ".png@01DA" + token(random, 8);
      html += "<img src=\"cid:" + cid + "\" width=\"120\" height=\"40\">";
      images.push_back("Content-Type: image/png; name=\"image00" + std::to_string(i) +
                       ".png\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + cid +
                       ">\r\nContent-Disposition: inline; filename=\"image00" + std::to_string(i) +
                       ".png\"\r\n\r\n" +
                       base64(attachmentBytes(random, random.between(2'000, 20'000)), 76));
    }
    // The HTML must be the first part, because a related container takes its first part as the
    // root and the pictures as its resources.
    std::vector<std::string> related = {textPart(random, "html", html, "utf-8")};
    related.insert(related.end(), images.begin(), images.end());
    message.textBody = plain;
    // Two levels: the plain text stands beside a related container that holds the HTML and its
    // pictures. A reader that prefers HTML has to go into the inner container to find it.
    body = multipart(random, "alternative",
                     {textPart(random, "plain", plain, charset),
                      multipart(random, "related", related, " type=\"text/html\";")});
  } else if (message.kind == "forward") {
    message.textBody = plain;
    // A complete message of its own with sender, subject and text. It reuses the outer subject,
    // but its body is drawn afresh and not recorded, so textBody describes the covering note only.
    const std::string inner =
        "From: " + addressField(Person{random.pick(text.names), "orig@" + domain}, charset, random) +
        "\r\nTo: bob@example.net\r\nSubject: " + subjectField + "\r\nDate: " + date +
        "\r\nMessage-ID: <" + token(random, 16) + "@" + domain + ">\r\nMIME-Version: 1.0\r\n" +
        textPart(random, "plain", paragraphs(random, chosen.language, 2), charset);
    body = multipart(random, "mixed",
                     {textPart(random, "plain", plain, charset),
                      "Content-Type: message/rfc822\r\nContent-Disposition: attachment; "
                      "filename=\"forwarded.eml\"\r\n\r\n" + inner});
  } else if (message.kind == "bounce") {
    const std::string notice = "This is the mail system at host mx.example.net.\n\nI'm sorry to "
                               "have to inform you that your message could not\nbe delivered to "
                               "one or more recipients.\n\n<nobody@" + domain +
                               ">: host mail." + domain + " said: 550 5.1.1 User unknown";
    message.textBody = notice;
    // The notice is ASCII whatever language was chosen, so the recorded charset is replaced.
    // Subject and sender name may still be encoded in the charset chosen at first.
    message.charset = "us-ascii";
    // Two groups of fields, parted by a blank line: the first about the report as a whole, the
    // second about the one recipient that failed.
    const std::string status = "Reporting-MTA: dns; mx.example.net\r\nArrival-Date: " + date +
                               "\r\n\r\nFinal-Recipient: rfc822; nobody@" + domain +
                               "\r\nOriginal-Recipient: rfc822;nobody@" + domain +
                               "\r\nAction: failed\r\nStatus: 5.1.1\r\nRemote-MTA: dns; mail." +
                               domain + "\r\nDiagnostic-Code: smtp; 550 5.1.1 User unknown\r\n";
    // Three parts in the order a delivery report requires: the notice for people, the status for
    // programs, and the headers of the returned message.
    body = multipart(random, "report",
                     {textPart(random, "plain", notice, "us-ascii"),
                      "Content-Description: Delivery report\r\nContent-Type: "
                      "message/delivery-status\r\n\r\n" + status,
                      "Content-Description: Undelivered Message Headers\r\nContent-Type: "
                      "text/rfc822-headers\r\n\r\nFrom: bob@example.net\r\nTo: nobody@" + domain +
                      "\r\nSubject: " + subjectField + "\r\nDate: " + date + "\r\n"},
                     " report-type=delivery-status;");
  } else {
    message.textBody = plain;
    // Written with CR LF and in ASCII, which its 7bit label below needs; the organizer's CN is
    // therefore the address and not the name. The same text is sent twice, as an alternative to
    // the plain body and as an attached file in base64.
    const std::string ics =
        "BEGIN:VCALENDAR\r\nPRODID:-//Example//Calendar 1.0//EN\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\n"
        "BEGIN:VEVENT\r\nDTSTART:20240507T090000Z\r\nDTEND:20240507T100000Z\r\nUID:" +
        token(random, 32) + "\r\nORGANIZER;CN=" + from.address + ":mailto:" + from.address +
        "\r\nATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:bob@example.net"
        "\r\nSUMMARY:Planning\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    body = multipart(random, "mixed",
                     {multipart(random, "alternative",
                                {textPart(random, "plain", plain, charset),
                                 "Content-Type: text/calendar; charset=utf-8; method=REQUEST\r\n"
                                 "Content-Transfer-Encoding: 7bit\r\n\r\n" + ics}),
                      "Content-Type: application/ics; name=\"invite.ics\"\r\nContent-Disposition: "
                      "attachment; filename=\"invite.ics\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                          base64(ics, 76)});
  }
  // Joined without anything between them, since the body string starts with the remaining header
  // fields.
  const std::string whole = header + body;
  message.bytes.assign(whole.begin(), whole.end());
  return message;
}

} // namespace mailboxgen

/// count generated messages; the same seed gives the same mailbox. About 10 KB per message on
/// average (most of it in the newsletters and attachments).
inline std::vector<GeneratedMessage> generateMailbox(std::size_t count, uint64_t seed = 20240501) {
  // One generator runs through the whole mailbox, so each message depends on all those before it.
  // A larger count with the same seed only adds messages at the end and leaves the earlier ones as
  // they were.
  mailboxgen::Random random(seed);
  std::vector<GeneratedMessage> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(mailboxgen::generateOne(random, i));
  return out;
}

/// The charset labels the mailbox uses, each once.
inline std::vector<std::string> charsetsOf(const std::vector<GeneratedMessage>& mailbox) {
  // Starts with the two labels that parts may use without the message naming them: HTML parts are
  // always utf-8, and delivery notices are us-ascii. The set removes duplicates and puts the
  // labels in sorted order.
  std::set<std::string> labels = {"utf-8", "us-ascii"};
  for (const auto& message : mailbox)
    labels.insert(message.charset);
  return {labels.begin(), labels.end()};
}

} // namespace zarodido::testsupport
