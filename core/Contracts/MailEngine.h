#pragma once

// The interface through which the app (and its agent-access backend) uses the mail library.
//
// Every operation blocks the calling thread until it is done, and every operation that can fail
// throws MailError: an unknown identifier storage/notFound; refused input protocolViolation/
// invalidInput (whose detail is a complete sentence where the app shows it); server and network
// failures as the session reported them; cancelled when the calling task was cancelled. The
// accessors `accounts`, `events` and `ai`, and `sync`, return at once. Implementations serialise
// their own state: any thread may call them; results are values.

#include "Contracts/AIMessageInput.h"
#include "Contracts/AISettings.h"
#include "Contracts/AccountSummary.h"
#include "Contracts/AccountUpdate.h"
#include "Contracts/AddAccountRequest.h"
#include "Contracts/AttachmentInfo.h"
#include "Contracts/ComposeKind.h"
#include "Contracts/Credentials.h"
#include "Contracts/DraftRecord.h"
#include "Contracts/EngineEvent.h"
#include "Contracts/FolderSummary.h"
#include "Contracts/Identifiers.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAIService.h"
#include "Contracts/MessageDetail.h"
#include "Contracts/MessageListRow.h"
#include "Contracts/MessageQuery.h"
#include "Contracts/OutboxItem.h"
#include "Contracts/PartID.h"
#include "Contracts/SearchQuery.h"
#include "Contracts/SearchScope.h"
#include "Contracts/ServerEndpoint.h"
#include "Contracts/StoredBody.h"
#include "Contracts/SyncProgress.h"
#include "Contracts/ThreadDetail.h"
#include "Support/Concurrency/Channel.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

class MailEngine {
public:
  virtual ~MailEngine() = default;

  // ---- Lifecycle and accounts ----

  /// Brings the engine up: recovers outbox items left in flight, loads the accounts, publishes
  /// their summaries, settles sends held at the last quit, starts push and reachability. Returns at
  /// once when already started.
  virtual void start() = 0;
  /// Shuts every account's work down; never throws; does nothing when stopped. start() may be
  /// called again afterwards.
  virtual void stop() noexcept = 0;
  /// Signs in to both servers with the request's credentials, then stores the account and its
  /// credentials and starts its work. Throws invalidInput for an address that is not plain, an
  /// empty user name, or an account (or one being added) with the same address and user name;
  /// offline while the machine is offline. Credentials stored before a later step fails are
  /// deleted again.
  virtual AccountSummary addAccount(const AddAccountRequest& request) = 0;
  /// Shuts the account's work down and removes it with everything stored for it and its
  /// credentials.
  virtual void removeAccount(const AccountID& accountID) = 0;
  /// Signs in to both servers with the new credentials; on success stores them, leaves
  /// needsReauth, releases sends waiting for sign-in and synchronises the account.
  virtual void reauthorize(const AccountID& accountID, const Credentials& credentials) = 0;
  /// As reauthorize, at the servers and with the login name of `update`: signs in to both of them
  /// with the new credentials; on success stores the update (as updateAccount does) and the
  /// credentials, and the account connects there. A sign-in that fails stores nothing, of the
  /// update either.
  virtual void reauthorize(const AccountID& accountID, const Credentials& credentials,
                           const AccountUpdate& update) = 0;
  /// Stores the window; a narrower one removes the messages now outside it, then the account is
  /// synchronised.
  virtual void setSyncWindow(const AccountID& accountID, const SyncWindow& window) = 0;
  /// Stores the account's new names, login name and servers and uses them from now on: when the
  /// login name or a server changed, its sessions are dropped and push, the outbox and a sync of
  /// every folder start again on the new servers, so that the next sync and send go there (and a
  /// wrong server fails them with its own error). The servers are not tried first. An update that
  /// changes nothing does nothing. Unknown account: storage/notFound; a failed write changes
  /// nothing.
  virtual void updateAccount(const AccountID& accountID, const AccountUpdate& update) = 0;
  /// A new, independent stream on every call: the latest published list first (when there is
  /// one), then each later one; it keeps only the newest undelivered list.
  virtual std::shared_ptr<Channel<std::vector<AccountSummary>>> accounts() = 0;

