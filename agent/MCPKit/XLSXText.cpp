/*
 * Turns the XML parts of a spreadsheet package into plain text. Reading starts with the workbook's
 * sheet list and three lookup tables: shared strings by position, cell-format positions that mean
 * a date, and relationship ids mapped to part paths. The sheets are then taken in list order, and
 * each gets a heading and its rows appended to one growing string. Each part is read by its own
 * XML walker, whose callbacks keep their state in local variables, so no state outlives a call
 * apart from the constant date formatters. Limits on sheet count, inflated bytes and text size are
 * checked along the way.
 */
#include "MCPKit/XLSXText.h"

#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPZip.h"
#include "MCPKit/XMLWalk.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"

#include <charconv>
#include <cmath>

namespace mcpkit {
namespace {

// The serial day number of 1970-01-01 in the 1900 date system; subtracting it turns a serial into
// days since the Unix epoch.
constexpr double unixEpochSerial = 25569;

// The whole text must be a decimal integer: from_chars skips no white space and takes no plus
// sign, and the end check refuses trailing characters, so "12 " gives none. A value too large for
// 64 bits gives none as well.
std::optional<int64_t> integer(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || text.empty())
    return std::nullopt;
  return value;
}

// A finite number in decimal or exponent form, the whole text; no white space, no "inf"/"nan".
std::optional<double> number(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars itself accepts "inf" and "nan", hence the isfinite test; a number outside the range
  // of a double, such as 1e999, already comes back as an error.
  if (error != std::errc() || at != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// A missing attribute and an empty one both give "", so a caller that must tell them apart
// searches the map itself, as the sheet title does.
std::string attribute(const XMLWalk::Attributes& attributes, const char* name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? std::string() : found->second;
}

// Built-in number formats for dates and times. Cell formats may use these ids without a numFmt
// record, so they cannot be judged by a format code.
bool builtInDate(int64_t id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// Appends piece to text without letting text grow past limit bytes (cut at the start of a
// character); with `clean`, tabs and line feeds become spaces. Whether all of it fitted.
bool appendCapped(std::string& text, std::string_view piece, std::size_t limit, bool clean) {
  // The min keeps the unsigned subtraction from wrapping when text is already longer than limit.
  const std::size_t room = limit - std::min(limit, text.size());
  bool fits = piece.size() <= room;
  if (!fits) {
    std::size_t end = room;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a lead byte.
    // With room for 2 bytes, "a" followed by a two-byte character is cut to "a". Reading
    // piece[end] is in range because piece is longer than room here.
    while (end > 0 && (static_cast<unsigned char>(piece[end]) & 0xC0) == 0x80)
      --end;
    piece = piece.substr(0, end);
  }
  if (!clean) {
    text.append(piece);
    return fits;
  }
  // Each tab or line feed is replaced by exactly one space, so the length worked out above still
  // holds.
  for (std::size_t at = 0; at < piece.size();) {
    const std::size_t stop = piece.find_first_of("\t\n", at);
    const std::size_t end = stop == std::string_view::npos ? piece.size() : stop;
    text.append(piece.substr(at, end - at));
    if (end < piece.size())
      text += ' ';
    at = end + 1;
  }
  return fits;
}

// One cell of a row as the row keeps it: the position of its shared string, or its own text.
struct CellText {
  std::optional<std::size_t> shared;
  std::string own;
  // The view points into strings or into this cell, so both must outlive it, and strings must be
  // the table the position was checked against.
  std::string_view view(const std::vector<std::string>& strings) const {
    return shared ? std::string_view(strings[*shared]) : std::string_view(own);
  }
};

} // namespace

// Only the sheet list is required. The lookup tables are built before any sheet is read, because
// cells refer to them by position.
std::string XLSXText::read(const MCPZip& package, bool* cut) {
  const std::optional<std::string> workbook = package.read("xl/workbook.xml");
  if (!workbook)
    throw MCPToolError("The workbook is missing its sheet list.");
  const std::vector<std::string> shared = sharedStrings(package);
  const std::set<int64_t> dates = dateStyles(package);
  const std::map<std::string, std::string> rels = relationships(package);

  std::vector<std::pair<std::string, std::string>> sheets;
  XMLWalk walk;
  walk.onStart = [&](const std::string& name, const XMLWalk::Attributes& attributes) {
    if (name != "sheet")
      return;
    const std::size_t n = sheets.size() + 1;
    std::string id = attribute(attributes, "r:id");
    // The relationship prefix is the document's own choice, so without "r:id" the first attribute
    // in name order that ends in ":id" is used, for example "rel:id".
    if (id.empty())
      for (const auto& [key, value] : attributes)
        if (key.size() > 3 && key.ends_with(":id")) {
          id = value;
          break;
        }
    const auto target = rels.find(id);
    // Without a matching relationship the conventional part name is used, numbered by position in
    // the list: the third sheet record falls back to "xl/worksheets/sheet3.xml".
    std::string path = target != rels.end() ? target->second
                                             : "xl/worksheets/sheet" + std::to_string(n) + ".xml";
    std::string title = attribute(attributes, "name");
    // Tests for presence, not emptiness: a name that is present but empty stays an empty title.
    if (attributes.find("name") == attributes.end())
      title = "Sheet " + std::to_string(n);
    sheets.emplace_back(std::move(title), std::move(path));
  };
  walk.run(*workbook);

  int64_t remaining = sheetBudgetBytes;
  std::set<std::string> handled;
  // Where each part read keeps its data: two names in the package's directory may point at the
  // same bytes, and a sheet list naming each of them would inflate them again and again.
  std::set<int64_t> dataRead;
  std::string text;
  bool first = true;
  if (cut)
    *cut = false;
  for (std::size_t i = 0; i < sheets.size() && i < maxSheets; ++i) {
    const auto& [title, path] = sheets[i];
    if (!handled.insert(path).second)
      continue;
    const auto entry = package.entries().find(path);
    if (entry != package.entries().end() && !dataRead.insert(entry->second.headerOffset).second)
      continue;
    // A part that is not in the package costs nothing from the budget; the read below then finds
    // no sheet and skips it.
    const int64_t size = entry == package.entries().end() ? 0 : entry->second.size;
    if (size > remaining)
      break;
    remaining -= size;
    // A sheet that fills the text to its exact last byte reports that everything fitted, so the
    // limit is checked again here, before another part is inflated.
    if (text.size() >= maxTextBytes) {
      if (cut)
        *cut = true;
      break;
    }
    const std::optional<std::string> sheet = package.read(path);
    if (!sheet)
      continue;
    // The && chain stops at the first piece that is cut, so no later piece can follow a truncated
    // one.
    const bool headed = appendCapped(text, first ? "" : "\n\n", maxTextBytes, false) &&
                        appendCapped(text, "## Sheet: ", maxTextBytes, false) &&
                        appendCapped(text, title, maxTextBytes, false) &&
                        appendCapped(text, "\n", maxTextBytes, false);
    first = false;
    if (!headed || appendRows(text, *sheet, shared, dates, maxTextBytes)) {
      if (cut)
        *cut = true;
      break;
    }
  }
  return text;
}

// The walker's callbacks collect one cell at a time: the start of "c" fixes column, type and
// style, character data fills value, and the end of "c" resolves and writes it. Once full is set,
// the walk still runs to the end of the part but collects and writes nothing more.
bool XLSXText::appendRows(std::string& text, std::string_view sheet,
                          const std::vector<std::string>& shared,
                          const std::set<int64_t>& dateStyles, std::size_t limit) {
  int64_t nextColumn = 0;
  int64_t current = 0;
  std::string type;
  int64_t style = 0;
  std::string value;
  bool inValue = false, inInline = false, inPhonetic = false;
  bool full = text.size() >= limit;
  // Whether this sheet has written a line yet (lines are joined with line feeds).
  bool sheetHasLine = false;

  // The current row. Cells that come in column order (as every spreadsheet program writes them)
  // are written at once; the row's references are kept only so that a cell that comes back to an
  // earlier column can still replace one, after which the row is written again at its end.
  std::map<int64_t, CellText> cells;
  std::size_t rowStart = 0;
  bool rowHasLine = false, sheetHadLineBefore = false, inOrder = true;
  // written starts at -1 so that column 0 counts as in order; previous starts at 0 so that a cell
  // in column 0 gets no tab and a first cell in column 2 gets two.
  int64_t written = -1, previous = 0;

  const auto startLine = [&] {
    if (!rowHasLine) {
      rowHasLine = true;
      if (sheetHasLine && !appendCapped(text, "\n", limit, false))
        full = true;
      sheetHasLine = true;
    }
  };
  // Writes one non-empty cell of the row after the ones written so far.
  const auto write = [&](int64_t column, std::string_view cellText) {
    startLine();
    // column - previous separators stand for the empty cells between; a long run is one.
    const int64_t separators = column - previous;
    // Columns 0 and 3 give three tabs for the two empty cells between them. Columns 0 and 17 still
    // give 17 tabs for 16 empty cells, while 0 and 18 exceed the run limit and give one.
    const std::string tabs(static_cast<std::size_t>(separators > maxEmptyRun + 1 ? 1 : separators),
                           '\t');
    if (full || !appendCapped(text, tabs, limit, false) ||
        !appendCapped(text, cellText, limit, true))
      full = true;
    previous = column;
    written = column;
  };

  XMLWalk walk;
  walk.onStart = [&](const std::string& name, const XMLWalk::Attributes& attributes) {
    if (name == "row") {
      cells.clear();
      nextColumn = 0;
      rowStart = text.size();
      rowHasLine = false;
      sheetHadLineBefore = sheetHasLine;
      inOrder = true;
      written = -1;
      previous = 0;
    } else if (name == "c") {
      const auto reference = attributes.find("r");
      std::optional<int64_t> at;
      if (reference != attributes.end())
        at = column(reference->second);
      // A cell without a usable reference takes the column after the previous cell, or column 0 at
      // the start of a row.
      current = at.value_or(nextColumn);
      type = attribute(attributes, "t");
      // A missing or malformed style counts as 0, the first entry of the cell-format list that
      // dateStyles numbers.
      style = integer(attribute(attributes, "s")).value_or(0);
      value.clear();
    } else if (name == "v") {
      inValue = true;
    } else if (name == "is") {
      inInline = true;
    } else if (name == "rPh") {
      inPhonetic = true;
    } else if (name == "t" && inInline) {
      inValue = true;
    }
  };
  walk.onText = [&](std::string_view piece) {
    if (inValue && !inPhonetic && !full)
      value.append(piece);
  };
  walk.onEnd = [&](const std::string& name) {
    if (name == "v" || name == "t") {
      inValue = false;
    } else if (name == "is") {
      inInline = false;
    } else if (name == "rPh") {
      inPhonetic = false;
    } else if (name == "c") {
      // Cells right of the last kept column are dropped. After the limit is reached cells are no
      // longer recorded, so the map may then lack part of the row.
      if (current <= maxColumn && !full) {
        CellText cell;
        // Shared strings are kept by position instead of going through cell(), which would copy
        // them. A position that is malformed or outside the table leaves the cell empty.
        if (type == "s") {
          const std::optional<int64_t> index = integer(value);
          if (index && *index >= 0 && *index < static_cast<int64_t>(shared.size()))
            cell.shared = static_cast<std::size_t>(*index);
        } else {
          cell.own = XLSXText::cell(value, type, style, shared, dateStyles);
        }
        const bool empty = cell.view(shared).empty();
        // written moves only when a non-empty cell is written, so an empty cell never forces a
        // rewrite by itself. A cell at or before the last written column does, even an empty one,
        // because it may have to remove text already written.
        if (inOrder && current > written) {
          if (!empty)
            write(current, cell.view(shared));
        } else {
          inOrder = false;
        }
        // The last cell given for a column wins, and an empty one removes what was there.
        if (empty)
          cells.erase(current);
        else
          cells[current] = std::move(cell);
      }
      // The cap keeps cells without references out of range once the row has passed the last
      // column.
      nextColumn = std::min<int64_t>(current + 1, maxColumn + 1);
    } else if (name == "row") {
      // A row in order is already complete in text. When full, the map may be incomplete, so the
      // row stays as far as it was written.
      if (inOrder || full)
        return;
      // A cell came back to an earlier column: the row is written again from its references.
      text.resize(rowStart);
      rowHasLine = false;
      // Restoring this flag makes the rewritten row decide on its leading line feed just as the
      // first attempt did; otherwise the sheet's first row would gain an empty line.
      sheetHasLine = sheetHadLineBefore;
      previous = 0;
      for (const auto& [index, cell] : cells) {
        if (full)
          break;
        write(index, cell.view(shared));
      }
    }
  };
  walk.run(sheet);
  return full;
}

// Text is gathered from every "t" within one "si", which joins the runs of a formatted string.
std::vector<std::string> XLSXText::sharedStrings(const MCPZip& package) {
  const std::optional<std::string> part = package.read("xl/sharedStrings.xml");
  std::vector<std::string> strings;
  if (!part)
    return strings;
  std::string current;
  bool inText = false, inPhonetic = false;
  XMLWalk walk;
  walk.onStart = [&](const std::string& name, const XMLWalk::Attributes&) {
    if (name == "si")
      current.clear();
    else if (name == "t")
      inText = true;
    else if (name == "rPh")
      inPhonetic = true;
  };
  walk.onEnd = [&](const std::string& name) {
    // Empty strings are pushed too, since cells refer to entries by position and a skipped one
    // would shift all later ones.
    if (name == "si")
      strings.push_back(current);
    else if (name == "t")
      inText = false;
    else if (name == "rPh")
      inPhonetic = false;
  };
  walk.onText = [&](std::string_view text) {
    if (inText && !inPhonetic)
      current.append(text);
  };
  walk.run(*part);
  return strings;
}

bool XLSXText::isDateFormat(std::string_view formatCode) {
  // The code without its quoted texts ("..."), bracketed sections ([...]) and escaped characters
  // (a backslash and the character after it, unless that is a line end), read left to right as
  // the pattern "[^"]*"|\[[^\]]*\]|\\. would remove them. An opening quote or bracket without
  // its end stays as it is; once the end is missing after one, it is missing after every later
  // one too, so each is looked for at most once past that point and the pass is linear.
  const auto isLineEnd = [](char32_t c) {
    return c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
  };
  std::string rest;
  std::size_t noQuoteFrom = std::string_view::npos;
  std::size_t noBracketFrom = std::string_view::npos;
  const auto closing = [&](std::size_t from, char end, std::size_t& missingFrom) {
    // Once a search from some position has failed, any search from there onward must fail as well,
    // so it is answered without scanning.
    if (missingFrom != std::string_view::npos && from >= missingFrom)
      return std::string_view::npos;
    const std::size_t found = formatCode.find(end, from);
    if (found == std::string_view::npos)
      missingFrom = from;
    return found;
  };
  for (std::size_t i = 0; i < formatCode.size();) {
    const char c = formatCode[i];
    if (c == '"' || c == '[') {
      const std::size_t end =
          c == '"' ? closing(i + 1, '"', noQuoteFrom) : closing(i + 1, ']', noBracketFrom);
      if (end != std::string_view::npos) {
        i = end + 1;
        continue;
      }
    } else if (c == '\\' && i + 1 < formatCode.size()) {
      // The escaped character is decoded whole, so a multi-byte one is skipped in full and leaves
      // no stray bytes in rest.
      const zarodido::text::DecodedScalar next = zarodido::text::decodeScalar(formatCode, i + 1);
      if (!isLineEnd(next.scalar)) {
        i += 1 + next.length;
        continue;
      }
    }
    rest.push_back(c);
    ++i;
  }
  // Removing literals first matters: "[Red]0.00" would match through its "d" but is left as
  // "0.00", while "[h]:mm" is left as ":mm" and still counts. Lowercasing lets "YYYY" match.
  return zarodido::text::lowercased(rest).find_first_of("dmyhs") != std::string::npos;
}

// A cell's style is a position in the "cellXfs" list, so the result holds positions, not format
// ids. Formats are judged after the walk, once all custom codes are known.
std::set<int64_t> XLSXText::dateStyles(const MCPZip& package) {
  const std::optional<std::string> part = package.read("xl/styles.xml");
  std::set<int64_t> result;
  if (!part)
    return result;
  std::map<int64_t, std::string> custom;
  std::vector<int64_t> formats;
  bool inCellFormats = false;
  XMLWalk walk;
  walk.onStart = [&](const std::string& name, const XMLWalk::Attributes& attributes) {
    if (name == "numFmt") {
      if (const std::optional<int64_t> id = integer(attribute(attributes, "numFmtId")))
        custom[*id] = attribute(attributes, "formatCode");
    } else if (name == "cellXfs") {
      // "xf" records also occur in other lists of the styles part; counting those would shift the
      // positions.
      inCellFormats = true;
    } else if (name == "xf" && inCellFormats) {
      // An entry is added even without a usable format id, with 0 in its place, to keep positions
      // aligned.
      formats.push_back(integer(attribute(attributes, "numFmtId")).value_or(0));
    }
  };
  walk.onEnd = [&](const std::string& name) {
    if (name == "cellXfs")
      inCellFormats = false;
  };
  walk.run(*part);
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const int64_t id = formats[i];
    const auto code = custom.find(id);
    if (builtInDate(id) || (code != custom.end() && isDateFormat(code->second)))
      result.insert(static_cast<int64_t>(i));
  }
  return result;
}

std::map<std::string, std::string> XLSXText::relationships(const MCPZip& package) {
  const std::optional<std::string> part = package.read("xl/_rels/workbook.xml.rels");
  std::map<std::string, std::string> map;
  if (!part)
    return map;
  XMLWalk walk;
  walk.onStart = [&](const std::string& name, const XMLWalk::Attributes& attributes) {
    if (name != "Relationship")
      return;
    const auto id = attributes.find("Id");
    const auto target = attributes.find("Target");
    if (id == attributes.end() || target == attributes.end())
      return;
    const std::string& path = target->second;
    // Targets are relative to the workbook's folder "xl/" unless they start with a slash, and
    // package paths carry no leading slash. A repeated id keeps its last target.
    map[id->second] = path.starts_with("/") ? path.substr(1) : "xl/" + path;
  };
  walk.run(*part);
  return map;
}

std::string XLSXText::cell(const std::string& value, const std::string& type, int64_t style,
                           const std::vector<std::string>& shared,
                           const std::set<int64_t>& dateStyles) {
  if (type == "s") {
    const std::optional<int64_t> index = integer(value);
    if (!index || *index < 0 || *index >= static_cast<int64_t>(shared.size()))
      return std::string();
    return shared[static_cast<std::size_t>(*index)];
  }
  if (type == "b")
    return value == "1" ? "TRUE" : "FALSE";
  if (type == "inlineStr" || type == "str" || type == "e")
    return value;
  // Only cells of the remaining types can be dates. A date-styled value that is not a number falls
  // through and is returned as written, as are ordinary numbers, without their number format
  // applied.
  if (dateStyles.count(style))
    if (const std::optional<double> serial = number(value))
      return date(*serial);
  return value;
}

std::string XLSXText::date(double serial) {
  static const zarodido::DateFormatter timeOnly("HH:mm:ss");
  static const zarodido::DateFormatter dateTime("yyyy-MM-dd HH:mm:ss");
  static const zarodido::DateFormatter dateOnly("yyyy-MM-dd");
  // Rounding to whole seconds absorbs the binary error of day fractions. For 45292.5, 19723.5 days
  // after the epoch give 1704110400 seconds, written as "2024-01-01 12:00:00".
  const double seconds = std::round((serial - unixEpochSerial) * 86400.0);
  const zarodido::Date instant = zarodido::Date::fromUnixSeconds(seconds);
  // Tested before the fraction, because a serial such as 0.5 is a time without a day and gives
  // "12:00:00".
  if (serial < 1)
    return timeOnly.format(instant);
  if (serial != std::floor(serial))
    return dateTime.format(instant);
  return dateOnly.format(instant);
}

std::optional<int64_t> XLSXText::column(std::string_view reference) {
  int64_t value = 0;
  std::size_t letters = 0;
  for (const char c : reference) {
    int64_t position = 0;
    if (c >= 'A' && c <= 'Z')
      position = c - 'A' + 1;
    else if (c >= 'a' && c <= 'z')
      position = c - 'a' + 1;
    else
      break;
    ++letters;
    // Letters act as base-26 digits from 1 to 26: "AA" is 1 * 26 + 1 = 27, returned as 26, and
    // "XFD" is 16384, returned as 16383.
    value = value * 26 + position;
    // Stopping here also keeps a long run of letters from overflowing value.
    if (value > maxColumn + 1)
      return maxColumn + 1;
  }
  if (letters == 0)
    return std::nullopt;
  return value - 1;
}

} // namespace mcpkit
