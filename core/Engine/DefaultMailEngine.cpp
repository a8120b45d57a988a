/*
 * Builds the engine and then acts as a thin front for its units. The factory checks the tuning,
 * creates the core, builds six units on it and installs them before the engine object exists;
 * after that nearly every method is one call through the core to the owning unit, whose result or
 * exception passes through unchanged. The exceptions are the lookup by Message-ID, which reads the
 * store directly, and the event stream, which comes from the core itself.
 */
#include "Engine/DefaultMailEngine.h"

#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/EngineCore.h"
#include "Engine/EngineSupport.h"
#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Push/PushUnit.h"
#include "Engine/Read/ReadUnit.h"
#include "Engine/Send/SendUnit.h"
#include "Engine/Sync/SyncUnit.h"

namespace zarodido {

std::shared_ptr<DefaultMailEngine> DefaultMailEngine::make(EngineDependencies dependencies,
                                                           EngineTuning tuning) {
  // Checked first, so bad tuning throws before the core or a unit exists; it also has to come
  // before the move on the next line.
  tuning.validate();
  auto core = std::make_shared<EngineCore>(std::move(dependencies), std::move(tuning));
  // The units gather in this local value until install hands over all six together, so a unit's
  // make must not count on reaching another unit through the core.
  EngineCore::Units units;
  units.accounts = AccountsUnit::make(*core);
  units.push = PushUnit::make(*core);
  units.sync = SyncUnit::make(*core);
  units.read = ReadUnit::make(*core);
  units.outbox = OutboxUnit::make(*core);
  units.send = SendUnit::make(*core);
  core->install(std::move(units));
  // std::make_shared needs a public constructor; the private Passkey type in its signature marks
  // make as the way in, which ensures that the core given to it already has its units.
  return std::make_shared<DefaultMailEngine>(Passkey{}, std::move(core));
}

DefaultMailEngine::DefaultMailEngine(Passkey, std::shared_ptr<EngineCore> core)
    : core_(std::move(core)) {}

// Does not call stop(). Releasing core_ runs the core's destructor only when no other shared
// pointer holds the core.
DefaultMailEngine::~DefaultMailEngine() = default;

void DefaultMailEngine::start() { core_->accounts().start(); }
// Since this is noexcept, an exception leaving the unit's stop would end the process. The same
// holds for the other noexcept forwards below.
void DefaultMailEngine::stop() noexcept { core_->accounts().stop(); }
AccountSummary DefaultMailEngine::addAccount(const AddAccountRequest& request) {
  return core_->accounts().addAccount(request);
}
void DefaultMailEngine::removeAccount(const AccountID& accountID) {
  core_->accounts().removeAccount(accountID);
}
void DefaultMailEngine::reauthorize(const AccountID& accountID, const Credentials& credentials) {
  core_->accounts().reauthorize(accountID, credentials);
}
// Credentials and update reach the unit in one call, not as a reauthorize followed by an
// updateAccount.
void DefaultMailEngine::reauthorize(const AccountID& accountID, const Credentials& credentials,
                                    const AccountUpdate& update) {
  core_->accounts().reauthorize(accountID, credentials, update);
}
void DefaultMailEngine::setSyncWindow(const AccountID& accountID, const SyncWindow& window) {
  core_->accounts().setSyncWindow(accountID, window);
}
void DefaultMailEngine::updateAccount(const AccountID& accountID, const AccountUpdate& update) {
  core_->accounts().updateAccount(accountID, update);
}
std::shared_ptr<Channel<std::vector<AccountSummary>>> DefaultMailEngine::accounts() {
  return core_->accounts().accounts();
}
FolderSummary DefaultMailEngine::createFolder(const AccountID& account, const std::string& name,
                                              const std::optional<FolderID>& parent) {
  return core_->accounts().createFolder(account, name, parent);
}
FolderSummary DefaultMailEngine::renameFolder(const FolderID& folderID, const std::string& newName) {
  return core_->accounts().renameFolder(folderID, newName);
}
void DefaultMailEngine::deleteFolder(const FolderID& folderID) {
  core_->accounts().deleteFolder(folderID);
}

std::vector<FolderSummary> DefaultMailEngine::folders(const std::optional<AccountID>& accountID) {
  return core_->read().folders(accountID);
}
MessageListPage DefaultMailEngine::messages(const MessageQuery& query) {
  return core_->read().messages(query);
}
MessageDetail DefaultMailEngine::message(const MessageID& id, BodyFetchPolicy fetchBody) {
  return core_->read().message(id, fetchBody);
}
ThreadDetail DefaultMailEngine::thread(const ThreadID& id, BodyFetchPolicy fetchBodies) {
  return core_->read().thread(id, fetchBodies);
}
std::filesystem::path DefaultMailEngine::downloadAttachment(const MessageID& message,
                                                            const PartID& partID) {
  return core_->read().downloadAttachment(message, partID);
}
std::optional<std::string> DefaultMailEngine::rawHTMLBody(const MessageID& id) {
  return core_->read().rawHTMLBody(id);
}

std::optional<std::string> DefaultMailEngine::wholeText(const MessageID& id) {
  return core_->read().wholeText(id);
}
// The store looks messages up by account and Message-ID, so the folder's record is read first to
// learn its account, and the matches are then narrowed to the folder. If a mail is stored in two
// folders of the account, only the copy in the given one is returned. Several copies in that
// folder all appear, in the order the store gives them.
std::vector<MessageID> DefaultMailEngine::messagesWithMessageID(const FolderID& folder,
                                                                const InternetMessageID& messageID) {
  // Store access here happens inside the callable given to engine::converted; further store calls
  // belong inside it too, so that they pass through the same wrapper.
  return engine::converted([&] {
    std::vector<MessageID> found;
    const std::optional<FolderRecord> record = core_->store().folder(folder);
    // An unknown folder gives an empty list, not an error.
    if (!record) return found;
    for (const StoredMessage& stored : core_->store().messages(record->accountID, messageID))
      if (stored.fields.folderID == folder && stored.localState != MessageLocalState::pendingDelete)
        found.push_back(stored.id);
    return found;
  });
}
std::vector<CachedHTMLBody> DefaultMailEngine::cachedHTMLBodies(int64_t limit) {
  return core_->read().cachedHTMLBodies(limit);
}
std::map<ThreadID, std::vector<AttachmentInfo>> DefaultMailEngine::nonInlineAttachmentsByThread() {
  return core_->read().nonInlineAttachmentsByThread();
}
std::vector<SearchHit> DefaultMailEngine::search(const SearchQuery& query, SearchScope scope) {
  return core_->read().search(query, scope);
}
std::shared_ptr<MailAIService> DefaultMailEngine::ai() { return core_->read().ai(); }
AISettings DefaultMailEngine::aiSettings() { return core_->read().aiSettings(); }
// An absent key and an empty one stay distinct on their way to the read unit.
void DefaultMailEngine::updateAISettings(const AISettings& settings,
                                         const std::optional<std::string>& apiKey) {
  core_->read().updateAISettings(settings, apiKey);
}
// The ID's type picks the overload: a MessageID gives the input for one message, a ThreadID that
// for a thread.
AIMessageInput DefaultMailEngine::aiInput(const MessageID& id) { return core_->read().aiInput(id); }
AIThreadInput DefaultMailEngine::aiInput(const ThreadID& id) { return core_->read().aiInput(id); }
std::set<MessageID> DefaultMailEngine::dmarcPassed(const std::vector<MessageID>& ids) {
  return core_->read().dmarcPassed(ids);
}

// The first sync() fetches the unit, the second makes the request on it.
std::shared_ptr<Channel<SyncProgress>> DefaultMailEngine::sync(const AccountID& accountID,
                                                               const SyncScope& scope) {
  return core_->sync().sync(accountID, scope);
}
std::shared_ptr<Channel<EngineEvent>> DefaultMailEngine::events() { return core_->events(); }

DraftRecord DefaultMailEngine::compose(const ComposeKind& kind,
                                       const std::optional<AccountID>& account) {
  return core_->send().compose(kind, account);
}
void DefaultMailEngine::saveDraft(const DraftRecord& draft) { core_->send().saveDraft(draft); }
void DefaultMailEngine::discardDraft(const DraftID& id) { core_->send().discardDraft(id); }
std::vector<DraftRecord> DefaultMailEngine::drafts(const std::optional<AccountID>& account) {
  return core_->send().drafts(account);
}
// The undo window is passed on without a range check here. The returned ID, not the draft's, is
// what cancelSend takes.
OutboxItemID DefaultMailEngine::send(const DraftID& draftID, double undoWindow) {
  return core_->send().send(draftID, undoWindow);
}
bool DefaultMailEngine::cancelSend(const OutboxItemID& id) { return core_->send().cancelSend(id); }

// Like the other list actions below, this hands the IDs on as given: empty lists and duplicates
// are not filtered at this level.
void DefaultMailEngine::markRead(const std::vector<MessageID>& ids, bool read) {
  core_->outbox().markRead(ids, read);
}
void DefaultMailEngine::setStarred(const std::vector<MessageID>& ids, bool starred) {
  core_->outbox().setStarred(ids, starred);
}
void DefaultMailEngine::move(const std::vector<MessageID>& ids, const FolderID& destination) {
  core_->outbox().move(ids, destination);
}
void DefaultMailEngine::archive(const std::vector<MessageID>& ids) { core_->outbox().archive(ids); }
// The trailing underscore is needed because delete is a C++ keyword.
void DefaultMailEngine::delete_(const std::vector<MessageID>& ids) { core_->outbox().delete_(ids); }
std::vector<OutboxItem> DefaultMailEngine::outbox(const std::optional<AccountID>& account) {
  return core_->outbox().outbox(account);
}
void DefaultMailEngine::retryOutboxItem(const OutboxItemID& id) {
  core_->outbox().retryOutboxItem(id);
}
void DefaultMailEngine::discardOutboxItem(const OutboxItemID& id) {
  core_->outbox().discardOutboxItem(id);
}

// Goes to the read unit, not the send unit. Unlike ignoreReadReceipt it is not noexcept, so
// callers must expect it to throw.
void DefaultMailEngine::sendReadReceipt(const MessageID& id) { core_->read().sendReadReceipt(id); }
void DefaultMailEngine::ignoreReadReceipt(const MessageID& id) noexcept {
  core_->read().ignoreReadReceipt(id);
}
CacheUsage DefaultMailEngine::cacheUsage() noexcept { return core_->read().cacheUsage(); }
CacheTrimResult DefaultMailEngine::trimCache(const CachePolicy& policy) noexcept {
  return core_->read().trimCache(policy);
}
// The one MailEngineExtras method that goes to the send unit; the four above go to the read unit.
std::vector<SentCopyStatus> DefaultMailEngine::pendingSentCopies(
    const std::optional<AccountID>& account) {
  return core_->send().pendingSentCopies(account);
}

} // namespace zarodido
