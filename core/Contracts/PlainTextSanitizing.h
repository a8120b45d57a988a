#pragma once

// The plain-text sanitizer contract: its options, its result and the interface.

#include "Contracts/ParsedMessage.h"
#include "Support/JSON/JSON.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// How a body becomes clean plain text. Counts of characters are user-perceived characters.
struct PlainTextOptions {
  /// At most this many characters: a longer result is cut to its first maxCharacters, then back
  /// to its last white space when that lies beyond the first half, trimmed, and reported as
  /// truncated.
  int64_t maxCharacters = 0;
  /// Remove the quoted text of earlier messages.
  bool stripQuotedReplies = false;
  /// Remove the signature block.
  bool stripSignature = false;
  /// Before anything else the input (plain text or HTML) is cut to at most this many UTF-8 bytes,
  /// never inside a character; a cut input is reported as truncated.
  int64_t maxInputBytes = 0;
  /// Deepest element nesting the HTML-to-text conversion follows (below 1 counts as 1); meeting a
  /// deeper element reports the result as truncated.
  int64_t maxHTMLDepth = 0;

  friend bool operator==(const PlainTextOptions&, const PlainTextOptions&) = default;
};

/// Clean plain text and whether a limit kept part of the input out of it.
struct SanitizedText {
  std::string text;
  bool wasTruncated = false;

  friend bool operator==(const SanitizedText&, const SanitizedText&) = default;
};

/// JSON: {"text": text, "wasTruncated": bool}, both required when reading. No store keeps it.
void to_json(json::Value& value, const SanitizedText& result);
void from_json(const json::Value& value, SanitizedText& result);

/// Turns a message or a text into clean plain text of bounded size. Implementations keep no state
/// and may be called from several threads at once. Neither operation fails.
class PlainTextSanitizing {
public:
  virtual ~PlainTextSanitizing() = default;

  /// Uses the message's textBody when present and not blank, otherwise text rendered from its
  /// htmlBody; a message with neither gives empty text, not truncated. A caller holding only HTML
  /// passes a message whose sole content is that HTML as htmlBody.
  virtual SanitizedText plainText(const ParsedMessage& message,
                                  const PlainTextOptions& options) const = 0;
  /// The same cleaning and limits applied to a plain text (maxHTMLDepth plays no part).
  virtual SanitizedText plainText(std::string_view text, const PlainTextOptions& options) const = 0;
  /// For each of options in turn, what plainText gives for a message whose sole content is html
  /// as htmlBody. An implementation may share the reading of the HTML between the option sets;
  /// this default reads it for each.
  virtual std::vector<SanitizedText>
  plainTextsFromHTML(std::string_view html, const std::vector<PlainTextOptions>& options) const;
};

}  // namespace zarodido
