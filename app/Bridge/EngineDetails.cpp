/*
 * Loads the conversation behind an email id and turns it into a patch, a function that changes
 * just the detail fields of an email already held. detailPatch asks the engine, filters the thread
 * and builds the patch; applyDetails runs patches over the list and the caches and publishes the
 * list once. loadDetail tries what is cached first, so that text can show before the network
 * answers, then allows fetching, while summarizeAfterDetail makes a single fetching pass. State
 * may change or vanish during a wait, so the store is checked again after it.
 */
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/Perf.h"
#include "Support/Text/Unicode.h"

#include <unordered_set>

namespace brisvane {
using namespace zarodido;
using namespace zarodido::text;

// An exception_ptr can only be told apart by throwing it again and catching it. An error that is
// not a MailError gets the same sentence as a network failure.
std::string EngineDriver::bodyFailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MailError& mail) {
    switch (mail.errorCase()) {
    case MailError::Case::network: return "This message didn't download because the server couldn't be reached.";
    case MailError::Case::auth: return "This message didn't download because the server refused the sign-in.";
    case MailError::Case::offline: return "This message didn't download because you're offline.";
    default: return "This message didn't download.";
    }
  } catch (...) {
    return "This message didn't download because the server couldn't be reached.";
  }
}

// Works in two passes, because a draft may come before its sent copy. The first drops deleted
// messages and, unless the opened folder is itself trash or junk, those lying in trash or junk;
// the second drops drafts that were sent. The order of the rest is kept.
std::vector<EngineDriver::ConversationEntry> EngineDriver::conversation(
    const std::vector<MessageDetail>& messages, const FolderID& openedFolder,
    const std::function<std::optional<FolderRole>(const FolderID&)>& role) {
  auto hidden = [](std::optional<FolderRole> r) { return r == FolderRole::trash || r == FolderRole::junk; };
  const bool openedHidden = hidden(role(openedFolder));
  std::vector<ConversationEntry> kept;
  for (const auto& m : messages) {
    if (m.localState == MessageLocalState::pendingDelete || m.flags.isDeleted()) continue;
    if (hidden(role(m.folderID)) && !openedHidden) continue;
    kept.push_back({m, role(m.folderID) == FolderRole::drafts || m.flags.isDraft()});
  }
  // A draft and its sent copy share a Message-ID, compared in lower case: a draft "AB1" goes when
  // a kept message that is no draft has "ab1". A draft without an ID stays.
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

// Gives none when the engine does not run, the row is unknown, the engine call fails, or a
// cached-only load finds no body for the opened message. The patch owns copies of its data, so it
// can be applied later. Only a fetching load that is not quiet reports its failure to the user.
QCoro::Task<std::optional<EngineDriver::Patch>> EngineDriver::detailPatch(int64_t id, BodyFetchPolicy fetch,
                                                                          bool quiet) {
  QPointer<AppStore> guard(&store_);
  if (!store_.engineRuns()) co_return std::nullopt;
  // Copied out of the map, because a reload may replace the rows while the engine works.
  std::optional<MessageListRow> row;
  if (auto found = st().eng.rows.find(id); found != st().eng.rows.end()) row = found->second;
  else if (auto agent = st().eng.agentRows.find(id); agent != st().eng.agentRows.end()) row = agent->second;
  if (!row) co_return std::nullopt;
  auto bridge = st().bridge;
  auto engine = bridge->engine();
  ThreadDetail thread;
  try {
    const ThreadID threadID = row->threadID;
    auto pending2 = onEngine([engine, threadID, fetch] { return engine->thread(threadID, fetch); });
    thread = co_await pending2;
  } catch (...) {
    const auto error = std::current_exception();
    if (guard && fetch == BodyFetchPolicy::ifMissing && !quiet) {
      const MailError mail = MailError::wrapping(error);
      store_.flash(mail.errorCase() == MailError::Case::offline ? "Offline: this message is not downloaded yet"
                                                                : "Could not load the message");
    }
    co_return std::nullopt;
  }
  if (!guard) co_return std::nullopt;
  AppState& s = st();
  const auto& adapter = bridge->adapter();
  bool failuresChanged = false;
  // A message that loads now clears the failure noted for it before, so an old failure text does
  // not stay beside a good body.
  for (const auto& m : thread.messages) {
    const int64_t emailID = adapter.emailID(m.id);
    if (m.loadError) {
      s.failedBodies[emailID] = bodyFailureText(std::make_exception_ptr(*m.loadError));
      failuresChanged = true;
    } else if (s.failedBodies.erase(emailID) != 0) {
      failuresChanged = true;
    }
  }
  if (failuresChanged) store_.notify(AppStore::Bodies);
  const auto folders = s.eng.folders;
  auto conv = conversation(thread.messages, row->folderID, [&folders](const FolderID& f) -> std::optional<FolderRole> {
    auto found = folders.find(f);
    if (found == folders.end()) return std::nullopt;
    return found->second.role;
  });
  std::unordered_set<std::string> addresses;
  for (const auto& summary : s.eng.summaries) addresses.insert(lowercased(summary.config.email));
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
  // The row's own message may have been filtered out, for example as a draft since sent; the last
  // message kept then stands in for it.
  if (opened == nullptr && !conv.empty()) opened = &conv.back();
  // The none tells loadDetailTask to fetch the opened message by itself before it tries the cache
  // again.
  if (fetch == BodyFetchPolicy::cachedOnly && (opened == nullptr || !opened->message.body)) co_return std::nullopt;
  std::optional<Email> adapted;
  if (opened != nullptr) {
    std::optional<FolderSummary> folder;
    if (auto f = folders.find(row->folderID); f != folders.end()) folder = f->second;
    // The adapter gets the filtered conversation, so messages left out above do not come back
    // through it.
    ThreadDetail shown{thread.id, thread.subject, {}};
    for (const auto& entry : conv) shown.messages.push_back(entry.message);
    adapted = adapter.email(*row, folder, opened->message, shown, addresses, {}, now);
  }
  // Other fields, such as the folder, stay as the list has them, since they may have changed
  // during the load. With no message left to show, the body and attachments are emptied.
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
      email.body.clear();
      email.attach.clear();
    }
    email.thread = messages;
  };
  co_return patch;
}

