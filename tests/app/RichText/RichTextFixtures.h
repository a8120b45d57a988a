/*
 * Builds rich-text documents in memory and keeps the pictures of a test in a temporary folder.
 * DocBuilder writes through one cursor, so the order of the chained calls is the order of the
 * text, and take() hands the document over at the end. A test that needs a range reads position()
 * between two writes and passes it on, as for the signature mark.
 */
#pragma once

// Small builders of rich-text documents for the rich-text tests: paragraphs with formats, list
// items with their literal markers, tables, pictures stored in a private picture folder.

#include "RichText/RichFormat.h"
#include "RichText/RichTable.h"
#include "RichText/RichTextDocument.h"
#include "RichText/SignatureStore.h"
#include "app/support/ScopedHook.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextImageFormat>

#include <functional>
#include <memory>
#include <string>

namespace brisvane::testsupport {

/// A picture folder of its own for the test's lifetime.
class PictureFolder {
public:
  std::filesystem::path path() const { return dir_.path().toStdString(); }

private:
  QTemporaryDir dir_;
  // Must stay below `dir_`: its initializer calls path(), which reads `dir_`. In the reverse order
  // of destruction the hook also goes before the directory is deleted.
  ScopedHook<std::optional<std::filesystem::path>> folder_{SignatureStore::directoryOverride(), path()};
};

/// A solid picture (opaque unless `transparentCorner`).
inline QImage picture(int width, int height, QColor color = QColor(0, 120, 200), bool transparentCorner = false) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  // One pixel with alpha 0 is enough to make the picture not fully opaque.
  if (transparentCorner) image.setPixelColor(0, 0, QColor(0, 0, 0, 0));
  return image;
}

class DocBuilder {
public:
  // A new document already holds one empty paragraph, so that one gets the base formats here;
  // insertBlock would only format the ones after it.
  DocBuilder() : doc_(RichTextDocument::make()), cursor_(doc_.get()) {
    cursor_.setBlockFormat(RichFormat::baseBlockFormat());
    cursor_.setBlockCharFormat(RichFormat::baseCharFormat());
  }

  /// Starts a new paragraph (not before the first one).
  DocBuilder& paragraph(QTextBlockFormat format = RichFormat::baseBlockFormat()) {
    // Inserting a block for the first paragraph would leave a blank line on top. With this check
    // line("a").line("b") gives "a\nb".
    if (started_) cursor_.insertBlock(format, RichFormat::baseCharFormat());
    else cursor_.setBlockFormat(format);
    started_ = true;
    return *this;
  }
  DocBuilder& text(const QString& text, QTextCharFormat format = RichFormat::baseCharFormat()) {
    // Text may come without paragraph() and then fills the first paragraph, so the next
    // paragraph() has to break the line.
    started_ = true;
    cursor_.insertText(text, format);
    return *this;
  }
  DocBuilder& line(const QString& content, QTextCharFormat format = RichFormat::baseCharFormat()) {
    paragraph();
    return text(content, format);
  }
  DocBuilder& bullet(const QString& content) {
    paragraph(RichFormat::listBlockFormat(RichFormat::baseBlockFormat(), RichListKind::bullets));
    // The marker is part of the text and counts in positions: bullet("milk") adds 3 + 4 = 7
    // characters.
    return text(QString::fromUtf8("\t\u2022\t") + content);
  }
  // The number is written as given and not counted, so a test can also build a list with wrong or
  // repeated numbers.
  DocBuilder& numbered(int number, const QString& content) {
    paragraph(RichFormat::listBlockFormat(RichFormat::baseBlockFormat(), RichListKind::numbers));
    return text("\t" + QString::number(number) + ".\t" + content);
  }
  DocBuilder& image(const std::string& name, double width, double height) {
    started_ = true;
    QTextImageFormat format;
    format.setName(QString::fromStdString("mail-sig://" + name));
    format.setWidth(width);
    format.setHeight(height);
    cursor_.insertImage(format);
    return *this;
  }
  /// A table made by RichTable::make after the current paragraph.
  DocBuilder& table(const std::vector<QString>& header, const std::vector<std::vector<QString>>& rows,
                    const std::vector<Qt::Alignment>& alignments = {}) {
    // The fragment holds its own copy of the content, so it stays valid after the local `cell`
    // document is gone.
    auto fragment = [](const QString& text) {
      RichTextDocument cell;
      QTextCursor(&cell).insertText(text, RichFormat::baseCharFormat());
      return QTextDocumentFragment(&cell);
    };
    std::vector<QTextDocumentFragment> head;
    for (const auto& cell : header) head.push_back(fragment(cell));
    std::vector<std::vector<QTextDocumentFragment>> body;
    for (const auto& row : rows) {
      std::vector<QTextDocumentFragment> cells;
      for (const auto& cell : row) cells.push_back(fragment(cell));
      body.push_back(cells);
    }
    started_ = true;
    RichTable::make(cursor_, head, body, alignments);
    return *this;
  }
  /// Marks everything written so far from `from` as the signature block.
  DocBuilder& markSignatureFrom(int from) {
    // characterCount() includes the final paragraph separator, so one less is the end of the text.
    SignatureStore::mark(*doc_, TextRange{from, doc_->characterCount() - 1});
    return *this;
  }
  int position() const { return cursor_.position(); }

  QTextDocument& doc() { return *doc_; }
  // Ends the use of the builder: `doc_` is null afterwards, and doc() or markSignatureFrom() would
  // dereference it.
  std::unique_ptr<QTextDocument> take() { return std::move(doc_); }

private:
  std::unique_ptr<QTextDocument> doc_;
  QTextCursor cursor_;
  bool started_ = false;
};

inline QTextCharFormat charFormat(const std::function<void(QTextCharFormat&)>& change) {
  QTextCharFormat format = RichFormat::baseCharFormat();
  change(format);
  return format;
}

} // namespace brisvane::testsupport
