#pragma once

// The controller of one rich-text editor: it publishes the formatting at the caret (bold, italic,
// underline, strike-through, size, colour, list kind, paragraph style, emptiness) for the
// formatting toolbar, and carries every editing command (paragraph styles, traits, sizes,
// underline and strike-through, colours, lists, indentation, links, Return in lists, pastes of
// spreadsheet cells and Markdown, the signature swap). The document is the text view's; the
// controller keeps no copy. Commands are undoable edit blocks of the text view's document and
// reach the change callback. Every operation does nothing (and returns its empty result) while no
// text view is bound; a read-only text view refuses every edit, but the typing attributes still
// change. Main thread only. The document model is described at the top of RichTextEditor.h.

#include "RichText/RichFormat.h"
#include "RichText/SignatureStore.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMimeData;
class QTextDocument;

namespace brisvane {

class RichTextController final : public QObject {
  Q_OBJECT
public:
  explicit RichTextController(QObject* parent = nullptr);

  /// The bound editor (set by RichTextEditor).
  QPointer<QTextEdit> textView;
  /// Told the plain text of the body after every change (edits, pastes, replaceMessage, swaps);
  /// not after setPlain.
  std::function<void(const std::string&)> onTextChange;

  // Published formatting at the caret; `changed` fires after every refresh.
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  double size = 14;
  QColor color;
  RichListKind listKind = RichListKind::none;
  RichParagraphStyle style = RichParagraphStyle::body;
  bool isEmpty = true;
  bool allowsImages = false;
  bool richPaste = true;

  /// Font trait masks of toggleTrait.
  static constexpr int boldMask = 2;
  static constexpr int italicMask = 1;

  // ---- text ----
  /// The plain text of a body: RichTable::plainString, images removed, list markers as the
  /// marker and one space.
  static std::string plainText(const QTextDocument& text);
  std::string plainText() const;
  /// Replaces the whole body with the text in the base style; does not call onTextChange.
  void setPlain(const std::string& text);
  struct MessageAndSignature {
    /// The body without the signature block, as plain text (trimmed when there is a block).
    std::string message;
    /// The signature block, or null.
    std::shared_ptr<QTextDocument> signature;
  };
  MessageAndSignature messageAndSignature() const;
  /// The body becomes the text, then (when the signature is not empty) two line feeds (none for
  /// an empty text) and the signature; onTextChange is told.
  void replaceMessage(const std::string& text, const QTextDocument* signature);

  // ---- commands ----
  void applyStyle(RichParagraphStyle style);
  void toggleTrait(int mask);
  void setSize(double size);
  void toggleUnderline();
  void toggleStrike();
  /// Sets a character property over the selection, or in the typing attributes at a caret; no
  /// value removes it. (The colour control sets QTextFormat::ForegroundBrush through it.)
  void setAttribute(int property, const std::optional<QVariant>& value);
  void setList(RichListKind kind);
  void indent(int steps);
  /// Return at the caret: continues a list with the next marker, ends it on an item that holds
  /// only its marker; false (the text view inserts the break) outside lists.
  bool handleNewline();
  void refresh();

  // ---- links and pictures ----
  /// The URL of typed link text: trimmed; "mailto:" in front of an address without ":" or "/",
  /// "https://" in front of other text without ":"; only http, https and mailto accepted.
  static std::optional<QUrl> normalizedURL(const std::string& text);
  /// The link at the caret (the last character when the caret is at the end), or none.
  std::optional<std::string> currentLink() const;
  /// Links the selection, inserts the linked address at a caret, or (no or blank text) removes
  /// the link of the selection or of the run at the caret. False without a text view or for text
  /// that is not a valid link.
  bool setLink(const std::optional<std::string>& text);
  /// Scales every picture wider than maxWidth down to it, aspect kept.
  void constrainImages(double maxWidth);

  // ---- paste and signatures ----
  /// Converts spreadsheet HTML or Markdown text and inserts it; false to let the text view paste.
  /// Synchronous (the editor prepares large pastes on a worker and inserts them itself); never
  /// throws.
  bool handlePaste(const QMimeData& source);
  /// Inserts a converted block at the selection (a table or multi-line block on a line of its
  /// own); the caret ends after it in the base style.
  void insertBlock(const QTextDocument& block);
  /// The same at `cursor` (a cursor of the bound document, its selection replaced); the caret
  /// moves only when `caretFollows`.
  void insertBlock(const QTextDocument& block, QTextCursor cursor, bool caretFollows);
  /// Replaces the block of the previous From address's signature by the new one's (inserting it
  /// when the previous address had none).
  void swapSignature(const std::string& oldFrom, const std::string& newFrom, const SignatureSources& sources);

  void focusText();

Q_SIGNALS:
  void changed();

private:
  friend class RichTextEditor;
  bool agrees() const;
  QTextDocument* document() const;
  /// The document with the editor's opening text all in (RichTextEditor): what reads or replaces
  /// the whole text uses it.
  QTextDocument* wholeDocument() const;
  void mapFonts(std::optional<TextRange> range, const std::function<void(QTextCharFormat&)>& transform);
  void mapParagraphs(const std::function<void(QTextBlockFormat&)>& transform);
  TextRange paragraphRange() const;
  void reportChange();
  bool suppressChange_ = false;
};

} // namespace brisvane
