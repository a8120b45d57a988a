#pragma once

// The Composing pane's signature card: one default signature for every account and, per account,
// a signature of its own that replaces it. Edited as rich text (the composer's editor and
// formatting toolbar, pictures allowed) or as HTML source; every change is stored at once (the
// default in "settings.composing.signature", an account's own through AliasStore, an account
// signature that shows nothing removed so the account falls back to the default). Source text is
// stored sanitised while the source editor keeps what was typed. "Image…" inserts pictures from
// files (shown at most 240 points wide); "Preview" shows the signature under a sample reply in a
// locked-down web view (SignaturePreview). "Send images as" picks inline parts or embedded data.
//
// The last conversion of signature HTML into rich text is kept for the process (lastEditable), so
// reopening an unchanged signature costs nothing and gives back exactly the text the user left;
// `warm` makes it for the default signature 0.4 s after the settings window opens. Main thread.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTextDocument;
class QVBoxLayout;

namespace brisvane {

class AppStore;
class FormattingToolbar;
class RichTextController;
class RichTextEditor;
class SettingsStore;

class SignatureCard final : public QWidget {
  Q_OBJECT
public:
  SignatureCard(AppStore& store, SettingsStore& settings, QWidget* parent = nullptr);
  ~SignatureCard() override;

  /// Prepares the default signature's rich text 0.4 s later on the main thread.
  static void warm(SettingsStore& settings);
  struct Editable {
    std::string html;
    std::shared_ptr<QTextDocument> text;
  };
  static std::optional<Editable>& lastEditable();

  /// The signature HTML of the current scope.
  std::string stored() const;
  void setStored(const std::string& html);
  /// "" for the default signature, else an account's address in lower case.
  const std::string& scope() const { return scope_; }
  void setScope(const std::string& scope);
  bool sourceMode() const { return sourceMode_; }
  void toggleSource();
  void setSourceText(const QString& text);
  void commitVisual();
  void useDefault();
  /// Opens the preview of the stored signature; returns the HTML handed to it.
  std::string preview();
  /// Inserts the pictures of the files, in order; unreadable ones set the error line.
  void insertPictures(const QStringList& files);
  const std::optional<QString>& imageError() const { return imageError_; }
  RichTextEditor* editor() const { return editor_; }
  /// Asks for picture files (tests replace it).
  std::function<QStringList(QWidget* parent)> chooseFiles;

private:
  void buildEditor();
  void refreshScopeNote();
  void refreshActions();

  AppStore& store_;
  SettingsStore& settings_;
  std::unique_ptr<RichTextController> rt_;
  std::string scope_;
  bool sourceMode_ = false;
  std::optional<QString> imageError_;
  QComboBox* scopePicker_ = nullptr;
  QLabel* scopeNote_ = nullptr;
  QWidget* useDefault_ = nullptr;
  FormattingToolbar* toolbar_ = nullptr;
  QWidget* imageButton_ = nullptr;
  QWidget* sourceButton_ = nullptr;
  QVBoxLayout* editorSlot_ = nullptr;
  RichTextEditor* editor_ = nullptr;
  QPlainTextEdit* source_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QLabel* hint_ = nullptr;
};

/// The preview sheet: a sample reply with To and Subject lines and the signature under it, in a
/// web view without scripts, with pictures as data URLs and clicked links going nowhere.
class SignaturePreview final : public QDialog {
  Q_OBJECT
public:
  SignaturePreview(const std::string& html, QWidget* parent = nullptr);
  /// The whole preview document for a signature's HTML.
  static std::string document(const std::string& html);
};

} // namespace brisvane
