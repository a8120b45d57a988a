#pragma once

// Text from mail shown as one plain line (a list row, a notification, an attachment's name, the
// reader's title, a card, a window title, a tooltip): the bidirectional embedding, override and
// isolate controls (U+202A–U+202E, U+2066–U+2069) are taken out, so that a name reads in the order
// its characters were written ("Invoice \u202Efdp.exe" is shown as "Invoice fdp.exe", never as
// "Invoice exe.pdf"), and the line is cut to a number of user-perceived characters with an
// ellipsis. Pure functions, any thread.

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace brisvane {

/// `text` without the bidirectional controls; everything else (invalid UTF-8 included) unchanged.
/// Linear time.
std::string plainMailLine(std::string_view text);
QString plainMailLine(const QString& text);

/// plainMailLine(text) cut to at most `maxCharacters` user-perceived characters: a longer text
/// keeps its first maxCharacters - 1 and ends in "…". Time linear in the part kept.
std::string shortMailLine(std::string_view text, std::size_t maxCharacters);

/// The most user-perceived characters of mail text that one line on screen shows.
inline constexpr std::size_t longestMailLine = 1000;

/// Mail text (a subject, a sender's name or address, a snippet, a file, folder or contact name)
/// for the screen: shortMailLine(text, maxCharacters) as a QString. Every plain line of mail text
/// that reaches a label, a title, a tooltip, a menu item or an accessible name goes through here.
QString mailLine(std::string_view text, std::size_t maxCharacters = longestMailLine);

/// `text` for a painter's drawText, inside a first-strong isolate (U+2068 … U+2069): a painter
/// lays text out in the window's direction, so in a right-to-left window "3:06 PM" would read
/// "PM 3:06" and "Hello." would put its full stop first; isolated, each text takes the direction
/// of its own first letter (none: left to right), as labels and buttons already do. The two
/// controls take no room. Empty stays empty.
QString ownDirection(const QString& text);

} // namespace brisvane
