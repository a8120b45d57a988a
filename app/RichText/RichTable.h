#pragma once

// The tables inside rich text (QTextTable frames; see RichTextEditor.h for the model): building a
// new bordered table with a shaded bold header row, telling which cell holds a character at a
// nesting depth, writing one table (with the tables nested in its cells) as HTML with inline CSS,
// and the one plain-text rendering of a whole body, in which a row of one-line cells becomes one
// tab-separated line. Static, synchronous, no state between calls; main thread (documents).
//
// Qt keeps an empty block around a table frame where its structure needs one (before a table that
// opens a document or a cell, after a table that ends one); those empty blocks are structure, not
// paragraphs, and the writers here and in SignatureStore skip them (isStructural).

#include <QColor>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLength>
#include <QTextTable>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTextCursor;
class QTextDocument;

namespace brisvane {

/// One table cell at a nesting depth: the table frame and the cell's position in it. Two cells
/// are the same cell when they are in the same table object at the same row and column.
struct RichTableCell {
  QTextTable* table = nullptr;
  int row = 0;
  int column = 0;
  int rowSpan = 1;
  int columnSpan = 1;
  QTextTableCellFormat format;
  friend bool operator==(const RichTableCell& a, const RichTableCell& b) {
    return a.table == b.table && a.row == b.row && a.column == b.column;
  }
};

class RichTable {
public:
  /// Turns one paragraph (a block) into inline HTML.
  using InlineHTML = std::function<std::string(const QTextBlock&)>;

  /// Inserts at the cursor a table of max(header cells, longest row) columns: 1-point solid
  /// borders of RGB 210/210/215, padding 4 pt top and bottom and 8 pt left and right, collapsed
  /// borders; row 0 is the header (RGB 242/242/247, bold, 14 pt where a run has no size); short
  /// rows get empty cells; column c takes alignments[c] (left when there is none). Nothing for
  /// zero columns. The cursor ends after the table.
  static void make(QTextCursor& cursor, const std::vector<QTextDocumentFragment>& header,
                   const std::vector<std::vector<QTextDocumentFragment>>& rows,
                   const std::vector<Qt::Alignment>& alignments);

  /// The cell at `depth` (0 = outermost table) that holds the character at `position`; none for a
  /// position outside the text or in fewer than depth + 1 tables.
  static std::optional<RichTableCell> cell(const QTextDocument& text, int position, int depth);
  /// The tables enclosing a position, outermost first.
  static std::vector<QTextTable*> tables(const QTextDocument& text, int position);

  /// The HTML of one table at `depth` made of the consecutive paragraphs `paras` (each a block in
  /// a cell of that table); every cell's paragraphs go through `inlineHTML`. Empty for no
  /// paragraphs or no table. No white space between tags; the callback's HTML is taken as it is.
  static std::string html(const QTextDocument& text, const std::vector<QTextBlock>& paras, int depth,
                          const InlineHTML& inlineHTML);

  /// The plain text of a whole body, tables flattened (see the algorithm in the .cpp).
  static std::string plainString(const QTextDocument& text);

  /// An empty block that only exists because of a neighbouring table frame.
  static bool isStructural(const QTextBlock& block);

  // The pieces of html, exposed for their own tests.
  static std::string widthCSS(const QTextLength& length);
  static std::string px(double length);
  static std::optional<std::string> hex(const QColor& color);
};

} // namespace brisvane
