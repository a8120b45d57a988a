#pragma once

// AppStore's operations that write mail: the send pipeline (a composer's state saved by the engine
// as a draft record and sent with the user's undo window), the undo window and its settlement,
// the outgoing message assembly, the draft operations (delete with Undo, discard, save for an
// agent or a workflow and find again), the attachment handling of the reader, the undo of a send
// and the reopening of the withdrawn draft, the drafts and compose requests of the list, the quick
// reply and sending a listed draft, AI drafting from a prompt, and re-reading the conversations a
// move touched. Part of AppStore (store.operations()); main thread only.
//
// Every operation that reaches the engine checks first that the engine runs (a bridge and not the
// demo mailbox); a refused call starts nothing and calls no callback. Engine calls run on the
// engine pool and resume on the main thread; every step after one checks that the app state
// still exists (tasks hold it weakly and skip toasts, reloads and windows when it is gone, but
// still call the callbacks they were given). Failures become toasts; nothing throws.

#include "Contracts/DraftRecord.h"
#include "Contracts/Email.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MailEngine.h"
#include "Contracts/OutgoingMessage.h"
#include "Desktop/SendIdentity.h"
#include "Operations/ComposerState.h"
#include "Operations/SendSettlement.h"
#include "Shell/ComposeRequest.h"

#include <QCoroTask>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace zarodido {
struct ContactAttachment;
class EngineEvent;
}

namespace brisvane {

class AppStore;

class Operations {
public:

  explicit Operations(AppStore& store);
  ~Operations();
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  AppStore& store() { return store_; }

  // ------------------------------------------------------------------ the send pipeline

  using Settled = std::function<void(SendSettlement)>;
  using Saved = std::function<void(std::optional<zarodido::DraftRecord>)>;
  using Drafted = std::function<void(zarodido::DraftID)>;

  /// Saves the composer's message as a draft record and, unless `saveOnly`, sends it with the
  /// undo window of "settings.composing.undoSendSeconds" (the countdown toast shows at once).
  /// False, with nothing started, without an engine, in the demo, without any account, or when
  /// a send's `cmp.from` names an address that no account owns (a send is never made silently
  /// through another account; a save only is kept under the first account). `drafted` hears the saved draft's id;
  /// `saved` (save only) the record or nothing after a failure; `settled` sent, undone or failed,
  /// once. A failure shows a toast with the error's sentence.
  /// `composer` names the compose window: while one of its calls has not settled (or saved),
  /// a second call for it is refused, so one composer never sends twice.
  bool engineSend(const ComposerState& cmp, std::optional<zarodido::OutgoingMessage> staged, bool saveOnly,
                  Settled settled = nullptr, Saved saved = nullptr, Drafted drafted = nullptr,
                  std::optional<QUuid> composer = std::nullopt);
  /// Whether a call for that composer is under way.
  bool sendInFlight(const QUuid& composer) const { return sendsInFlight_.count(composer) != 0; }

  /// A queued send settles when the engine reports it: `sent` on its send result (or once the
  /// item has left the outbox, checked `checkAfter` seconds from now on the app's clock and on
  /// every outbox change of the account), `failed` when the engine gave it up.
  void awaitSendResult(const zarodido::OutboxItemID& item, const zarodido::AccountID& account, double checkAfter,
                       std::shared_ptr<SendSettlementOnce> once);
  void settleSend(const zarodido::OutboxItemID& item, SendSettlement outcome);
  void checkOutbox(const zarodido::OutboxItemID& item, const zarodido::AccountID& account);
  /// Every engine event (the driver forwards them).
  void engineEvent(const zarodido::EngineEvent& event);

  /// What the pipeline resolved for a From address: the account summary and the identity the
  /// address names (the account's own, under the account's name as the user set it, or an alias).
  struct SendAccount {
    zarodido::AccountSummary summary;
    std::optional<zarodido::SendIdentity> identity;
  };
  /// The account that owns `from` (its own address or an alias); none without accounts or when
  /// no account owns `from` (even when there is only one).
  std::optional<SendAccount> sendAccount(const std::string& from) const;

