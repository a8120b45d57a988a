/*
 * Reads a row's thread through the engine and turns it into a patch, a function that overwrites
 * the detail fields of one Email, then applies such patches to the store's rows and the driver's
 * cache. detailPatch builds the patch, applyDetails spreads it, and the tasks between them decide
 * which rows to read and whether missing bodies may be fetched. The tasks run detached from their
 * callers, so each holds the store through a QPointer and tests it after a co_await before
 * touching the store, driver or cache again. Ids present in the cached details count as loaded
 * when later fills choose their rows.
 */
#include "Bridge/DetailLoader.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Shell/Perf.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <unordered_set>

namespace brisvane {
using namespace zarodido;
using namespace zarodido::text;

// Works in two loops because a draft may come before the sent message that replaces it: the first
// filters by state and folder, the second drops replaced drafts once the sent ids are all known.
// The input order is kept, so the result is oldest first only if the input is.
std::vector<DetailLoader::ConversationEntry> DetailLoader::conversation(
    const std::vector<MessageDetail>& messages, const FolderID& openedFolder,
    const std::function<std::optional<FolderRole>(const FolderID&)>& role) {
  // A folder with no known role compares unequal to both, so its messages stay visible.
  auto hidden = [](std::optional<FolderRole> r) { return r == FolderRole::trash || r == FolderRole::junk; };
  const bool openedHidden = hidden(role(openedFolder));
  std::vector<ConversationEntry> kept;
  for (const auto& m : messages) {
    if (m.localState == MessageLocalState::pendingDelete || m.flags.isDeleted()) continue;
    // With the inbox row opened, a reply lying in trash is left out; with the trash row opened,
    // the inbox messages and the trashed one all show.
    if (hidden(role(m.folderID)) && !openedHidden) continue;
    kept.push_back({m, role(m.folderID) == FolderRole::drafts || m.flags.isDraft()});
  }
  // Ids are compared in lower case: a draft carrying A1@x is dropped when a kept message that is
  // not a draft carries a1@x. Messages without an id are neither recorded nor dropped here.
  std::set<std::string> sent;
  for (const auto& e : kept) {
    if (!e.isDraft && e.message.internetMessageID) sent.insert(lowercased(e.message.internetMessageID->value()));
  }
  std::vector<ConversationEntry> out;
  for (auto& e : kept) {
    if (e.isDraft && e.message.internetMessageID && sent.count(lowercased(e.message.internetMessageID->value())))
      continue;
    out.push_back(std::move(e));
  }
  return out;
}

// The returned patch owns copies of all it writes, so it can be kept and applied after this
// coroutine ends. It sets detail fields only, so a change to the row's box or unread mark made
// during the read survives.
QCoro::Task<std::optional<DetailLoader::Patch>> DetailLoader::detailPatch(int64_t id, BodyFetchPolicy fetch,
                                                                          bool quiet) {
  QPointer<AppStore> guard(&store_);
  if (!driver_.bridge()) co_return std::nullopt;
  // The row is copied before the wait, since the cache may change while the engine reads; the
  // shared bridge likewise stays alive through it.
  const std::optional<MessageListRow> row = cache_.rowOf(id);
  if (!row) co_return std::nullopt;
  auto bridge = driver_.sharedBridge();
  auto engine = bridge->engine();
  ThreadDetail thread;
  try {
    const ThreadID threadID = row->threadID;
    auto threadDetail = onEngine([engine, threadID, fetch] { return engine->thread(threadID, fetch); });
    thread = co_await threadDetail;
  } catch (...) {
    const auto error = std::current_exception();
    // Only a full pass that isn't quiet tells its failure; Retry starts all the passes again. The
    // earlier passes stay silent because the full one follows them.
    if (guard && fetch == BodyFetchPolicy::ifMissing && !quiet) {
      store_.flashError(presentError(error, ErrorContext::openMessage), [guard, id] {
        if (guard) guard->loadDetail(id);
      });
    }
    co_return std::nullopt;
  }
  if (!guard) co_return std::nullopt;
  const auto& adapter = bridge->adapter();
  // A message that fails now gets its error, one that failed earlier and now reads well gets an
  // empty entry, and one that never failed gets none. With no entries the store isn't called.
  std::map<int64_t, std::optional<ErrorPresentation>> failures;
  for (const auto& m : thread.messages) {
    const int64_t emailID = adapter.emailID(m.id);
    if (m.loadError) failures[emailID] = presentError(*m.loadError, ErrorContext::downloadBody);
    else if (store_.state().failedBodies.count(emailID)) failures[emailID] = std::nullopt;
  }
  if (!failures.empty()) store_.mailbox().setBodyFailures(failures);
  const auto folders = cache_.folders;
  auto conv = conversation(thread.messages, row->folderID, [&folders](const FolderID& f) -> std::optional<FolderRole> {
    auto found = folders.find(f);
    if (found == folders.end()) return std::nullopt;
    return found->second.role;
  });
  std::unordered_set<std::string> addresses;
  for (const auto& address : cache_.userAddresses()) addresses.insert(address);
  const Date now = Date::now();
  std::vector<ThreadMsg> messages;
  for (const auto& entry : conv) {
    ThreadMsg message = adapter.threadMessage(entry.message, addresses, now);
    message.isDraft = entry.isDraft;
    messages.push_back(message);
  }
  const ConversationEntry* opened = nullptr;
  for (const auto& entry : conv) {
    if (entry.message.id == row->id) {
      opened = &entry;
      break;
    }
  }
  // The row's own message may have been filtered out, for instance a draft whose sent copy took
  // its place; the last entry then stands in for it.
  if (opened == nullptr && !conv.empty()) opened = &conv.back();
  // Without a stored body the cached pass yields nothing, which is what sends loadDetailTask on to
  // fetch that one body. A full pass goes on and yields a patch even then.
  if (fetch == BodyFetchPolicy::cachedOnly && (opened == nullptr || !opened->message.body)) co_return std::nullopt;
  std::optional<Email> adapted;
  if (opened != nullptr) {
    std::optional<FolderSummary> folder;
    if (auto f = folders.find(row->folderID); f != folders.end()) folder = f->second;
    // The adapter gets the filtered conversation, so what it derives from the thread can't come
    // from a hidden message.
    ThreadDetail shown{thread.id, thread.subject, {}};
    for (const auto& entry : conv) shown.messages.push_back(entry.message);
    adapted = adapter.email(*row, folder, opened->message, shown, addresses, {}, now);
  }
  Patch patch = [adapted, messages](Email& email) {
    if (adapted) {
      email.unsubscribe = adapted->unsubscribe;
      email.remoteBlocked = adapted->remoteBlocked;
      email.dmarcPass = adapted->dmarcPass;
      email.bounce = adapted->bounce;
      email.bounceReportID = adapted->bounceReportID;
      email.bounceOriginalID = adapted->bounceOriginalID;
      email.readReceipt = adapted->readReceipt;
      email.body = adapted->body;
      email.attach = adapted->attach;
    } else {
      email.body = {};
      email.attach.clear();
    }
    email.thread = messages;
  };
  co_return patch;
}

// A listed row is patched in a copy that goes into the cached details, while the row itself
// changes through patchRows at the end. An id that isn't listed is patched in the cached details,
// and mirrored to the agent email if there is one, or else in the agent email alone; an id found
// nowhere is dropped.
void DetailLoader::applyDetails(const std::vector<std::pair<int64_t, Patch>>& patches) {
  if (patches.empty()) return;
  std::vector<std::pair<int64_t, Patch>> held;
  for (const auto& [id, patch] : patches) {
    const auto& rows = store_.state().emails;
    auto found = std::find_if(rows.begin(), rows.end(), [id = id](const Email& e) { return e.id == id; });
    if (found != rows.end()) {
      Email patched = *found;
      patch(patched);
      cache_.details.insert_or_assign(id, patched);
      held.emplace_back(id, patch);
      continue;
    }
    if (auto detail = cache_.details.find(id); detail != cache_.details.end()) {
      patch(detail->second);
      if (cache_.agentEmails.count(id)) cache_.agentEmails.insert_or_assign(id, detail->second);
    } else if (auto agent = cache_.agentEmails.find(id); agent != cache_.agentEmails.end()) {
      patch(agent->second);
    }
  }
  store_.mailbox().patchRows(held);
}

namespace {

QCoro::Task<> loadDetailTask(QPointer<AppStore> store, int64_t id) {
  if (!store) co_return;
  DetailLoader& loader = store->driver().details();
  store->perf().begin("threadLoad");
  auto storedPatch = loader.detailPatch(id, BodyFetchPolicy::cachedOnly, true);
  auto quick = co_await storedPatch;
  if (!store) co_return;
  if (quick) {
    loader.applyDetails({{id, *quick}});
  } else if (store->bridge()) {
    if (const auto row = store->driver().cache().rowOf(id)) {
      auto engine = store->bridge()->engine();
      const MessageID messageID = row->id;
      try {
        // The returned message is ignored: the call is made so that the engine stores the body and
        // the cached pass below finds it. A failure is swallowed because the full pass meets it
        // again and reports it.
        auto fetchedBody = onEngine([engine, messageID] { (void)engine->message(messageID, BodyFetchPolicy::ifMissing); });
        co_await fetchedBody;
      } catch (...) {
      }
      if (!store) co_return;
      auto openedPatch = loader.detailPatch(id, BodyFetchPolicy::cachedOnly, true);
      auto second = co_await openedPatch;
      if (!store) co_return;
      if (second) loader.applyDetails({{id, *second}});
    }
  }
  auto fullPatch = loader.detailPatch(id, BodyFetchPolicy::ifMissing, false);
  auto full = co_await fullPatch;
  if (!store) co_return;
  store->perf().end("threadLoad");
  // Runs whether or not the full pass gave a patch. The returns above happen only once the store
  // is gone, so a load started in a living store isn't left marked as running by them.
  store->mailbox().detailLoadEnded(id);
  if (full) loader.applyDetails({{id, *full}});
  loader.prefetchNeighbours(id, 2);
}

/// Patches the rows from the store only, in order, and applies what came back in one go.
QCoro::Task<> storedPatchesTask(QPointer<AppStore> store, std::vector<int64_t> ids, bool quiet) {
  // The fill ends however it ends, while the loader is there to hear it.
  struct Ended {
    QPointer<AppStore> store;
    ~Ended() {
      if (store) store->driver().details().fillEnded();
    }
  } ended{store};
  // This test comes after the guard object is made, so that each way out matches the increment the
  // caller made before starting the fill.
  if (!store) co_return;
  std::vector<std::pair<int64_t, DetailLoader::Patch>> patches;
  for (const int64_t id : ids) {
    auto storedPatch = store->driver().details().detailPatch(id, BodyFetchPolicy::cachedOnly, quiet);
    auto patch = co_await storedPatch;
    if (!store) co_return;
    // A row whose message has no stored body gives no patch and is skipped; the others are
    // collected so that the list is patched once.
    if (patch) patches.emplace_back(id, std::move(*patch));
  }
  store->driver().details().applyDetails(patches);
}

QCoro::Task<> summaryTask(QPointer<AppStore> store, int64_t id) {
  if (!store) co_return;
  auto fullPatch = store->driver().details().detailPatch(id, BodyFetchPolicy::ifMissing, false);
  auto patch = co_await fullPatch;
  if (!store) co_return;
  if (patch) store->driver().details().applyDetails({{id, *patch}});
  // The message where the state holds it: a copy of a long one would cost the window a frame.
  const AppState& s = store->state();
  // The user may have closed the summary or asked for another during the load, so the request is
  // checked again. A failed load doesn't stop the summary, which then works from what the row
  // already holds.
  if (s.summaryFor != std::optional<int64_t>(id) || !s.selId || !store->hooks().summarize) co_return;
  const auto row = std::find_if(s.emails.begin(), s.emails.end(), [&](const Email& e) { return e.id == *s.selId; });
  if (row != s.emails.end()) store->hooks().summarize(*row, false);
  else if (s.selHeld && s.selHeld->id == *s.selId) store->hooks().summarize(*s.selHeld, false);
}

} // namespace

void DetailLoader::loadDetail(int64_t id) {
  store_.mailbox().detailLoadStarted(id);
  loadDetailTask(QPointer<AppStore>(&store_), id);
}

void DetailLoader::loadIfMissing(int64_t id) {
  // A neighbour filled from the store counts as loaded here, because applyDetails put it in the
  // cached details.
  if (cache_.details.count(id) || store_.state().loadingDetails.count(id)) return;
  loadDetail(id);
}

void DetailLoader::prefetchNeighbours(int64_t of, int span) {
  const auto& shown = store_.visible();
  auto at = std::find_if(shown.begin(), shown.end(), [of](const Email& e) { return e.id == of; });
  if (at == shown.end()) return;
  const auto position = static_cast<std::ptrdiff_t>(at - shown.begin());
  // Signed arithmetic lets the start fall below zero before it is clamped: at position 1 with span
  // 2 the range is -1 to 3, cut to 0 to 3. In a list of three rows the end is cut to 2.
  const auto first = std::max<std::ptrdiff_t>(0, position - span);
  const auto last = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(shown.size()) - 1, position + span);
  const auto& loading = store_.state().loadingDetails;
  std::vector<int64_t> candidates;
  for (auto p = first; p <= last; ++p) {
    const int64_t id = shown[static_cast<std::size_t>(p)].id;
    if (id != of && !cache_.details.count(id) && !loading.count(id)) candidates.push_back(id);
  }
  if (candidates.empty()) return;
  ++fills_;
  storedPatchesTask(QPointer<AppStore>(&store_), std::move(candidates), true);
}

