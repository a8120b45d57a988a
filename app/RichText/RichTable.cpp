/*
 * Builds bordered tables in a QTextDocument and writes tables back out as HTML or plain text.
 * Reading rests on two lookups: the chain of tables around a position, and the cell at a given
 * depth in that chain. The HTML writer drops the structural blocks, groups the remaining
 * paragraphs by cell and hands each cell to the body writer, which calls back one level deeper for
 * a nested table. The plain-text writer looks at the outermost tables alone, so paragraphs of
 * nested tables become lines of the outer cell.
 */
#include "RichText/RichTable.h"

#include "RichText/RichFormat.h"
#include "RichText/SignatureStore.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <cmath>
#include <map>

namespace brisvane {

namespace {

const QColor& borderColor() {
  static const QColor color(210, 210, 215);
  return color;
}

const QColor& headerBackground() {
  static const QColor color(242, 242, 247);
  return color;
}

const QColor& headerText() {
  static const QColor color(29, 29, 31);
  return color;
}

// characterCount includes the separator that ends the last block, so an empty document gives 1 - 1
// = 0.
int tableTextLength(const QTextDocument& text) { return std::max(0, text.characterCount() - 1); }

std::string utf8(const QString& text) { return text.toStdString(); }

bool ignorableInTable(QChar c) {
  return c.isSpace() || c == QChar(0xFFFC) || c == QChar(0x00A0) || c == QChar::LineSeparator;
}

QTextTableFormat tableFormatOf(const RichTableCell& cell) { return cell.table->format(); }

/// A cell edge: its border width and colour and its padding, from the cell, else the table.
struct Edge {
  double border = 0;
  std::optional<QColor> color;
  double padding = 0;
};

// A property on the cell wins even when its value is 0, so a cell can switch off one side of a
// bordered table. Border and padding fall back to the table separately. The edge number indexes
// all three key arrays, so they must keep the same order.
Edge edgeOf(const RichTableCell& cell, int edge /* 0 top, 1 right, 2 bottom, 3 left */) {
  const QTextTableCellFormat& f = cell.format;
  const QTextTableFormat table = tableFormatOf(cell);
  static const int borderKeys[] = {QTextFormat::TableCellTopBorder, QTextFormat::TableCellRightBorder,
                                   QTextFormat::TableCellBottomBorder, QTextFormat::TableCellLeftBorder};
  static const int brushKeys[] = {QTextFormat::TableCellTopBorderBrush, QTextFormat::TableCellRightBorderBrush,
                                  QTextFormat::TableCellBottomBorderBrush, QTextFormat::TableCellLeftBorderBrush};
  static const int paddingKeys[] = {QTextFormat::TableCellTopPadding, QTextFormat::TableCellRightPadding,
                                    QTextFormat::TableCellBottomPadding, QTextFormat::TableCellLeftPadding};
  Edge result;
  if (f.hasProperty(borderKeys[edge])) {
    result.border = f.doubleProperty(borderKeys[edge]);
    // With a width but no brush on the cell, the colour stays empty rather than coming from the
    // table, and cellCSS then writes black.
    const QBrush brush = f.brushProperty(brushKeys[edge]);
    if (brush.style() != Qt::NoBrush) result.color = brush.color();
  } else {
    result.border = table.border();
    if (table.borderBrush().style() != Qt::NoBrush) result.color = table.borderBrush().color();
  }
  result.padding = f.hasProperty(paddingKeys[edge]) ? f.doubleProperty(paddingKeys[edge]) : table.cellPadding();
  return result;
}

std::optional<QTextLength> columnWidth(const RichTableCell& cell) {
  const auto widths = tableFormatOf(cell).columnWidthConstraints();
  // A table may hold fewer width constraints than columns, or none, so the column is checked
  // before indexing.
  if (cell.column < 0 || cell.column >= widths.size()) return std::nullopt;
  return widths[cell.column];
}

std::vector<QTextBlock> withoutStructure(const std::vector<QTextBlock>& paras) {
  std::vector<QTextBlock> kept;
  for (const auto& block : paras) {
    if (!RichTable::isStructural(block)) kept.push_back(block);
  }
  return kept;
}

// Paragraphs inside a table at this depth are passed over: a cell whose words are all in nested
// tables has no text of its own. The depth to pass is therefore one more than the cell's.
bool hasOwnText(const QTextDocument& text, const std::vector<QTextBlock>& paras, int depth) {
  for (const auto& block : paras) {
    if (RichTable::cell(text, block.position(), depth)) continue;
    const QString content = block.text();
    if (std::any_of(content.begin(), content.end(), [](QChar c) { return !ignorableInTable(c); })) return true;
  }
  return false;
}

std::string cellCSS(const RichTableCell& cell, const QTextBlock& firstPara, bool fixedWidth) {
  std::vector<std::string> declarations;
  std::optional<std::string> values[4];
  for (int edge = 0; edge < 4; ++edge) {
    const Edge e = edgeOf(cell, edge);
    if (e.border > 0) {
      const auto color = e.color ? RichTable::hex(*e.color) : std::nullopt;
      values[edge] = RichTable::px(e.border) + " solid #" + color.value_or("000000");
    }
  }
  // Four equal sides shrink to one declaration: the borders set by make give border:1px solid
  // #d2d2d7. Otherwise the sides that have a border are listed one by one, and a cell without
  // borders gets neither form.
  if (values[0] && values[0] == values[1] && values[0] == values[2] && values[0] == values[3]) {
    declarations.push_back("border:" + *values[0]);
  } else {
    static const char* names[] = {"top", "right", "bottom", "left"};
    for (int edge = 0; edge < 4; ++edge) {
      if (values[edge]) declarations.push_back(std::string("border-") + names[edge] + ":" + *values[edge]);
    }
  }
  double paddings[4];
  bool anyPadding = false;
  for (int edge = 0; edge < 4; ++edge) {
    paddings[edge] = edgeOf(cell, edge).padding;
    anyPadding = anyPadding || paddings[edge] > 0;
  }
  // One side above zero is enough to write all four, in the CSS order top, right, bottom, left:
  // cells from make get 4px 8px 4px 8px.
  if (anyPadding) {
    declarations.push_back("padding:" + RichTable::px(paddings[0]) + " " + RichTable::px(paddings[1]) + " " +
                           RichTable::px(paddings[2]) + " " + RichTable::px(paddings[3]));
  }
  const QBrush background = cell.format.background();
  if (background.style() != Qt::NoBrush) {
    if (auto color = RichTable::hex(background.color())) declarations.push_back("background-color:#" + *color);
  }
  switch (cell.format.verticalAlignment()) {
  case QTextCharFormat::AlignMiddle:
    declarations.push_back("vertical-align:middle");
    break;
  case QTextCharFormat::AlignBottom:
    declarations.push_back("vertical-align:bottom");
    break;
  default:
    declarations.push_back("vertical-align:top");
    break;
  }
  // The caller asks for a width only when the cell has no text of its own, as with spacers, images
  // and nested tables.
  if (fixedWidth) {
    if (auto width = columnWidth(cell)) {
      const std::string css = RichTable::widthCSS(*width);
      if (!css.empty()) declarations.push_back("width:" + css);
    }
  }
  const Qt::Alignment alignment = firstPara.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  if (alignment & Qt::AlignHCenter) declarations.push_back("text-align:center");
  else if (alignment & Qt::AlignRight) declarations.push_back("text-align:right");
  std::string joined;
  for (const auto& declaration : declarations) {
    if (!joined.empty()) joined += ';';
    joined += declaration;
  }
  return joined;
}

std::string cellBody(const QTextDocument& text, const std::vector<QTextBlock>& paras, int depth,
                     const RichTable::InlineHTML& inlineHTML) {
  // The flag in each part marks a nested table. Consecutive paragraphs of one nested table form a
  // single run for html, which comes back here one level deeper; other paragraphs go through the
  // callback singly.
  std::vector<std::pair<std::string, bool>> parts;
  std::size_t i = 0;
  while (i < paras.size()) {
    auto nested = RichTable::cell(text, paras[i].position(), depth);
    if (nested) {
      std::size_t j = i;
      std::vector<QTextBlock> run;
      while (j < paras.size()) {
        auto next = RichTable::cell(text, paras[j].position(), depth);
        if (!next || next->table != nested->table) break;
        run.push_back(paras[j]);
        ++j;
      }
      parts.emplace_back(RichTable::html(text, run, depth, inlineHTML), true);
      i = j;
    } else {
      parts.emplace_back(inlineHTML(paras[i]), false);
      ++i;
    }
  }
  std::string joined;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // A table already stands on its own lines in HTML, so a break goes only between two plain
    // paragraphs: for a, b, table, c there is one break, between a and b.
    if (k > 0 && !parts[k].second && !parts[k - 1].second) joined += "<br>";
    joined += parts[k].first;
  }
  return joined;
}

} // namespace

