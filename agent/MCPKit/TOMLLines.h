#pragma once

// The line structure of a TOML text, as far as the configuration block needs it: which lines are
// table headers, which begin a key/value pair (and with which key), and which are anything else
// (blank lines, comments, and the continuation lines of a value that spans lines). Strings
// (basic and literal, single- and multi-line), comments, arrays and inline tables are read with
// their quoting, so a line inside a multi-line string or array is never taken for a header.
// Scalars (numbers, dates, booleans) are skipped without being checked. Linear in the text;
// values nested deeper than 64 arrays or inline tables are refused. Pure; touches no file.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

/// A key's parts beyond this many are read but not kept: no table name this module compares keys
/// with is that long, and a key of a million dotted parts must not cost a string for each.
inline constexpr std::size_t maxKeptKeyParts = 8;

struct TOMLLine {
  enum class Kind { header, arrayHeader, keyValue, other };
  Kind kind = Kind::other;
  /// 0-based number of the line (line feeds before it).
  std::size_t number = 0;
  /// The line without its line feed (a carriage return before it stays).
  std::string_view text;
  /// header and arrayHeader: the text between the brackets, trimmed.
  std::string_view header;
  /// header, arrayHeader and keyValue: the key's parts, unquoted ("a.\"b c\"" gives a, b c); at
  /// most maxKeptKeyParts of them, the first.
  std::vector<std::string> key;
};

/// A text that is not TOML these readers can follow exactly: a string, array, inline table or
/// header left open, text after a value or header, a key missing or badly written.
class TOMLUnreadable : public std::runtime_error {
public:
  TOMLUnreadable(std::size_t line, const std::string& what);
  /// 1-based line number where reading stopped.
  std::size_t line() const { return line_; }

private:
  std::size_t line_;
};

/// Calls visit for each line of the text that begins a statement (a header, an array header or a
/// key/value pair), in order, once the statement is read to its line end; the other lines (blank
/// lines, comments, the continuation lines of a value) are passed over. Keeps no line once visit
/// returns, so its memory does not grow with the number of lines. Throws TOMLUnreadable, possibly
/// after visiting the lines before the fault.
void visitTOMLLines(std::string_view text, const std::function<void(const TOMLLine&)>& visit);

} // namespace mcpkit
