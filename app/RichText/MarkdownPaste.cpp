/*
 * Turns pasted Markdown into a rich-text document in two stages: the text is cut into lines, then
 * a Converter walks them once, telling a block by its first line and appending it at one cursor.
 * Text outside code blocks goes through inlineText(), where Qt parses the line into a scratch
 * document and its runs are copied out in the editor's styles. The break between two blocks is
 * settled when the second one begins, from flags the Converter carries along. The order of the
 * tests in run() matters, since one line can match several forms.
 */
#include "RichText/MarkdownPaste.h"

#include "RichText/MarkdownSyntax.h"
#include "RichText/RichFormat.h"
#include "RichText/RichTable.h"
#include "RichText/RichTextController.h"
#include "RichText/RichTextDocument.h"
#include "Support/Text/Unicode.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>

namespace brisvane {

namespace {

/// White space without line breaks (spaces, tabs and the other space separators).
std::string trimSpaces(std::string_view text) { return zarodido::text::trimmingWhiteSpace(text); }

bool isBlank(const std::string& line) { return trimSpaces(line).empty(); }

// Both callers take only the family from this font and set the size on their character format
// themselves.
QFont monoFont() {
  QFont font("Menlo");
  if (!font.exactMatch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(13);
  font.setWeight(QFont::Normal);
  return font;
}

// A font that is not bold leaves the base weight alone, and a missing colour leaves the base
// foreground, so two nullopts give the plain base format.
QTextCharFormat baseWith(std::optional<MarkdownPaste::InlineFont> font, std::optional<QColor> color) {
  QTextCharFormat format = RichFormat::baseCharFormat();
  if (font) {
    RichFormat::setFontSize(format, font->size);
    if (font->bold) format.setFontWeight(QFont::Bold);
  }
  if (color) format.setForeground(*color);
  return format;
}

/// The line with the block markers that Markdown would read at its start escaped, so that the
/// inline reader sees one paragraph.
QString escapedForInline(const QString& line) {
  const std::string text = line.toStdString();
  // A backslash before ASCII punctuation makes it literal in Markdown: "# a" goes to the reader as
  // "\# a" and comes back as the text "# a".
  if (MarkdownSyntax::blockStart(text)) return "\\" + line;
  if (auto marker = MarkdownSyntax::orderedMarker(text)) {
    // orderedMarker() counts UTF-8 bytes but QString counts UTF-16 units, and the two differ for
    // digits outside ASCII, so the prefix is decoded to find the place. "12. x" gives 2 and
    // becomes "12\. x".
    const qsizetype at = QString::fromUtf8(text.data(), static_cast<qsizetype>(*marker)).size();
    return line.left(at) + "\\" + line.mid(at);
  }
  return line;
}

/// The state of one conversion.
class Converter {
public:
  // The first block of output goes into the paragraph a new document already has, as beginBlock()
  // inserts none for it, so that paragraph must get the base formats here.
  Converter() : document_(RichTextDocument::make()), cursor_(document_.get()) {
    cursor_.setBlockFormat(RichFormat::baseBlockFormat());
    cursor_.setBlockCharFormat(RichFormat::baseCharFormat());
    cursor_.setCharFormat(RichFormat::baseCharFormat());
  }

  // Works once per Converter, since the document is moved out at the end. The order of the tests
  // settles lines with two readings: "* * *" is a rule before it is a list item, and "- a | b"
  // above a separator row is a table header.
  std::unique_ptr<QTextDocument> run(const std::vector<std::string>& lines) {
    std::size_t i = 0;
    while (i < lines.size()) {
      const std::string& line = lines[i];
      if (isBlank(line)) {
        // Blank lines are only remembered here. A run of them makes one empty paragraph, and those
        // before the first output or after the last leave nothing.
        pendingBlank_ = hasOutput_;
        ++i;
        continue;
      }
      const auto item = MarkdownSyntax::listItem(line);
      const bool itemMatch = item.has_value();
      if (MarkdownSyntax::fence(line)) {
        // The block closes at a line that starts with the same three characters, so a "~~~" line
        // inside a "```" fence is code.
        const std::string marker = trimSpaces(line).substr(0, 3);
        std::vector<std::string> code;
        std::size_t j = i + 1;
        while (j < lines.size() && trimSpaces(lines[j]).rfind(marker, 0) != 0) code.push_back(lines[j++]);
        codeBlock(code);
        // Steps over the closing line. A fence that is never closed takes all remaining lines and
        // leaves j at lines.size(), which ends the loop.
        i = j < lines.size() ? j + 1 : j;
        afterBlock(itemMatch);
        continue;
      }
      if (auto heading = MarkdownSyntax::heading(line)) {
        headingLine(std::string(heading->text), heading->level);
        ++i;
        afterBlock(itemMatch);
        continue;
      }
      if (MarkdownSyntax::rule(line)) {
        QTextCharFormat format = RichFormat::baseCharFormat();
        format.setForeground(MarkdownPaste::mutedColor());
        beginBlock();
        cursor_.insertText(QString(24, QChar(0x2500)), format);
        ++i;
        afterBlock(itemMatch);
        continue;
      }
      // A bar alone does not make a table; the next line must be a separator row. Body rows then
      // run up to the first blank line or line without a bar.
      if (i + 1 < lines.size() && line.find('|') != std::string::npos && MarkdownSyntax::separator(lines[i + 1])) {
        std::size_t j = i + 2;
        std::vector<std::vector<std::string>> body;
        std::vector<std::string> header = MarkdownPaste::cells(line);
        std::size_t widest = header.size();
        while (j < lines.size() && lines[j].find('|') != std::string::npos && !isBlank(lines[j])) {
          body.push_back(MarkdownPaste::cells(lines[j++]));
          widest = std::max(widest, body.back().size());
        }
        if (widest <= MarkdownPaste::maxTableColumns) {
          table(header, MarkdownPaste::cells(lines[i + 1]), body);
          afterBlock(itemMatch);
        } else {
          // Wider than any table the editor can show: its lines stay text.
          for (std::size_t k = i; k < j; ++k) paragraph(lines[k]);
        }
        i = j;
        continue;
      }
      if (MarkdownSyntax::quote(line)) {
        std::vector<std::string> quoted;
        std::size_t j = i;
        while (j < lines.size()) {
          auto text = MarkdownSyntax::quote(lines[j]);
          if (!text) break;
          quoted.emplace_back(*text);
          ++j;
        }
        quoteBlock(quoted);
        i = j;
        afterBlock(itemMatch);
        continue;
      }
      if (item) {
        listLine(*item);
        inList_ = true;
        ++i;
        continue;
      }
      paragraph(line);
      ++i;
    }
    return std::move(document_);
  }

private:
  void paragraph(const std::string& line) {
    beginBlock();
    cursor_.insertFragment(MarkdownPaste::inlineText(trimSpaces(line), std::nullopt, std::nullopt));
    // Set after the insertion, so that the paragraph ends up with the base format whatever block
    // format the fragment brought.
    cursor_.setBlockFormat(RichFormat::baseBlockFormat());
    inList_ = false;
  }

  // A block ends the list unless its first line also reads as a list item, as the rule "- - -"
  // does. The numbering then goes on behind it: "1. a", "- - -", "5. b" shows 1 and 2.
  void afterBlock(bool firstLineWasItem) { inList_ = inList_ && firstLineWasItem; }

  /// The line feeds in front of a block: one when there is output (none when the cursor already
  /// stands in a fresh paragraph after a table), and one more after blank lines.
  void beginBlock() {
    // The lines "a", "", "", "b" give three paragraphs with the middle one empty: the call for "b"
    // inserts one block for the break and one for the blank lines.
    if (hasOutput_) {
      if (!fresh_) cursor_.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
      if (pendingBlank_) cursor_.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
    }
    fresh_ = false;
    pendingBlank_ = false;
    hasOutput_ = true;
  }

  void headingLine(const std::string& text, int level) {
    const double size = level == 1 ? 22 : level <= 3 ? 17 : 14;
    beginBlock();
    cursor_.insertFragment(MarkdownPaste::inlineText(text, MarkdownPaste::InlineFont{size, true}, std::nullopt));
    QTextBlockFormat format = RichFormat::baseBlockFormat();
    // Levels 4 to 6 carry no style property; they are base paragraphs with bold text of size 14.
    if (level <= 3) format.setProperty(RichFormat::styleKey, QString(level == 1 ? "Heading" : "Subheading"));
    cursor_.setBlockFormat(format);
  }

  // Code is inserted as it stands, without inlineText(), so marks and leading spaces survive. Each
  // code line becomes a paragraph of its own.
  void codeBlock(const std::vector<std::string>& code) {
    QTextCharFormat format = RichFormat::baseCharFormat();
    const QFont font = monoFont();
    format.setFontFamilies(QStringList{font.family()});
    format.setFontFixedPitch(true);
    RichFormat::setFontSize(format, 13);
    format.setBackground(MarkdownPaste::codeFill());
    beginBlock();
    // An empty fence still leaves one run that carries the code format.
    if (code.empty()) {
      cursor_.insertText(" ", format);
      return;
    }
    for (std::size_t k = 0; k < code.size(); ++k) {
      if (k > 0) cursor_.insertBlock(RichFormat::baseBlockFormat(), format);
      cursor_.insertText(QString::fromStdString(code[k]), format);
    }
  }

  void quoteBlock(const std::vector<std::string>& quoted) {
    QTextBlockFormat format = RichFormat::baseBlockFormat();
    RichFormat::setIndents(format, 24, 24);
    beginBlock();
    for (std::size_t k = 0; k < quoted.size(); ++k) {
      if (k > 0) cursor_.insertBlock(format, RichFormat::baseCharFormat());
      cursor_.insertFragment(MarkdownPaste::inlineText(quoted[k], std::nullopt, MarkdownPaste::mutedColor()));
      // The first quoted line stands in the base-format paragraph that beginBlock() made, so the
      // indent has to be set here and not just in insertBlock().
      cursor_.setBlockFormat(format);
    }
  }

  void listLine(const MarkdownSyntax::ListItem& item) {
    const bool ordered = item.number.has_value();
    std::string content(item.content);
    // Must be read before beginBlock(), which clears pendingBlank_. While a list continues, the
    // written numbers are ignored: "3. a", "3. b" shows 3 and 4. A blank line before "7. c" starts
    // again at 7.
    const bool continues = inList_ && !pendingBlank_;
    QString marker;
    if (ordered) {
      if (!continues) {
        try {
          // listItem() admits at most nine digits, so the value fits. stoll reads ASCII digits
          // only; a number in other decimal digits throws, and the list starts at 1.
          counter_ = std::stoll(std::string(*item.number));
        } catch (...) {
          counter_ = 1;
        }
      }
      marker = "\t" + QString::number(counter_ < 1 ? 1 : counter_) + ".\t";
      ++counter_;
    } else {
      if (!continues) counter_ = 0;
      marker = QString::fromUtf8("\t\u2022\t");
      // Boxes are read for bullets only. For "[x] buy" the length is 4, so "buy" is kept and the
      // ticked box put before it.
      if (auto box = MarkdownSyntax::task(content)) {
        const std::string rest = content.substr(box->length);
        content = std::string(box->ticked ? "\u2611 " : "\u2610 ") + rest;
      }
    }
    beginBlock();
    cursor_.insertText(marker, RichFormat::baseCharFormat());
    cursor_.insertFragment(MarkdownPaste::inlineText(content, std::nullopt, std::nullopt));
    cursor_.setBlockFormat(RichFormat::listBlockFormat(RichFormat::baseBlockFormat(),
                                                       ordered ? RichListKind::numbers : RichListKind::bullets));
  }

  void table(const std::vector<std::string>& header, const std::vector<std::string>& separatorCells,
             const std::vector<std::vector<std::string>>& body) {
    std::vector<Qt::Alignment> alignments;
    for (const auto& cell : separatorCells) {
      const bool leading = !cell.empty() && cell.front() == ':';
      const bool trailing = !cell.empty() && cell.back() == ':';
      // ":--:" centres, "--:" aligns right, and both ":--" and "---" align left. The cells arrive
      // trimmed, so a colon can be looked for at the very ends.
      alignments.push_back(leading && trailing ? Qt::AlignHCenter : trailing ? Qt::AlignRight : Qt::AlignLeft);
    }
    std::vector<QTextDocumentFragment> headerCells;
    for (const auto& cell : header) headerCells.push_back(MarkdownPaste::inlineText(cell, std::nullopt, std::nullopt));
    std::vector<std::vector<QTextDocumentFragment>> rows;
    // Rows keep their own cell counts here; nothing pads or cuts them to the header's width.
    for (const auto& row : body) {
      std::vector<QTextDocumentFragment> cells;
      for (const auto& cell : row) cells.push_back(MarkdownPaste::inlineText(cell, std::nullopt, std::nullopt));
      rows.push_back(std::move(cells));
    }
    // The table is a block of its own: it goes after the current paragraph (Qt puts it there),
    // with an empty paragraph before it after blank lines.
    if (hasOutput_ && pendingBlank_) cursor_.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
    pendingBlank_ = false;
    hasOutput_ = true;
    RichTable::make(cursor_, headerCells, rows, alignments);
    fresh_ = true;
  }

  // Declared before cursor_, because members are initialised in this order and the cursor is built
  // on the document.
  std::unique_ptr<QTextDocument> document_;
  QTextCursor cursor_;
  bool hasOutput_ = false;
  bool pendingBlank_ = false;
  bool inList_ = false;
  bool fresh_ = false;
  // The number for the next ordered item while the list continues.
  int64_t counter_ = 0;
};

} // namespace

bool MarkdownPaste::strong(std::string_view text) { return MarkdownSyntax::strong(text); }

std::size_t MarkdownPaste::weak(std::string_view text) { return MarkdownSyntax::weak(text, 2); }

// The colour is made on the first call, and C++ guards that step when two threads make the first
// call together.
const QColor& MarkdownPaste::mutedColor() {
  static const QColor color(110, 110, 115);
  return color;
}

const QColor& MarkdownPaste::codeFill() {
  static const QColor color(242, 242, 244);
  return color;
}

std::vector<std::string> MarkdownPaste::cells(std::string_view line) {
  std::string text = trimSpaces(line);
  if (!text.empty() && text.front() == '|') text.erase(0, 1);
  // A last bar behind a backslash belongs to the cell's text and is not taken off as the row's
  // closing bar.
  if (!text.empty() && text.back() == '|' && !(text.size() >= 2 && text[text.size() - 2] == '\\')) text.pop_back();
  std::string marked;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') {
      // A NUL stands in for the escaped bar so that the split below passes over it; each piece
      // then gets its bar back. "| a \| b | c |" gives "a | b" and "c".
      marked += '\0';
      ++i;
    } else {
      marked += text[i];
    }
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  // The piece after the last bar is kept even when empty, so the result has at least one cell,
  // also for an empty line.
  while (true) {
    const std::size_t bar = marked.find('|', start);
    std::string piece = marked.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    for (char& c : piece) {
      if (c == '\0') c = '|';
    }
    out.push_back(trimSpaces(piece));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

QTextDocumentFragment MarkdownPaste::inlineText(const std::string& lineText, std::optional<InlineFont> font,
                                                std::optional<QColor> color) {
  const QTextCharFormat base = baseWith(font, color);
  RichTextDocument out;
  QTextCursor cursor(&out);
  cursor.setBlockFormat(RichFormat::baseBlockFormat());
  const QString line = QString::fromStdString(lineText);
  // Leading blanks are set aside as plain text. Markdown would drop them or read four spaces as a
  // code block, and escapedForInline() tests for markers at position 0.
  qsizetype lead = 0;
  while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
  if (lead > 0) cursor.insertText(line.left(lead), base);
  const QString rest = line.mid(lead);
  if (rest.isEmpty()) return QTextDocumentFragment(&out);
  // Qt's inline reader takes time that grows with the square of the marks in a line ("*a" or
  // "~~a" again and again: minutes for one long line). A line with more marks than any written
  // line needs is taken as its text, as a line the reader cannot read is.
  const auto marks = std::count_if(rest.begin(), rest.end(), [](QChar c) {
    return c == '*' || c == '_' || c == '~' || c == '`' || c == '[' || c == ']' || c == '!' || c == '<' || c == '&' ||
           c == '\\';
  });
  if (static_cast<std::size_t>(marks) > maxInlineMarks) {
    cursor.insertText(rest, base);
    return QTextDocumentFragment(&out);
  }

  RichTextDocument parsed;
  const auto features = QTextDocument::MarkdownFeatures(
      (QTextDocument::MarkdownDialectGitHub & ~0x4000) | QTextDocument::MarkdownNoHTML);
  parsed.setMarkdown(escapedForInline(rest), features);
  bool firstBlock = true;
  for (QTextBlock block = parsed.begin(); block.isValid(); block = block.next()) {
    // Should the reader still return several blocks, they are joined with a space, so the fragment
    // stays one paragraph.
    if (!firstBlock) cursor.insertText(" ", base);
    firstBlock = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat source = fragment.charFormat();
      // Starts from the base format and takes over only code, bold, italic, strike-through and
      // link, so other formatting that Qt's reader sets does not come through.
      QTextCharFormat run = base;
      QString text = fragment.text();
      QString address = source.anchorHref();
      const bool code = source.fontFixedPitch() || source.fontFamilies().toStringList().contains("monospace");
      if (source.isImageFormat()) {
        // The alternative text replaces the image's placeholder character. An image outside a link
        // is linked to its own address, if normalizedURL() accepts that.
        text = source.stringProperty(QTextFormat::ImageAltText);
        if (address.isEmpty()) address = source.toImageFormat().name();
      }
      if (code) {
        const QFont mono = monoFont();
        run.setFontFamilies(QStringList{mono.family()});
        run.setFontFixedPitch(true);
        RichFormat::setFontSize(run, 13);
        run.setBackground(codeFill());
      }
      if (source.fontWeight() >= QFont::Bold) run.setFontWeight(QFont::Bold);
      if (source.fontItalic()) run.setFontItalic(true);
      if (source.fontStrikeOut()) run.setFontStrikeOut(true);
      if (!address.isEmpty()) {
        // An address that is turned down leaves its text in place, without a link.
        if (auto url = RichTextController::normalizedURL(address.toStdString())) {
          run.setAnchor(true);
          run.setAnchorHref(url->toString(QUrl::FullyEncoded));
          run.setFontUnderline(true);
        }
      }
      if (!text.isEmpty()) cursor.insertText(text, run);
    }
  }
  // The fragment holds its own copy of the content, so it outlives both local documents.
  return QTextDocumentFragment(&out);
}

std::unique_ptr<QTextDocument> MarkdownPaste::attributed(std::string_view input) {
  std::string text(input);
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR LF and a lone CR both become one LF, so a Windows line end does not count as an extra
    // blank line.
    if (text[i] == '\r') {
      normalized += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalized += text[i];
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = normalized.find('\n', start);
    // The last piece is added even when empty: "a" with a final line feed gives "a" and "". Empty
    // input gives one blank line, which produces no output.
    lines.push_back(normalized.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return Converter().run(lines);
}

} // namespace brisvane
