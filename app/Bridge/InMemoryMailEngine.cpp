/*
 * Plays a complete mail engine from memory: accounts, folders, messages, drafts and held sends
 * live in containers guarded by lock_, and nothing reaches a server. A change that is announced
 * takes lock_, alters the containers, collects its events, lets go of the lock and then calls
 * publish or publishAccounts, which hand the news to the readers' channels. Methods whose names
 * end in Locked expect the caller to hold lock_. The deliver and server methods play the other
 * side, bringing in mail, flags and removals as if from outside. A send has no timer: it completes
 * in the first outbox call after it falls due.
 */
#include "Bridge/InMemoryMailEngine.h"

#include "Contracts/OutboxOperation.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <set>

namespace brisvane {
using namespace zarodido;
using System = MessageFlags::System;

namespace {

// Marked noreturn so that callers may use a pointer or iterator right after the check that calls
// this, and may end a value-returning branch with it.
[[noreturn]] void notFound(const std::string& what) {
  throw MailError::storage(StorageFailureKind::notFound, what + " not found");
}

// Used for whatever needs a real server or provider: the call fails openly instead of pretending
// to have worked.
[[noreturn]] void noServer(const std::string& what) { throw MailError::unsupportedCapability(what); }

// A draft does not count as unread, even without the seen flag; deliver relies on this to announce
// no drafts as new mail.
bool unread(const MessageDetail& d) { return !d.flags.isSeen() && !d.flags.isDraft(); }

// Inline parts, such as pictures shown within the text, do not count as attachments.
bool hasAttachments(const MessageDetail& d) {
  return std::any_of(d.attachments.begin(), d.attachments.end(), [](const AttachmentInfo& a) { return !a.isInline; });
}

/// Newest first: later date, then higher id.
bool newer(const MessageListRow& a, const MessageListRow& b) {
  // The id settles equal dates, so two different messages never tie and a page cursor has one
  // definite place in the order.
  if (a.date != b.date) return a.date > b.date;
  return a.id.rawValue() > b.id.rawValue();
}

/// Whether the row comes after the cursor in newest-first order.
bool after(const MessageListRow& row, const PageCursor& cursor) {
  // Follows the same order as `newer` and is strict: the cursor's own row, which ended the page
  // before, does not come again.
  if (row.date != cursor.date) return row.date < cursor.date;
  return row.id.rawValue() < cursor.id.rawValue();
}

} // namespace

InMemoryMailEngine::InMemoryMailEngine(Contents contents, std::function<Date()> now)
    : now_(std::move(now)), accounts_(std::move(contents.accounts)), folders_(std::move(contents.folders)) {
  // When two given messages share an id the first one stays, since emplace does not replace;
  // deliver, in contrast, overwrites.
  for (auto& m : contents.messages) messages_.emplace(m.detail.id, std::move(m));
  // New folders are numbered from one above the highest given id: with folders 3 and 7 the next is
  // 8.
  for (const auto& f : folders_) nextFolder_ = std::max(nextFolder_, f.id.rawValue() + 1);
}

// Finishes the channels, so that a reader still waiting on one learns that nothing more will come.
InMemoryMailEngine::~InMemoryMailEngine() { stop(); }

// The injected clock decides dates and when sends fall due. It is called while lock_ is held by
// saveDraft, send and others, so a slow one holds up the whole engine.
Date InMemoryMailEngine::now() const { return now_ ? now_() : Date::now(); }

// Numbers the folders one after another from `firstID`: given 7, Inbox gets 7 and Junk gets 12. It
// does not touch nextFolder_; addAccount moves that on.
std::vector<FolderSummary> InMemoryMailEngine::standardFolders(const AccountID& account, int64_t firstID) {
  const std::pair<FolderRole, const char*> standard[] = {{FolderRole::inbox, "Inbox"},   {FolderRole::sent, "Sent"},
                                                         {FolderRole::drafts, "Drafts"}, {FolderRole::trash, "Trash"},
                                                         {FolderRole::archive, "Archive"}, {FolderRole::junk, "Junk"}};
  std::vector<FolderSummary> out;
  for (const auto& [role, name] : standard) {
    FolderSummary folder;
    folder.id = FolderID(firstID++);
    folder.accountID = account;
    folder.name = name;
    folder.path = name;
    folder.role = role;
    folder.delimiter = "/";
    out.push_back(std::move(folder));
  }
  return out;
}

// Makes the row of a single message, so the thread counts start at 1 and at 0 or 1; `messages`
// adds them up when it groups by thread. A message without a sender or snippet leaves that field
// unset.
MessageListRow InMemoryMailEngine::rowOf(const Message& message) {
  const MessageDetail& d = message.detail;
  MessageListRow row;
  row.id = d.id;
  row.threadID = d.threadID;
  row.accountID = d.accountID;
  row.folderID = d.folderID;
  if (!d.from.empty()) row.from = d.from.front();
  row.subject = d.subject;
  if (!message.snippet.empty()) row.snippet = message.snippet;
  row.date = d.date;
  row.flags = d.flags;
  row.hasAttachments = hasAttachments(d);
  row.threadMessageCount = 1;
  row.threadUnreadCount = unread(d) ? 1 : 0;
  row.localState = d.localState;
  return row;
}

// ---------------------------------------------------------------------------------- events

void InMemoryMailEngine::publish(const Events& events) {
  if (events.empty()) return;
  std::vector<std::shared_ptr<Channel<EngineEvent>>> readers;
  {
    std::lock_guard guard(lock_);
    // While events are held they queue up in order and no reader gets any, until releaseEvents
    // sends the queue through here again.
    if (heldEvents_) {
      heldEvents_->insert(heldEvents_->end(), events.begin(), events.end());
      return;
    }
    // The engine keeps weak references only, so a channel its reader has let go of, or one that
    // has ended, is swept out here.
    std::erase_if(eventReaders_, [](const auto& weak) {
      auto reader = weak.lock();
      return !reader || reader->isTerminated();
    });
    for (const auto& weak : eventReaders_) {
      if (auto reader = weak.lock()) readers.push_back(reader);
    }
  }
  // Counted before any reader gets one, so that a reader that caught up with the count has had
  // every event of this batch.
  if (!readers.empty()) eventsPublished_ += static_cast<int64_t>(events.size());
  for (const auto& event : events) {
    for (const auto& reader : readers) reader->yield(event);
  }
}

// Sends the whole account list, not a difference. The list is copied under the lock, so readers
// get a consistent state even if accounts change while it goes out.
void InMemoryMailEngine::publishAccounts() {
  std::vector<std::shared_ptr<Channel<std::vector<AccountSummary>>>> readers;
  std::vector<AccountSummary> list;
  {
    std::lock_guard guard(lock_);
    // Before `start` no list is sent; accounts added by then go out with the first one.
    if (!started_) return;
    list = accounts_;
    for (const auto& weak : accountReaders_) {
      if (auto reader = weak.lock()) readers.push_back(reader);
    }
  }
  for (const auto& reader : readers) reader->yield(list);
}

void InMemoryMailEngine::emitEvent(const EngineEvent& event) { publish({event}); }

void InMemoryMailEngine::holdEvents() {
  std::lock_guard guard(lock_);
  // A second call while events are already held keeps the queue instead of emptying it.
  if (!heldEvents_) heldEvents_.emplace();
}

void InMemoryMailEngine::releaseEvents() {
  Events held;
  {
    std::lock_guard guard(lock_);
    if (!heldEvents_) return;
    held = std::move(*heldEvents_);
    // Holding must end before publish runs, or the released events would go straight back into the
    // queue.
    heldEvents_.reset();
  }
  publish(held);
}

std::shared_ptr<Channel<EngineEvent>> InMemoryMailEngine::events() {
  // Buffers the newest 256 events, so a reader that falls further behind loses the oldest. The
  // caller must keep the returned channel, as the engine does not own it.
  auto channel = Channel<EngineEvent>::make(ChannelBuffering::newest(256));
  std::lock_guard guard(lock_);
  eventReaders_.push_back(channel);
  return channel;
}

std::shared_ptr<Channel<std::vector<AccountSummary>>> InMemoryMailEngine::accounts() {
  // A buffer of one is enough, because each list is complete and replaces the one before.
  auto channel = Channel<std::vector<AccountSummary>>::make(ChannelBuffering::newest(1));
  std::lock_guard guard(lock_);
  // Yielded under lock_ and before the channel is registered, so a newer list from publishAccounts
  // cannot be overtaken by this one.
  if (started_) channel->yield(accounts_);
  accountReaders_.push_back(channel);
  return channel;
}

// ---------------------------------------------------------------------------------- lifecycle

void InMemoryMailEngine::start() {
  {
    std::lock_guard guard(lock_);
    if (started_) return;
    started_ = true;
  }
  publishAccounts();
}

// Takes the readers out under the lock and finishes them outside it. A second call, such as the
// destructor's after an explicit stop, finds no readers and does nothing.
void InMemoryMailEngine::stop() noexcept {
  std::vector<std::shared_ptr<Channel<EngineEvent>>> events;
  std::vector<std::shared_ptr<Channel<std::vector<AccountSummary>>>> lists;
  {
    std::lock_guard guard(lock_);
    for (const auto& weak : eventReaders_)
      if (auto reader = weak.lock()) events.push_back(reader);
    for (const auto& weak : accountReaders_)
      if (auto reader = weak.lock()) lists.push_back(reader);
    eventReaders_.clear();
    accountReaders_.clear();
  }
  for (const auto& reader : events) reader->finish();
  for (const auto& reader : lists) reader->finish();
}

AccountSummary InMemoryMailEngine::addAccount(const AddAccountRequest& request) {
  AccountSummary summary;
  {
    std::lock_guard guard(lock_);
    const std::string address = text::lowercased(request.email);
    // A duplicate needs both the same address, compared without case, and the same user name. The
    // same address under another user name is accepted as a separate account.
    for (const auto& a : accounts_) {
      if (text::lowercased(a.config.email) == address && a.config.username == request.username)
        throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "This account is already added.");
    }
    summary.config.id = AccountID::generate();
    summary.config.displayName = request.displayName;
    summary.config.email = request.email;
    summary.config.providerKey = request.providerKey;
    summary.config.username = request.username;
    summary.config.imap = request.imap;
    summary.config.smtp = request.smtp;
    summary.config.authKind = request.authKind;
    summary.config.syncWindow = request.syncWindow;
    summary.config.senderName = request.senderName;
    summary.config.createdAt = now();
    summary.status = AccountStatus::idle();
    accounts_.push_back(summary);
    // The start number is passed by value, so raising nextFolder_ in the loop does not disturb the
    // numbering: from 7 the six folders get 7 to 12 and nextFolder_ ends at 13.
    for (auto& folder : standardFolders(summary.config.id, nextFolder_)) {
      nextFolder_ = folder.id.rawValue() + 1;
      folders_.push_back(std::move(folder));
    }
  }
  publishAccounts();
  return summary;
}

