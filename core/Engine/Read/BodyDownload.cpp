// Bodies of many messages brought into the store as a stream (BodyDownload): whole messages in
// sets, one command each, read on the fetch lane while the bodies of the set before are parsed on a
// few threads and stored in the background; the others one by one through the single-body path. A
// lost connection, a folder whose UIDVALIDITY changed and a full disk stop the asking.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/RangeNarrowing.h"
#include "Support/Concurrency/Cancellation.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

namespace zarodido {

namespace {

// Bytes of whole messages asked for in one command: enough to keep the connection busy, small
// enough that what one command holds in memory stays modest.
constexpr int64_t bodyBatchBytes = 6 << 20;
// The bodies of a set go on to be parsed and stored in groups as they arrive, while the rest of
// the set is still being read: a group is handed on once it holds this many bytes, and at the end
// of the set's answer. A set holds no more than a few groups in memory, and what was read before
// a connection is lost is stored all the same. Groups are not cut smaller: each is one store
// transaction, and sets of small messages cut into groups of a few messages took measurably
// longer to store.
constexpr int64_t groupBytes = 1 << 20;
// Groups being parsed and stored while more bodies arrive: the parsing of one and the store's
// writing of another go on beside the connection, and memory stays bounded (the connection waits
// when all are busy).
constexpr std::size_t groupsInFlight = 3;

bool isCancellation(const MailError& error) {
  return error.errorCase() == MailError::Case::cancelled;
}

bool isDiskFull(const MailError& error) {
  const auto* storage = error.as<MailError::Storage>();
  return storage && storage->kind == StorageFailureKind::diskFull;
}

// Stores the bodies in one transaction; when that fails for another reason than cancellation or
// a full disk (which every body would meet alike), each on its own, so that one that cannot be
// stored does not keep the others out. Each body's outcome, in order: none when it was stored.
std::vector<std::optional<MailError>> storeTogether(MailStore& store,
                                                    const std::vector<FetchedBodyToStore>& bodies) {
  std::vector<std::optional<MailError>> outcomes(bodies.size());
  if (bodies.empty()) return outcomes;
  const MailError gone = MailError::storage(StorageFailureKind::notFound, "message not found");
  auto storeAll = [&](const std::vector<FetchedBodyToStore>& some) {
    std::set<MessageID> missing;
    for (const MessageID& id : engine::converted([&] { return store.storeFetchedBodies(some); }))
      missing.insert(id);
    return missing;
  };
  try {
    const std::set<MessageID> missing = storeAll(bodies);
    for (std::size_t k = 0; k < bodies.size(); ++k) {
      if (missing.contains(bodies[k].body.messageID)) outcomes[k] = gone;
    }
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    for (std::size_t k = 0; k < bodies.size(); ++k) {
      if (isCancellation(error) || isDiskFull(error) || bodies.size() == 1) {
        outcomes[k] = error;
        continue;
      }
      try {
        if (!storeAll({bodies[k]}).empty()) outcomes[k] = gone;
      } catch (...) {
        outcomes[k] = MailError::wrapping(std::current_exception());
      }
    }
  }
  return outcomes;
}
// Threads that parse the messages of one set.
constexpr std::size_t maxParseWorkers = 4;

// Runs work(first, end) over [0, count) in consecutive slices on up to maxParseWorkers threads,
// the first slice on the calling thread; returns when every slice is done.
template <class Work> void inSlices(std::size_t count, const Work& work) {
  const std::size_t workers = std::clamp<std::size_t>(std::min<std::size_t>(
                                                          std::thread::hardware_concurrency(), count),
                                                      1, maxParseWorkers);
  const std::size_t slice = (count + workers - 1) / workers;
  std::vector<TaskHandle> helpers;
  struct Join {
    std::vector<TaskHandle>& helpers;
    ~Join() {
      for (const TaskHandle& helper : helpers) helper.wait();
    }
  } join{helpers};
  for (std::size_t first = slice; first < count; first += slice) {
    const std::size_t end = std::min(count, first + slice);
    try {
      helpers.push_back(TaskHandle::spawn([&work, first, end] { work(first, end); }));
    } catch (const std::system_error&) {
      work(first, end); // no thread to spare: do it here
    }
  }
  work(0, std::min(count, slice));
}

} // namespace

// A group of bodies of one fetched set, on its way to the store.
struct DefaultReadUnit::FetchedSet {
  std::vector<BodyTarget> targets;
  /// Per target, the bytes the server delivered; none when it delivered none.
  std::vector<std::optional<std::vector<uint8_t>>> raw;
  /// Filled by the set's task.
  std::vector<BodyDownload::Outcome> outcomes;
  /// Messages to fetch alone: not delivered in the set, or to be taken by their text parts.
  std::vector<MessageID> retry;
  /// The account's trust in authentication results, read once for the whole set.
  std::shared_ptr<const AuthenticationTrust> trust;
  /// Bodies the store refused for want of space, kept for the download to store later (when it
  /// holds them; see holdWhenFull).
  std::vector<FetchedBodyToStore> held;
  TaskHandle task;
  /// The download that claimed the set's messages.
  Download* owner = nullptr;
};

class DefaultReadUnit::Download final : public BodyDownload {
public:
  Download(DefaultReadUnit& unit, std::optional<int64_t> maxWholeBytes, bool stopAtConnectionLoss,
           bool holdWhenFull)
      : unit_(unit), maxWholeBytes_(maxWholeBytes), stopAtConnectionLoss_(stopAtConnectionLoss),
        holdWhenFull_(holdWhenFull),
        limit_(std::min(unit.tuning().bodyFetchMaxBytes,
                        maxWholeBytes.value_or(unit.tuning().bodyFetchMaxBytes))) {}

