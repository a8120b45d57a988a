#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// The text rules the app applies to every body it shows or makes: the paragraph split, the
/// one-line list preview and the chat-view text. Counts of "characters" below are user-perceived
/// characters (grapheme clusters). All three are pure, never fail and accept any UTF-8 (invalid
/// sequences are treated as U+FFFD when counting).
struct SeedText {
  SeedText() = delete;

  /// Cuts text at every "\n\n", trims white space and line breaks from both ends of each piece and
  /// drops the pieces left empty. A blank line holding other white space does not cut; only white
  /// space gives an empty list.
  static std::vector<std::string> paras(std::string_view text);

  /// The one-line preview of a message list row: the fresh paragraphs of the body (the given ones
  /// when the fresh text is blank), without a first paragraph of at most 19 characters when more
  /// than one paragraph is taken, joined by single spaces with every line feed made a space.
  /// The whole body currently counts as fresh text: quoted history is not yet separated.
  static std::string preview(const std::vector<std::string>& paragraphs);

  /// The text of a message in the chat view: drops a greeting (a first paragraph of at most 29
  /// characters ending in ",", when there are at least two) and then a sign-off (a last paragraph
  /// of at most 29 characters, when at least two remain), and joins the rest with "\n\n".
  static std::string chatBody(const std::vector<std::string>& paragraphs);
};

/// The initials of an avatar: the first letter or digit of each of the first two words of name that
/// have one, upper-cased. When the name yields none, the upper-cased first letter or digit of the
/// part of email before its first "@" (empty pieces skipped); "?" when that has none either.
/// Message rows pass an empty email. Never fails.
std::string dsInitials(std::string_view name, std::string_view email = {});

} // namespace zarodido