void InMemoryMailEngine::removeAccount(const AccountID& accountID) {
  {
    std::lock_guard guard(lock_);
    const auto before = accounts_.size();
    std::erase_if(accounts_, [&](const AccountSummary& a) { return a.config.id == accountID; });
    // The unchanged size shows that the account is unknown; this throws before messages or folders
    // are touched.
    if (accounts_.size() == before) notFound("account");
    std::erase_if(messages_, [&](const auto& entry) { return entry.second.detail.accountID == accountID; });
    std::erase_if(folders_, [&](const FolderSummary& f) { return f.accountID == accountID; });
  }
  publishAccounts();
}

void InMemoryMailEngine::reauthorize(const AccountID&, const Credentials&) { noServer("signing in"); }
void InMemoryMailEngine::reauthorize(const AccountID&, const Credentials&, const AccountUpdate&) {
  noServer("signing in");
}

// Records the setting only: messages older than the new window stay, since there is no sync that
// would trim them.
void InMemoryMailEngine::setSyncWindow(const AccountID& accountID, const SyncWindow& window) {
  {
    std::lock_guard guard(lock_);
    auto found = std::find_if(accounts_.begin(), accounts_.end(), [&](const AccountSummary& a) { return a.config.id == accountID; });
    if (found == accounts_.end()) notFound("account");
    found->config.syncWindow = window;
  }
  publishAccounts();
}