  ~Download() override {
    for (const std::unique_ptr<FetchedSet>& set : inFlight_) set->task.wait();
    std::unique_lock lock(unit_.bodyClaims_.mutex);
    std::erase_if(unit_.bodyClaims_.held, [&](const auto& claim) { return claim.second == this; });
    lock.unlock();
    unit_.bodyClaims_.released.notify_all();
  }

  void add(const std::vector<MessageID>& ids) override;
  std::vector<Outcome> takeSettled(bool wait) override;
  const std::set<MessageID>& unsettled() const override { return unsettled_; }
  int64_t unsettledBytes() const override { return unsettledBytes_; }
  bool storeFull() const override { return storeFull_; }
  bool storeHeld() override;

private:
  void settle(const MessageID& id, std::optional<MailError> error) {
    ready_.emplace_back(id, std::move(error));
  }
  // The store refused a body for want of space (called from a group's task too).
  void noteStoreFull(const MailError& error) {
    std::lock_guard lock(fullLock_);
    if (!fullError_) fullError_ = error;
    storeFull_ = true;
  }
  MailError fullError() const {
    std::lock_guard lock(fullLock_);
    return fullError_.value_or(MailError::storage(StorageFailureKind::diskFull, "disk full"));
  }
  void fetchAlone(const MessageID& id);
  // Whether a fresh connection of the message's account answers at once (after a network failure
  // of that message's fetch). Throws cancelled.
  bool connectsAgain(const MessageID& id);
  // Claims those of ids no other download holds; answers the others.
  std::set<MessageID> claim(const std::vector<MessageID>& ids);
  // Gives up owner's claims on ids and wakes the downloads waiting for them.
  static void release(DefaultReadUnit& unit, const void* owner, const std::vector<MessageID>& ids);
  // Waits until no other download holds any of ids (this one holding none meanwhile), then adds
  // those whose body is still missing.
  void addAfterOthers(const std::vector<MessageID>& ids);
  // Adds the messages another download held when they were added, those it has let go since;
  // with wait, all of them, after waiting for it (addAfterOthers).
  void addReleasedByOthers(bool wait);
  // Starts parsing and storing a group of fetched bodies (after the oldest in flight when there
  // are too many).
  void start(std::unique_ptr<FetchedSet> group);
  // Waits for the oldest group in flight and takes what it ended with; its messages to fetch
  // alone wait in retries_ (the fetch lane may be held right now).
  void finishOldest();
  // Fetches alone the messages that groups left to it.
  void fetchRetries();
  // The set's own task: parses its messages on a few threads, stores them in one transaction.
  static void finish(DefaultReadUnit& unit, FetchedSet& set);