  // ---- Folders and lists ----

  /// The account's folders, or every account's for none, sorted for display.
  virtual std::vector<FolderSummary> folders(const std::optional<AccountID>& accountID) = 0;
  /// One page of list rows from the store; never goes to the server.
  virtual MessageListPage messages(const MessageQuery& query) = 0;
  /// Creates the folder on the server (inside parent when given) and answers it. A parent on a
  /// server without folder hierarchy: invalidInput "This account doesn't support folders inside
  /// folders."; a folder the server does not list afterwards: missingRequiredData.
  virtual FolderSummary createFolder(const AccountID& account, const std::string& name,
                                     const std::optional<FolderID>& parent) = 0;
  /// Renames a custom folder. Any other role: invalidInput "Standard folders can't be renamed or
  /// deleted."
  virtual FolderSummary renameFolder(const FolderID& folderID, const std::string& newName) = 0;
  /// Deletes a custom folder on the server and locally; the same refusals as renameFolder.
  virtual void deleteFolder(const FolderID& folderID) = 0;

  // ---- Reading messages ----

  /// With ifMissing a missing body is fetched and stored first (its failure fails the call);
  /// with cachedOnly nothing goes to the server and body is none when none is stored.
  virtual MessageDetail message(const MessageID& id, BodyFetchPolicy fetchBody) = 0;
  /// The thread's messages oldest first. With ifMissing each missing body is fetched in turn; a
  /// failed fetch is carried in that message's loadError, and only cancellation fails the call.
  /// An unknown or empty thread: storage/notFound.
  virtual ThreadDetail thread(const ThreadID& id, BodyFetchPolicy fetchBodies) = 0;
  /// A local file, under the engine's attachment directory, holding the decoded part; a cached
  /// file that still exists is answered without going to the server. Throws when the part is
  /// not in the message, the message has no server copy, or the file cannot be written.
  virtual std::filesystem::path downloadAttachment(const MessageID& message,
                                                   const PartID& partID) = 0;
  /// The stored HTML body exactly as fetched; none without a stored HTML part. Never goes to the
  /// server. Answers none unless overridden.
  virtual std::optional<std::string> rawHTMLBody(const MessageID& id);
  /// The stored plain text of the message whole, cleaned as the message detail's text is but not
  /// cut to its length (a body the detail shortened for display, MessageBodyView::wasTruncated);
  /// none without a stored body. Never goes to the server; time and memory linear in the stored
  /// body. Answers none unless overridden.
  virtual std::optional<std::string> wholeText(const MessageID& id);
  /// Up to limit stored HTML bodies with their senders; an empty list when the store fails.
  /// Never throws. Answers an empty list unless overridden.
  virtual std::vector<CachedHTMLBody> cachedHTMLBodies(int64_t limit);
  /// Every thread's stored non-inline attachments; an empty map when the store fails. Never
  /// throws. Answers an empty map unless overridden.
  virtual std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread();
  /// The messages the store holds in the folder under this Message-ID, lowest id first (a
  /// message the user moved there is listed there): how a message whose row went (its folder was
  /// renumbered, and its sync listed it anew) is found again. Never goes to the server. Answers
  /// none unless overridden.
  virtual std::vector<MessageID> messagesWithMessageID(const FolderID& folder,
                                                       const InternetMessageID& messageID);

  // ---- Synchronisation and events ----

  /// Returns at once a stream of the run's progress that keeps every value and finishes when the
  /// run ends (with the run's MailError when it failed). An unknown account ends it with
  /// storage/notFound, an account needing sign-in with auth; a disabled account delivers one
  /// finished value. A request the current run covers joins it; a run whose last reader stops
  /// listening is cancelled.
  virtual std::shared_ptr<Channel<SyncProgress>> sync(const AccountID& accountID,
                                                      const SyncScope& scope) = 0;
  /// sync with scope allFolders.
  std::shared_ptr<Channel<SyncProgress>> sync(const AccountID& accountID) {
    return sync(accountID, SyncScope::allFolders());
  }
  /// A new, independent stream on every call of the events emitted after it was opened, in
  /// emission order; it keeps at most 256 undelivered events and drops the oldest when full.
  virtual std::shared_ptr<Channel<EngineEvent>> events() = 0;