void InMemoryMailEngine::updateAccount(const AccountID& accountID, const AccountUpdate& update) {
  {
    std::lock_guard guard(lock_);
    auto found = std::find_if(accounts_.begin(), accounts_.end(), [&](const AccountSummary& a) { return a.config.id == accountID; });
    if (found == accounts_.end()) notFound("account");
    // The new configuration is worked out from the current one and then replaces it whole.
    found->config = update.applied(found->config);
  }
  publishAccounts();
}

// Both outcomes arrive through the channel: a known account's run ends without any progress, and
// an unknown account ends it with an error instead of throwing from this call.
std::shared_ptr<Channel<SyncProgress>> InMemoryMailEngine::sync(const AccountID& accountID, const SyncScope&) {
  auto channel = Channel<SyncProgress>::make();
  bool known = false;
  {
    std::lock_guard guard(lock_);
    known = std::any_of(accounts_.begin(), accounts_.end(), [&](const AccountSummary& a) { return a.config.id == accountID; });
  }
  // Nothing to fetch: the run is over as soon as it starts.
  if (known) channel->finish();
  else channel->finish(std::make_exception_ptr(MailError::storage(StorageFailureKind::notFound, "account not found")));
  return channel;
}

// ---------------------------------------------------------------------------------- folders and lists

