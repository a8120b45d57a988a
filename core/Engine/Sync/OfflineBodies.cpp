// The background download of bodies for offline reading: one task per account, folder by folder in
// a fixed order of roles, newest first, until the stored bodies fill their share of the cache, the
// engine goes offline or stops, or nothing is missing. Small messages are fetched whole, larger
// ones by their text parts only, so attachments are never downloaded for it. A full disk pauses it
// (nothing is fetched that cannot be stored) until the store takes what it holds; a folder whose
// UIDVALIDITY changed is reset and synced again before its bodies are read anew.

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/Read/ReadUnit.h"

#include "Engine/EngineSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace zarodido {

namespace {

constexpr int64_t offlinePageSize = 50;

// The roles the download fills, in the order it fills them; other roles are never filled.
std::optional<std::size_t> offlineRolePosition(FolderRole role) {
  static constexpr FolderRole offlineRoleOrder[] = {FolderRole::inbox,  FolderRole::sent,
                                                    FolderRole::drafts, FolderRole::archive,
                                                    FolderRole::custom, FolderRole::all};
  for (std::size_t i = 0; i < std::size(offlineRoleOrder); ++i) {
    if (offlineRoleOrder[i] == role) return i;
  }
  return std::nullopt;
}

} // namespace

void DefaultSyncUnit::startOfflineBodies(const AccountID& accountID) {
  if (!tuning().offlineBodies) return;
  isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end() || core().stopped(held)) return;
    AccountRuntime& runtime = *found->second;
    if (runtime.closing(held)) return;
    if (runtime.offlineTask(held)) {
      // The pass may have stored messages in a folder the running download has passed (a
      // folder reset and filled again): it goes over the folders once more when it ends.
      runtime.offlineRerun(held) = true;
      return;
    }
    // Started inside the isolated stretch: goOffline and the shutdown find it in offlineTask.
    std::weak_ptr<EngineCore> weak = core().weak_from_this();
    runtime.offlineRerun(held) = false;
    runtime.offlineTask(held) = TaskHandle::spawnDetached([weak, this, accountID] {
      if (auto self = weak.lock()) {
        do {
          downloadOfflineBodiesResuming(accountID);
        } while (offlineBodiesEnded(accountID));
      }
    });
  });
}

bool DefaultSyncUnit::offlineBodiesEnded(const AccountID& accountID) {
  // A cancelled download was taken out of offlineTask by whoever cancelled it.
  if (isCancelled()) return false;
  return isolated([&](const Held& held) {
    auto found = core().runtimes(held).find(accountID);
    if (found == core().runtimes(held).end()) return false;
    AccountRuntime& runtime = *found->second;
    TaskHandle& task = runtime.offlineTask(held);
    if (task.stopToken() != currentStopToken()) return false;
    // The look for another round and the freeing of the slot are one stretch, so that a pass
    // ending in between cannot leave its request behind.
    if (std::exchange(runtime.offlineRerun(held), false)) return true;
    task = TaskHandle();
    return false;
  });
}

void DefaultSyncUnit::downloadOfflineBodiesResuming(const AccountID& accountID) {
  // A dropped connection or a server busy for a moment would otherwise leave the copy where it
  // stopped until the next pass, which may be many minutes away. The wait is the task's own:
  // going offline or the shutdown cancel it, and no second download starts meanwhile.
  const std::vector<double>& delays = tuning().offlineBodiesRetryDelays;
  std::size_t fruitless = 0; // attempts in a row that stored nothing
  for (;;) {
    int64_t stored = 0;
    try {
      downloadOfflineBodies(accountID, stored);
      return;
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      if (stored > 0) fruitless = 0;
      if (!engine::isTransientOutage(error) || fruitless >= delays.size() || isCancelled())
        return; // the next pass starts the download again
    }
    ++fruitless;
    try {
      tuning().sleep(tuning().delay(delays, static_cast<int64_t>(fruitless)));
    } catch (...) {
      return; // cancelled
    }
  }
}

