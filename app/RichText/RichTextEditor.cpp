#include "RichText/RichTextEditor.h"

#include "Kit/Theme.h"

#include "Body/OffMain.h"
#include "RichText/RichFormat.h"
#include "RichText/RichPaste.h"
#include "RichText/RichTextDocument.h"
#include "RichText/SignatureStore.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace brisvane {

namespace {

QTextCharFormat withoutSignature(QTextCharFormat format) {
  format.clearProperty(SignatureStore::blockKey);
  return format;
}

std::vector<QImage> picturesIn(const QMimeData& source) {
  std::vector<QImage> pictures;
  if (source.hasImage()) {
    const QImage image = qvariant_cast<QImage>(source.imageData());
    if (!image.isNull()) pictures.push_back(image);
    return pictures;
  }
  for (const QUrl& url : source.urls()) {
    if (!url.isLocalFile()) continue;
    QImageReader reader(url.toLocalFile());
    if (!reader.canRead()) continue;
    const QImage image = reader.read();
    if (!image.isNull()) pictures.push_back(image);
  }
  return pictures;
}

} // namespace

RichTextEditor::RichTextEditor(RichTextController& controller, Options options, QWidget* parent)
    : QTextEdit(parent), controller_(&controller), allowsImages_(options.allowsImages) {
  auto* document = new RichTextDocument(this);
  // The opening text goes into the document before the editor lays it out: inserted under the
  // editor's eyes, a long draft is laid out again paragraph by paragraph as it goes in.
  {
    QTextCursor cursor(document);
    cursor.setBlockFormat(RichFormat::baseBlockFormat());
    cursor.setBlockCharFormat(RichFormat::baseCharFormat());
    if (options.initialProvider) {
      if (auto initial = options.initialProvider(); initial && initial->characterCount() > 1)
        cursor.insertFragment(QTextDocumentFragment(initial.get()));
    } else {
      // A long text: its first slice now, the rest a slice a turn.
      openingText_ = std::move(options.initialText);
      openingCursor_ = cursor;
      insertOpening(openingSliceEnd());
      if (!opening()) openingText_.clear();
    }
  }
  // Where the first slice ends in the document: a CR LF of the text is one paragraph break there,
  // so the text's own count of characters would point past it.
  const int openedLength = opening() ? openingCursor_.position() : 0;
  setDocument(document);
  setAcceptRichText(options.richPaste);
  setUndoRedoEnabled(true);
  setFrameShape(QFrame::NoFrame);
  setAutoFormatting(QTextEdit::AutoNone);
  setViewportMargins(0, 4, 0, 4);
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QTextEdit { background: transparent; }");

  controller.textView = this;
  controller.richPaste = options.richPaste;
  controller.allowsImages = options.allowsImages;

  if (options.initialProvider) controller.constrainImages(320);
  if (options.appendixProvider) {
    if (auto appendix = options.appendixProvider(); appendix && appendix->characterCount() > 1) {
      QTextCursor end(document);
      end.movePosition(QTextCursor::End);
      end.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
      end.insertBlock(RichFormat::baseBlockFormat(), RichFormat::baseCharFormat());
      end.insertFragment(QTextDocumentFragment(appendix.get()));
      controller.constrainImages(320);
      QTextCursor start(document);
      start.setPosition(0);
      setTextCursor(start);
    }
  }
  if (opening()) {
    // The appendix went in after the first slice: the rest goes between the two.
    openingCursor_ = QTextCursor(document);
    openingCursor_.setPosition(openedLength);
    QTimer::singleShot(0, this, &RichTextEditor::openNextSlice);
  } else {
    openingCursor_ = QTextCursor();
    openingAt_ = 0;
  }
  document->clearUndoRedoStacks();
  setCurrentCharFormat(withoutSignature(textCursor().charFormat().isValid() && textCursor().position() > 0
                                            ? textCursor().charFormat()
                                            : RichFormat::baseCharFormat()));

  baseColor_ = RichFormat::baseColor();
  connect(&Theme::shared(), &Theme::changed, this, &RichTextEditor::followAppearance);
  connect(this, &QTextEdit::textChanged, this, &RichTextEditor::textChanged);
  connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
    stripSignatureFromTyping();
    if (controller_) controller_->refresh();
  });
  connect(this, &QTextEdit::selectionChanged, this, [this] {
    if (controller_) controller_->refresh();
  });
  connect(this, &QTextEdit::currentCharFormatChanged, this, [this](const QTextCharFormat&) { stripSignatureFromTyping(); });
  const bool autofocus = options.autofocus;
  QPointer<RichTextEditor> self(this);
  QTimer::singleShot(0, this, [self, autofocus] {
    if (!self || !self->controller_) return;
    self->controller_->refresh();
    if (autofocus) self->setFocus();
  });
}