std::optional<FolderSummary> InMemoryMailEngine::folderLocked(const FolderID& id) const {
  for (const auto& f : folders_) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

// If an account has several folders of one role, the first in folders_ wins. No value is an
// ordinary answer, which archive takes as a reason to leave the message alone and saveDraft as an
// error.
std::optional<FolderID> InMemoryMailEngine::roleFolderLocked(const AccountID& account, FolderRole role) const {
  for (const auto& f : folders_) {
    if (f.accountID == account && f.role == role) return f.id;
  }
  return std::nullopt;
}

// Works on copies and counts afresh from messages_ on each call, so the counts stored in folders_
// are not used and changes need not keep them up to date. The price is a walk over all messages
// for each folder.
std::vector<FolderSummary> InMemoryMailEngine::folders(const std::optional<AccountID>& accountID) {
  std::lock_guard guard(lock_);
  std::vector<FolderSummary> out;
  for (FolderSummary f : folders_) {
    if (accountID && f.accountID != *accountID) continue;
    f.unreadCount = 0;
    f.totalCount = 0;
    for (const auto& [id, m] : messages_) {
      if (m.detail.folderID != f.id) continue;
      ++f.totalCount;
      if (!m.detail.flags.isSeen()) ++f.unreadCount;
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Filters the messages, folds them into threads if asked, sorts, skips to the cursor and cuts to
// the limit, in that order. Sorting has to precede the cursor and the cut, since both are defined
// by position in the order.
MessageListPage InMemoryMailEngine::messages(const MessageQuery& query) {
  ++listCalls_;
  std::lock_guard guard(lock_);
  auto roleOf = [&](const FolderID& id) -> std::optional<FolderRole> {
    if (auto f = folderLocked(id)) return f->role;
    return std::nullopt;
  };
  auto inScope = [&](const MessageDetail& d) {
    const auto role = roleOf(d.folderID);
    // Trash and junk are left out of the account and starred scopes only; asking for a folder, a
    // role or a thread still shows them. A message whose folder is unknown has no role and is not
    // hidden.
    const bool hidden = role == FolderRole::trash || role == FolderRole::junk;
    switch (query.scope.kind()) {
    case MessageQuery::Scope::Case::folder: return d.folderID == query.scope.as<MessageQuery::Scope::Folder>()->folderID;
    case MessageQuery::Scope::Case::role: {
      const auto* r = query.scope.as<MessageQuery::Scope::Role>();
      return role == r->role && (!r->accountID || *r->accountID == d.accountID);
    }
    case MessageQuery::Scope::Case::account:
      return d.accountID == query.scope.as<MessageQuery::Scope::Account>()->accountID && !hidden;
    case MessageQuery::Scope::Case::thread: return d.threadID == query.scope.as<MessageQuery::Scope::Thread>()->threadID;
    case MessageQuery::Scope::Case::starred: return d.flags.isFlagged() && !hidden;
    }
    return false;
  };
  std::vector<MessageListRow> rows;
  std::map<ThreadID, std::size_t> threads;
  for (const auto& [id, m] : messages_) {
    const MessageDetail& d = m.detail;
    if (!inScope(d)) continue;
    // The filters apply to messages before grouping, so thread counts cover only what passed. A
    // thread of three with one unread message gives, with unreadOnly, a row that counts one
    // message.
    if (query.unreadOnly && !unread(d)) continue;
    if (query.hasAttachmentsOnly && !hasAttachments(d)) continue;
    if (query.storedAfter && d.id.rawValue() <= query.storedAfter->rawValue()) continue;
    MessageListRow row = rowOf(m);
    // A read by storedAfter is never grouped: its caller moves a mark along the ids and needs each
    // message as its own row.
    if (!query.groupByThread || query.storedAfter) {
      rows.push_back(std::move(row));
      continue;
    }
    // Remembers the thread's index in `rows` and not a pointer, which would break when the vector
    // grows.
    auto [slot, fresh] = threads.emplace(d.threadID, rows.size());
    if (fresh) {
      rows.push_back(std::move(row));
      continue;
    }
    MessageListRow& held = rows[slot->second];
    // The totals are taken before the newer row may replace the held one, whose counts would be
    // lost with it. Held counts 2 and 1 joined by one unread message give 3 and 2, whichever row
    // stays.
    const int64_t count = held.threadMessageCount + 1;
    const int64_t unreadCount = held.threadUnreadCount + row.threadUnreadCount;
    if (newer(row, held)) held = std::move(row);
    held.threadMessageCount = count;
    held.threadUnreadCount = unreadCount;
  }
  if (query.storedAfter) {
    // In the order the store took them in.
    std::sort(rows.begin(), rows.end(),
              [](const MessageListRow& a, const MessageListRow& b) { return a.id.rawValue() < b.id.rawValue(); });
  } else {
    std::sort(rows.begin(), rows.end(), newer);
    // Applies to the finished thread rows, and only in newest-first order; a storedAfter read
    // ignores the cursor and continues by raising its mark.
    if (query.cursor) std::erase_if(rows, [&](const MessageListRow& r) { return !after(r, *query.cursor); });
  }
  // Limits outside 1 to 500 are pulled in: 0 becomes 1, and 9000 becomes 500.
  const auto limit = static_cast<std::size_t>(std::clamp<int64_t>(query.limit, 1, 500));
  MessageListPage page;
  // A cursor is given only when rows were cut off. With limit 2 and five rows it names the second,
  // and the next page starts at the third; with exactly two rows there is none.
  if (rows.size() > limit) {
    rows.resize(limit);
    page.nextCursor = PageCursor{rows.back().date, rows.back().id};
  }
  page.rows = std::move(rows);
  return page;
}

FolderSummary InMemoryMailEngine::createFolder(const AccountID& account, const std::string& name,
                                               const std::optional<FolderID>& parent) {
  FolderSummary folder;
  {
    std::lock_guard guard(lock_);
    // The number is used up even if the parent turns out to be missing, which leaves a harmless
    // gap in the ids.
    folder.id = FolderID(nextFolder_++);
    folder.accountID = account;
    folder.name = name;
    folder.path = name;
    folder.delimiter = "/";
    if (parent) {
      auto above = folderLocked(*parent);
      if (!above) notFound("folder");
      // A folder "Bills" under a parent with path "Work" gets the path "Work/Bills"; without a
      // parent the path is the name alone.
      folder.path = above->path + "/" + name;
    }
    folders_.push_back(folder);
  }
  publish({EngineEvent::foldersChanged(account)});
  return folder;
}

FolderSummary InMemoryMailEngine::renameFolder(const FolderID& folderID, const std::string& newName) {
  FolderSummary renamed;
  {
    std::lock_guard guard(lock_);
    auto found = std::find_if(folders_.begin(), folders_.end(), [&](const FolderSummary& f) { return f.id == folderID; });
    if (found == folders_.end()) notFound("folder");
    // Only custom folders may change. Messages point to their folder by id, so a new name needs no
    // change to them.
    if (found->role != FolderRole::custom)
      throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "Standard folders can't be renamed or deleted.");
    found->name = newName;
    found->path = newName;
    renamed = *found;
  }
  publish({EngineEvent::foldersChanged(renamed.accountID)});
  return renamed;
}

// Removes a custom folder together with the messages in it; foldersChanged is the only event sent
// for both.
void InMemoryMailEngine::deleteFolder(const FolderID& folderID) {
  AccountID account;
  {
    std::lock_guard guard(lock_);
    auto found = std::find_if(folders_.begin(), folders_.end(), [&](const FolderSummary& f) { return f.id == folderID; });
    if (found == folders_.end()) notFound("folder");
    if (found->role != FolderRole::custom)
      throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "Standard folders can't be renamed or deleted.");
    // Copied before the erase, which invalidates `found`, because the event after the block still
    // needs the account.
    account = found->accountID;
    folders_.erase(found);
    std::erase_if(messages_, [&](const auto& entry) { return entry.second.detail.folderID == folderID; });
  }
  publish({EngineEvent::foldersChanged(account)});
}

// ---------------------------------------------------------------------------------- reading

InMemoryMailEngine::Message* InMemoryMailEngine::findLocked(const MessageID& id) {
  auto found = messages_.find(id);
  return found == messages_.end() ? nullptr : &found->second;
}

namespace {

/// The message as a read with `fetch` sees it; a fetch stores a body that was on the server only.
MessageDetail readBody(InMemoryMailEngine::Message& m, BodyFetchPolicy fetch) {
  // With bodyOnServer set the body is already in `m.detail` but kept from readers. The first
  // ifMissing read clears the mark, and from then on a cachedOnly read gets the body too.
  if (!m.bodyOnServer) return m.detail;
  if (fetch == BodyFetchPolicy::ifMissing) {
    m.bodyOnServer = false;
    return m.detail;
  }
  // The body is removed from a copy, so the stored message still has it for a later fetch.
  MessageDetail stored = m.detail;
  stored.body.reset();
  return stored;
}

} // namespace

MessageDetail InMemoryMailEngine::message(const MessageID& id, BodyFetchPolicy fetchBody) {
  std::lock_guard guard(lock_);
  Message* m = findLocked(id);
  if (m == nullptr) notFound("message");
  return readBody(*m, fetchBody);
}

// Gathers the thread from all folders, trash included, oldest first, and takes the subject of the
// oldest message. A thread exists only through its messages, so none found means notFound.
ThreadDetail InMemoryMailEngine::thread(const ThreadID& id, BodyFetchPolicy fetchBodies) {
  std::lock_guard guard(lock_);
  ThreadDetail out;
  out.id = id;
  for (auto& [mid, m] : messages_) {
    if (m.detail.threadID == id) out.messages.push_back(readBody(m, fetchBodies));
  }
  if (out.messages.empty()) notFound("thread");
  std::stable_sort(out.messages.begin(), out.messages.end(), [](const MessageDetail& a, const MessageDetail& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.id.rawValue() < b.id.rawValue();
  });
  out.subject = out.messages.front().subject;
  return out;
}

// Threads without such attachments are absent from the map rather than present with an empty list.
std::map<ThreadID, std::vector<AttachmentInfo>> InMemoryMailEngine::nonInlineAttachmentsByThread() {
  std::lock_guard guard(lock_);
  std::map<ThreadID, std::vector<AttachmentInfo>> out;
  for (const auto& [mid, m] : messages_) {
    for (const auto& a : m.detail.attachments)
      if (!a.isInline) out[m.detail.threadID].push_back(a);
  }
  return out;
}

std::filesystem::path InMemoryMailEngine::downloadAttachment(const MessageID&, const PartID&) {
  noServer("attachments");
}

// Unknown ids are skipped without an error, so an id missing from the answer may be unknown or may
// not have passed.
std::set<MessageID> InMemoryMailEngine::dmarcPassed(const std::vector<MessageID>& ids) {
  std::lock_guard guard(lock_);
  std::set<MessageID> out;
  for (const auto& id : ids) {
    if (const Message* m = findLocked(id); m != nullptr && m->detail.dmarcPass) out.insert(id);
  }
  return out;
}

// Looks for the query as one piece of text, ignoring case, in subject, snippet, senders and body:
// "blue car" does not find "car blue". The scope is ignored, so a local search and one with the
// server give the same hits. A blank query finds nothing rather than everything.
std::vector<SearchHit> InMemoryMailEngine::search(const SearchQuery& query, SearchScope) {
  std::lock_guard guard(lock_);
  const std::string wanted = text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(query.text));
  std::vector<SearchHit> hits;
  if (wanted.empty()) return hits;
  for (const auto& [id, m] : messages_) {
    const MessageDetail& d = m.detail;
    if (query.accountID && d.accountID != *query.accountID) continue;
    if (query.folderID && d.folderID != *query.folderID) continue;
    // The line breaks between the fields keep words at the end of one and the start of the next
    // from matching as a phrase.
    std::string haystack = d.subject + "\n" + m.snippet;
    for (const auto& from : d.from) haystack += "\n" + from.email + (from.name ? " " + *from.name : "");
    if (d.body) haystack += "\n" + d.body->plainText;
    if (text::lowercased(haystack).find(wanted) == std::string::npos) continue;
    hits.push_back(SearchHit{rowOf(m), std::nullopt, 0});
  }
  std::sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return newer(a.row, b.row); });
  // Cut after the sort, so the newest hits are the ones kept.
  if (hits.size() > static_cast<std::size_t>(std::clamp<int64_t>(query.limit, 1, 500)))
    hits.resize(static_cast<std::size_t>(std::clamp<int64_t>(query.limit, 1, 500)));
  return hits;
}

