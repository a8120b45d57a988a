#pragma once

// The editor of one recipient line of a compose window (To, Cc or Bcc): committed recipients as
// chips, then a line edit for typed or pasted addresses and an optional trailing view. Typing a
// separator (comma, semicolon, space, tab, line feed, carriage return) after an address, Return,
// Tab or leaving the line turns every complete, valid address into a chip; what is not a valid
// address stays as text, drawn flagged, with the reason as its tooltip. A display name typed or
// pasted before an address in angle brackets ("Carl Smith <carl@example.test>") names the chip
// and goes out with the address (EmailAddress::entries). While the user types, up
// to six matching contacts are listed under the chips (mouse, arrows, Return or Tab pick one).
// Backspace in an empty line takes the last chip back as text. The line owns no data: chips and
// pending text live in the draft's state, so every change reaches crash recovery. Main thread.
//
// Identifiers: the line edit "compose." + field ("compose.to"); a chip's remove button
// "compose.<field>.remove.<address>"; a suggestion "compose.<field>.suggestion.<address>".

#include "Contracts/Contact.h"
#include "Operations/ComposerState.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace brisvane {

class ComposerDraft;
class FlowLayout;

class RecipientTokenField final : public QWidget {
  Q_OBJECT
public:
  RecipientTokenField(RecipientField field, ComposerDraft& draft, QWidget* trailing = nullptr, QWidget* parent = nullptr);

  RecipientField field() const { return field_; }
  QLineEdit* lineEdit() const { return line_; }
  /// The row's label was tapped (or the composer asks): focus the line.
  void requestFocus();
  /// Rebuilds the chips and the text from the draft's state.
  void refresh();

  // The line's behaviour, callable as the keys and edits call it.
  /// Every edit of the line (the line edit's own edits and pastes) with its new text.
  void textChanged(const QString& text);
  /// Inserts pasted text at the selection as one edit (line breaks kept as separators).
  void pasteText(const QString& text);
  bool commitPending(bool flagInvalid);
  void pick(const zarodido::Contact& contact);
  bool pullBackLastChip();

  bool flagged() const { return flagged_; }
  bool suggestionsOpen() const { return suggestOpen_; }
  int highlight() const { return highlight_; }
  std::vector<zarodido::Contact> suggestions() const;
  std::optional<zarodido::Contact> chosen() const;
  std::optional<std::string> flaggedProblem() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::string text() const;
  std::vector<Recipient> chips() const;
  void storeText(const std::string& text);
  void clearFieldEditor();
  void rebuildChips();
  void rebuildSuggestions();
  void restyle();

  RecipientField field_;
  QPointer<ComposerDraft> draft_;
  QWidget* flow_ = nullptr;
  FlowLayout* flowLayout_ = nullptr;
  QLineEdit* line_ = nullptr;
  QWidget* trailing_ = nullptr;
  QWidget* suggestionList_ = nullptr;
  QVBoxLayout* suggestionLayout_ = nullptr;
  std::vector<QWidget*> chipWidgets_;
  std::vector<QUuid> shownChips_;
  bool flagged_ = false;
  bool suggestOpen_ = false;
  int highlight_ = 0;
  bool focused_ = false;
};

} // namespace brisvane