RichTextEditor::~RichTextEditor() {
  if (controller_ && controller_->textView == this) controller_->textView = nullptr;
}

void RichTextEditor::stripSignatureFromTyping() {
  const QTextCharFormat current = currentCharFormat();
  if (current.boolProperty(SignatureStore::blockKey)) setCurrentCharFormat(withoutSignature(current));
}

void RichTextEditor::followAppearance() {
  const QColor old = baseColor_, now = RichFormat::baseColor();
  if (old == now) return;
  baseColor_ = now;
  QTextDocument* text = document();
  // Nothing to lose when the user has not edited yet: the recolouring is then no step to undo.
  const bool untouched = text->availableUndoSteps() == 0;
  // The stretches first: recolouring merges fragments under an iterator.
  auto inOld = [&old](const QTextCharFormat& format) {
    return format.foreground().style() != Qt::NoBrush && format.foreground().color() == old;
  };
  std::vector<std::pair<int, int>> stretches;
  std::vector<int> blocks;
  for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (const QTextFragment fragment = it.fragment(); fragment.isValid() && inOld(fragment.charFormat()))
        stretches.emplace_back(fragment.position(), fragment.position() + fragment.length());
    if (inOld(block.charFormat())) blocks.push_back(block.position());
  }
  QTextCharFormat recolour;
  recolour.setForeground(now);
  if (!stretches.empty() || !blocks.empty()) {
    QTextCursor cursor(text);
    cursor.beginEditBlock();
    for (const auto& [from, to] : stretches) {
      cursor.setPosition(from);
      cursor.setPosition(to, QTextCursor::KeepAnchor);
      cursor.mergeCharFormat(recolour);
    }
    for (int at : blocks) {
      cursor.setPosition(at);
      cursor.mergeBlockCharFormat(recolour);
    }
    cursor.endEditBlock();
    if (untouched) text->clearUndoRedoStacks();
  }
  QTextCharFormat typing = currentCharFormat();
  if (inOld(typing)) {
    typing.setForeground(now);
    setCurrentCharFormat(typing);
  }
  if (controller_ && controller_->color == old) controller_->color = now;
  if (controller_) controller_->refresh();
}

void RichTextEditor::textChanged() {
  // The opening text going in is no edit: whoever opened the editor holds it whole.
  if (changing_ || !controller_ || opening()) return;
  changing_ = true;
  if (allowsImages_) controller_->constrainImages(320);
  changing_ = false;
  controller_->refresh();
  if (!controller_->suppressChange_) controller_->reportChange();
}

qsizetype RichTextEditor::openingSliceEnd() const {
  const qsizetype size = openingText_.size();
  qsizetype end = std::min(size, openingAt_ + openingSlice);
  if (end == size) return end;
  // At a paragraph's end when one is in the slice's second half, so that slices make whole blocks;
  // never between the two halves of a character, nor between the CR and the LF of one line end
  // (each alone would be a paragraph break of its own).
  const qsizetype lineFeed = openingText_.lastIndexOf(QChar('\n'), end - 1);
  if (lineFeed >= openingAt_ + openingSlice / 2) return lineFeed + 1;
  if (openingText_.at(end - 1).isHighSurrogate() || (openingText_.at(end - 1) == QChar('\r') && openingText_.at(end) == QChar('\n')))
    --end;
  return end;
}

void RichTextEditor::insertOpening(qsizetype end) {
  if (end <= openingAt_) return;
  QTextDocument* doc = openingCursor_.document();
  const bool undoable = doc->isUndoRedoEnabled();
  doc->setUndoRedoEnabled(false);
  openingCursor_.insertText(openingText_.mid(openingAt_, end - openingAt_), RichFormat::baseCharFormat());
  doc->setUndoRedoEnabled(undoable);
  openingAt_ = end;
}

void RichTextEditor::openNextSlice() {
  if (!opening()) return;
  insertOpening(openingSliceEnd());
  if (opening()) {
    QTimer::singleShot(0, this, &RichTextEditor::openNextSlice);
    return;
  }
  finishOpening();
}

void RichTextEditor::finishOpening() {
  if (openingText_.isEmpty()) return;
  insertOpening(openingText_.size());
  openingText_.clear();
  openingAt_ = 0;
  openingCursor_ = QTextCursor();
  if (controller_) controller_->refresh();
  Q_EMIT opened();
}

void RichTextEditor::inputMethodEvent(QInputMethodEvent* event) {
  finishOpening();
  QTextEdit::inputMethodEvent(event);
}

