#pragma once

// The typed-address test shared by the recipient lines, the save and send actions and crash
// recovery: an entry trimmed of white space, line breaks, "<", ">", double quotes and apostrophes
// is valid when, as an address without a name and with its domain in ASCII form, it is a plain
// addr-spec; its problem is the sentence that says why mail cannot go to it. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

struct EmailAddress {
  /// The entry trimmed with the entry trim set.
  static std::string trimmed(std::string_view entry);
  static bool isValid(std::string_view entry);
  /// None for an empty entry or one that can be sent to; otherwise the problem sentence.
  static std::optional<std::string> problem(std::string_view entry);
  /// The pieces of a text split at comma, semicolon, space, tab and line feed (carriage return
  /// too with `carriageReturn`); empty pieces kept unless `dropEmpty`. A display name before an
  /// angle-bracketed address ("Name <address>") is dropped with it: the piece is "<address>".
  static std::vector<std::string> entries(std::string_view text, bool carriageReturn = false, bool dropEmpty = true);
  static bool isSeparator(char32_t c, bool carriageReturn);
};

} // namespace brisvane