  DefaultReadUnit& unit_;
  std::optional<int64_t> maxWholeBytes_;
  bool stopAtConnectionLoss_;
  // Keep the bodies the store refuses for want of space (still unsettled) for storeHeld().
  const bool holdWhenFull_;
  int64_t limit_;
  std::optional<MailError> lost_; // set once the connection is gone, with stopAtConnectionLoss
  std::deque<std::unique_ptr<FetchedSet>> inFlight_;
  std::deque<MessageID> retries_; // taken from the front
  // Messages another download held when they were added: taken up once it lets them go, so that
  // the sets after them are asked for meanwhile (waiting at once would let the connection stand
  // idle while this download's groups and the other's bodies are stored).
  std::vector<MessageID> heldByOthers_;
  std::stop_token caller_; // of the task that adds
  std::vector<Outcome> ready_;
  std::set<MessageID> unsettled_;
  std::map<MessageID, int64_t> sizes_; // of the unsettled messages whose size is known
  int64_t unsettledBytes_ = 0;
  // The folder of each message added, and the folders found with another UIDVALIDITY than the
  // stored one: their messages are settled with that, without asking the server.
  std::map<MessageID, FolderID> folderOf_;
  std::map<MessageID, AccountID> accountOf_;
  std::set<FolderID> changedFolders_;
  // Set once the store refused a body for want of space: nothing more is fetched until
  // storeHeld() gets the held bodies in.
  std::atomic<bool> storeFull_{false};
  mutable LeafMutex fullLock_;
  std::optional<MailError> fullError_; // the store's first refusal; guarded by fullLock_
  std::vector<FetchedBodyToStore> held_;
};

void DefaultReadUnit::Download::fetchAlone(const MessageID& id) {
  struct Release {
    Download& download;
    const MessageID& id;
    ~Release() { release(download.unit_, &download, {id}); }
  } releaseAtEnd{*this, id};
  if (lost_) return settle(id, *lost_);
  if (storeFull_) return settle(id, fullError()); // nothing is fetched that cannot be stored
  const auto folder = folderOf_.find(id);
  if (folder != folderOf_.end() && changedFolders_.contains(folder->second))
    return settle(id, engine::uidValidityChanged());
  try {
    FetchedBodyToStore body = [&] {
      try {
        return unit_.fetchBody(id, maxWholeBytes_);
      } catch (...) {
        // A connection that dropped is asked once more on a new one, when one can be had: the
        // network drops now and then, a message that cannot be read does so every time.
        const MailError error = MailError::wrapping(std::current_exception());
        if (error.errorCase() != MailError::Case::network || !connectsAgain(id)) throw error;
        return unit_.fetchBody(id, maxWholeBytes_);
      }
    }();
    try {
      unit_.storeBody(body);
    } catch (...) {
      MailError error = MailError::wrapping(std::current_exception());
      if (!isDiskFull(error)) throw error;
      noteStoreFull(error);
      if (!holdWhenFull_) throw error;
      held_.push_back(std::move(body)); // stays unsettled until storeHeld() gets it in
      return;
    }
    settle(id, std::nullopt);
  } catch (...) {
    MailError error = MailError::wrapping(std::current_exception());
    if (isCancellation(error)) throw error;
    if (error.errorCase() == MailError::Case::network && connectsAgain(id)) {
      // The connection ended at this message, and a new one is there at once: the message's
      // failure, not the network's.
      error = MailError::protocolViolation(ProtocolIssueKind::serverClosed,
                                           "the connection ended at this message: " +
                                               error.errorDescription());
    } else if (stopAtConnectionLoss_ && engine::isConnectionLoss(error)) {
      lost_ = error;
    }
    if (engine::isUIDValidityChange(error) && folder != folderOf_.end())
      changedFolders_.insert(folder->second);
    settle(id, std::move(error));
  }
}

bool DefaultReadUnit::Download::connectsAgain(const MessageID& id) {
  const auto account = accountOf_.find(id);
  if (account == accountOf_.end()) return false;
  try {
    unit_.withIMAP(account->second, IMAPLane::fetch,
                   [](IMAPSession& session, const IMAPCapabilities&) { session.noop(); });
    return true;
  } catch (...) {
    MailError error = MailError::wrapping(std::current_exception());
    if (isCancellation(error)) throw error;
    return false;
  }
}

std::set<MessageID> DefaultReadUnit::Download::claim(const std::vector<MessageID>& ids) {
  std::set<MessageID> others;
  std::lock_guard lock(unit_.bodyClaims_.mutex);
  for (const MessageID& id : ids) {
    auto [at, fresh] = unit_.bodyClaims_.held.try_emplace(id, this);
    if (!fresh && at->second != this) others.insert(id);
  }
  return others;
}

void DefaultReadUnit::Download::release(DefaultReadUnit& unit, const void* owner,
                                        const std::vector<MessageID>& ids) {
  if (ids.empty()) return;
  {
    std::lock_guard lock(unit.bodyClaims_.mutex);
    for (const MessageID& id : ids) {
      auto at = unit.bodyClaims_.held.find(id);
      if (at != unit.bodyClaims_.held.end() && at->second == owner) unit.bodyClaims_.held.erase(at);
    }
  }
  unit.bodyClaims_.released.notify_all();
}

void DefaultReadUnit::Download::addAfterOthers(const std::vector<MessageID>& ids) {
  // Every group in flight is settled first, so this download holds no claim while it waits: two
  // downloads waiting for each other's messages cannot both wait.
  while (!inFlight_.empty()) finishOldest();
  fetchRetries();
  {
    assertMayBlock("waiting for bodies another download holds");
    std::unique_lock lock(unit_.bodyClaims_.mutex);
    const bool free = unit_.bodyClaims_.released.wait(lock, currentStopToken(), [&] {
      return std::none_of(ids.begin(), ids.end(),
                          [&](const MessageID& id) { return unit_.bodyClaims_.held.contains(id); });
    });
    if (!free) throw MailError::cancelled();
  }
  std::vector<MessageID> missing;
  std::set<MessageID> listed;
  std::vector<StoredMessage> messages;
  try {
    messages = engine::converted([&] { return unit_.store().messages(ids); });
  } catch (...) {
    MailError error = MailError::wrapping(std::current_exception());
    if (isCancellation(error)) throw error;
    // Each message read on its own, as add does, with its own outcome.
    messages.clear();
    for (const MessageID& id : ids) {
      try {
        if (auto message = engine::converted([&] { return unit_.store().message(id); }))
          messages.push_back(std::move(*message));
      } catch (...) {
        MailError failure = MailError::wrapping(std::current_exception());
        if (isCancellation(failure)) throw failure;
        listed.insert(id); // settled here
        settle(id, std::move(failure));
      }
    }
  }
  for (const StoredMessage& message : messages) {
    listed.insert(message.id);
    if (message.bodyState == BodyState::notFetched)
      missing.push_back(message.id);
    else
      settle(message.id, std::nullopt); // stored by the other download
  }
  for (const MessageID& id : ids) {
    if (!listed.contains(id)) missing.push_back(id); // gone: add says so
  }
  add(missing);
}

void DefaultReadUnit::Download::add(const std::vector<MessageID>& ids) {
  if (ids.empty()) return;
  if (!unit_.core().networkReachable()) throw MailError::offline();
  caller_ = currentStopToken();
  unsettled_.insert(ids.begin(), ids.end());
  const int64_t perCommand = std::max<int64_t>(unit_.deps().protocolLimits.maxUIDsPerCommand, 1);

  // Whole messages in sets per folder (in the order the folders first come), each set within the
  // byte budget and the client's UIDs per command; the others one by one.
  std::vector<std::vector<BodyTarget>> sets;
  std::vector<MessageID> alone;
  std::vector<MessageID> heldByOthers;
  {
    std::vector<FolderID> folderOrder;
    std::map<FolderID, std::vector<BodyTarget>> byFolder;
    // Claimed before their rows are read: a body another download stores and lets go between
    // the read and the claim would otherwise be fetched again. Those another download holds are
    // waited for below.
    const std::set<MessageID> others = claim(ids);
    // The messages and their folders read together (one read for the messages, one per folder),
    // rather than two reads per message.
    std::map<MessageID, StoredMessage> stored;
    std::map<FolderID, std::optional<FolderRecord>> folders;
    try {
      for (StoredMessage& message : engine::converted([&] { return unit_.store().messages(ids); }))
        stored.try_emplace(message.id, std::move(message));
    } catch (...) {
      MailError error = MailError::wrapping(std::current_exception());
      if (isCancellation(error)) throw error;
      stored.clear(); // each message is then read on its own below, with its own outcome
    }
    for (const MessageID& id : ids) {
      try {
        BodyTarget target = [&] {
          auto message = stored.find(id);
          if (message == stored.end()) return unit_.bodyTarget(id);
          const FolderID folderID = message->second.fields.folderID;
          auto folder = folders.find(folderID);
          if (folder == folders.end())
            folder = folders.emplace(folderID, engine::converted([&] {
                                       return unit_.store().folder(folderID);
                                     })).first;
          return unit_.bodyTarget(std::move(message->second), folder->second);
        }();
        const int64_t size = std::max<int64_t>(target.message.fields.size, 0);
        if (sizes_.try_emplace(id, size).second) unsettledBytes_ += size;
        folderOf_[id] = target.folder.id;
        accountOf_.insert_or_assign(id, target.message.fields.accountID);
        if (others.contains(id)) {
          heldByOthers.push_back(id);
          continue;
        }
        if (changedFolders_.contains(target.folder.id)) {
          // Its UID names nothing on the server any more: nothing to ask for.
          release(unit_, this, {id});
          settle(id, engine::uidValidityChanged());
          continue;
        }
        if (target.message.bodyState != BodyState::notFetched) {
          // Stored since the caller listed it (by another download): nothing to fetch.
          release(unit_, this, {id});
          settle(id, std::nullopt);
          continue;
        }
        if (target.message.fields.size > limit_) {
          alone.push_back(id);
          continue;
        }
        const FolderID folder = target.folder.id;
        auto [at, fresh] = byFolder.try_emplace(folder);
        if (fresh) folderOrder.push_back(folder);
        at->second.push_back(std::move(target));
      } catch (...) {
        MailError error = MailError::wrapping(std::current_exception());
        if (!others.contains(id)) release(unit_, this, {id});
        if (isCancellation(error)) throw error;
        settle(id, std::move(error));
      }
    }
    for (const FolderID& folder : folderOrder) {
      int64_t bytes = 0;
      for (BodyTarget& target : byFolder[folder]) {
        const int64_t size = std::max<int64_t>(target.message.fields.size, 0);
        if (sets.empty() || sets.back().front().folder.id != folder ||
            static_cast<int64_t>(sets.back().size()) >= perCommand || bytes + size > bodyBatchBytes) {
          sets.emplace_back();
          bytes = 0;
        }
        bytes += size;
        sets.back().push_back(std::move(target));
      }
    }
  }

  for (std::vector<BodyTarget>& set : sets) {
    engine::throwIfCancelled();
    // Not asked for: the connection is gone, the store has no room, or the folder's UIDs are
    // void.
    std::optional<MailError> skipped = lost_;
    if (!skipped && storeFull_) skipped = fullError();
    if (!skipped && changedFolders_.contains(set.front().folder.id))
      skipped = engine::uidValidityChanged();
    if (skipped) {
      std::vector<MessageID> setIDs;
      for (const BodyTarget& target : set) setIDs.push_back(target.message.id);
      for (const MessageID& id : setIDs) settle(id, *skipped);
      release(unit_, this, setIDs);
      continue;
    }
    std::vector<IMAPUID> uids;
    std::vector<MessageID> setIDs; // the targets move into their groups
    uids.reserve(set.size());
    setIDs.reserve(set.size());
    std::map<uint32_t, std::size_t> place; // UID to its target
    for (std::size_t i = 0; i < set.size(); ++i) {
      uids.push_back(*set[i].message.fields.uid);
      setIDs.push_back(set[i].message.id);
      place.emplace(uids.back().rawValue(), i);
    }
    const AccountID accountID = set.front().message.fields.accountID;
    const FolderRecord folder = set.front().folder;
    // Read once for the set rather than once for each of its messages with the header fields.
    const auto trust =
        std::make_shared<const AuthenticationTrust>(unit_.authenticationTrust(accountID));

    // Each body goes into the group being filled as soon as its answer has been read; a full
    // group goes on to be parsed and stored while the answer goes on.
    std::vector<char> delivered(set.size(), 0);
    std::unique_ptr<FetchedSet> group;
    std::vector<std::size_t> grouped; // the targets in group
    int64_t groupSize = 0;
    auto handOn = [&] {
      if (!group) return;
      groupSize = 0;
      try {
        start(std::move(group));
      } catch (...) {
        // Lost on the way (out of memory): left to the rest of the set.
        for (std::size_t i : grouped) delivered[i] = 0;
        grouped.clear();
        throw;
      }
      grouped.clear();
    };
    // One command for the bodies of some of the set's targets (by place). The failure of the
    // command itself is answered; one before it (no session to be had) is thrown. What arrived
    // before an answer ended, or broke off, is stored as fetched.
    auto fetchSome = [&](std::span<const std::size_t> some) -> engine::RangeTry {
      std::vector<IMAPUID> asked;
      IMAPUID highest(0);
      for (std::size_t i : some) {
        asked.push_back(uids[i]);
        highest = std::max(highest, uids[i]);
      }
      std::optional<MailError> failure;
      bool asking = false;
      try {
        unit_.withIMAP(accountID, IMAPLane::fetch, [&](IMAPSession& session, const IMAPCapabilities&) {
          unit_.openForBodies(session, folder, highest);
          asking = true;
          session.streamMessages(asked, unit_.tuning().bodyFetchMaxBytes,
                                 [&](IMAPFetchedMessage message) {
            auto at = place.find(message.uid.rawValue());
            if (at == place.end() || delivered[at->second]) return;
            delivered[at->second] = 1;
            if (!group) {
              group = std::make_unique<FetchedSet>();
              group->owner = this;
              group->trust = trust;
            }
            groupSize += static_cast<int64_t>(message.bytes.size());
            grouped.push_back(at->second);
            group->targets.push_back(std::move(set[at->second]));
            group->raw.emplace_back(std::move(message.bytes));
            if (groupSize >= groupBytes) handOn();
          });
        });
      } catch (...) {
        MailError error = MailError::wrapping(std::current_exception());
        if (isCancellation(error)) throw error;
        failure = std::move(error);
      }
      try {
        handOn();
      } catch (...) {
        MailError error = MailError::wrapping(std::current_exception());
        if (isCancellation(error)) throw error;
        if (!failure) failure = std::move(error);
      }
      if (failure && (!asking || !engine::isRangeFailure(*failure))) throw *failure;
      const bool some_read = std::any_of(some.begin(), some.end(),
                                         [&](std::size_t i) { return delivered[i] != 0; });
      return engine::RangeTry{failure, false, some_read};
    };
    auto undelivered = [&](std::span<const std::size_t> some) {
      std::vector<std::size_t> left;
      for (std::size_t i : some) {
        if (!delivered[i]) left.push_back(i);
      }
      return left;
    };

    std::vector<std::size_t> all(set.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::optional<MailError> failure;
    try {
      const engine::RangeTry first = fetchSome(all);
      // A command that failed in a way one of its messages can cause: the messages it did not
      // deliver are halved until each that still fails is alone, and that one takes the way of a
      // single message (which says what is wrong with it). The others are stored as they come.
      if (first.failure) {
        engine::FruitlessTries tries;
        engine::RangeNarrowing<std::size_t>(tries, fetchSome, undelivered,
                                            [&](const std::size_t& i, const MailError&) {
                                              engine::throwIfCancelled();
                                              fetchAlone(setIDs[i]);
                                              delivered[i] = 1; // settled on its own
                                            })
            .narrow(undelivered(all), *first.failure);
      }
    } catch (...) {
      MailError error = MailError::wrapping(std::current_exception());
      if (isCancellation(error)) throw error;
      failure = std::move(error);
    }

    std::vector<MessageID> rest; // not delivered
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (!delivered[i]) rest.push_back(setIDs[i]);
    }
    // No session to be had, or the folder's UIDs void: the rest is not asked for one by one.
    const bool lost = failure && stopAtConnectionLoss_ && engine::isConnectionLoss(*failure);
    if (lost) lost_ = *failure;
    if (failure && engine::isUIDValidityChange(*failure)) changedFolders_.insert(folder.id);
    if (lost || (failure && engine::isUIDValidityChange(*failure))) {
      for (const MessageID& id : rest) settle(id, *failure);
      release(unit_, this, rest);
      continue;
    }
    // Each message the answers left out says on its own what is wrong with it, or succeeds.
    for (const MessageID& id : rest) {
      engine::throwIfCancelled();
      fetchAlone(id);
    }
    fetchRetries();
  }
  for (const MessageID& id : alone) {
    engine::throwIfCancelled();
    fetchAlone(id);
  }
  heldByOthers_.insert(heldByOthers_.end(), heldByOthers.begin(), heldByOthers.end());
  addReleasedByOthers(false);
}

void DefaultReadUnit::Download::addReleasedByOthers(bool wait) {
  while (!heldByOthers_.empty()) {
    std::vector<MessageID> waiting = std::exchange(heldByOthers_, {});
    if (wait) {
      addAfterOthers(waiting); // may leave some again to another download that took them meanwhile
      continue;
    }
    std::vector<MessageID> released;
    {
      std::lock_guard lock(unit_.bodyClaims_.mutex);
      for (const MessageID& id : waiting)
        (unit_.bodyClaims_.held.contains(id) ? heldByOthers_ : released).push_back(id);
    }
    // add claims them, reads whether the other download stored them, and leaves again to later
    // those another download took in between.
    if (!released.empty()) add(released);
    return;
  }
}

void DefaultReadUnit::Download::finish(DefaultReadUnit& unit, FetchedSet& set) {
  const std::size_t count = set.targets.size();
  std::vector<std::optional<FetchedBodyToStore>> toStore(count);
  std::vector<std::optional<MailError>> errors(count);
  std::vector<char> retry(count, 0);
  inSlices(count, [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      if (!set.raw[i]) {
        retry[i] = 1;
        continue;
      }
      try {
        if (isCancelled()) throw MailError::cancelled();
        std::vector<uint8_t> raw = std::move(*set.raw[i]);
        set.raw[i].reset();
        ParsedMessage parsed = unit.deps().parser->parse(raw, unit.deps().mimeLimits);
        toStore[i] = unit.bodyToStore(set.targets[i].message,
                                      FetchedBody{std::move(parsed), std::move(raw)},
                                      set.trust.get());
      } catch (...) {
        MailError error = MailError::wrapping(std::current_exception());
        if (engine::isProtocolIssue(error, ProtocolIssueKind::responseTooLarge))
          retry[i] = 1; // taken by its text parts
        else
          errors[i] = std::move(error);
      }
    }
  });

