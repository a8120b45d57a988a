#pragma once

// The plain-text sanitizer: a message body, a text or an HTML text as clean plain text within a
// budget.

#include "Contracts/PlainTextSanitizing.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zarodido {

/// Removes control and invisible characters, unifies line ends, drops trailing blanks and runs of
/// blank lines, optionally strips quoted replies and the signature, and cuts the result at a word
/// boundary when it is too long. Stateless: any number of instances, used from any thread at once.
/// Every step is linear in its input, and the input is cut to options.maxInputBytes first.
class DefaultPlainTextSanitizer final : public PlainTextSanitizing {
public:
  SanitizedText plainText(const ParsedMessage& message,
                          const PlainTextOptions& options) const override;
  SanitizedText plainText(std::string_view text, const PlainTextOptions& options) const override;
  /// Each result is plainTextFromHTML's for its options. Option sets that cut the input and limit
  /// the nesting as the first one does share one reading of the HTML, at the largest output
  /// limit among them, and its cleaning; one whose smaller output limit that text exceeds reads
  /// the HTML again with its own (so every result is exactly the one plainTextFromHTML gives).
  std::vector<SanitizedText>
  plainTextsFromHTML(std::string_view html,
                     const std::vector<PlainTextOptions>& options) const override;

  /// The HTML branch on its own: html is cut to options.maxInputBytes, turned into text with
  /// "> " before quoted lines (HTMLTextExtractor, options.maxHTMLDepth; the text stops at four
  /// bytes per character of options.maxCharacters), then cleaned and limited as a text is.
  /// wasTruncated also reports elements dropped for depth and a text stopped at that limit. Memory
  /// stays within a small multiple of the cut input. Never fails.
  SanitizedText plainTextFromHTML(std::string_view html, const PlainTextOptions& options) const;

  struct CutInput {
    std::string text;
    /// The input was longer than the limit.
    bool wasCut = false;

    friend bool operator==(const CutInput&, const CutInput&) = default;
  };

  /// text when its UTF-8 length is within maxBytes (unchanged, even if ill-formed); otherwise its
  /// longest prefix of at most maxBytes bytes that does not end inside a multi-byte character,
  /// with ill-formed sequences replaced by U+FFFD. A limit of 0 or less keeps nothing.
  static CutInput cutInput(std::string_view text, int64_t maxBytes);

  /// text with U+0085, U+2028 and U+2029 as line feeds; control, invisible and variation-selector
  /// characters removed (joiners and U+FE0E/U+FE0F only survive after a non-ASCII scalar); CR LF
  /// and CR as LF; trailing spaces and tabs removed from every line; runs of blank lines as one;
  /// no blank line at the start or end.
  static std::string clean(std::string_view text);

  /// text without quoted lines (starting ">"), attribution lines ("On ... wrote:" on one or two
  /// lines, and their French, German, Spanish and Italian forms), and everything from an
  /// "original message" or "forwarded message" separator (or an underscore rule before "From:")
  /// to the end.
  static std::string stripQuotes(std::string_view text);

  /// text without its signature: the lines from the last "-- " or "--" line on, when that line is
  /// not the first and at most 15 lines follow it. Otherwise text unchanged.
  static std::string stripSignature(std::string_view text);
};

} // namespace zarodido
