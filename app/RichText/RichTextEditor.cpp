#include "RichText/RichTextEditor.h"

#include "RichText/RichHTMLCleaner.h"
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

  QTextCursor cursor(document);
  cursor.setBlockFormat(RichFormat::baseBlockFormat());
  cursor.setBlockCharFormat(RichFormat::baseCharFormat());
  if (options.initialProvider) {
    if (auto initial = options.initialProvider(); initial && initial->characterCount() > 1) {
      cursor.insertFragment(QTextDocumentFragment(initial.get()));
    }
    controller.constrainImages(320);
  } else {
    cursor.insertText(options.initialText, RichFormat::baseCharFormat());
  }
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
  document->clearUndoRedoStacks();
  setCurrentCharFormat(withoutSignature(textCursor().charFormat().isValid() && textCursor().position() > 0
                                            ? textCursor().charFormat()
                                            : RichFormat::baseCharFormat()));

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

void RichTextEditor::textChanged() {
  if (changing_ || !controller_) return;
  changing_ = true;
  if (allowsImages_) controller_->constrainImages(320);
  changing_ = false;
  controller_->refresh();
  if (!controller_->suppressChange_) controller_->reportChange();
}

void RichTextEditor::keyPressEvent(QKeyEvent* event) {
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

void RichTextEditor::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr || isReadOnly()) return;
  if (pasting_ && controller_ && controller_->handlePaste(*source)) return;
  if (allowsImages_) {
    const auto pictures = picturesIn(*source);
    if (!pictures.empty()) {
      QTextCursor cursor = textCursor();
      cursor.beginEditBlock();
      for (const QImage& picture : pictures) {
        auto stored = SignatureStore::store(picture);
        if (!stored) continue;
        QTextImageFormat format;
        format.merge(withoutSignature(currentCharFormat()));
        format.setName(QString::fromStdString(std::string(SignatureStore::scheme) + "://" + stored->name));
        format.setWidth(stored->size.width());
        format.setHeight(stored->size.height());
        cursor.insertImage(format);
      }
      cursor.endEditBlock();
      setTextCursor(cursor);
      return;
    }
  }
  if (acceptRichText() && source->hasHtml()) {
    // Pasted HTML goes through the removals of unsafe content and the system sanitizer; what is
    // left is imported through this document, which loads nothing from outside.
    std::string html = source->html().toStdString();
    for (const auto& pattern : RichPaste::unsafe()) html = pattern.replaceAll(html, "");
    const QString cleaned = QString::fromStdString(RichHTMLCleaner::clean(html));
    const QTextDocumentFragment fragment = QTextDocumentFragment::fromHtml(cleaned, document());
    QTextCursor cursor = textCursor();
    cursor.insertFragment(fragment);
    setTextCursor(cursor);
    return;
  }
  if (source->hasText()) {
    QTextCursor cursor = textCursor();
    cursor.insertText(source->text(), withoutSignature(currentCharFormat()));
    setTextCursor(cursor);
  }
}

QVariant RichTextEditor::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource) {
    const QImage image = RichTextDocument::resolveImage(name);
    if (!image.isNull()) return image;
  }
  return QVariant();
}

} // namespace brisvane