  /// The message of a draft record filled from the composer (identity, recipients, subject with
  /// line breaks as spaces, read-receipt header, bodies with the quote, file attachments).
  struct Assembly {
    const ComposerState* cmp = nullptr;
    std::optional<zarodido::SendIdentity> identity;
    std::string accountEmail;
    bool aliasEnvelopeAllowed = false;
    const std::optional<zarodido::OutgoingMessage>* staged = nullptr;
  };
  static void assemble(zarodido::OutgoingMessage& message, const Assembly& assembly);
  /// The subject with every run of CR, LF, U+0085, U+2028 and U+2029 as one space.
  static std::string cleanSubject(const std::string& subject);

  // ------------------------------------------------------------------ undo send

  /// Asks the engine to withdraw the held send; `done` hears whether it did. A withdrawn send's
  /// draft is reopened; a send that went already shows "Too late to undo: ...".
  void undoSend(zarodido::OutboxItemID item, zarodido::DraftID draft, zarodido::AccountID account,
                std::function<void(bool)> done);
  /// After a withdrawal: reloads, finds the draft among the account's drafts and reopens it
  /// ("Sending cancelled"), or says "Sending cancelled. The message is in Drafts.".
  void reopenUndone(zarodido::DraftID draft, zarodido::AccountID account);
  /// Opens a compose window for a stored draft (or says the message is in Drafts).
  void reopenDraft(const zarodido::DraftRecord& record);
  /// The request that reopens a stored draft.
  ComposeRequest composeRequest(const zarodido::DraftRecord& record) const;
  /// Paths for the composer of a draft's attachments: files as they are, data written into the
  /// user's private data folder ("Brisvane-undo/<draft id>", mode 0700).
  std::vector<std::string> attachmentPaths(const std::vector<zarodido::OutgoingAttachment>& attachments,
                                           const zarodido::DraftID& draft) const;
  /// The folder of the undone drafts' attachment copies.
  std::filesystem::path undoFolder() const;

  // ------------------------------------------------------------------ draft operations

  void deleteDraft(int64_t draftID, int64_t shownIn);
  void engineDiscardDraft(const std::optional<std::string>& draftID);
  struct DraftSaveOutcome {
    bool saved = false;
    /// The stored draft's app email id when it was found within the wait.
    std::optional<int64_t> emailID;
    friend bool operator==(const DraftSaveOutcome&, const DraftSaveOutcome&) = default;
  };
  /// Saves an agent's or a workflow's draft and waits for it to show in the drafts folder: for the
  /// engine's upload of it to end and a sync of the folder to store the server's copy, looking
  /// again at each engine event. It answers without the row at once when the upload failed or the
  /// account cannot reach its server, when the folder synced twice after the upload does not hold
  /// it, and after draftSightingSafetyBound of real time. `stored` hears the record once the
  /// engine stores the draft with its upload queued, before the wait.
  QCoro::Task<DraftSaveOutcome> engineSaveDraftAndFind(ComposerState cmp,
                                                       std::function<void(const zarodido::DraftRecord&)> stored = {});
  /// The wait of engineSaveDraftAndFind for a draft the engine already stores (saved before a
  /// stop, say): its row in the drafts folder once the server's copy is there.
  QCoro::Task<DraftSaveOutcome> engineFindSavedDraft(zarodido::DraftRecord record);
  /// Only a guard against an engine that never answers: a slow machine or server makes the wait
  /// longer, never shorter.
  static constexpr std::chrono::milliseconds draftSightingSafetyBound{std::chrono::minutes(2)};

  // ------------------------------------------------------------------ message actions

  /// Re-reads every loaded conversation that holds one of the messages and patches it in place.
  QCoro::Task<> refreshConversations(std::vector<zarodido::MessageID> ids);

  // ------------------------------------------------------------------ attachments