  // One transaction for the set (see storeTogether). A body refused for want of space is kept
  // when the download holds such bodies: fetched already, it is stored once there is room.
  std::vector<FetchedBodyToStore> batch;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < count; ++i) {
    if (!toStore[i]) continue;
    batch.push_back(std::move(*toStore[i]));
    positions.push_back(i);
  }
  std::vector<char> held(count, 0);
  std::vector<std::optional<MailError>> stored = storeTogether(unit.store(), batch);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (stored[k] && isDiskFull(*stored[k])) {
      set.owner->noteStoreFull(*stored[k]);
      if (set.owner->holdWhenFull_) {
        set.held.push_back(std::move(batch[k]));
        held[positions[k]] = 1;
        continue;
      }
    }
    errors[positions[k]] = std::move(stored[k]);
  }
  // Held bodies are let go too: another download may take such a message meanwhile.
  std::vector<MessageID> released;
  for (std::size_t i = 0; i < count; ++i) {
    const MessageID& id = set.targets[i].message.id;
    if (retry[i]) {
      set.retry.push_back(id); // still claimed: fetched alone next
      continue;
    }
    if (!held[i]) set.outcomes.emplace_back(id, std::move(errors[i]));
    released.push_back(id);
  }
  release(unit, set.owner, released);
}

