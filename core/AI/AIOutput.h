#pragma once

// Tidying and checking what a model answered: model text is untrusted and is never used before it
// passed through here.

#include "Support/JSON/JSON.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

struct AIOutput {
  AIOutput() = delete;

  /// answer without control characters (tab and line feed kept; a carriage return disappears
  /// without leaving a break), trimmed of white space and line breaks, and without the fence of a
  /// code block around it (its first line, and its last line when that is "```"). Never fails.
  static std::string clean(std::string_view answer);
  /// What isUsable makes of U+FFFD (ill-formed UTF-8 reads as U+FFFD too): a sign that the text
  /// is not text, or the mark a streamed answer shows where its stream carried an ill-formed byte
  /// or half a character, which does not make the rest of the answer unusable.
  enum class Replacements { refused, allowed };
  /// True when text, trimmed, is not empty, holds a letter or number (any script), and holds
  /// neither U+0000 nor (unless `replacements` allows them) U+FFFD.
  static bool isUsable(std::string_view text, Replacements replacements = Replacements::refused);
  /// The first JSON object in the cleaned answer: from its first "{" to a "}", trying the closing
  /// braces from the last one backwards (at most 32 tries); nothing when none reads as an object.
  static std::optional<json::Value> jsonObject(std::string_view answer);
};

} // namespace zarodido
