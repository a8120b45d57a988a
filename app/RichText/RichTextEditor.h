#pragma once

// The rich-text editor: a QTextEdit over a RichTextDocument, bound to a RichTextController, that
// edits a message body in the composer and a signature in the settings.
//
// ---------------------------------------------------------------------------------------------
// The document model, mapped once onto Qt's QTextDocument (everything that reads or writes rich
// text in app/RichText, app/Compose and app/Operations relies on this mapping):
//
// - Paragraph: one QTextBlock. A line break inside a paragraph is U+2028 (QChar::LineSeparator,
//   what <br> and Shift+Return make). Positions and lengths are document positions (UTF-16 code
//   units, one per paragraph break, one per image).
// - Character attributes: the QTextCharFormat of the run: font size in CSS pixels (FontPixelSize;
//   the model's "points", 14 for body text; a size in points reads as points x 96/72), weight
//   (bold from DemiBold up), italic, underline, strike-out, foreground and background brushes,
//   and the link (anchor href, always with an underline). A run without a font family uses the
//   document's default font (the system font).
// - The editor's base attributes: RichFormat::baseCharFormat (14 px, regular, DS.text) and
//   RichFormat::baseBlockFormat (line spacing 4: LineDistanceHeight 4). The "typing attributes"
//   are the text edit's current char format together with the current block's format.
// - Paragraph-style name ("Body", "Heading", "Subheading"): the block property RichFormat::styleKey;
//   absent reads as body.
// - Lists: a list item is a paragraph whose text begins with its marker as literal text - tab,
//   "•", tab for bullets; tab, the number, ".", tab for numbers - and whose block format has the
//   list layout: head indent 48 (leftMargin), first line 0 (textIndent -48), left tab stops at 24
//   and 48, and the list kind in the block property RichFormat::listKey (standing for the text
//   list). No QTextList is used (Qt would draw a second marker). Head indent is leftMargin,
//   first-line head indent is leftMargin + textIndent.
// - Tables: QTextTable frames, nested ones inside cells. A paragraph lies in a table at depth d
//   when more than d tables enclose its position (outermost is depth 0); its cell is
//   table->cellAt(position). Cell borders, border colours and padding are the cell format's
//   per-edge properties (the table format's border and padding when a cell has none), its
//   background the cell format's background, its vertical alignment the cell format's vertical
//   alignment, its width the table's column width constraint of its column. Qt keeps an empty
//   block before a table that opens its frame and after a table that ends one; these are
//   structure, not paragraphs (RichTable::isStructural), and every writer skips them.
// - Images: U+FFFC with a QTextImageFormat whose name is "mail-sig://<stored name>" (a picture of
//   the signature image folder) or a "data:" URL, and whose width and height are the picture's
//   bounds (0: its own size). The document loads only these two kinds (RichTextDocument).
// - The signature block: the character property SignatureStore::blockKey (true) on every
//   character of the block. Typed text never takes it (the current char format drops it).
// ---------------------------------------------------------------------------------------------
//
// The editor intercepts paste (the controller's handlePaste: spreadsheet cells and Markdown),
// continues and ends lists on Return (handleNewline), takes pasted or dropped pictures into the
// signature image folder when images are allowed, keeps pictures no wider than 320 px, and reports
// every change to the controller. It never loads a resource from the network or a file.
//
// A long opening text goes in a slice a turn (openingSlice characters, ending at a paragraph's end
// where one is near), so that no turn of the event loop lays out more of it than that: a draft of
// 120 KB opens without a frame over the budget. Until it is all in, the editor reports no change
// of its text; whatever reads or replaces the whole text (the controller's text operations, a
// send), and the user's first key, paste or drop, first puts the rest in at once.
//
// A paste or drop of RichPaste::preparedOffMainFrom or more is prepared on a worker (conversion,
// cleaning, import) while the editor stays in use, with a busy pointer over the text: the
// selection it replaces goes at once, and the result lands where the paste was made, however the
// text around it changed meanwhile. Pastes land in the order they were made (a small one made
// while a large one is pending waits for it). Nothing of a paste escapes as an exception.

#include "RichText/RichPaste.h"
#include "RichText/RichTextController.h"

#include <QTextCursor>
#include <QTextEdit>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace brisvane {

class RichTextEditor final : public QTextEdit {
  Q_OBJECT
public:
  struct Options {
    /// The initial body as plain text, used when there is no initialProvider.
    QString initialText;
    /// The initial body as rich text (its images are held to 320 px).
    std::function<std::unique_ptr<QTextDocument>()> initialProvider;
    /// A block appended below the initial body after two line feeds (the signature).
    std::function<std::unique_ptr<QTextDocument>()> appendixProvider;
    bool allowsImages = false;
    bool richPaste = true;
    bool autofocus = false;
  };

  /// Builds the editor, binds it to the controller and loads its content.
  RichTextEditor(RichTextController& controller, Options options, QWidget* parent = nullptr);
  ~RichTextEditor() override;

  RichTextController& controller() { return *controller_; }
  /// The paste command with the controller's conversions (Ctrl+V and the Edit menu); drops and
  /// other insertions keep the text view's own behaviour.
  void pasteConverting();
  /// What a paste (`paste` true: with the conversions) or a drop of this data inserts.
  void insertData(const QMimeData& data, bool paste);
  /// Whether a paste is still being prepared (its result not yet in the text).
  bool pasteInProgress() const { return !pending_.empty(); }
  /// The most of the opening text one turn puts in.
  static constexpr qsizetype openingSlice = 8192;
  /// Whether part of the opening text has still to go in.
  bool opening() const { return openingAt_ < openingText_.size(); }
  /// Puts the rest of the opening text in now; nothing when it is all in.
  void finishOpening();

Q_SIGNALS:
  /// The last slice of a long opening text went in (a short one goes in whole in the constructor,
  /// with no signal).
  void opened();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  QVariant loadResource(int type, const QUrl& name) override;

private:
  struct PendingPaste;
  void textChanged();
  void stripSignatureFromTyping();
  /// After a change of appearance: the text in the old appearance's text colour takes the new
  /// one (colours the user chose stay), so that the text stays readable on the new background.
  void followAppearance();
  /// Inserts what a paste prepared (or its pictures) at `at`.
  void insertPrepared(PastedContent content, const PendingPaste& paste, bool caretFollows);
  /// Inserts the prepared pastes at the front of the queue, in order.
  void insertReadyPastes();
  /// Where the next slice of the opening text ends.
  qsizetype openingSliceEnd() const;
  /// Puts the opening text in up to `end`, outside the undo history.
  void insertOpening(qsizetype end);
  void openNextSlice();

  QPointer<RichTextController> controller_;
  bool allowsImages_ = false;
  bool changing_ = false;
  bool pasting_ = false;
  std::deque<std::shared_ptr<PendingPaste>> pending_;
  QColor baseColor_;
  /// The opening text while part of it is still to go in, how far it is in, and where it goes
  /// (the end of what went in, before the appendix).
  QString openingText_;
  qsizetype openingAt_ = 0;
  QTextCursor openingCursor_;
};

} // namespace brisvane
