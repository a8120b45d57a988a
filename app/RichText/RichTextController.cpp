/*
 * Applies fonts, styles, indents and lists to the text view's document and mirrors the format at
 * the caret in plain fields. The formatting commands read the selection, change the document
 * within edit blocks and end in refresh, which reloads the fields and emits changed. The toggles
 * read those same fields, so they act on what the last refresh saw. List items are ordinary
 * paragraphs that begin with marker characters (a tab, a bullet or number, a tab), and both the
 * list code and the plain-text output find them by that text.
 */
#include "RichText/RichTextController.h"

#include "RichText/RichTable.h"
#include "RichText/RichTextDocument.h"
#include "RichText/RichTextEditor.h"
#include "Support/Text/Unicode.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>

namespace brisvane {

namespace {

int textLength(const QTextDocument& text) { return std::max(0, text.characterCount() - 1); }

std::optional<RichFormat::ListMarker> markerOf(const QString& text) { return RichFormat::listMarker(text); }

/// Calls `apply` for each run of one format inside [begin, end), with a cursor selecting it.
void forEachRun(QTextDocument& document, int begin, int end,
                const std::function<void(QTextCursor&, QTextCharFormat)>& apply) {
  struct Run {
    int begin;
    int end;
    QTextCharFormat format;
  };
  // Runs are collected before the first one is changed, because setting a format can split or join
  // the fragments being walked. The stored positions stay right as long as apply changes formats
  // and not text.
  std::vector<Run> runs;
  for (QTextBlock block = document.findBlock(begin); block.isValid() && block.position() < end; block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int from = std::max(begin, fragment.position());
      const int to = std::min(end, fragment.position() + fragment.length());
      if (from < to) runs.push_back({from, to, fragment.charFormat()});
    }
  }
  for (const auto& run : runs) {
    QTextCursor cursor(&document);
    cursor.setPosition(run.begin);
    cursor.setPosition(run.end, QTextCursor::KeepAnchor);
    apply(cursor, run.format);
  }
}

} // namespace

RichTextController::RichTextController(QObject* parent) : QObject(parent), color(RichFormat::baseColor()) {}

bool RichTextController::agrees() const { return textView && !textView->isReadOnly(); }

QTextDocument* RichTextController::document() const { return textView ? textView->document() : nullptr; }

// Work on the whole text goes through here, so that an editor has run finishOpening before its
// document is read or replaced. The formatting methods use document() and skip that step.
QTextDocument* RichTextController::wholeDocument() const {
  if (auto* editor = qobject_cast<RichTextEditor*>(textView.data())) editor->finishOpening();
  return document();
}

void RichTextController::focusText() {
  if (textView) textView->setFocus();
}

void RichTextController::reportChange() {
  if (onTextChange && textView) onTextChange(plainText());
}

// ---------------------------------------------------------------- text

std::string RichTextController::plainText(const QTextDocument& text) {
  // A marker of tab, 3., tab has length 4; two characters from index 1 give 3., and the line
  // becomes 3., a space and the text. U+FFFC is removed here as well because plainString strips it
  // only inside tables.
  QString plain = QString::fromStdString(RichTable::plainString(text));
  plain.remove(QChar(0xFFFC));
  QStringList lines = plain.split('\n');
  for (QString& line : lines) {
    if (auto marker = markerOf(line)) {
      const QString shown = marker->numbered ? line.mid(1, marker->length - 2) : QString(QChar(0x2022));
      line = shown + " " + line.mid(marker->length);
    }
  }
  return lines.join('\n').toStdString();
}

std::string RichTextController::plainText() const {
  const QTextDocument* text = wholeDocument();
  return text ? plainText(*text) : std::string();
}

// Clearing drops the old formats, so the base formats are set again; line feeds in the text start
// new blocks that take them over. Unlike replaceMessage, this does not call reportChange.
void RichTextController::setPlain(const std::string& text) {
  QTextDocument* doc = wholeDocument();
  if (!doc) return;
  suppressChange_ = true;
  doc->clear();
  QTextCursor cursor(doc);
  cursor.setBlockFormat(RichFormat::baseBlockFormat());
  cursor.insertText(QString::fromStdString(text), RichFormat::baseCharFormat());
  textView->setCurrentCharFormat(RichFormat::baseCharFormat());
  suppressChange_ = false;
  refresh();
}