// ---------------------------------------------------------------------------------- changes

InMemoryMailEngine::Events InMemoryMailEngine::changeFlagsLocked(const std::vector<MessageID>& ids, System add, System remove) {
  std::map<std::string, std::vector<MessageID>> changed;
  for (const auto& id : ids) {
    Message* m = findLocked(id);
    if (m == nullptr) continue;
    const System before = m->detail.flags.system;
    m->detail.flags.system = before.union_(add).subtracting(remove);
    if (m->detail.flags.system != before) changed[m->detail.accountID.rawValue()].push_back(id);
  }
  Events events;
  for (auto& [account, list] : changed) events.push_back(EngineEvent::flagsChanged(AccountID(account), std::move(list)));
  return events;
}

// `to` picks the destination for each message; no value, or the folder it is already in, leaves
// the message alone and out of the events. A moved message keeps its id and stays in messages_,
// yet is announced as removed, because readers must take it out of its old place. Each account
// gets messagesRemoved and then foldersChanged.
InMemoryMailEngine::Events InMemoryMailEngine::moveLocked(const std::vector<MessageID>& ids,
                                                          const std::function<std::optional<FolderID>(const Message&)>& to) {
  std::map<std::string, std::vector<MessageID>> moved;
  for (const auto& id : ids) {
    Message* m = findLocked(id);
    if (m == nullptr) notFound("message");
    const auto destination = to(*m);
    if (!destination) continue;
    if (*destination == m->detail.folderID) continue;
    m->detail.folderID = *destination;
    moved[m->detail.accountID.rawValue()].push_back(id);
  }
  Events events;
  for (auto& [account, list] : moved) {
    events.push_back(EngineEvent::messagesRemoved(AccountID(account), list));
    events.push_back(EngineEvent::foldersChanged(AccountID(account)));
  }
  return events;
}