// Works on a copy of the list. An id found there also renews its stored detail; one that is not
// listed is patched in the stored details, with its agent copy following, or else in the agent
// emails alone.
void EngineDriver::applyDetails(const std::vector<std::pair<int64_t, Patch>>& patches) {
  if (patches.empty()) return;
  AppState& s = st();
  auto list = s.emails;
  for (const auto& [id, patch] : patches) {
    bool done = false;
    for (auto& e : list) {
      if (e.id == id) {
        patch(e);
        s.eng.details.insert_or_assign(id, e);
        done = true;
        break;
      }
    }
    if (done) continue;
    if (auto detail = s.eng.details.find(id); detail != s.eng.details.end()) {
      patch(detail->second);
      if (s.eng.agentEmails.count(id)) s.eng.agentEmails.insert_or_assign(id, detail->second);
    } else if (auto agent = s.eng.agentEmails.find(id); agent != s.eng.agentEmails.end()) {
      patch(agent->second);
    }
  }
  store_.setEmails(std::move(list));
}

namespace {

// Goes through up to three stages: the cached thread, then the opened message fetched alone if its
// body was missing, then the whole thread with fetching allowed.
QCoro::Task<> loadDetailTask(QPointer<AppStore> store, int64_t id) {
  if (!store) co_return;
  EngineDriver& driver = store->driver();
  store->perf().begin("threadLoad");
  auto pending3 = driver.detailPatch(id, BodyFetchPolicy::cachedOnly, true);
  auto quick = co_await pending3;
  if (!store) co_return;
  if (quick) {
    driver.applyDetails({{id, *quick}});
  } else if (store->state().bridge) {
    std::optional<MessageListRow> row;
    if (auto f = store->state().eng.rows.find(id); f != store->state().eng.rows.end()) row = f->second;
    else if (auto a = store->state().eng.agentRows.find(id); a != store->state().eng.agentRows.end()) row = a->second;
    if (row) {
      auto engine = store->state().bridge->engine();
      const MessageID messageID = row->id;
      // A failure here is passed over, because the last stage asks again and is the one that
      // reports.
      try {
        auto pending4 = onEngine([engine, messageID] { (void)engine->message(messageID, BodyFetchPolicy::ifMissing); });
        co_await pending4;
      } catch (...) {
      }
      if (!store) co_return;
      auto pending5 = driver.detailPatch(id, BodyFetchPolicy::cachedOnly, true);
      auto second = co_await pending5;
      if (!store) co_return;
      if (second) driver.applyDetails({{id, *second}});
    }
  }
  auto pending6 = driver.detailPatch(id, BodyFetchPolicy::ifMissing, false);
  auto full = co_await pending6;
  if (!store) co_return;
  store->perf().end("threadLoad");
  auto& loading = store->mutableState().eng.loadingDetails;
  // Loads of the same id may overlap: with a count of 2, the first to end leaves 1 and the second
  // removes the entry.
  if (auto count = loading.find(id); count != loading.end()) {
    if (count->second <= 1) loading.erase(count);
    else --count->second;
  }
  if (full) driver.applyDetails({{id, *full}});
  else store->notify(AppStore::Emails);
}

QCoro::Task<> summaryTask(QPointer<AppStore> store, int64_t id) {
  if (!store) co_return;
  auto pending7 = store->driver().detailPatch(id, BodyFetchPolicy::ifMissing, false);
  auto patch = co_await pending7;
  if (!store) co_return;
  if (patch) store->driver().applyDetails({{id, *patch}});
  auto selected = store->selected();
  // The user may have moved on during the load, so a summary is asked for only while this id is
  // still the one waiting for it.
  if (store->state().summaryFor == std::optional<int64_t>(id) && selected && store->hooks().summarize)
    store->hooks().summarize(*selected, false);
}

} // namespace

void EngineDriver::loadDetail(int64_t id) {
  // Raised before the task starts; loadDetailTask takes it down again when its last stage has
  // ended.
  ++st().eng.loadingDetails[id];
  loadDetailTask(QPointer<AppStore>(&store_), id);
}

void EngineDriver::summarizeAfterDetail(int64_t id) { summaryTask(QPointer<AppStore>(&store_), id); }

} // namespace brisvane