void DefaultReadUnit::Download::start(std::unique_ptr<FetchedSet> group) {
  while (inFlight_.size() >= groupsInFlight) finishOldest();
  inFlight_.push_back(std::move(group));
  FetchedSet& running = *inFlight_.back();
  DefaultReadUnit& unit = unit_;
  try {
    // A child of the task that adds, also when started while a lane runs under a token of its
    // own: the group lives beyond the lane.
    running.task = TaskHandle::spawnLinked(caller_, [&unit, &running] { finish(unit, running); });
  } catch (const std::system_error&) {
    finish(unit, running); // no thread to spare: do it here
  }
}

void DefaultReadUnit::Download::finishOldest() {
  std::unique_ptr<FetchedSet> set = std::move(inFlight_.front());
  inFlight_.pop_front();
  set->task.wait();
  for (BodyDownload::Outcome& outcome : set->outcomes) ready_.push_back(std::move(outcome));
  retries_.insert(retries_.end(), set->retry.begin(), set->retry.end());
  for (FetchedBodyToStore& body : set->held) held_.push_back(std::move(body));
}

bool DefaultReadUnit::Download::storeHeld() {
  while (!inFlight_.empty()) finishOldest();
  if (!held_.empty()) {
    engine::throwIfCancelled();
    std::vector<FetchedBodyToStore> bodies = std::move(held_);
    held_.clear();
    const std::vector<std::optional<MailError>> stored = storeTogether(unit_.store(), bodies);
    for (std::size_t k = 0; k < bodies.size(); ++k) {
      if (stored[k] && isCancellation(*stored[k])) throw *stored[k];
      if (stored[k] && isDiskFull(*stored[k])) {
        held_.push_back(std::move(bodies[k])); // still no room
        continue;
      }
      settle(bodies[k].body.messageID, stored[k]);
    }
  }
  if (!held_.empty()) return false;
  {
    std::lock_guard lock(fullLock_);
    fullError_.reset();
  }
  storeFull_ = false;
  return true;
}