void InMemoryMailEngine::markRead(const std::vector<MessageID>& ids, bool read) {
  Events events;
  {
    std::lock_guard guard(lock_);
    // One of the two flag sets is empty, so the call either adds seen or removes it and leaves
    // other flags as they were.
    events = read ? changeFlagsLocked(ids, System::seen, System()) : changeFlagsLocked(ids, System(), System::seen);
  }
  publish(events);
}

void InMemoryMailEngine::setStarred(const std::vector<MessageID>& ids, bool starred) {
  Events events;
  {
    std::lock_guard guard(lock_);
    events = starred ? changeFlagsLocked(ids, System::flagged, System()) : changeFlagsLocked(ids, System(), System::flagged);
  }
  publish(events);
}

void InMemoryMailEngine::move(const std::vector<MessageID>& ids, const FolderID& destination) {
  Events events;
  {
    std::lock_guard guard(lock_);
    const auto folder = folderLocked(destination);
    if (!folder) notFound("folder");
    // The account check runs for each message before its folder is changed, so a message never
    // lands in another account's folder.
    events = moveLocked(ids, [&](const Message& m) -> std::optional<FolderID> {
      if (m.detail.accountID != folder->accountID)
        throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "The folder belongs to another account.");
      return destination;
    });
  }
  publish(events);
}

void InMemoryMailEngine::archive(const std::vector<MessageID>& ids) {
  Events events;
  {
    std::lock_guard guard(lock_);
    // A message whose account has no archive folder stays where it is, without an error or an
    // event.
    events = moveLocked(ids, [&](const Message& m) { return roleFolderLocked(m.detail.accountID, FolderRole::archive); });
  }
  publish(events);
}

// Works in two stages, as a mail program's delete does: a message in the trash is erased for good,
// any other is moved to its account's trash. Deleting the same message twice, in two calls,
// therefore removes it.
void InMemoryMailEngine::delete_(const std::vector<MessageID>& ids) {
  Events events;
  {
    std::lock_guard guard(lock_);
    std::map<std::string, std::vector<MessageID>> gone;
    std::vector<MessageID> toTrash;
    // Every id is looked up and sorted into its group before anything changes. An unknown id thus
    // fails the call with nothing done, and a message moved to the trash below is not erased by
    // the same call.
    for (const auto& id : ids) {
      Message* m = findLocked(id);
      if (m == nullptr) notFound("message");
      const auto folder = folderLocked(m->detail.folderID);
      if (folder && folder->role == FolderRole::trash) gone[m->detail.accountID.rawValue()].push_back(id);
      else toTrash.push_back(id);
    }
    events = moveLocked(toTrash, [&](const Message& m) { return roleFolderLocked(m.detail.accountID, FolderRole::trash); });
    for (auto& [account, list] : gone) {
      for (const auto& id : list) messages_.erase(id);
      events.push_back(EngineEvent::messagesRemoved(AccountID(account), list));
      events.push_back(EngineEvent::foldersChanged(AccountID(account)));
    }
  }
  publish(events);
}

// ---------------------------------------------------------------------------------- the server's side

MessageID InMemoryMailEngine::nextMessageID() const {
  std::lock_guard guard(lock_);
  return MessageID(messages_.empty() ? 1 : messages_.rbegin()->first.rawValue() + 1);
}

// Stores the messages, replacing any with the same id, then announces foldersChanged for each
// account and newMail for each inbox. Only unread messages in an inbox are announced as new; the
// rest show up through the folder change alone.
void InMemoryMailEngine::deliver(std::vector<Message> delivered) {
  Events events;
  {
    std::lock_guard guard(lock_);
    std::set<std::string> accounts;
    // The pointers lead into messages_, whose entries stay in place while later messages are
    // inserted.
    std::map<FolderID, std::vector<const Message*>> announced;
    for (auto& m : delivered) {
      // The id and the account are read before the message is moved into the map and emptied.
      const MessageID id = m.detail.id;
      accounts.insert(m.detail.accountID.rawValue());
      auto [slot, fresh] = messages_.insert_or_assign(id, std::move(m));
      const auto folder = folderLocked(slot->second.detail.folderID);
      if (folder && folder->role == FolderRole::inbox && unread(slot->second.detail))
        announced[folder->id].push_back(&slot->second);
    }
    for (const auto& account : accounts) events.push_back(EngineEvent::foldersChanged(AccountID(account)));
    for (auto& [folderID, list] : announced) {
      std::sort(list.begin(), list.end(), [](const Message* a, const Message* b) { return newer(rowOf(*a), rowOf(*b)); });
      // The count covers all new messages of the inbox, while the rows below stop at maxRows;
      // sorted newest first, the ones left out are the oldest.
      NewMailEvent event{list.front()->detail.accountID, folderID, {}, static_cast<int64_t>(list.size())};
      for (const Message* m : list) {
        if (static_cast<int64_t>(event.messages.size()) >= NewMailEvent::maxRows) break;
        event.messages.push_back(rowOf(*m));
      }
      events.push_back(EngineEvent::newMail(std::move(event)));
    }
  }
  publish(events);
}

// Goes through the same code as markRead and setStarred, so readers cannot tell a server's change
// from the user's.
void InMemoryMailEngine::serverSetsFlags(const std::vector<MessageID>& ids, System add, System remove) {
  Events events;
  {
    std::lock_guard guard(lock_);
    events = changeFlagsLocked(ids, add, remove);
  }
  publish(events);
}

