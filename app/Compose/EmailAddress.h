#pragma once

// The typed-address test shared by the recipient lines, the save and send actions and crash
// recovery: an entry trimmed of white space, line breaks, "<", ">", double quotes and apostrophes
// is valid when, as an address without a name and with its domain in ASCII form, it is a plain
// addr-spec; its problem is the sentence that says why mail cannot go to it. An entry may carry
// a display name before its address in angle brackets ("Carl Smith <carl@example.test>", or
// with the name in double quotes when it holds a separator): the name goes with the recipient
// and the test is the address's. Pure; any thread; linear in the text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

struct EmailAddress {
  /// The entry trimmed with the entry trim set.
  static std::string trimmed(std::string_view entry);
  /// The display name (empty when none) and the address of an entry: for "name <address>" the
  /// name trimmed of white space (its double quotes removed and \" and \\ read as the characters
  /// when it is quoted) and the address in the brackets trimmed with the entry trim set;
  /// otherwise no name and the whole entry trimmed with the entry trim set.
  struct Mailbox {
    std::string name;
    std::string address;
    friend bool operator==(const Mailbox&, const Mailbox&) = default;
  };
  static Mailbox mailbox(std::string_view entry);
  /// Whether the entry's address is valid.
  static bool isValid(std::string_view entry);
  /// None for an empty entry or one that can be sent to; otherwise the problem sentence of its
  /// address.
  static std::optional<std::string> problem(std::string_view entry);
  /// The pieces of a text split at comma, semicolon, space, tab and line feed (carriage return
  /// too with `carriageReturn`); empty pieces kept unless `dropEmpty`. Words before a valid
  /// angle-bracketed address (back to the last separator other than a space, and not past a
  /// valid address) are its display name and stay one piece with it, "Carl Smith
  /// <carl@example.test>"; a name in double quotes keeps the separators inside it.
  static std::vector<std::string> entries(std::string_view text, bool carriageReturn = false, bool dropEmpty = true);
  static bool isSeparator(char32_t c, bool carriageReturn);
};

} // namespace brisvane
