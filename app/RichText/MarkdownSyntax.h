#pragma once

// The line forms and signs of Markdown that a paste is read for, as forward scans: each
// function finds exactly what the expression in its comment finds, in time linear in the text,
// however the text is made (a line of 200,000 dashes, a heading of spaces, a thousand unclosed
// brackets). The block forms take one line of the paste (no LF or CR in it); in their
// expressions "." stops at a line terminator and "$" is the end of the line or stands before a
// line terminator that ends it. The signs search the whole paste, "^" and "$" at every line's
// start and end. Character classes as TextScan.h says. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string_view>

namespace brisvane {

struct MarkdownSyntax {
  /// "^ {0,3}(#{1,6})[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$": the level and the text (group 2).
  struct Heading {
    int level = 0;
    std::string_view text;
  };
  static std::optional<Heading> heading(std::string_view line);
  /// "^ {0,3}(```|~~~)".
  static bool fence(std::string_view line);
  /// "^ {0,3}([-*_])( *\1){2,} *$".
  static bool rule(std::string_view line);
  /// "^( *)([-*+]|(\d{1,9})[.)])[ \t]+(.*)$": the number (group 3) of an ordered item and the
  /// content (group 4).
  struct ListItem {
    std::optional<std::string_view> number;
    std::string_view content;
  };
  static std::optional<ListItem> listItem(std::string_view line);
  /// "^ {0,3}> ?(.*)$": the quoted text (group 1).
  static std::optional<std::string_view> quote(std::string_view line);
  /// "^ *\|? *:?-+:? *(\| *:?-+:? *)*\|? *$".
  static bool separator(std::string_view line);
  /// "^\[([ xX])\][ \t]+" at the start of an item's content: whether the box is ticked and the
  /// length of the match.
  struct Task {
    bool ticked = false;
    std::size_t length = 0;
  };
  static std::optional<Task> task(std::string_view content);
  /// "^(#{1,6}([ \t]|$)|>|[-+*][ \t]|```|~~~|([-*_])( *\3){2,} *$)": a line the inline reader
  /// would take for the start of a block.
  static bool blockStart(std::string_view line);
  /// "^\d{1,9}([.)])([ \t]|$)": where the "." or ")" of an ordered-list start stands.
  static std::optional<std::size_t> orderedMarker(std::string_view line);

  /// Whether any sure sign of Markdown occurs: a heading mark "^ {0,3}#{1,6}[ \t]+\S", a fence
  /// "^ {0,3}(```|~~~)", a separator row "^ *\|? *:?-{3,}:? *(\| *:?-{3,}:? *)+\|? *$", bold
  /// "(\*\*|__)\S([^\n]*?\S)?\1", strike-through "~~\S([^\n]*?\S)?~~", code "`[^`\n]+`" or a
  /// link "\[[^\]\n]+\]\((https?://|mailto:)[^)\s]+\)".
  static bool strong(std::string_view text);
  /// How many lines start with a weak sign, "^ *([-*+]|\d{1,3}[.)]|>)[ \t]+\S" (counting stops
  /// at `enough`).
  static std::size_t weak(std::string_view text, std::size_t enough);
};

} // namespace brisvane