RichTextController::MessageAndSignature RichTextController::messageAndSignature() const {
  MessageAndSignature out;
  const QTextDocument* doc = wholeDocument();
  if (!doc) return out;
  const auto range = SignatureStore::blockRange(*doc);
  // Without a signature range the message is the full plain text, untrimmed, and the signature
  // stays unset.
  if (!range) {
    out.message = plainText(*doc);
    return out;
  }
  QTextCursor select(const_cast<QTextDocument*>(doc));
  select.setPosition(range->begin);
  select.setPosition(range->end, QTextCursor::KeepAnchor);
  auto signature = std::shared_ptr<QTextDocument>(RichTextDocument::make().release());
  QTextCursor(signature.get()).insertFragment(select.selection());
  // The signature is cut out of a clone, where the same positions hold, so the open document and
  // its undo history are not touched.
  std::unique_ptr<QTextDocument> rest(doc->clone());
  QTextCursor remove(rest.get());
  remove.setPosition(range->begin);
  remove.setPosition(range->end, QTextCursor::KeepAnchor);
  remove.removeSelectedText();
  out.message = zarodido::text::trimmingWhiteSpaceAndLineBreaks(plainText(*rest));
  out.signature = std::move(signature);
  return out;
}

// The signature's content is copied in, so the caller keeps its document. The change is reported
// once, after the fields have been refreshed.
void RichTextController::replaceMessage(const std::string& text, const QTextDocument* signature) {
  QTextDocument* doc = wholeDocument();
  if (!doc) return;
  suppressChange_ = true;
  doc->clear();
  QTextCursor cursor(doc);
  cursor.setBlockFormat(RichFormat::baseBlockFormat());
  cursor.insertText(QString::fromStdString(text), RichFormat::baseCharFormat());
  if (signature != nullptr && textLength(*signature) > 0) {
    // Two new blocks leave one empty paragraph between text and signature. With no text, the
    // signature starts at the top.
    if (!text.empty()) {
      cursor.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
      cursor.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
    }
    cursor.insertFragment(QTextDocumentFragment(signature));
  }
  textView->setCurrentCharFormat(RichFormat::baseCharFormat());
  suppressChange_ = false;
  refresh();
  reportChange();
}

// ---------------------------------------------------------------- formatting state

void RichTextController::refresh() {
  QTextDocument* doc = document();
  if (!doc) return;
  const QTextCursor caret = textView->textCursor();
  isEmpty = doc->isEmpty() || textLength(*doc) == 0;
  QTextCharFormat reference;
  // A cursor reports the format of the character before it, so it is placed one past the selection
  // start to read the first selected character.
  if (caret.hasSelection() && caret.selectionStart() < textLength(*doc)) {
    QTextCursor first(doc);
    first.setPosition(caret.selectionStart() + 1);
    reference = first.charFormat();
  } else {
    reference = textView->currentCharFormat();
  }
  bold = reference.fontWeight() >= QFont::DemiBold;
  italic = reference.fontItalic();
  size = RichFormat::fontSize(reference);
  underline = reference.fontUnderline() || reference.underlineStyle() != QTextCharFormat::NoUnderline;
  strike = reference.fontStrikeOut();
  // Text without a foreground brush leaves the previous colour in the field.
  if (reference.foreground().style() != Qt::NoBrush) color = reference.foreground().color();
  const QTextBlock block = doc->findBlock(std::min(caret.selectionStart(), textLength(*doc)));
  style = richParagraphStyle(block.blockFormat().stringProperty(RichFormat::styleKey).toStdString())
              .value_or(RichParagraphStyle::body);
  const auto marker = markerOf(block.text());
  listKind = !marker ? RichListKind::none : marker->numbered ? RichListKind::numbers : RichListKind::bullets;
  Q_EMIT changed();
}

TextRange RichTextController::paragraphRange() const {
  const QTextDocument* doc = document();
  if (!doc) return {};
  const QTextCursor caret = textView->textCursor();
  const QTextBlock first = doc->findBlock(caret.selectionStart());
  const QTextBlock last = doc->findBlock(caret.selectionEnd());
  // The end is the position of the last block's separator: a block at 10 with five characters has
  // length 6 and gives 10 to 15. Loops over this range compare with <= so that an empty paragraph,
  // where begin equals end, is still visited.
  return TextRange{first.position(), last.position() + last.length() - 1};
}