// Erases at once, without a stop in the trash, and skips unknown ids where delete_ would throw.
// Only messagesRemoved is sent.
void InMemoryMailEngine::serverRemoves(const std::vector<MessageID>& ids) {
  Events events;
  {
    std::lock_guard guard(lock_);
    std::map<std::string, std::vector<MessageID>> gone;
    for (const auto& id : ids) {
      auto found = messages_.find(id);
      if (found == messages_.end()) continue;
      // The account is taken from the entry before it is erased, as the event needs it.
      gone[found->second.detail.accountID.rawValue()].push_back(id);
      messages_.erase(found);
    }
    for (auto& [account, list] : gone) events.push_back(EngineEvent::messagesRemoved(AccountID(account), std::move(list)));
  }
  publish(events);
}

// ---------------------------------------------------------------------------------- drafts and sending

DraftRecord InMemoryMailEngine::compose(const zarodido::ComposeKind& kind, const std::optional<AccountID>& account) {
  std::lock_guard guard(lock_);
  DraftRecord record;
  record.id = DraftID::generate();
  record.updatedAt = now();
  std::optional<MessageID> source;
  if (const auto* r = kind.as<zarodido::ComposeKind::Reply>()) source = r->to;
  else if (const auto* all = kind.as<zarodido::ComposeKind::ReplyAll>()) source = all->to;
  else if (const auto* f = kind.as<zarodido::ComposeKind::Forward>()) source = f->of;
  if (source) {
    const Message* m = findLocked(*source);
    if (m == nullptr) notFound("message");
    record.accountID = m->detail.accountID;
    record.sourceMessageID = *source;
    const bool forward = kind.kind() == zarodido::ComposeKind::Case::forward;
    record.message.subject = (forward ? "Fwd: " : "Re: ") + m->detail.subject;
    // A reply goes to the Reply-To addresses when the message has them, else to its sender; a
    // forward starts with no recipients.
    if (!forward) record.message.to = m->detail.replyTo.empty() ? m->detail.from : m->detail.replyTo;
  } else if (account) {
    record.accountID = *account;
  } else if (!accounts_.empty()) {
    record.accountID = accounts_.front().config.id;
  } else {
    notFound("account");
  }
  for (const auto& a : accounts_) {
    if (a.config.id == record.accountID) record.message.from = a.config.fromAddress();
  }
  return record;
}

// Keeps the draft twice: as a record in drafts_ and as a message in the drafts folder, so that
// lists and searches find it like other mail. drafts_ ties the two together by the draft's id.
void InMemoryMailEngine::saveDraft(const DraftRecord& draft) {
  Events events;
  {
    std::lock_guard guard(lock_);
    const auto folder = roleFolderLocked(draft.accountID, FolderRole::drafts);
    if (!folder) notFound("drafts folder");
    MessageID id;
    // Saving again reuses the message id, so the new text replaces the old message instead of
    // adding a second one.
    if (auto held = drafts_.find(draft.id.rawValue()); held != drafts_.end()) {
      id = held->second.second;
    } else {
      id = MessageID(messages_.empty() ? 1 : messages_.rbegin()->first.rawValue() + 1);
    }
    Message m;
    m.detail.id = id;
    // A new draft is its own thread, numbered after its message, unless it answers a message that
    // is still held; then it joins that thread.
    m.detail.threadID = ThreadID(id.rawValue());
    if (draft.sourceMessageID) {
      if (const Message* source = findLocked(*draft.sourceMessageID)) m.detail.threadID = source->detail.threadID;
    }
    m.detail.accountID = draft.accountID;
    m.detail.folderID = *folder;
    m.detail.from = {draft.message.from};
    m.detail.to = draft.message.to;
    m.detail.cc = draft.message.cc;
    m.detail.subject = draft.message.subject;
    if (!draft.message.messageID.value().empty()) m.detail.internetMessageID = draft.message.messageID;
    m.detail.date = now();
    m.detail.flags.system = System{System::seen, System::draft};
    m.detail.body = MessageBodyView{draft.message.textBody, std::nullopt, false};
    m.detail.bodyState = BodyState::complete;
    m.snippet = std::string(text::prefixCharacters(draft.message.textBody, 120));
    messages_.insert_or_assign(id, std::move(m));
    drafts_[draft.id.rawValue()] = {draft, id};
    events.push_back(EngineEvent::foldersChanged(draft.accountID));
    // The refusal concerns the upload only: the draft is saved above all the same. Each refused
    // save adds its own outbox item, so three saves leave three.
    if (draftRefusal_) {
      OutboxItem upload;
      upload.id = OutboxItemID::generate();
      upload.accountID = draft.accountID;
      upload.operation = OutboxOperation::saveDraft(draft.id);
      upload.state = OutboxState::failed;
      upload.createdAt = now();
      upload.notBefore = upload.createdAt;
      upload.attemptCount = 1;
      upload.lastError = *draftRefusal_;
      refusedUploads_.push_back(upload);
      events.push_back(EngineEvent::outboxChanged(draft.accountID));
    }
  }
  publish(events);
}

// Affects later saves; an empty value lets uploads succeed again but leaves the refused ones
// already in the outbox.
void InMemoryMailEngine::refuseDraftUploads(std::optional<MailError> error) {
  std::lock_guard guard(lock_);
  draftRefusal_ = std::move(error);
}

// An unknown draft is ignored. The account and message id are used before drafts_.erase, which
// destroys the record they come from.
void InMemoryMailEngine::discardDraft(const DraftID& id) {
  Events events;
  {
    std::lock_guard guard(lock_);
    auto held = drafts_.find(id.rawValue());
    if (held == drafts_.end()) return;
    const AccountID account = held->second.first.accountID;
    messages_.erase(held->second.second);
    events.push_back(EngineEvent::messagesRemoved(account, {held->second.second}));
    drafts_.erase(held);
  }
  publish(events);
}

