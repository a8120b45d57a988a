#pragma once

// Finding the one-time sign-in or verification code of a message, and taking such codes out of
// text that leaves the user's sight (workflow digests, AI prompts).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Static operations without state beyond pattern tables that are compiled once, on first use
/// (a constant pattern that fails to compile is a programming error and aborts). Every function
/// is pure, never throws for any input (ill-formed UTF-8 reads as U+FFFD) and may run on any
/// thread, concurrently.
///
/// Cost: every pattern runs once over a line and the work per candidate number is bounded by the
/// text around it, so detection and redaction are linear in the length of the text, also on
/// hostile input (megabytes of digits or of cue words).
struct OTPDetector {
  OTPDetector() = delete;

  /// Body paragraphs read by detect.
  static constexpr std::size_t paragraphLimit = 5;
  /// Texts longer than this many characters are returned by redactCodes unchanged.
  static constexpr std::size_t redactionTextLimit = 2'000'000;
  /// Lines longer than this many characters are left alone by redactCodes.
  static constexpr std::size_t redactionLineLimit = 2'000;
  /// The most codes redactCodes detects in one text.
  static constexpr int redactionBudget = 8;
  /// What redactCodes puts in place of each code.
  static constexpr std::string_view removedMarker = "[one-time code removed]";

  /// The code of a message: first looked for in the subject, then line by line in the first five
  /// body paragraphs. A numeric code needs a cue word (in several languages) near it on its line,
  /// or stands alone on a line below a paragraph that announces a code (or under a subject with a
  /// cue word); an alphanumeric code (5 to 8 capitals and digits, both present) must follow a
  /// code word such as "code" or "PIN". Numbers that read as order numbers, prices, amounts,
  /// durations, postal codes, phone numbers or years are passed over. Returns the code's digits
  /// (separators dropped) or its capitals and digits; nothing when no code is found.
  static std::optional<std::string> detect(std::string_view subject,
                                           const std::vector<std::string>& body);

  /// text with each detected code replaced by removedMarker, also in its grouped or hyphenated
  /// forms on the same line. Each line is read on its own (a code on a line below "Your code
  /// is:" is not seen); at most redactionBudget codes per text; lines over redactionLineLimit
  /// characters, texts over redactionTextLimit characters and texts without any cue word come
  /// back unchanged. Lines are split and joined at line feeds only, so other bytes are kept.
  static std::string redactCodes(std::string_view text);
};

} // namespace zarodido
