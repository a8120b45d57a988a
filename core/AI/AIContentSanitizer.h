#pragma once

// Turns the text of a mail message, plain text or HTML, into text that may go to an AI provider:
// markup and hidden content, embedded binary data, tracking links and token-like pieces of links,
// quoted history beyond a depth, long signatures, secrets, one-time codes and card-like numbers
// go; blank lines collapse; the result is cut to a budget keeping its beginning and its end.

#include "AI/AIContentSanitizerOptions.h"
#include "Contracts/PlainTextSanitizing.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zarodido {

/// Pure functions of their arguments, safe on any thread at once, that never throw. Every step
/// reads at most maxInputCharacters characters, and each runs in time linear in its text: embedded
/// data and blocks are hand-written scanners, the private-key and authorisation-header patterns
/// run on the linear engine, and the remaining patterns (which need Unicode word boundaries or
/// look-around) run bounded (see Support/Text/Regex.h); such a run that gives up leaves its text
/// as it is. The compiled patterns are built once, on first use.
struct AIContentSanitizer {
  /// What removeEmbeddedData puts in place of a run of encoded binary data.
  static constexpr std::string_view binaryMarker = "[binary data removed]";
  /// The marker truncateHeadTail puts between head and tail (23 characters).
  static constexpr std::string_view omissionMarker = "\n[\u2026 content omitted \u2026]\n";

  /// The whole pipeline, in this order: input cap, line ends to "\n", stripControlCharacters,
  /// stripHTML, embedded data URIs and long base64 runs removed, cleanLinks, collapseQuotes,
  /// dropLongSignature, redact (when asked), collapseBlankLines, truncateHeadTail. wasTruncated
  /// says that the input cap or the budget cut something.
  SanitizedText sanitize(std::string_view text, const AIContentSanitizerOptions& options) const;

  /// One token per four characters, rounded up.
  static int64_t estimatedTokens(std::string_view text);

  // The steps, each callable on its own.

  /// Drops invisible and control scalars (keeping tab and line feed) and turns U+0085, U+2028 and
  /// U+2029 into line feeds.
  static std::string stripControlCharacters(std::string_view text);
  /// Removes comments and the elements script, style, head, title, template, noscript, svg,
  /// iframe, object and embed with their content, in one forward pass over the bytes. An element
  /// or comment without its end stays as text.
  static std::string removeBlockElements(std::string_view text);
  /// Embedded binary data out, in one forward pass per step: every data URI with base64 content
  /// ("data:", a media type of ASCII letters, digits and ".+/-", ";base64," and 16 or more
  /// base64 characters of either alphabet) becomes "[embedded data removed]"; every run of 60 or
  /// more characters of [A-Za-z0-9+/=] becomes binaryMarker; markers on successive lines become
  /// one. Linear in the text, also for megabyte runs.
  static std::string removeEmbeddedData(std::string_view text);
  /// Markup to text: block elements, tracking pixels and tags go, line-breaking tags become line
  /// feeds, seven basic entities are decoded once. A text without "<" only has its entities
  /// decoded.
  static std::string stripHTML(std::string_view text);
  /// A path piece that looks like a token: 20 to 4096 characters of ASCII letters, digits and
  /// "%+-.=_~", with at least two letters and two digits.
  static bool looksLikeToken(std::string_view piece);
  /// Tracking links become "[tracking link removed]"; other links lose query and fragment, and
  /// their token-like path pieces become "[token]". Trailing punctuation stays after the link.
  static std::string cleanLinks(std::string_view text);
  /// Each run of lines quoted deeper than maxLevels becomes one "[quoted text removed]".
  static std::string collapseQuotes(std::string_view text, int64_t maxLevels);
  /// A signature after the last delimiter line ("-- ", "--" or "-- " + U+00A0) longer than
  /// maxLines lines becomes "[signature removed]".
  static std::string dropLongSignature(std::string_view text, int64_t maxLines);
  /// The Luhn check over a string of more than 12 decimal digits; anything else is invalid.
  static bool luhnValid(std::string_view digits);
  /// One-time codes, private keys, authorisation headers, bearer and basic credentials, key-value
  /// secrets, known token shapes and card-like numbers are replaced by bracketed markers.
  static std::string redact(std::string_view text);
  /// Trailing spaces and tabs go (not from a "-- " line), runs of empty lines become one, and the
  /// whole is trimmed of white space and line breaks.
  static std::string collapseBlankLines(std::string_view text);
  /// text when it has at most limit characters; otherwise exactly limit characters: the head
  /// (headFraction of the budget left beside the marker), omissionMarker and the tail, or a hard
  /// cut when limit is at most 31. The flag says whether it was cut.
  static std::pair<std::string, bool> truncateHeadTail(std::string_view text, int64_t limit,
                                                       double headFraction);

private:
  static std::string decodeEntities(std::string_view text);
  static std::string redactTokenSegments(std::string_view link);
};

} // namespace zarodido