void DefaultReadUnit::Download::fetchRetries() {
  while (!retries_.empty()) {
    const MessageID id = retries_.front();
    retries_.pop_front();
    fetchAlone(id);
  }
}

std::vector<BodyDownload::Outcome> DefaultReadUnit::Download::takeSettled(bool wait) {
  addReleasedByOthers(wait);
  while (!inFlight_.empty() && (wait || inFlight_.front()->task.isDone())) finishOldest();
  fetchRetries();
  std::vector<Outcome> settled = std::move(ready_);
  ready_.clear();
  for (const Outcome& outcome : settled) {
    unsettled_.erase(outcome.first);
    if (auto size = sizes_.find(outcome.first); size != sizes_.end()) {
      unsettledBytes_ -= size->second;
      sizes_.erase(size);
    }
    if (outcome.second && isCancellation(*outcome.second)) throw *outcome.second;
  }
  return settled;
}

std::unique_ptr<BodyDownload> DefaultReadUnit::bodyDownload(std::optional<int64_t> maxWholeBytes,
                                                            bool stopAtConnectionLoss,
                                                            bool holdWhenFull) {
  return std::make_unique<Download>(*this, maxWholeBytes, stopAtConnectionLoss, holdWhenFull);
}

std::map<MessageID, MailError>
DefaultReadUnit::fetchAndStoreBodies(const std::vector<MessageID>& ids,
                                     std::optional<int64_t> maxWholeBytes,
                                     bool stopAtConnectionLoss) {
  std::map<MessageID, MailError> outcomes;
  if (ids.empty()) return outcomes;
  Download download(*this, maxWholeBytes, stopAtConnectionLoss, false);
  download.add(ids);
  for (BodyDownload::Outcome& outcome : download.takeSettled(true)) {
    if (outcome.second) outcomes.insert_or_assign(outcome.first, std::move(*outcome.second));
  }
  return outcomes;
}

} // namespace zarodido
