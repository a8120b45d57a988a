#pragma once

// A multi-line input of plain text (the prompt, the quick reply, a signature's source, a list of
// header lines): the app's one paste path for such inputs, and keys that leave it as they entered.
//   - A paste or a drop inserts the plain text the clipboard offers and nothing else. The toolkit's
//     own path reads whatever the clipboard holds and fails on a clipboard that holds nothing at
//     all (what an X clipboard reads as once the program that owned it has exited): here any
//     clipboard is taken — its owner gone, no formats, only foreign ones, rich text — and one
//     without plain text inserts nothing.
//   - Tab and Shift+Tab both move the keyboard focus on, to the next and the previous control: a
//     single-purpose text input never takes a tab character, so the keys that follow Shift+Tab
//     never meet a user who still thinks they are typing in the field.
// Main thread only.

#include <QPlainTextEdit>

class QMimeData;

namespace brisvane {

class PlainTextInput : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit PlainTextInput(QWidget* parent = nullptr);
  explicit PlainTextInput(const QString& text, QWidget* parent = nullptr);

  /// The text a paste or a drop of `source` inserts: its plain text, else the empty text (no
  /// source, nothing offered, only other kinds). Never fails; reads nothing but the plain text.
  static QString plainTextOf(const QMimeData* source);

protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
};

} // namespace brisvane