std::vector<DraftRecord> InMemoryMailEngine::drafts(const std::optional<AccountID>& account) {
  std::lock_guard guard(lock_);
  std::vector<DraftRecord> out;
  for (const auto& [id, held] : drafts_) {
    if (!account || held.first.accountID == *account) out.push_back(held.first);
  }
  return out;
}

// Only queues the send: the draft stays in its folder and no event goes out until the send is
// settled. At time 100 with a window of 10 it falls due at 110.
OutboxItemID InMemoryMailEngine::send(const DraftID& draftID, double undoWindow) {
  std::lock_guard guard(lock_);
  auto held = drafts_.find(draftID.rawValue());
  if (held == drafts_.end()) notFound("draft");
  if (held->second.first.message.allRecipients().empty())
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "The message has no recipients.");
  Send s{OutboxItemID::generate(), held->second.first, Date(now().timeIntervalSinceReferenceDate + undoWindow)};
  sends_.push_back(s);
  return s.id;
}

bool InMemoryMailEngine::cancelSend(const OutboxItemID& id) {
  std::lock_guard guard(lock_);
  auto found = std::find_if(sends_.begin(), sends_.end(), [&](const Send& s) { return s.id == id; });
  // At exactly the due time it is too late, matching settleSendsLocked, which holds back only
  // sends due later than now. A cancelled send leaves its draft as it was.
  if (found == sends_.end() || found->due <= now()) return false;
  sends_.erase(found);
  return true;
}

// Completes each send that is due and leaves the others queued. The caller must publish the
// returned events after releasing lock_.
InMemoryMailEngine::Events InMemoryMailEngine::settleSendsLocked() {
  Events events;
  const Date current = now();
  for (auto it = sends_.begin(); it != sends_.end();) {
    if (it->due > current) {
      ++it;
      continue;
    }
    const DraftRecord& draft = it->draft;
    // Turns the draft's message into the sent one under the same id. Without a sent folder it
    // stays in its folder but is still marked as sent mail.
    if (auto held = drafts_.find(draft.id.rawValue()); held != drafts_.end()) {
      if (Message* m = findLocked(held->second.second)) {
        if (auto sent = roleFolderLocked(draft.accountID, FolderRole::sent)) m->detail.folderID = *sent;
        // Replaces the whole flag set, which is what takes the draft flag off.
        m->detail.flags.system = System::seen;
        m->detail.date = current;
      }
      drafts_.erase(held);
    }
    events.push_back(EngineEvent::sendResult(
        SendResult{it->id, draft.accountID, draft.message.messageID, SendResult::Outcome::sent({})}));
    events.push_back(EngineEvent::foldersChanged(draft.accountID));
    // Comes last because `draft` refers into this entry and the events above are built from it.
    it = sends_.erase(it);
  }
  return events;
}

// Reading the outbox is what moves sends along, for all accounts even when one is asked for.
// Settling first keeps a send that is already due from being listed as still held.
std::vector<OutboxItem> InMemoryMailEngine::outbox(const std::optional<AccountID>& account) {
  Events events;
  std::vector<OutboxItem> out;
  {
    std::lock_guard guard(lock_);
    events = settleSendsLocked();
    for (const auto& s : sends_) {
      if (account && s.draft.accountID != *account) continue;
      OutboxItem item;
      item.id = s.id;
      item.accountID = s.draft.accountID;
      item.operation = OutboxOperation::saveDraft(s.draft.id);
      // This phase tells a held send from a refused upload in the list, since both carry a
      // saveDraft operation.
      item.sendPhase = SendPhase::held;
      item.notBefore = s.due;
      out.push_back(item);
    }
    for (const auto& upload : refusedUploads_)
      if (!account || upload.accountID == *account) out.push_back(upload);
  }
  publish(events);
  return out;
}

void InMemoryMailEngine::retryOutboxItem(const OutboxItemID&) {}

// Takes a queued send away even if it is already due but not yet settled, which cancelSend would
// refuse. An unknown id changes nothing.
void InMemoryMailEngine::discardOutboxItem(const OutboxItemID& id) {
  std::lock_guard guard(lock_);
  std::erase_if(sends_, [&](const Send& s) { return s.id == id; });
}

// ---------------------------------------------------------------------------------- AI

namespace {

/// No AI without a provider: every request fails the way a turned-off service does.
class NoAIService final : public MailAIService {
public:
  bool isAvailable() const noexcept override { return false; }
  AITextStream draft(const std::string&, const DraftContext&) const override { return refused(); }
  AITextStream summarize(const AIThreadInput&) const override { return refused(); }
  std::vector<std::string> suggestReplies(const AIMessageInput&, const std::optional<AIThreadInput>&,
                                          int64_t) const override {
    // Returns a plain list and has no stream to report through, so it throws at once.
    noServer("AI");
  }
  AITextStream rewrite(const std::string&, const RewriteStyle&) const override { return refused(); }

private:
  // Gives a stream that has already ended with the error, so the caller meets the refusal when
  // reading, as with a service that fails later.
  static AITextStream refused() {
    auto stream = Channel<std::string>::make();
    stream->finish(std::make_exception_ptr(MailError::unsupportedCapability("AI")));
    return stream;
  }
};

} // namespace

std::shared_ptr<MailAIService> InMemoryMailEngine::ai() { return std::make_shared<NoAIService>(); }
AISettings InMemoryMailEngine::aiSettings() { return AISettings(); }
void InMemoryMailEngine::updateAISettings(const AISettings&, const std::optional<std::string>&) { noServer("AI"); }
AIMessageInput InMemoryMailEngine::aiInput(const MessageID&) { noServer("AI"); }
AIThreadInput InMemoryMailEngine::aiInput(const ThreadID&) { noServer("AI"); }

} // namespace brisvane
