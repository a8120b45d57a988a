#pragma once

// The block of an account's settings sheet where the user chooses the account's marker: one emoji
// typed into a small field, a picture from a file (cut to a small square JPEG by
// zarodido::AccountPicture), or none (the initials). It edits a draft that the sheet owns and never
// writes the marker store: the sheet seeds the draft from AccountMarkers::marker when it opens and
// hands the result to AccountMarkers::set when the user saves.
//
// Failures leave the draft as it was and show one of three problem texts in place of the help text:
// text that is not one emoji, a file over 40 MiB (refused before it is read), and data that cannot
// be made into a picture (unreadable or not an image). A problem stays until an accepted emoji, an
// accepted picture or "Use initials" clears it. Main thread only; the file is read and prepared on
// the main thread (at most 40 MiB, the user waits on their own choice).

#include "Contracts/AccountDef.h"
#include "Sync/AccountMarker.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace brisvane {

class LinkButton;

class AccountMarkerEditor final : public QWidget {
  Q_OBJECT
public:
  static const QString helpText;
  static const QString notOneEmoji;
  static const QString fileTooLarge;
  static const QString notAPicture;

  /// Asks the user for one image file (the window's file panel with `message` as its title);
  /// none when they cancel. Tests replace it.
  using FileChooser = std::function<std::optional<QString>(QWidget* parent, const QString& message)>;

  AccountMarkerEditor(zarodido::AccountDef account, zarodido::AccountMarker draft, QWidget* parent = nullptr);

  const zarodido::AccountMarker& draft() const { return draft_; }
  /// The problem shown, or none while the help text shows.
  const std::optional<QString>& problem() const { return problem_; }
  /// "Marker: " + the emoji, "Marker: a picture" or "Marker: initials".
  QString previewLabel() const;
  /// "Choose a picture for " + the account's name, or its address when the name is empty.
  QString filePanelMessage() const;

  void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  /// The file button: asks for a file, refuses one over 40 MiB unread, prepares the rest.
  void chooseFile();
  /// Bytes read from a picture source (none when reading failed) become the draft when they make
  /// a picture; otherwise "That file could not be read as a picture."
  void usePicture(const std::optional<zarodido::crypto::Bytes>& bytes);

Q_SIGNALS:
  void draftChanged(const zarodido::AccountMarker& draft);

private:
  void typed(const QString& text);
  void setEmojiText(const QString& text);
  void setDraft(zarodido::AccountMarker draft);
  void setProblem(std::optional<QString> problem);
  void refresh();

  zarodido::AccountDef account_;
  zarodido::AccountMarker draft_;
  std::optional<QString> problem_;
  FileChooser chooser_;
  QWidget* preview_ = nullptr;
  QLineEdit* emoji_ = nullptr;
  LinkButton* initials_ = nullptr;
  QLabel* note_ = nullptr;
  bool settingText_ = false;
};

} // namespace brisvane