void DefaultSyncUnit::downloadOfflineBodies(const AccountID& accountID, int64_t& stored) {
  std::shared_ptr<AccountRuntime> runtime;
  try {
    runtime = this->runtime(accountID);
  } catch (...) {
    return;
  }
  const double budgetDouble = std::floor(static_cast<double>(tuning().cachePolicy.maxTotalBytes) *
                                         tuning().offlineBodiesFill);
  const int64_t budget = budgetDouble >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                                                 : static_cast<int64_t>(std::max(budgetDouble, 0.0));

  // Bodies found unreadable on the way are reported when the download ends, however it ends.
  struct Report {
    DefaultSyncUnit& unit;
    const AccountID& accountID;
    ~Report() { unit.reportUnreadable(accountID); }
  } report{*this, accountID};
  std::vector<FolderRecord> folders = engine::converted([&] { return store().folders(accountID); });
  std::erase_if(folders, [](const FolderRecord& folder) { return !offlineRolePosition(folder.role); });
  std::stable_sort(folders.begin(), folders.end(), [](const FolderRecord& a, const FolderRecord& b) {
    return *offlineRolePosition(a.role) < *offlineRolePosition(b.role);
  });

  // The bodies come in few commands while those fetched before are parsed and stored (a
  // transport detail): each message keeps its own outcome, applied once it is known.
  // A body the store refuses for want of space is kept by the download, not fetched again.
  auto newDownload = [&] {
    return readUnit().bodyDownload(tuning().offlineWholeMessageMaxBytes, true, true);
  };
  std::unique_ptr<BodyDownload> download = newDownload();
  // A message that reads as gone but stays listed as missing is passed over the second time, so
  // the download cannot turn on it forever.
  std::set<MessageID> seenGone;
  // The folder's messages that stay missing behind the current position (skipped or failed).
  // Pages are taken in list order, so they and the messages in flight come before every message
  // not yet tried: a page is read after as many entries as were passed over, and past the
  // messages in flight (still missing until stored), leaving out those it still meets.
  std::set<MessageID> passed;
  // Set when a message of the folder came back with "UIDVALIDITY changed": the folder's stored
  // messages no longer name the server's. It is reset and filled again, once per download, and
  // its pages are then read anew.
  bool validityChanged = false;
  std::set<FolderID> resynced;
  // Takes the outcomes known (with wait, all of them) and counts each. A lost connection ends the
  // download, but only after every outcome already known, or on its way from the bodies fetched
  // before, was counted: a body stored or failed for good keeps that outcome, and only the
  // messages not reached are left to the next download.
  // Messages whose body failed alone for a reason of the message (the server cannot read it):
  // recorded as unreadable, to be tried again on their slow schedule.
  auto noteUnreadableBodies = [&](const std::vector<MessageID>& ids) {
    if (ids.empty()) return;
    std::map<FolderID, std::vector<IMAPUID>> byFolder;
    for (const StoredMessage& message :
         engine::orFallback(std::vector<StoredMessage>(), [&] { return store().messages(ids); })) {
      if (message.fields.uid) byFolder[message.fields.folderID].push_back(*message.fields.uid);
    }
    for (const auto& [folderID, uids] : byFolder)
      noteUnreadable(accountID, folderID, UnreadablePart::body, uids);
  };
  auto apply = [&](bool wait) {
    std::optional<MailError> lost;
    std::vector<MessageID> unreadable;
    struct Note {
      const std::function<void(const std::vector<MessageID>&)> note;
      std::vector<MessageID>& ids;
      ~Note() { note(ids); }
    } noteAtEnd{noteUnreadableBodies, unreadable};
    auto take = [&](bool all) {
      for (const BodyDownload::Outcome& outcome : download->takeSettled(all)) {
        if (!outcome.second) { // fetched: it leaves the missing list
          ++stored;
          continue;
        }
        const MailError& error = *outcome.second;
        const MessageID& id = outcome.first;
        if (engine::isConnectionLoss(error)) {
          if (!lost) lost = error; // not reached: still missing, for the next download
          continue;
        }
        if (engine::isUIDValidityChange(error)) {
          validityChanged = true; // nothing wrong with the message: it is about to be replaced
          continue;
        }
        if (const auto* storage = error.as<MailError::Storage>();
            storage && storage->kind == StorageFailureKind::diskFull)
          continue; // not reached for want of space: still missing, listed again after the wait
        if (const auto* storage = error.as<MailError::Storage>();
            storage && storage->kind == StorageFailureKind::notFound) {
          if (seenGone.insert(id).second) continue; // the message or its folder is gone
          passed.insert(id);
          continue;
        }
        // Not worth repeating: skipped by this download and later ones.
        isolated([&](const Held& held) { runtime->offlineFailed(held).insert(id); });
        if (engine::isRangeFailure(error)) unreadable.push_back(id);
        passed.insert(id);
      }
    };
    take(wait);
    if (!lost) return;
    // The groups still being parsed and stored were fetched before the loss: their outcomes
    // count too (nothing more goes to the server once the connection is lost).
    take(true);
    throw *lost; // unusable for now
  };
  // The store has no room: the download fetches nothing more and keeps what it fetched, and a
  // store of that is tried again after each wait of the back-off, until it gets through.
  auto waitForRoom = [&] {
    for (int64_t attempt = 1;; ++attempt) {
      apply(true);
      if (!download->storeFull()) return;
      tuning().sleep(tuning().delay(tuning().offlineBodiesRetryDelays, attempt));
      download->storeHeld();
    }
  };
  for (const FolderRecord& folder : folders) {
    passed.clear();
    // Messages already known not to read wait for their own slow retry.
    std::set<MessageID> knownUnreadable;
    if (const UnreadableMessages record = unreadable_.read(accountID, folder.id); !record.empty()) {
      for (const LocalUIDEntry& entry :
           engine::converted([&] { return store().localEntries(folder.id, std::nullopt); })) {
        if (record.summaries.contains(entry.uid) || record.bodies.contains(entry.uid))
          knownUnreadable.insert(entry.id);
      }
    }
    for (;;) {
      engine::throwIfCancelled();
      if (isolated([&](const Held& held) { return !core().online(held) || core().stopped(held); }))
        return;
      apply(false);
      if (validityChanged) {
        apply(true); // the folder's messages still in flight settle the same way
        validityChanged = false;
        if (!resynced.insert(folder.id).second) break; // changed again: left to the next pass
        syncAndWait(accountID, SyncScope::folder(folder.id));
        download = newDownload();
        passed.clear();
        continue;
      }
      if (download->storeFull()) {
        waitForRoom();
        continue;
      }
      const int64_t total = engine::converted([&] { return store().bodyBytes(); });
      if (total >= budget) return;
      // The pages in flight may reach the budget: the total is tested again once they are in.
      if (download->unsettledBytes() >= budget - total) {
        apply(true);
        continue;
      }
      const std::set<MessageID>& inFlight = download->unsettled();
      const std::vector<MessageID> listed = engine::converted([&] {
        return store().messagesMissingBody(folder.id,
                                           offlinePageSize + static_cast<int64_t>(inFlight.size()),
                                           static_cast<int64_t>(passed.size()));
      });
      std::vector<MessageID> page;
      for (const MessageID& id : listed) {
        if (!inFlight.contains(id) && !passed.contains(id) &&
            static_cast<int64_t>(page.size()) < offlinePageSize)
          page.push_back(id);
      }
      if (page.empty()) {
        if (inFlight.empty()) break;
        apply(true); // the folder's last pages: their outcomes may list messages again
        continue;
      }
      std::vector<MessageID> wanted;
      for (const MessageID& id : page) {
        if (knownUnreadable.contains(id) ||
            isolated([&](const Held& held) { return runtime->offlineFailed(held).contains(id); }))
          passed.insert(id);
        else
          wanted.push_back(id);
      }
      download->add(wanted);
    }
  }
}

} // namespace zarodido