void RichTextController::mapFonts(std::optional<TextRange> range,
                                  const std::function<void(QTextCharFormat&)>& transform) {
  QTextDocument* doc = document();
  if (!doc) return;
  const QTextCursor caret = textView->textCursor();
  const TextRange selection{caret.selectionStart(), caret.selectionEnd()};
  const TextRange target = range.value_or(selection);
  // The typing format also changes when a paragraph range is given but only a caret is set, so
  // that newly typed text matches the restyled paragraph.
  if (target.length() == 0 || (range && selection.length() == 0)) {
    QTextCharFormat typing = textView->currentCharFormat();
    transform(typing);
    textView->setCurrentCharFormat(typing);
  }
  if (target.length() > 0 && agrees()) {
    QTextCursor edit(doc);
    edit.beginEditBlock();
    forEachRun(*doc, target.begin, target.end, [&](QTextCursor& run, QTextCharFormat format) {
      transform(format);
      run.setCharFormat(format);
    });
    edit.endEditBlock();
  }
  refresh();
  focusText();
}

// A style lives in two places: size and weight on the characters, and a property on each block,
// from which refresh reads the style back. The range covers whole paragraphs, so a caret alone
// restyles its paragraph.
void RichTextController::applyStyle(RichParagraphStyle newStyle) {
  if (!document()) return;
  const TextRange range = paragraphRange();
  mapFonts(range, [newStyle](QTextCharFormat& format) {
    RichFormat::setFontSize(format, pointSize(newStyle));
    format.setFontWeight(newStyle == RichParagraphStyle::body ? QFont::Normal : QFont::Bold);
  });
  const QString raw = QString::fromUtf8(toString(newStyle).data(), static_cast<qsizetype>(toString(newStyle).size()));
  QTextCursor caret = textView->textCursor();
  if (agrees() || range.length() == 0) {
    QTextCursor edit(document());
    edit.beginEditBlock();
    for (QTextBlock block = document()->findBlock(range.begin); block.isValid() && block.position() <= range.end;
         block = block.next()) {
      QTextCursor at(block);
      QTextBlockFormat format = block.blockFormat();
      format.setProperty(RichFormat::styleKey, raw);
      at.setBlockFormat(format);
    }
    edit.endEditBlock();
  }
  refresh();
}

void RichTextController::toggleTrait(int mask) {
  // The field describes the first selected character, so a mixed selection goes one way as a
  // whole: if it begins bold, all of it loses bold.
  const bool on = mask == boldMask ? !bold : !italic;
  mapFonts(std::nullopt, [mask, on](QTextCharFormat& format) {
    if (mask == boldMask) format.setFontWeight(on ? QFont::Bold : QFont::Normal);
    else format.setFontItalic(on);
  });
}

void RichTextController::setSize(double newSize) {
  mapFonts(std::nullopt, [newSize](QTextCharFormat& format) { RichFormat::setFontSize(format, newSize); });
}

// No value removes the property. The complete format is written back with setCharFormat, since
// merging a format cannot take a property away.
void RichTextController::setAttribute(int property, const std::optional<QVariant>& value) {
  QTextDocument* doc = document();
  if (!doc) return;
  QTextCursor caret = textView->textCursor();
  if (caret.hasSelection()) {
    if (agrees()) {
      QTextCursor edit(doc);
      edit.beginEditBlock();
      forEachRun(*doc, caret.selectionStart(), caret.selectionEnd(), [&](QTextCursor& run, QTextCharFormat format) {
        if (value) format.setProperty(property, *value);
        else format.clearProperty(property);
        run.setCharFormat(format);
      });
      edit.endEditBlock();
    }
  } else {
    QTextCharFormat typing = textView->currentCharFormat();
    if (value) typing.setProperty(property, *value);
    else typing.clearProperty(property);
    textView->setCurrentCharFormat(typing);
  }
  refresh();
  focusText();
}

void RichTextController::toggleUnderline() {
  setAttribute(QTextFormat::TextUnderlineStyle,
               underline ? std::nullopt : std::optional<QVariant>(int(QTextCharFormat::SingleUnderline)));
}

void RichTextController::toggleStrike() {
  setAttribute(QTextFormat::FontStrikeOut, strike ? std::nullopt : std::optional<QVariant>(true));
}

// ---------------------------------------------------------------- paragraphs and lists

void RichTextController::mapParagraphs(const std::function<void(QTextBlockFormat&)>& transform) {
  QTextDocument* doc = document();
  if (!doc) return;
  const TextRange range = paragraphRange();
  QTextCursor caret = textView->textCursor();
  if (agrees()) {
    QTextCursor edit(doc);
    edit.beginEditBlock();
    for (QTextBlock block = doc->findBlock(range.begin); block.isValid() && block.position() <= range.end;
         block = block.next()) {
      QTextCursor at(block);
      QTextBlockFormat format = block.blockFormat();
      transform(format);
      at.setBlockFormat(format);
    }
    edit.endEditBlock();
  }
  refresh();
  focusText();
}