std::string RichTable::px(double length) { return std::to_string(std::lround(length)) + "px"; }

// Gives six digits without the leading #, which callers add; alpha is left out. An invalid colour
// gives none, so the caller can omit the declaration or use its own default.
std::optional<std::string> RichTable::hex(const QColor& color) {
  if (!color.isValid()) return std::nullopt;
  const QColor rgb = color.toRgb();
  auto channel = [](double value) {
    // The clamp holds a channel to two hex digits, so the result fits the buffer with its
    // terminator. A channel of 210 comes out as d2.
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
  };
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02x%02x%02x", channel(rgb.redF()), channel(rgb.greenF()), channel(rgb.blueF()));
  return std::string(buffer);
}

std::string RichTable::widthCSS(const QTextLength& length) {
  // The negated test also turns away NaN, along with zero and negative lengths. Callers read an
  // empty string as no declaration.
  if (!(length.rawValue() > 0)) return "";
  switch (length.type()) {
  case QTextLength::PercentageLength:
    return std::to_string(std::lround(length.rawValue())) + "%";
  case QTextLength::FixedLength:
    return px(length.rawValue());
  default:
    return "";
  }
}

// Climbs from the innermost frame to the root, then reverses the list so that an index in it is
// the nesting depth. Frames that are not tables, such as the root frame, add no depth.
std::vector<QTextTable*> RichTable::tables(const QTextDocument& text, int position) {
  std::vector<QTextTable*> chain;
  for (QTextFrame* frame = text.frameAt(position); frame != nullptr; frame = frame->parentFrame()) {
    if (auto* table = qobject_cast<QTextTable*>(frame)) chain.push_back(table);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// For a position in a nested table, a smaller depth gives the outer cell around it. This is how
// html and plainString treat nested content as part of that cell.
std::optional<RichTableCell> RichTable::cell(const QTextDocument& text, int position, int depth) {
  if (position < 0 || position >= tableTextLength(text) || depth < 0) return std::nullopt;
  const auto chain = tables(text, position);
  if (static_cast<std::size_t>(depth) >= chain.size()) return std::nullopt;
  QTextTable* table = chain[depth];
  const QTextTableCell found = table->cellAt(position);
  if (!found.isValid()) return std::nullopt;
  return RichTableCell{table, found.row(), found.column(), found.rowSpan(), found.columnSpan(),
                       found.format().toTableCellFormat()};
}

// Only an empty block can be structural, and what decides is whether a neighbour lies in more
// tables than the block itself. An empty paragraph between two others of the same cell has
// neighbours of equal depth and is kept.
bool RichTable::isStructural(const QTextBlock& block) {
  if (!block.isValid() || !block.text().isEmpty()) return false;
  const QTextDocument& text = *block.document();
  const auto own = tables(text, block.position());
  auto inTableOutside = [&](const QTextBlock& other) {
    if (!other.isValid()) return false;
    const auto chain = tables(text, other.position());
    return chain.size() > own.size();
  };
  // After a table that ends its frame: Qt keeps one block behind every frame.
  if (inTableOutside(block.previous())) return true;
  // Before a table that opens a document or a cell.
  const QTextBlock previous = block.previous();
  // First of its frame means no block before it, a previous block in fewer tables, or one equally
  // deep but in another cell. Without the cell comparison, the empty block before a table that
  // opens the second cell of a row would pass for a paragraph.
  const bool firstOfFrame = !previous.isValid() || tables(text, previous.position()).size() < own.size() ||
                            (tables(text, previous.position()).size() == own.size() && !own.empty() &&
                             cell(text, previous.position(), static_cast<int>(own.size()) - 1) !=
                                 cell(text, block.position(), static_cast<int>(own.size()) - 1));
  return firstOfFrame && inTableOutside(block.next());
}

void RichTable::make(QTextCursor& cursor, const std::vector<QTextDocumentFragment>& header,
                     const std::vector<std::vector<QTextDocumentFragment>>& rows,
                     const std::vector<Qt::Alignment>& alignments) {
  // The widest row sets the count: a header of two cells with rows of three and one gives three
  // columns. The cells without content are still formatted below.
  std::size_t columns = header.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  if (columns == 0) return;
  QTextTableFormat format;
  format.setBorderCollapse(true);
  format.setBorder(1);
  format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  format.setBorderBrush(borderColor());
  format.setCellSpacing(0);
  format.setCellPadding(0);
  format.setMargin(0);
  format.setAlignment(Qt::AlignLeft);
  const int rowCount = static_cast<int>(rows.size()) + 1;
  QTextTable* table = cursor.insertTable(rowCount, static_cast<int>(columns), format);
  for (int r = 0; r < rowCount; ++r) {
    const auto& cells = r == 0 ? header : rows[r - 1];
    for (int c = 0; c < static_cast<int>(columns); ++c) {
      QTextTableCell cell = table->cellAt(r, c);
      QTextCursor inCell = cell.firstCursorPosition();
      QTextBlockFormat blockFormat = RichFormat::baseBlockFormat();
      blockFormat.setAlignment(static_cast<std::size_t>(c) < alignments.size() ? alignments[c] : Qt::AlignLeft);
      inCell.setBlockFormat(blockFormat);
      inCell.setBlockCharFormat(RichFormat::baseCharFormat());
      inCell.setCharFormat(RichFormat::baseCharFormat());
      if (static_cast<std::size_t>(c) < cells.size() && !cells[c].isEmpty()) inCell.insertFragment(cells[c]);
      // The cell's own format is the char format of its first block: set it after the content.
      QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
      cellFormat.setBorder(1);
      cellFormat.setBorderBrush(borderColor());
      cellFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      cellFormat.setTopPadding(4);
      cellFormat.setBottomPadding(4);
      cellFormat.setLeftPadding(8);
      cellFormat.setRightPadding(8);
      if (r == 0) cellFormat.setBackground(headerBackground());
      
      // Every paragraph of the cell takes the column's alignment; the header runs go bold.
      const int begin = cell.firstPosition();
      const int end = cell.lastPosition();
      QTextCursor walk(cursor.document());
      walk.setPosition(begin);
      // An inserted fragment may have brought several paragraphs with alignments of their own, so
      // each block up to the cell's last position is set again. Its other block properties are
      // kept.
      for (QTextBlock block = walk.block(); block.isValid() && block.position() <= end; block = block.next()) {
        QTextCursor at(block);
        QTextBlockFormat merged = block.blockFormat();
        merged.setAlignment(blockFormat.alignment());
        at.setBlockFormat(merged);
        if (r != 0) continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
          const QTextFragment fragment = it.fragment();
          QTextCharFormat run = fragment.charFormat();
          // A size that the run already carries, in pixels or points, is left alone.
          if (!run.hasProperty(QTextFormat::FontPixelSize) && !(run.fontPointSize() > 0)) RichFormat::setFontSize(run, 14);
          run.setFontWeight(QFont::Bold);
          // The header's shading is light in every appearance, so its text is dark in every one
          // (the base colour would be white on it in the dark appearance, and for dark readers).
          run.setForeground(headerText());
          QTextCursor select(cursor.document());
          select.setPosition(fragment.position());
          select.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
          select.setCharFormat(run);
        }
      }
      cell.setFormat(cellFormat);
    }
  }
  // One past the table's last position is the block Qt keeps behind the frame, so the next
  // insertion lands below the table and not in its last cell.
  cursor.setPosition(table->lastPosition() + 1);
}

std::string RichTable::html(const QTextDocument& text, const std::vector<QTextBlock>& allParas, int depth,
                            const InlineHTML& inlineHTML) {
  const std::vector<QTextBlock> paras = withoutStructure(allParas);
  if (paras.empty()) return "";
  // The first remaining paragraph decides which table is written, so the paragraphs must all
  // belong to that table; cellBody sees to this for nested runs.
  const auto first = cell(text, paras.front().position(), depth);
  if (!first || first->table == nullptr) return "";
  std::vector<std::pair<RichTableCell, std::vector<QTextBlock>>> groups;
  for (const auto& block : paras) {
    auto found = cell(text, block.position(), depth);
    if (!found) continue;
    // Paragraphs of one cell follow each other in the document, so comparing with the last group
    // is enough. Blocks of a nested table resolve to the outer cell at this depth and join its
    // group.
    if (!groups.empty() && groups.back().first == *found) {
      groups.back().second.push_back(block);
    } else {
      groups.emplace_back(*found, std::vector<QTextBlock>{block});
    }
  }
  const QTextTableFormat tableFormat = first->table->format();
  std::string declarations = "border-collapse:collapse";
  if (tableFormat.width().type() != QTextLength::VariableLength) {
    const std::string width = widthCSS(tableFormat.width());
    if (!width.empty()) declarations += ";width:" + width;
  }
  if (tableFormat.background().style() != Qt::NoBrush) {
    if (auto color = hex(tableFormat.background().color())) declarations += ";background-color:#" + *color;
  }
  std::string out =
      "<table cellspacing=\"0\" cellpadding=\"0\" style=\"" + SignatureStore::escapeAttribute(declarations) + "\">";
  std::map<int, std::vector<std::size_t>> byRow;
  // Grouping by starting row puts a cell that spans several rows into the first of them only, as
  // rowspan requires.
  for (std::size_t i = 0; i < groups.size(); ++i) byRow[groups[i].first.row].push_back(i);
  for (auto& [row, members] : byRow) {
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t a, std::size_t b) { return groups[a].first.column < groups[b].first.column; });
    out += "<tr>";
    for (std::size_t index : members) {
      const auto& [block, ranges] = groups[index];
      std::string attributes;
      if (block.rowSpan > 1) attributes += " rowspan=\"" + std::to_string(block.rowSpan) + "\"";
      if (block.columnSpan > 1) attributes += " colspan=\"" + std::to_string(block.columnSpan) + "\"";
      const std::string css = cellCSS(block, ranges.front(), !hasOwnText(text, ranges, depth + 1));
      const std::string body = cellBody(text, ranges, depth + 1, inlineHTML);
      out += "<td" + attributes;
      if (!css.empty()) out += " style=\"" + SignatureStore::escapeAttribute(css) + "\"";
      out += ">";
      // A cell without output gets a non-breaking space so that it keeps the height of a line.
      out += body.empty() ? "&nbsp;" : body;
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</table>";
  return out;
}

std::string RichTable::plainString(const QTextDocument& text) {
  // Blocks are collected into cells and cells into rows, and a row is written once a block of
  // another row, another table or no table arrives. A paragraph x before a row of a and b gives x,
  // a line feed, a, a tab, b.
  std::vector<QTextBlock> blocks;
  for (QTextBlock block = text.begin(); block.isValid(); block = block.next()) {
    if (!isStructural(block)) blocks.push_back(block);
  }
  if (blocks.empty() || (blocks.size() == 1 && blocks.front().text().isEmpty())) return "";

  std::string output;
  std::optional<RichTableCell> current;
  std::vector<std::string> cellLines;
  std::vector<std::vector<std::string>> rowCells;

  // Closes the cell in progress. The cell is added even when trimming leaves no lines, because the
  // row needs its empty cells to place the tabs.
  auto flushCell = [&] {
    if (!current) return;
    std::vector<std::string> lines;
    for (const auto& line : cellLines) {
      const QString content = QString::fromStdString(line);
      for (QString piece : content.split(QChar::LineSeparator)) {
        piece.remove(QChar(0xFFFC));
        // Trim spaces and tabs (white space, not line breaks).
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && piece[start].isSpace() && piece[start] != '\n') ++start;
        while (end > start && piece[end - 1].isSpace() && piece[end - 1] != '\n') --end;
        piece = piece.mid(start, end - start);
        if (!piece.isEmpty()) lines.push_back(utf8(piece));
      }
    }
    rowCells.push_back(std::move(lines));
    cellLines.clear();
  };
  auto flushRow = [&] {
    flushCell();
    std::vector<const std::vector<std::string>*> filled;
    for (const auto& cellLinesOf : rowCells) {
      if (!cellLinesOf.empty()) filled.push_back(&cellLinesOf);
    }
    if (!filled.empty()) {
      // Tabs need at least two cells with text, each of one line: a, empty, b gives a, two tabs,
      // b. If one cell has two lines, the whole row is written one line below the other, without
      // its empty cells.
      const bool oneLineEach =
          filled.size() >= 2 && std::all_of(filled.begin(), filled.end(), [](auto* c) { return c->size() == 1; });
      std::string written;
      if (oneLineEach) {
        for (std::size_t i = 0; i < rowCells.size(); ++i) {
          if (i > 0) written += '\t';
          if (!rowCells[i].empty()) written += rowCells[i].front();
        }
      } else {
        for (const auto* cellLinesOf : filled) {
          for (const auto& line : *cellLinesOf) {
            if (!written.empty()) written += '\n';
            written += line;
          }
        }
      }
      output += written + "\n";
    }
    rowCells.clear();
    // With no current cell, a further flush adds nothing, so flushRow can be called for each
    // paragraph outside tables.
    current.reset();
  };

  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const QTextBlock& block = blocks[i];
    auto found = cell(text, block.position(), 0);
    if (!found) {
      flushRow();
      QString content = block.text();
      content.replace(QChar::LineSeparator, '\n');
      output += utf8(content);
      if (i + 1 < blocks.size()) output += '\n';
      continue;
    }
    if (current && *current == *found) {
      cellLines.push_back(utf8(block.text()));
      continue;
    }
    if (!current || current->table != found->table || current->row != found->row) {
      flushRow();
    } else {
      flushCell();
    }
    current = found;
    cellLines.push_back(utf8(block.text()));
  }
  flushRow();
  // A table row ends in a line feed, which is one too many at the end of the text. The line feed
  // stays when the body ends in an empty paragraph outside tables: a and an empty paragraph give a
  // plus a line feed. An empty last cell does not count, hence the cell test.
  const bool sourceEndsWithLineFeed = blocks.size() > 1 && blocks.back().text().isEmpty() &&
                                      !cell(text, blocks.back().position(), 0);
  if (!sourceEndsWithLineFeed && !output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

} // namespace brisvane
