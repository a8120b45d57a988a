#pragma once

// The content of a compose window, top to bottom: the header (title or the Reply / Reply all /
// Forward switcher, and the close button), the From, To, Cc, Bcc and Subject rows, the formatting
// toolbar (not for plain-text messages), the rich-text body with its placeholder and signature,
// the quoted history (a pill that opens the quoted text), the attachment chips with the size
// warning, the read-receipt option and the Attach button, and the footer (AI rewrite chips and
// status, Discard, Save, Send). It connects the window's life to the draft: files come in by the
// file dialog or by dropping them, closing saves a changed draft, a change of sender swaps the
// signature, and every edit reaches the draft and crash recovery.
//
// Saving and sending: Save (Ctrl+S) and closing a changed composer save through the send pipeline
// (save only); Send (Ctrl+Return) commits typed addresses, refuses text left in any recipient line
// that is not an address and a From address that is not one of the user's, asks before sending
// without a subject, stages the message from the editor and hands it over; the window hides while
// the send is held for its undo window, closes when it goes or is undone, and comes back when it
// fails. The recovery file of a saved or sent message stays until the engine confirmed it stored
// the message. Main thread only. Identifiers are "compose.*" (see the .cpp files).

#include "Compose/ComposerDraft.h"
#include "Contracts/OutgoingMessage.h"
#include "Contracts/RewriteStyle.h"
#include "Desktop/SendIdentity.h"
#include "RichText/RichTextController.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace brisvane {

class AppStore;
class FormattingToolbar;
class RecipientTokenField;
class RichTextEditor;

class ComposerView final : public QWidget {
  Q_OBJECT
public:
  ComposerView(const ComposeRequest& request, AppStore& store, std::function<void()> onClose,
               QWidget* parent = nullptr);
  ~ComposerView() override;

  ComposerDraft& draft() { return *draft_; }
  RichTextController& controller() { return rt_; }
  RichTextEditor* editor() const { return editor_; }
  RecipientTokenField* recipientField(RecipientField field) const;
  /// The window that hosts the view (hidden while a send is held).
  void setHostWindow(QWidget* window) { window_ = window; }

  // ---- the save and send actions ----
  void saveDraftIfChanged();
  void saveNow();
  void sendNow();
  void finishSend();
  /// Asks before sending without a subject; "Send Anyway" sends on the next turn.
  void confirmNoSubject();
  /// The no-subject question (tests answer it): true for "Send Anyway".
  std::function<bool(QWidget* window)> askNoSubject;
  void discard();
  void setSubject(const QString& text);
  void addFiles(const std::vector<std::filesystem::path>& files);

  // ---- AI rewrite ----
  enum class RewritePhase { idle, running, done, failed };
  void rewrite(const zarodido::RewriteStyle& style);
  static std::string cannedRewrite(const std::string& text, const zarodido::RewriteStyle& style);
  RewritePhase rewritePhase() const { return rewritePhase_; }
  void stopRewrite();
  /// The end of a rewrite run (its generation, the finished text or the failure sentence).
  void rewriteFinished(uint64_t generation, std::optional<std::string> text, std::string failure,
                       std::shared_ptr<QTextDocument> signature);

  /// The file dialog's choice (tests replace it).
  std::function<std::vector<std::filesystem::path>()> chooseFiles;

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void build();
  QWidget* buildHeader();
  QWidget* buildFromRow();
  QWidget* buildRecipientRow(RecipientField field, const QString& label);
  QWidget* buildSubjectRow();
  QWidget* buildQuote();
  QWidget* buildAttachments();
  QWidget* buildOptions();
  QWidget* buildFooter();
  void refresh();
  void refreshHeader();
  void refreshFrom();
  void refreshQuote();
  void refreshAttachments();
  void refreshFooter();
  void fromChanged(const std::string& oldFrom);
  std::vector<zarodido::SendIdentity> fromIdentities() const;
  std::string fromName() const;
  void storeBody();
  std::optional<zarodido::OutgoingMessage> stage();
  bool engineInUse() const;
  void commitTyped(RecipientField field, bool keepLeftovers);
  SignatureSources signatureSources() const;

  QPointer<AppStore> store_;
  std::unique_ptr<ComposerDraft> draft_;
  RichTextController rt_;
  std::function<void()> onClose_;
  QPointer<QWidget> window_;
  std::string shownFrom_;

  QWidget* headerTitle_ = nullptr;
  std::map<ComposeKind, QPushButton*> kindButtons_;
  QLabel* fromName_ = nullptr;
  QLineEdit* fromField_ = nullptr;
  QComboBox* fromPicker_ = nullptr;
  std::map<RecipientField, RecipientTokenField*> fields_;
  std::map<RecipientField, QWidget*> rows_;
  QPushButton* showCc_ = nullptr;
  QPushButton* showBcc_ = nullptr;
  QLineEdit* subject_ = nullptr;
  FormattingToolbar* toolbar_ = nullptr;
  RichTextEditor* editor_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QScrollArea* quoteArea_ = nullptr;
  QLabel* quoteText_ = nullptr;
  QWidget* attachments_ = nullptr;
  QVBoxLayout* attachmentsLayout_ = nullptr;
  std::vector<QUuid> shownFiles_;
  QCheckBox* receipt_ = nullptr;
  QWidget* status_ = nullptr;
  QWidget* aiControls_ = nullptr;
  std::vector<QPushButton*> aiChips_;

  RewritePhase rewritePhase_ = RewritePhase::idle;
  std::string rewriteFailure_;
  zarodido::RewriteStyle rewriteStyle_ = zarodido::RewriteStyle::shorter();
  uint64_t rewriteGeneration_ = 0;
  std::shared_ptr<std::stop_source> rewriteStop_;
  bool refreshing_ = false;
};

} // namespace brisvane