  /// Copies of every attachment of a message for a composer, in order (the reader's attachment
  /// handling fetches them); none when one fails; empty without any, without an engine or in the
  /// demo.
  QCoro::Task<std::optional<std::vector<std::filesystem::path>>> draftAttachmentCopies(int64_t emailID);
  /// Fetches an attachment listed for a contact and saves it (the reader's save panel).
  void downloadContactAttachment(const zarodido::ContactAttachment& attachment);

  // ------------------------------------------------------------------ drafts and compose requests

  ComposeRequest draftRequest(const zarodido::Email& email) const;
  QCoro::Task<std::optional<ComposeRequest>> editDraftRequest(int64_t id);
  void openDraftInEditor(int64_t id);
  /// editDraftRequest, its result handed to `deliver` on the main thread.
  void deliverEditDraftRequest(int64_t id, std::function<void(std::optional<ComposeRequest>)> deliver);
  struct EngineDraft {
    bool needsEditor = false;
    std::optional<zarodido::DraftRecord> record;
    bool made = false;
  };
  /// Throws the engine's error.
  QCoro::Task<std::optional<EngineDraft>> engineDraftFor(int64_t emailID);
  void appendMine(int64_t id, const std::string& text, const std::vector<FileChip>& files);
  void appendSent(const std::string& accountEmail, const std::string& to, const std::vector<std::string>& cc,
                  const std::string& subject, const std::string& text, const std::vector<FileChip>& files);
  void updateEditedDraft(const ComposerState& cmp);
  void removeEditedDraft(std::optional<int64_t> id);
  /// Whether an HTML body is worth starting a composer from: an image, or visible text (the
  /// opposite of SignatureStore::isBlank). Linear in the HTML.
  static bool worthKeeping(const std::string& html);

  // ------------------------------------------------------------------ quick reply and draft sending

  /// The quick reply of the reader through the send pipeline: a reply to the selected
  /// conversation with one To recipient; true when the pipeline took it.
  bool quickReply(const std::string& toName, const std::string& toAddress, const std::string& subject,
                  const std::string& body, const std::vector<FileChip>& files);
  /// File chips for files: name, "%.1f MB" above 1,000,000 bytes, else whole kilobytes (at
  /// least 1) and " KB"; an unreadable size counts as 0.
  static std::vector<FileChip> chips(const std::vector<std::filesystem::path>& files);
  /// Sends a listed draft with the undo window, or opens it in the composer when it cannot be
  /// sent unchanged (or has no recipient).
  void sendDraft(int64_t emailID);

  // ------------------------------------------------------------------ AI drafting

  void generate(std::function<void(ComposeRequest)> open);
  std::string promptInstruction(const std::string& prompt) const;
  struct WrittenDraft {
    std::string to;
    std::string subject;
    std::string body;
  };
  WrittenDraft writeDraft(const std::string& prompt) const;
  /// Subject and body of a model's draft answer.
  static std::pair<std::string, std::string> parseDraft(const std::string& answer, const std::string& prompt);
  /// The phase of the running draft job (for the prompt pane).
  enum class DraftPhase { idle, running, done, failed };
  DraftPhase draftPhase() const { return draftPhase_; }
  const std::string& draftFailure() const { return draftFailure_; }
  /// Stops a running draft; the pane is free again.
  void cancelDraft();
  /// Ends the running draft job with its phase (the failure text when it failed).
  void finishDraft(DraftPhase phase, std::string failure);

  /// The sentence for the user of a failed AI request, and whether offering to repeat it helps.
  struct AIFailureText {
    std::string message;
    bool retryable = true;
  };
  static AIFailureText aiFailure(const std::exception_ptr& error);

  /// The seconds of the canned draft's pause.
  static constexpr double cannedDraftDelay = 0.9;

private:
  friend struct OperationsAccess;
  AppStore& store_;
  DraftPhase draftPhase_ = DraftPhase::idle;
  std::string draftFailure_;
  std::shared_ptr<std::stop_source> draftStop_;
  struct SendWaiter {
    zarodido::AccountID account;
    std::shared_ptr<SendSettlementOnce> once;
  };
  std::map<std::string, SendWaiter> sendWaiters_;
  std::set<QUuid> sendsInFlight_;
};

} // namespace brisvane