void DetailLoader::hydrateCachedDetails(std::size_t limit) {
  // The demo's rows carry their seeded messages already.
  if (!driver_.bridge() || store_.state().isDemo) return;
  std::vector<int64_t> candidates;
  for (const auto& e : store_.state().emails) {
    // The limit counts the rows chosen, not the rows looked at, so read or already loaded ones
    // don't use it up.
    if (candidates.size() >= limit) break;
    if (e.folder == "inbox" && e.unread && !cache_.details.count(e.id)) candidates.push_back(e.id);
  }
  if (candidates.empty()) return;
  ++fills_;
  // Although not quiet, this fill shows no toast, since detailPatch reports only failures of
  // passes that may fetch.
  storedPatchesTask(QPointer<AppStore>(&store_), std::move(candidates), false);
}

QCoro::Task<> DetailLoader::applyStoredAttachments() {
  QPointer<AppStore> guard(&store_);
  if (!driver_.bridge() || store_.state().isDemo) co_return;
  auto bridge = driver_.sharedBridge();
  auto engine = bridge->engine();
  std::map<ThreadID, std::vector<AttachmentInfo>> stored;
  try {
    // One engine call answers for all threads, which spares a thread read per row.
    auto storedAttachments = onEngine([engine] { return engine->nonInlineAttachmentsByThread(); });
    stored = co_await storedAttachments;
  } catch (...) {
    // Chips from the store are a nicety of the list; the reader loads them when a row opens.
    co_return;
  }
  if (!guard || stored.empty()) co_return;
  const auto& adapter = bridge->adapter();
  std::vector<std::pair<int64_t, Patch>> patches;
  for (const auto& e : store_.state().emails) {
    // A row showing attachments on itself or on a message of its conversation is left alone, so
    // chips from an earlier load aren't replaced.
    if (!e.attach.empty() ||
        std::any_of(e.thread.begin(), e.thread.end(), [](const ThreadMsg& m) { return !m.attach.empty(); }))
      continue;
    auto row = cache_.rows.find(e.id);
    if (row == cache_.rows.end()) continue;
    auto found = stored.find(row->second.threadID);
    if (found == stored.end() || found->second.empty()) continue;
    std::vector<Attachment> chips;
    for (const auto& info : found->second) chips.push_back(adapter.attachment(info));
    patches.emplace_back(e.id, [chips = std::move(chips)](Email& email) { email.attach = chips; });
  }
  // Goes to the rows directly and not through applyDetails, which would enter them in the cached
  // details and make loadIfMissing and the fills pass over rows that have only their chips.
  if (!patches.empty()) store_.mailbox().patchRows(patches);
}

void DetailLoader::summarizeAfterDetail(int64_t id) { summaryTask(QPointer<AppStore>(&store_), id); }

} // namespace brisvane