void RichTextController::indent(int steps) {
  mapParagraphs([steps](QTextBlockFormat& format) {
    // Each indent stops at 0 by itself: 36 and 12 moved back one step give 12 and 0.
    const double head = std::max(0.0, RichFormat::headIndent(format) + steps * 24.0);
    const double first = std::max(0.0, RichFormat::firstLineHeadIndent(format) + steps * 24.0);
    RichFormat::setIndents(format, head, first);
  });
}

void RichTextController::setList(RichListKind kind) {
  QTextDocument* doc = document();
  if (!doc) return;
  QTextCursor caret = textView->textCursor();
  const bool emptySelection = !caret.hasSelection();
  const int oldLocation = caret.position();
  const TextRange range = paragraphRange();
  std::vector<QTextBlock> blocks;
  for (QTextBlock block = doc->findBlock(range.begin); block.isValid() && block.position() <= range.end;
       block = block.next())
    blocks.push_back(block);
  if (blocks.empty()) return;
  const int lengthBefore = textLength(*doc);
  if (!agrees()) return;
  QTextCursor edit(doc);
  edit.beginEditBlock();
  // Working from the last paragraph to the first keeps edits from shifting those still to come.
  // The index still counts from the top, so numbering begins at 1 with the first selected
  // paragraph.
  for (std::size_t index = blocks.size(); index-- > 0;) {
    QTextBlock block = blocks[index];
    if (auto marker = markerOf(block.text())) {
      QTextCursor remove(doc);
      remove.setPosition(block.position());
      remove.setPosition(block.position() + marker->length, QTextCursor::KeepAnchor);
      remove.removeSelectedText();
    }
    QTextCursor at(doc);
    at.setPosition(block.position());
    // Read after the old marker is gone, so the new marker takes the format of the first real
    // character. An empty paragraph uses the typing format if the caret is in it, else its block's
    // format.
    const QTextCharFormat startFormat =
        block.length() > 1 ? [&] {
          QTextCursor first(doc);
          first.setPosition(block.position() + 1);
          return first.charFormat();
        }()
                           : (emptySelection && block == doc->findBlock(oldLocation) ? textView->currentCharFormat()
                                                                                     : block.charFormat());
    const QTextBlockFormat format = RichFormat::listBlockFormat(block.blockFormat(), kind);
    at.setBlockFormat(format);
    if (kind != RichListKind::none) {
      const QString marker = kind == RichListKind::bullets
                                 ? QString::fromUtf8("\t\u2022\t")
                                 : "\t" + QString::number(static_cast<qulonglong>(index + 1)) + ".\t";
      at.insertText(marker, startFormat);
    }
  }
  edit.endEditBlock();
  if (emptySelection) {
    // With only a caret, a single paragraph is edited at its start, so the change in text length
    // is also the caret's shift: a caret at 5 moves to 8 when tab, bullet, tab is added.
    const int moved = std::clamp(oldLocation + (textLength(*doc) - lengthBefore), 0, textLength(*doc));
    QTextCursor place(doc);
    place.setPosition(moved);
    textView->setTextCursor(place);
  }
  refresh();
  focusText();
}

// False leaves the newline to the caller, as for a paragraph without a marker. True means nothing
// more is to be done, even if the view is read-only and nothing was inserted.
bool RichTextController::handleNewline() {
  QTextDocument* doc = document();
  if (!doc) return false;
  QTextCursor caret = textView->textCursor();
  const QTextBlock block = doc->findBlock(caret.selectionStart());
  const auto marker = markerOf(block.text());
  if (!marker) return false;
  // A newline in an item that holds nothing but its marker ends the list there: the marker goes
  // and no paragraph is added.
  if (marker->length == block.text().size()) {
    setList(RichListKind::none);
    return true;
  }
  const QString next = marker->numbered ? "\t" + QString::number(marker->number + 1) + ".\t"
                                        : QString::fromUtf8("\t\u2022\t");
  if (!agrees()) return true;
  caret.beginEditBlock();
  caret.removeSelectedText();
  const QTextCharFormat typing = textView->currentCharFormat();
  // The new block takes over the current block format, and with it the indents of the list item.
  caret.insertBlock();
  caret.insertText(next, typing);
  caret.endEditBlock();
  // textCursor returns a copy, so the view gets the moved caret only when it is handed back.
  textView->setTextCursor(caret);
  return true;
}

} // namespace brisvane