  // ---- Drafts and sending ----

  /// A new stored draft with a fresh DraftID and Message-ID. new_ belongs to the given account or
  /// the first account (none at all: storage/notFound); replies and forwards belong to the source
  /// message's account and are prefilled from it.
  virtual DraftRecord compose(const ComposeKind& kind, const std::optional<AccountID>& account) = 0;
  /// Stores the draft and queues its upload to the Drafts folder.
  virtual void saveDraft(const DraftRecord& draft) = 0;
  /// Removes the draft, the rows that showed it and its server copy.
  virtual void discardDraft(const DraftID& id) = 0;
  /// The stored drafts of the account, or of every account for none.
  virtual std::vector<DraftRecord> drafts(const std::optional<AccountID>& account) = 0;
  /// Queues the stored draft as a send held for undoWindow seconds; the outcome arrives later
  /// as a sendResult event with the returned id. Throws storage/notFound for an unknown draft,
  /// invalidInput when it has no recipients.
  virtual OutboxItemID send(const DraftID& draftID, double undoWindow) = 0;
  /// True when the item was a send still held and has been turned back into a draft; false,
  /// without throwing, for an unknown item, another operation, or a send no longer held.
  virtual bool cancelSend(const OutboxItemID& id) = 0;

  // ---- Message actions (local first; the server follows through the outbox) ----

  virtual void markRead(const std::vector<MessageID>& ids, bool read) = 0;
  virtual void setStarred(const std::vector<MessageID>& ids, bool starred) = 0;
  /// A destination of another account: invalidInput; an unknown destination: storage/notFound.
  virtual void move(const std::vector<MessageID>& ids, const FolderID& destination) = 0;
  /// Moves to the account's archive folder, creating it on the server when there is none.
  virtual void archive(const std::vector<MessageID>& ids) = 0;
  /// Messages in Trash are deleted for good; the others move to Trash.
  virtual void delete_(const std::vector<MessageID>& ids) = 0;

  // ---- The outbox ----

  /// The account's outbox items, or every account's for none.
  virtual std::vector<OutboxItem> outbox(const std::optional<AccountID>& account) = 0;
  /// Makes a failed item due now and wakes the outbox.
  virtual void retryOutboxItem(const OutboxItemID& id) = 0;
  /// Removes the item and undoes its local change. An item being executed is refused; a send the
  /// server may already have: invalidInput "the server has, or may already have, this message; it
  /// can be discarded once the Sent folder has been checked".
  virtual void discardOutboxItem(const OutboxItemID& id) = 0;

  // ---- Search ----

  /// Local full-text hits, plus for localAndServer the server's matches while online.
  virtual std::vector<SearchHit> search(const SearchQuery& query, SearchScope scope) = 0;

  // ---- AI ----

  /// The engine's mail AI service; it always works with the current AI settings. Never throws.
  virtual std::shared_ptr<MailAIService> ai() = 0;
  /// The current AI settings. Never throws.
  virtual AISettings aiSettings() = 0;
  /// Stores the settings; a given key is stored as a secret under the settings' key reference
  /// (a new "ai.apikey." + UUID reference when they carry none). No key leaves the stored one.
  virtual void updateAISettings(const AISettings& settings,
                                const std::optional<std::string>& apiKey) = 0;
  /// The message as the AI service sees it (a missing body is fetched first).
  virtual AIMessageInput aiInput(const MessageID& id) = 0;
  /// The same for every message of the thread.
  virtual AIThreadInput aiInput(const ThreadID& id) = 0;

  // ---- Authentication verdicts ----

  /// The given messages whose stored verdict passed DMARC. Never throws.
  virtual std::set<MessageID> dmarcPassed(const std::vector<MessageID>& ids) = 0;
};

} // namespace zarodido
