#pragma once

// The text of a spreadsheet package: every worksheet in workbook order as "## Sheet: <name>" and
// its rows, one line a row with the cells separated by tabs, shared strings resolved, booleans as
// TRUE or FALSE and cells with a date format as dates (UTC, 1900 date system).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

class MCPZip;

struct XLSXText {
  /// Sheets looked at, in list order.
  static constexpr std::size_t maxSheets = 256;
  /// Worksheet data inflated per workbook, counted by the sizes the package records before any
  /// sheet is inflated; the first sheet that does not fit ends the text (silently).
  static constexpr int64_t sheetBudgetBytes = 104857600;
  /// Columns kept: A (0) to XFD (16,383).
  static constexpr int64_t maxColumn = 16383;
  /// The text of a workbook stops growing here (as a PDF's does): the sheet being written ends
  /// there, later sheets are left out.
  static constexpr std::size_t maxTextBytes = 64u << 20;
  /// Empty cells written as empty fields between two filled ones; a longer run of them is written
  /// as one field separator, so a cell far to the right costs one tab, not thousands.
  static constexpr int64_t maxEmptyRun = 16;

  /// The workbook's text. Throws MCPToolError "The workbook is missing its sheet list." without
  /// "xl/workbook.xml", and the zip reader's and the XML walker's errors. Missing shared strings,
  /// styles or relationships read as empty; a missing worksheet part is left out, and so is a
  /// sheet record whose part is one already read (under its name or another that shares its
  /// data). `cut`, when given, is set when the text stopped at maxTextBytes.
  static std::string read(const MCPZip& package, bool* cut = nullptr);

  /// One worksheet's rows, appended to `text`: a row's cells by column, empty cells between filled
  /// ones as empty fields (a run of more than maxEmptyRun as one separator), trailing empty cells
  /// dropped, a row of empty cells giving no line; tabs and line feeds inside a cell become spaces.
  /// A row holds its cells as references (a shared string's position, or the cell's own value
  /// text), never as copies, and the text is written as the cells are read: `text` never grows
  /// past `limit` bytes (cut at a character's start), checked on every append. Returns whether the
  /// limit was reached. Throws the XML walker's error.
  static bool appendRows(std::string& text, std::string_view sheet,
                         const std::vector<std::string>& shared,
                         const std::set<int64_t>& dateStyles, std::size_t limit = maxTextBytes);
  /// The shared strings: rich-text runs joined, phonetic readings left out.
  static std::vector<std::string> sharedStrings(const MCPZip& package);
  /// The positions in the cell-format list whose number format is a date or a time.
  static std::set<int64_t> dateStyles(const MCPZip& package);
  /// Relationship id to package path ("/xl/a.xml" gives "xl/a.xml", "a.xml" gives "xl/a.xml").
  static std::map<std::string, std::string> relationships(const MCPZip& package);
  /// A cell's display text for its collected value, type attribute ("" when absent) and style.
  static std::string cell(const std::string& value, const std::string& type, int64_t style,
                          const std::vector<std::string>& shared,
                          const std::set<int64_t>& dateStyles);
  /// A serial day number (1900 system) as "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss" (with a fraction)
  /// or "HH:mm:ss" (below 1), in UTC.
  static std::string date(double serial);
  /// The zero-based column of a reference ("B7" gives 1, "AA10" 26); none when it does not start
  /// with a letter; 16,384 for anything right of XFD.
  static std::optional<int64_t> column(std::string_view reference);
  /// Whether a custom number format shows a date or a time.
  static bool isDateFormat(std::string_view formatCode);
};

} // namespace mcpkit
