// Synchronisation and bodies: the engine's entry points that the rest of the engine calls (sync
// runs, the inbox sync of push and polling, the body fetch of the read path, the folder refresh of
// folder management, sync failure handling and the per-message side records).
//
// The sync pass here is the header sync that the engine needs to run at all: per run it refreshes
// the folder list and, folder by folder, fetches the summaries of messages above the folder's
// cursor and stores them; every run is its own (runs of one account do not join). Flag changes,
// expunges, the sync window, backfill, prefetch and offline bodies are not handled here.
// Likewise the body fetch takes the whole message up to bodyFetchMaxBytes.

#include "Engine/DefaultMailEngine.h"

#include "Engine/EngineSupport.h"

#include "Contracts/UIDSet.h"
#include "Storage/Threading.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/UTF8.h"

#include <algorithm>
#include <charconv>

namespace zarodido {

namespace {

// Brings new message headers from the server into the store and fetches single bodies on request.
// sync registers a run and returns a progress channel at once; runSync then works in a task of its
// own, refreshing the folder list and passing each wanted folder to syncFolder. A folder's cursor
// decides where its fetch starts and moves only after the messages are stored. Failures go through
// handleSyncFailure, which chooses between a quiet retry, a status change and a reported error,
// before the channel is finished with the same error. The remaining methods read small per-message
// records from the settings store.
const SummaryFetchOptions headerSyncItems =
    SummaryFetchOptions::listSync | SummaryFetchOptions::bodyStructure;

// An explicit attachment disposition counts on any part, even a multipart. A part with a file name
// counts too unless it is inline: a named PDF without a disposition is an attachment, a named
// inline image is not. Children are searched to any depth.
bool hasAttachmentPart(const BodyPart& part) {
  if (part.disposition == ContentDisposition::attachment) return true;
  if (!part.isMultipart() && part.filename && part.disposition != ContentDisposition::inline_)
    return true;
  return std::any_of(part.children.begin(), part.children.end(), hasAttachmentPart);
}

// Fills gaps so that a sparse server answer still gives a usable row: missing flags become none
// and a missing size becomes 0. The message date is the Date header, else the server's internal
// date, else the time of the pass, so sorting has a value in every case.
MessageIndexFields indexFields(const IMAPMessageSummary& summary, const AccountID& accountID,
                               const FolderID& folderID, Date now) {
  MessageIndexFields fields;
  fields.accountID = accountID;
  fields.folderID = folderID;
  fields.uid = summary.uid;
  if (summary.headers) {
    const ParsedHeaders& headers = *summary.headers;
    fields.threading = Threading::threadingKeys(headers);
    fields.subject = headers.subject;
    fields.from = headers.from;
    fields.to = headers.to;
    fields.cc = headers.cc;
    fields.replyTo = headers.replyTo;
    fields.date = headers.date.value_or(summary.internalDate.value_or(now));
  } else {
    fields.date = summary.internalDate.value_or(now);
  }
  fields.internalDate = summary.internalDate;
  fields.flags = summary.flags.value_or(MessageFlags());
  fields.size = summary.size.value_or(0);
  fields.hasAttachments = summary.bodyStructure && hasAttachmentPart(*summary.bodyStructure);
  fields.modSeq = summary.modSeq;
  return fields;
}

// Builds a row for one message alone, which is why the thread count is 1 whatever the thread
// holds. With no sender, the row's sender keeps its default.
MessageListRow listRow(const StoredMessage& message) {
  MessageListRow row;
  row.id = message.id;
  row.threadID = message.threadID;
  row.accountID = message.fields.accountID;
  row.folderID = message.fields.folderID;
  if (!message.fields.from.empty()) row.from = message.fields.from.front();
  row.subject = message.fields.subject;
  row.snippet = message.fields.snippet;
  row.date = message.fields.date;
  row.flags = message.fields.flags;
  row.hasAttachments = message.fields.hasAttachments;
  row.threadMessageCount = 1;
  row.localState = message.localState;
  return row;
}

} // namespace

// Returns without waiting for the pass. Refusals also arrive through the channel, as its final
// error, so callers have one place to look for failures.
std::shared_ptr<Channel<SyncProgress>> DefaultMailEngine::sync(const AccountID& accountID,
                                                               const SyncScope& scope) {
  auto channel = Channel<SyncProgress>::make(ChannelBuffering::unbounded());
  std::optional<MailError> refusal;
  bool disabled = false;
  TaskHandle task;
  isolated([&] {
    auto found = runtimes_.find(accountID);
    if (found == runtimes_.end()) {
      refusal = MailError::storage(StorageFailureKind::notFound, "unknown account");
      return;
    }
    const auto runtime = found->second;
    if (stopped_ || runtime->closing) {
      refusal = MailError::cancelled();
      return;
    }
    if (runtime->status.kind() == AccountStatus::Case::needsReauth) {
      refusal = MailError::auth(true, "sign-in required");
      return;
    }
    // A disabled account is not a failure: the reader gets one finished report and a normal end,
    // so syncAndWait returns without throwing.
    if (!runtime->config.isEnabled) {
      disabled = true;
      return;
    }
    auto run = std::make_shared<SyncRun>(scope);
    // The reader is subscribed before the task starts; otherwise the first reports could be sent
    // while nobody is listed.
    run->subscribers.emplace(++run->nextSubscriber, ChannelSender<SyncProgress>(channel));
    runtime->syncRun = run;
    runtime->syncRuns.push_back(run);
    // Started inside the isolated stretch so that a shutdown collecting the runs cannot miss it.
    run->task = spawn([runtime, run](DefaultMailEngine& engine) { engine.runSync(runtime, run); });
    task = run->task;
  });
  if (refusal) {
    channel->finish(std::make_exception_ptr(*refusal));
  } else if (disabled) {
    channel->yield(SyncProgress{accountID, SyncPhase::finished, std::nullopt, std::nullopt, 0,
                                std::nullopt});
    channel->finish();
  } else {
    // A run whose reader stops listening is cancelled (each run has one reader here).
    channel->onTermination([task](ChannelTermination reason) {
      if (reason == ChannelTermination::cancelled) task.cancel();
    });
  }
  return channel;
}

// Reading to the end is the wait itself: progress values are dropped and a failed run's error is
// thrown by next(). Cancellation is turned into a MailError, so callers deal with one error type.
void DefaultMailEngine::syncAndWait(const AccountID& accountID, const SyncScope& scope) {
  auto progress = sync(accountID, scope);
  try {
    while (progress->next()) {
    }
  } catch (const CancellationError&) {
    throw MailError::cancelled();
  }
}

// Runs one pass in a fixed order: status, folder list, folders, status again, events, finish.
// Every failure inside the try block ends in the catch block below, which finishes the channel
// too, so a reader is not left waiting.
void DefaultMailEngine::runSync(const std::shared_ptr<AccountRuntime>& runtime,
                                const std::shared_ptr<SyncRun>& run) {
  const AccountID accountID = isolated([&] { return runtime->config.id; });
  auto report = [&](const SyncProgress& progress) {
    // The subscribers are copied in the isolated stretch and served outside it, so sending does
    // not hold up the engine's shared state.
    auto subscribers = isolated([&] { return run->subscribers; });
    for (const auto& [key, sender] : subscribers) sender.yield(progress);
  };
  auto finish = [&](std::exception_ptr error) {
    auto subscribers = isolated([&] {
      // The run is taken off the account before its readers are released, so a reader that wakes
      // up no longer finds it listed. A newer run may already be the current one, hence the
      // comparison before clearing it.
      std::erase(runtime->syncRuns, run);
      if (runtime->syncRun == run) runtime->syncRun = nullptr;
      return std::exchange(run->subscribers, {});
    });
    for (const auto& [key, sender] : subscribers) sender.finish(error);
  };
  try {
    // A pass that begins while the network is away fails at once and leaves the account offline;
    // the check and the status change are one stretch, so a goOffline cannot fall between.
    bool online = true;
    if (isolated([&](const ActorMutex::Held& held) {
          online = online_;
          return applyStatusLocked(
              held, runtime, online ? AccountStatus::syncing() : AccountStatus::offline(), false);
        }))
      publish(accountID, true);
    if (!online) throw MailError::offline();
    report(SyncProgress{accountID, SyncPhase::listingFolders, std::nullopt, std::nullopt, 0,
                        std::nullopt});
    std::vector<FolderRecord> folders = refreshFolders(accountID);
    std::vector<FolderRecord> targets;
    for (const FolderRecord& folder : folders) {
      // Folder and Backfill scopes pick one folder by its ID, inboxOnly picks by role, and other
      // scopes take every folder. An ID that is not in the list leaves no targets, and the pass
      // finishes with 0 of 0.
      bool wanted = true;
      if (const auto* one = run->scope.as<SyncScope::Folder>()) wanted = folder.id == one->folderID;
      if (const auto* one = run->scope.as<SyncScope::Backfill>()) wanted = folder.id == one->folderID;
      if (run->scope.kind() == SyncScope::Case::inboxOnly) wanted = folder.role == FolderRole::inbox;
      if (wanted) targets.push_back(folder);
    }
    // The inbox goes first because its mail is awaited most; the others keep their order. Archive,
    // Inbox, Sent becomes Inbox, Archive, Sent.
    std::stable_partition(targets.begin(), targets.end(),
                          [](const FolderRecord& folder) { return folder.role == FolderRole::inbox; });
    int64_t done = 0;
    std::map<FolderID, std::vector<MessageID>> newMail;
    for (const FolderRecord& folder : targets) {
      // The count covers folders already finished, so three targets report 0, 1 and 2 of 3 here,
      // and the final report says 3 of 3.
      report(SyncProgress{accountID, SyncPhase::syncingFolder, folder.id, folder.path, done,
                          static_cast<int64_t>(targets.size())});
      std::vector<MessageID> inserted;
      syncFolder(runtime, folder, inserted);
      if (folder.role == FolderRole::inbox && !inserted.empty()) newMail[folder.id] = inserted;
      ++done;
    }
    const Date now = deps_.now();
    // Reached only when every target succeeded. One failing folder throws past this point, so the
    // failure count survives until a whole pass gets through.
    isolated([&] {
      runtime->lastSyncedAt = now;
      runtime->transportFailures = 0;
    });
    // A pass that ends after the network went away leaves the account offline; the engine's
    // online state is read in the same stretch as the write, so a goOffline cannot fall between.
    if (isolated([&](const ActorMutex::Held& held) {
          return applyStatusLocked(held, runtime,
                                   online_ ? AccountStatus::idle() : AccountStatus::offline(), false);
        }))
      publish(accountID, true);
    for (const auto& [folderID, ids] : newMail) {
      // The event carries the full number of arrivals but at most maxRows rows. Sorting newest
      // first means that the cap drops the oldest: with 30 arrivals and a cap of 5, it holds the 5
      // newest and the count 30.
      NewMailEvent event{accountID, folderID, {}, static_cast<int64_t>(ids.size())};
      std::vector<StoredMessage> stored = store().messages(ids);
      std::sort(stored.begin(), stored.end(), [](const StoredMessage& a, const StoredMessage& b) {
        return a.fields.date > b.fields.date;
      });
      for (const StoredMessage& message : stored) {
        if (static_cast<int64_t>(event.messages.size()) >= NewMailEvent::maxRows) break;
        event.messages.push_back(listRow(message));
      }
      emit(EngineEvent::newMail(std::move(event)));
    }
    if (!targets.empty()) emit(EngineEvent::foldersChanged(accountID));
    publish(accountID, false);
    trimCacheIfDue();
    report(SyncProgress{accountID, SyncPhase::finished, std::nullopt, std::nullopt, done, done});
    finish(nullptr);
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    {
      Uninterruptible bookkeeping; // the failure is recorded even when the run was cancelled
      // Done before the channel is finished, so a caller released by the error already finds the
      // account's status updated.
      handleSyncFailure(runtime, error);
    }
    finish(std::make_exception_ptr(error));
  }
}

void DefaultMailEngine::syncFolder(const std::shared_ptr<AccountRuntime>& runtime,
                                   const FolderRecord& folder, std::vector<MessageID>& inserted) {
  const AccountID accountID = isolated([&] { return runtime->config.id; });
  withIMAP(accountID, IMAPLane::sync, [&](IMAPSession& session, const IMAPCapabilities&) {
    const FolderStatus status = session.select(folder.path, true);
    FolderSyncCursor cursor = folder.cursor;
    // A changed UIDVALIDITY means that the stored UIDs no longer name the same messages. The
    // folder is reset and the cursor emptied, so the fetch below starts again from UID 1.
    if (cursor.uidValidity && *cursor.uidValidity != status.uidValidity) {
      store().resetFolder(folder.id, status.uidValidity);
      cursor = FolderSyncCursor{};
    }
    const IMAPUID from = cursor.uidNext.value_or(IMAPUID(1));
    // The cursor's uidNext is the first UID not yet fetched. With 120 in the cursor and 123 from
    // the server, the search covers 120 upwards; with 120 on both sides there is nothing new and
    // no search is sent.
    if (status.exists > 0 && status.uidNext > from) {
      std::vector<IMAPUID> uids =
          session.uidSearch(IMAPSearchCriteria::uids(UIDRange{from, std::nullopt}));
      // "n:*" always matches the newest message, even below n.
      std::erase_if(uids, [&](const IMAPUID& uid) { return uid < from; });
      if (!uids.empty()) {
        const Date now = deps_.now();
        std::vector<MessageIndexFields> fields;
        for (const IMAPMessageSummary& summary :
             session.fetchSummaries(UIDSet::fromUIDs(uids), headerSyncItems))
          fields.push_back(indexFields(summary, accountID, folder.id, now));
        for (const MessageUpsertResult& result : store().upsertMessages(fields)) {
          // Only rows the store did not have are passed on, so fetching a message again does not
          // announce it as new mail twice.
          if (result.wasInserted) inserted.push_back(result.id);
        }
      }
    }
    // Written last on purpose: if the fetch or the upsert throws, the old cursor stays and the
    // next pass asks for the same messages again. Moving it earlier would skip them for good. The
    // uidNext taken at select time also leaves mail that arrives during the pass to the next one.
    cursor.uidValidity = status.uidValidity;
    cursor.uidNext = status.uidNext;
    cursor.serverExists = status.exists;
    cursor.initialWindowComplete = true;
    cursor.lastSyncedAt = deps_.now();
    store().updateCursor(cursor, folder.id);
  });
}

std::vector<FolderRecord> DefaultMailEngine::refreshFolders(const AccountID& accountID) {
  std::vector<IMAPFolder> listed = withIMAP(
      accountID, IMAPLane::sync,
      [](IMAPSession& session, const IMAPCapabilities&) { return session.listFolders(); });
  std::vector<FolderRecord> before;
  FolderReconcileResult result;
  try {
    // The old list has to be read before the reconcile changes it, as the comparison below needs
    // both.
    before = store().folders(accountID);
    result = store().reconcileFolders(accountID, upserts(listed));
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
  std::set<std::string> oldPaths, newPaths;
  for (const FolderRecord& folder : before) oldPaths.insert(folder.path);
  for (const FolderRecord& folder : result.folders) newPaths.insert(folder.path);
  // Only paths and removals are compared, so a pass that finds the same folders emits nothing
  // here, and neither does a change of role alone.
  if (oldPaths != newPaths || !result.removed.empty()) emit(EngineEvent::foldersChanged(accountID));
  return result.folders;
}

// Serves the push loop as well as sync passes, so the account may not be syncing when it is
// called; that is why endSyncing checks the status first.
void DefaultMailEngine::handleSyncFailure(const std::shared_ptr<AccountRuntime>& runtime,
                                          const MailError& error) {
  const AccountID accountID = isolated([&] { return runtime->config.id; });
  // A cancelled pass, or a network failure below the threshold, only ends the syncing state:
  // back to idle, or offline when the network went away meanwhile; any other status stays.
  auto endSyncing = [&] {
    if (isolated([&](const ActorMutex::Held& held) {
          if (runtime->status.kind() != AccountStatus::Case::syncing) return false;
          return applyStatusLocked(held, runtime,
                                   online_ ? AccountStatus::idle() : AccountStatus::offline(), false);
        }))
      publish(accountID, true);
  };
  switch (error.errorCase()) {
  case MailError::Case::cancelled:
    endSyncing();
    return;
  case MailError::Case::offline:
    goOffline();
    return;
  case MailError::Case::auth:
    // An authentication failure that does not ask for a new sign-in falls through and is reported
    // as an error below.
    if (error.needsReauth()) {
      setStatus(runtime, AccountStatus::needsReauth());
      return;
    }
    break;
  case MailError::Case::network: {
    // Counts failures in a row, since a complete pass sets the count to 0. With a threshold of 3,
    // failures 1 and 2 end quietly and schedule an inbox sync after a delay chosen by the count;
    // the third shows the error and schedules nothing here.
    const int64_t failures = isolated([&] { return ++runtime->transportFailures; });
    if (failures < tuning_.networkErrorThreshold) {
      endSyncing();
      scheduleInboxSync(accountID, tuning_.delay(tuning_.transportRetryDelays, failures));
      return;
    }
    break;
  }
  default:
    break;
  }
  setStatus(runtime, AccountStatus::error(error));
  emit(EngineEvent::syncError(accountID, error));
}

// Fetches, parses and stores one body, or throws a MailError. The message needs a UID and a stored
// folder, because the server is asked by folder path and UID.
void DefaultMailEngine::fetchAndStoreBody(const MessageID& id, std::optional<int64_t> maxWholeBytes) {
  const StoredMessage message = requireStored(id);
  if (!message.fields.uid)
    throw MailError::storage(StorageFailureKind::notFound, "message has no server copy yet");
  std::optional<FolderRecord> folder;
  try {
    folder = store().folder(message.fields.folderID);
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
  if (!folder) throw MailError::storage(StorageFailureKind::notFound, "folder not found");
  // A caller can lower the limit but not raise it: with a tuning limit of 10 MB, a request for 25
  // MB gets 10 and one for 2 MB gets 2.
  const int64_t limit =
      std::min(maxWholeBytes.value_or(tuning_.bodyFetchMaxBytes), tuning_.bodyFetchMaxBytes);
  std::vector<uint8_t> raw = withIMAP(
      message.fields.accountID, IMAPLane::fetch, [&](IMAPSession& session, const IMAPCapabilities&) {
        const FolderStatus status = session.select(folder->path, true);
        // Without this check, a UID from before the change could fetch a different message and
        // store it under this ID.
        if (folder->cursor.uidValidity && *folder->cursor.uidValidity != status.uidValidity)
          throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                             "UIDVALIDITY changed");
        // A limit of zero or less is raised to one byte, so the session is always given a positive
        // size.
        return session.fetchMessage(*message.fields.uid, std::max<int64_t>(limit, 1));
      });
  try {
    ParsedMessage parsed = deps_.parser->parse(raw, deps_.mimeLimits);
    StoredBody body;
    body.messageID = id;
    body.text = parsed.textBody;
    body.html = parsed.htmlBody;
    body.structure = parsed.structure;
    body.isTruncated = parsed.bodyTruncated;
    body.fetchedAt = deps_.now();
    store().saveBody(body);
    store().saveAttachments(parsed.attachments, id);
    saveReceiptRequest(parsed.headers, false, id);
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
}

// A record that is missing and one that cannot be decoded give the same answer, so a damaged
// record does not stop the message from being shown.
std::optional<BounceReport> DefaultMailEngine::bounceReport(const MessageID& id) {
  auto stored = engine::settingText(store(), "bounce:" + id.description());
  if (!stored) return std::nullopt;
  try {
    return json::decode<BounceReport>(json::parse(*stored));
  } catch (...) {
    return std::nullopt;
  }
}

// Follows two records: the link under this message's ID names the report message, whose own record
// holds the details. Both must be readable for a result.
std::optional<std::pair<MessageID, BounceReport>> DefaultMailEngine::bouncedBy(const MessageID& id) {
  auto link = engine::settingText(store(), "bounced:" + id.description());
  if (!link || link->empty()) return std::nullopt;
  std::string_view digits = *link;
  // from_chars does not accept a leading plus, so one is removed. "+42" gives 42, while "42x"
  // fails because parsing stops before the end, and a number too large for 64 bits fails with an
  // error code.
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t reportID = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), reportID);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  auto report = bounceReport(MessageID(reportID));
  if (!report) return std::nullopt;
  return std::make_pair(MessageID(reportID), std::move(*report));
}

// Passes only on a stored value of exactly one byte equal to 1. A missing record, any other
// content or a store failure counts as not passed.
bool DefaultMailEngine::dmarcPassed(const MessageID& id) {
  try {
    auto value = store().settingData("auth:" + id.description());
    return value && value->size() == 1 && (*value)[0] == 0x01;
  } catch (...) {
    return false;
  }
}

// Looks up each ID separately, so one unreadable record drops only its own message; repeated IDs
// appear once in the result.
std::set<MessageID> DefaultMailEngine::dmarcPassed(const std::vector<MessageID>& ids) {
  std::set<MessageID> passed;
  for (const MessageID& id : ids) {
    if (dmarcPassed(id)) passed.insert(id);
  }
  return passed;
}

std::optional<UnsubscribeMethod> DefaultMailEngine::unsubscribeMethod(const MessageID&) {
  // The unsubscribe record is read once the sync code stores it.
  return std::nullopt;
}

std::filesystem::path DefaultMailEngine::downloadAttachment(const MessageID&, const PartID&) {
  throw MailError::unsupportedCapability("attachment download");
}

std::vector<SearchHit> DefaultMailEngine::search(const SearchQuery&, SearchScope) {
  throw MailError::unsupportedCapability("search");
}

AIMessageInput DefaultMailEngine::aiInput(const MessageID&) {
  throw MailError::unsupportedCapability("AI input");
}

AIThreadInput DefaultMailEngine::aiInput(const ThreadID&) {
  throw MailError::unsupportedCapability("AI input");
}

} // namespace zarodido