void RichTextEditor::keyPressEvent(QKeyEvent* event) {
  finishOpening();
  const bool plainReturn = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plainReturn && controller_ && controller_->handleNewline()) {
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    pasting_ = true;
    paste();
    pasting_ = false;
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void RichTextEditor::pasteConverting() {
  pasting_ = true;
  paste();
  pasting_ = false;
}

void RichTextEditor::insertData(const QMimeData& data, bool paste) {
  pasting_ = paste;
  insertFromMimeData(&data);
  pasting_ = false;
}

bool RichTextEditor::canInsertFromMimeData(const QMimeData* source) const {
  if (allowsImages_ && !picturesIn(*source).empty()) return true;
  return source->hasText() || source->hasHtml();
}

struct RichTextEditor::PendingPaste {
  /// Where the result goes (its position kept when text is typed right there meanwhile).
  QTextCursor at;
  /// The typing attributes of the moment, for plain text.
  QTextCharFormat format;
  std::vector<QImage> pictures;
  std::optional<PastedContent> content;
  /// Inserted right away: the cursor's selection is the one the paste replaces.
  bool fresh = true;
};

void RichTextEditor::insertFromMimeData(const QMimeData* source) {
  finishOpening();
  if (source == nullptr || isReadOnly()) return;
  // An event handler: nothing may escape it. A paste that cannot be read inserts nothing.
  try {
    PasteOffer offer = PasteOffer::of(*source);
    offer.converts = pasting_ && controller_ && controller_->richPaste;
    offer.importsHTML = acceptRichText();
    auto paste = std::make_shared<PendingPaste>();
    paste->at = textCursor();
    paste->format = withoutSignature(currentCharFormat());
    if (allowsImages_) paste->pictures = picturesIn(*source);
    offer.picturesFollow = !paste->pictures.empty();
    if (pending_.empty() && offer.size() < RichPaste::preparedOffMainFrom) {
      insertPrepared(RichPaste::prepared(offer, thread(), document()), *paste, true);
      return;
    }
    if (paste->at.hasSelection()) paste->at.removeSelectedText();
    paste->at.setKeepPositionOnInsert(true);
    paste->fresh = false;
    if (pending_.empty()) viewport()->setCursor(Qt::BusyCursor);
    pending_.push_back(paste);
    QThread* home = thread();
    QPointer<RichTextEditor> self(this);
    offMain<std::shared_ptr<PastedContent>>(
        this,
        [offer, home]() -> std::shared_ptr<PastedContent> {
          try {
            return std::make_shared<PastedContent>(RichPaste::prepared(offer, home));
          } catch (...) {
            return std::make_shared<PastedContent>();
          }
        },
        [self, paste](std::shared_ptr<PastedContent> content) {
          if (!self) return;
          paste->content = std::move(*content);
          self->insertReadyPastes();
        });
  } catch (...) {
  }
}

void RichTextEditor::insertReadyPastes() {
  try {
    while (!pending_.empty() && pending_.front()->content) {
      const auto paste = pending_.front();
      pending_.pop_front();
      // The caret follows the result only when it still stands where the paste was made.
      const QTextCursor caret = textCursor();
      const bool caretFollows = !caret.hasSelection() && caret.position() == paste->at.position();
      insertPrepared(std::move(*paste->content), *paste, caretFollows);
    }
  } catch (...) {
  }
  if (pending_.empty()) viewport()->setCursor(Qt::IBeamCursor);
}

void RichTextEditor::insertPrepared(PastedContent content, const PendingPaste& paste, bool caretFollows) {
  if (isReadOnly() || paste.at.isNull() || paste.at.document() != document()) return;
  QTextCursor cursor = paste.at;
  cursor.setKeepPositionOnInsert(false);
  // Text typed right at the paste's place moved the cursor's anchor, not its position: the paste
  // goes in at the position and replaces nothing.
  if (!paste.fresh) cursor.setPosition(cursor.position());
  if (content.block && controller_) {
    controller_->insertBlock(*content.block, cursor, caretFollows);
    return;
  }
  cursor.beginEditBlock();
  if (!paste.pictures.empty()) {
    for (const QImage& picture : paste.pictures) {
      auto stored = SignatureStore::store(picture);
      if (!stored) continue;
      QTextImageFormat format;
      format.merge(paste.format);
      format.setName(QString::fromStdString(std::string(SignatureStore::scheme) + "://" + stored->name));
      format.setWidth(stored->size.width());
      format.setHeight(stored->size.height());
      cursor.insertImage(format);
    }
  } else if (content.html) {
    cursor.insertFragment(QTextDocumentFragment(content.html.get()));
  } else if (content.text) {
    cursor.insertText(*content.text, paste.format);
  }
  cursor.endEditBlock();
  if (caretFollows) setTextCursor(cursor);
}

QVariant RichTextEditor::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource) {
    const QImage image = RichTextDocument::resolveImage(name);
    if (!image.isNull()) return image;
  }
  return QVariant();
}

} // namespace brisvane
