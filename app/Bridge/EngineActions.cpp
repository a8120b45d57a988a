// The engine half of the user's message actions: the app changes its own list first (the action
// controllers do), then these hand the change to the engine on the engine pool and tell a failure
// through ErrorPresenter. A move takes the whole thread's messages in the row's folder along (a
// one-message move, such as a notification's Archive, only that message) and re-reads the
// conversations it touched.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/ListLoader.h"
#include "Bridge/MoveReach.h"
#include "Kit/MailText.h"
#include "Operations/Operations.h"
#include "Shell/AppStore.h"

#include <QCoreApplication>

#include <algorithm>
#include <list>
#include <map>
#include <set>

namespace brisvane {
using namespace zarodido;

/// The user's moves and moves back of rows reach the engine in the order the user made them: a
/// step starts once every earlier step that may move one of the same messages has ended. Started
/// at once, two such steps run side by side on the engine pool and the later one may reach the
/// engine first (a conversation's move may read the conversation, then take along a message the
/// user moved on meanwhile), and the user's last act is lost. A step's turn ends as soon as the
/// engine has taken its change (or refused it): the engine's actions are local-first and its
/// outbox orders the queued moves of a message for the server, so no turn waits for the server
/// (offline, a paused account, a refused command) and a row's later steps follow at once. Main
/// thread only.
class MoveLanes : public std::enable_shared_from_this<MoveLanes> {
public:
  /// Held by a running step for as long as it runs; when the last copy goes, the steps waiting
  /// for it may start (from the event loop, never inside the step's own end).
  class Turn {
  public:
    Turn() = default;
    /// The step is done with its row: the steps waiting for it may start, whatever this step
    /// still does (re-reading what it touched), and however its coroutine ends.
    void end() { end_.reset(); }

  private:
    friend class MoveLanes;
    struct End {
      End(std::weak_ptr<MoveLanes> lanes, uint64_t step) : lanes(std::move(lanes)), step(step) {}
      End(const End&) = delete;
      End& operator=(const End&) = delete;
      std::weak_ptr<MoveLanes> lanes;
      uint64_t step;
      ~End() {
        auto ended = [lanes = lanes, step = step] {
          if (auto alive = lanes.lock()) alive->ended(step);
        };
        if (QCoreApplication::instance()) {
          QMetaObject::invokeMethod(QCoreApplication::instance(), ended, Qt::QueuedConnection);
        } else {
          ended();
        }
      }
    };
    std::shared_ptr<End> end_;
  };

  void add(MoveReach reach, std::function<void(Turn)> start) {
    steps_.push_back(Step{++last_, std::move(reach), std::move(start), false});
    startReady();
  }

  /// Every step has been handed to the engine (or has failed).
  bool idle() const { return steps_.empty(); }

private:
  struct Step {
    uint64_t id;
    MoveReach reach;
    std::function<void(Turn)> start;
    bool running;
  };

  void ended(uint64_t step) {
    std::erase_if(steps_, [&](const Step& s) { return s.id == step; });
    startReady();
  }

  void startReady() {
    std::vector<const MoveReach*> earlier; // the steps before, running or waiting
    std::vector<std::pair<uint64_t, std::function<void(Turn)>>> ready;
    for (Step& step : steps_) {
      const bool waits = std::any_of(earlier.begin(), earlier.end(),
                                     [&](const MoveReach* before) { return before->overlaps(step.reach); });
      if (!step.running && !waits) {
        step.running = true;
        ready.emplace_back(step.id, step.start);
      }
      earlier.push_back(&step.reach);
    }
    for (auto& [id, start] : ready) {
      Turn turn;
      turn.end_ = std::make_shared<Turn::End>(weak_from_this(), id);
      // A step that cannot start ends its turn (its Turn goes with the throw); the others start.
      try {
        start(std::move(turn));
      } catch (...) {
      }
    }
  }

  std::list<Step> steps_;
  uint64_t last_ = 0;
};

namespace {

/// Counts a move task as running for as long as the task holds it.
class RunningMove {
public:
  explicit RunningMove(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
  RunningMove(const RunningMove& other) : RunningMove(other.count_) {}
  RunningMove& operator=(const RunningMove&) = delete;
  ~RunningMove() { --*count_; }

private:
  std::shared_ptr<int> count_;
};

/// Whether the engine refused a step because it no longer holds the message's row.
bool rowGone(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const MailError& error) {
    const auto* storage = error.as<MailError::Storage>();
    return storage && storage->kind == StorageFailureKind::notFound;
  } catch (...) {
  }
  return false;
}

/// The reach of a step on these rows, from what the app's lists hold of them.
MoveReach reachOf(const EngineCache& cache, std::set<int64_t> rows, bool whole) {
  MoveReach reach{std::move(rows), {}, whole, false};
  for (int64_t id : reach.rows) {
    if (const auto row = cache.rowOf(id)) reach.threads.insert(row->threadID);
    else reach.unknown = true;
  }
  return reach;
}

QCoro::Task<> markReadTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine,
                           std::vector<MessageID> ids, bool read, bool listForm) {
  try {
    auto marked = onEngine([engine, ids, read] { engine->markRead(ids, read); });
    co_await marked;
  } catch (...) {
    if (store)
      store->flashError(presentError(std::current_exception(), listForm ? ErrorContext::updateMessages : ErrorContext::updateMessage));
  }
}

QCoro::Task<> moveTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, MessageID id,
                       std::optional<MessageListRow> row, std::string box, std::optional<FolderID> junk,
                       std::optional<FolderID> inbox,
                       std::function<void(std::vector<MessageID>, FolderID)> moved, bool wholeConversation,
                       std::vector<int64_t> held, bool noted, uint64_t step, std::stop_token quitting,
                       RunningMove, MoveLanes::Turn turn) {
  auto engine = bridge->engine();
  std::vector<MessageID> ids{id};
  // The folder the message is in as the engine holds it now, with the user's earlier moves of it
  // made (the row's may be older: a list that has not yet taken in the move back of an undo still
  // names the folder the first move put it in, and the undo of this move would put it there).
  std::optional<FolderID> from;
  if (row) {
    from = row->folderID;
    try {
      const ThreadID thread = row->threadID;
      auto threadDetail = onEngine([engine, thread] { return engine->thread(thread, BodyFetchPolicy::cachedOnly); });
      ThreadDetail detail = co_await threadDetail;
      for (const auto& m : detail.messages) {
        if (m.id == id) from = m.folderID;
      }
      std::vector<MessageID> inFolder;
      for (const auto& m : detail.messages) {
        if (m.folderID == *from) inFolder.push_back(m.id);
      }
      if (wholeConversation && !inFolder.empty()) ids = inFolder;
    } catch (...) {
    }
  } else if (moved) {
    // A message no list shows (archived from a notification or the reader): the engine says where
    // it is, so that an undo of this move knows where to put it back, and its conversation (see
    // EngineDriver::owedThreadRead). Without an undo to tell, the move goes to the engine at once,
    // as every move the start carries out for the last launch.
    try {
      auto where = onEngine([engine, id] {
        const MessageDetail message = engine->message(id, BodyFetchPolicy::cachedOnly);
        return std::make_pair(message.folderID, message.threadID);
      });
      const auto [folder, thread] = co_await where;
      from = folder;
      if (store) store->driver().owedThreadRead(bridge->adapter().emailID(id), thread);
    } catch (...) {
    }
  }
  // An archive is the one move whose engine call may wait on the server (it creates a missing
  // archive folder first): a quit cuts that wait short.
  const bool archive = box == "archive";
  // A message of the conversation that an earlier archive of the user's still owes (a quit cut it
  // short, or it waits on the server) is that archive's to carry out: the user sees it in the
  // Archive. Taken along here, a delete would take it from there, and an undo of this archive
  // would bring it back and settle what the earlier one owed.
  if (store)
    std::erase_if(ids, [&](const MessageID& other) {
      return other != id && store->driver().owedBefore(bridge->adapter().emailID(other), step);
    });
  // One owed from the user's act (EngineDriver::engineMove) owes the conversation's messages it
  // takes along too, but for those the user has moved on since.
  if (noted && store) store->driver().extendOwed(bridge->adapter().emailID(id), ids);
  const auto settle = [&] {
    store->driver().settleOwed(ids, step);
    store->driver().settleOwed({id}, step);
    if (archive) {
      store->driver().settleArchiveOf(ids, step);
      store->driver().settleArchiveOf({id}, step);
    }
  };
  try {
    auto moved = onEngine([engine, ids, box, junk, inbox] {
      if (box == "archive") engine->archive(ids);
      else if (box == "trash") engine->delete_(ids);
      else if (box == "junk" && junk) engine->move(ids, *junk);
      else if (box == "inbox" && inbox) engine->move(ids, *inbox);
    }, archive ? quitting : std::stop_token());
    co_await moved;
  } catch (...) {
    if (archive && quitting.stop_requested()) {
      // Cut short by the quit, before the engine took it: the next start archives the messages.
      // It stands as the user's act meanwhile, so an undo waiting behind it moves them back
      // (where they still are), and that or any later move of them settles what is owed. One
      // owed from the user's act stays as it is: a later move since then has settled what it
      // took on.
      if (store && !noted) store->driver().oweArchive(ids, step);
      if (from && moved) moved(ids, *from);
      turn.end();
      if (store) store->driver().lists().releaseHeld(held);
      co_return;
    }
    turn.end();
    if (store) {
      settle();
      // The archive the start owes a row that the sync of a renumbered folder dropped finds
      // nothing; the start archives the message where the sync lists it anew, untold.
      if (!archive || !rowGone(std::current_exception()) ||
          !store->driver().soughtAtStart(bridge->adapter().emailID(id)))
        store->flashError(presentError(std::current_exception(), ErrorContext::moveMessage));
      store->scheduleReload();
      store->driver().lists().releaseHeld(held);
    }
    co_return;
  }
  if (store) settle();
  // The undo of this move, waiting behind it, reads what it took when its turn comes.
  if (from && moved) moved(ids, *from);
  turn.end();
  if (store) {
    auto refreshed = store->operations().refreshConversations(ids);
    co_await refreshed;
  }
  // The rows follow the messages to where the engine put them (no reload of every box).
  if (store) {
    store->driver().lists().patchRemoved(ids);
    store->driver().lists().releaseHeld(held);
  }
}

/// What the user hears when the messages of these subjects could not be moved back: the engine
/// no longer holds them (another client deleted them for good meanwhile).
std::string notBroughtBack(const std::vector<std::string>& subjects) {
  constexpr std::size_t named = 3;
  std::string text = "Could not bring back ";
  for (std::size_t i = 0; i < subjects.size() && i < named; ++i) {
    const bool last = i + 1 == std::min(subjects.size(), named) && subjects.size() <= named;
    if (i > 0) text += last ? " and " : ", ";
    const std::string& subject = subjects[i];
    text += "\u201C" + (subject.empty() ? std::string("(no subject)") : shortMailLine(subject, 60)) + "\u201D";
  }
  if (subjects.size() > named) text += " and " + std::to_string(subjects.size() - named) + " more";
  text += subjects.size() == 1 ? ": it is no longer on the server" : ": they are no longer on the server";
  return text;
}

/// The move back goes to the engine at once, whatever the server is doing with the move it
/// undoes: the engine withdraws a queued move or merges the two, and one under way it settles
/// first (its answer heard, or a look after one lost) before the move back reaches the server. No
/// turn waits for the server, and neither does quit.
QCoro::Task<> restoreTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine,
                          std::vector<MessageID> ids, FolderID folder, std::vector<int64_t> held, uint64_t step,
                          RunningMove, MoveLanes::Turn turn) {
  // What the app lists of the messages, for naming one that cannot come back: the engine no
  // longer holds it then.
  std::map<MessageID, std::string> subjects;
  if (store && store->bridge()) {
    for (const MessageID& id : ids) {
      const int64_t row = store->bridge()->adapter().emailID(id);
      for (const Email& email : store->state().emails)
        if (email.id == row) subjects[id] = email.subject;
      if (!subjects.contains(id))
        if (auto listed = store->driver().cache().rowOf(row)) subjects[id] = listed->subject;
    }
  }
  std::vector<MessageID> gone;
  try {
    auto restored = onEngine([engine, ids, folder] {
      engine->move(ids, folder);
      // A message the engine no longer holds (another client expunged it meanwhile) is moved back
      // nowhere; the others go back all the same, and the user hears which one did not.
      std::vector<MessageID> gone;
      for (const MessageID& id : ids) {
        try {
          (void)engine->message(id, BodyFetchPolicy::cachedOnly);
        } catch (const MailError& error) {
          const auto* storage = error.as<MailError::Storage>();
          if (!storage || storage->kind != StorageFailureKind::notFound) throw;
          gone.push_back(id);
        }
      }
      return gone;
    });
    gone = co_await restored;
  } catch (...) {
    turn.end();
    if (store) {
      store->flashError(presentError(std::current_exception(), ErrorContext::undoMove));
      store->scheduleReload();
      store->driver().lists().releaseHeld(held);
    }
    co_return;
  }
  // What earlier steps owe is settled by the move back; an archive this undo owes again is
  // settled only once the messages are in the Archive (else it ended cut short by a quit, and
  // the next start carries it out; refused, it was settled when it ended).
  if (store) store->driver().settleOwed(ids, store->driver().isArchiveFolder(folder) ? step : step - 1);
  turn.end();
  if (store && !gone.empty()) {
    std::vector<std::string> named;
    for (const MessageID& id : gone) named.push_back(subjects.count(id) ? subjects.at(id) : std::string());
    store->flash(notBroughtBack(named));
    store->scheduleReload();
  }
  if (store) {
    auto refreshed = store->operations().refreshConversations(ids);
    co_await refreshed;
  }
  if (store) {
    store->driver().lists().patchRemoved(ids);
    store->driver().lists().releaseHeld(held);
  }
}

QCoro::Task<> starTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, MessageID id, bool starred) {
  try {
    auto flagged = onEngine([engine, id, starred] { engine->setStarred({id}, starred); });
    co_await flagged;
  } catch (...) {
    if (store) store->flashError(presentError(std::current_exception(), ErrorContext::updateMessage));
  }
}

/// The conversation of a message the user archived that no list shows, as the engine's store holds
/// it: a later whole move of a conversation from the Archive takes that archive on only if the
/// message is of its conversation (EngineDriver::settleTakenBy). Read beside an archive without
/// an undo, which goes to the engine as soon as the user made it.
QCoro::Task<> owedThreadTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, int64_t row, MessageID id) {
  try {
    auto read = onEngine([engine, id] { return engine->message(id, BodyFetchPolicy::cachedOnly).threadID; });
    const ThreadID thread = co_await read;
    if (store) store->driver().owedThreadRead(row, thread);
  } catch (...) {
    // The engine no longer holds the message: its archive fails alone, and says so.
  }
}

QCoro::Task<> threadReadTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, MessageID opened,
                             std::optional<ThreadID> thread) {
  try {
    auto marked = onEngine([engine, opened, thread] {
      std::vector<MessageID> ids{opened};
      // Every message of the conversation, read or not: a row may show a read mark its take-back
      // is about to replace with what the server holds, and the engine alone knows which rows to
      // trust (it queues nothing for the others).
      if (thread) {
        ids.clear();
        for (const auto& m : engine->thread(*thread, BodyFetchPolicy::cachedOnly).messages) ids.push_back(m.id);
        if (std::find(ids.begin(), ids.end(), opened) == ids.end()) ids.push_back(opened);
      }
      engine->markRead(ids, true);
    });
    co_await marked;
  } catch (...) {
    if (store) store->flashError(presentError(std::current_exception(), ErrorContext::updateMessage));
  }
}

} // namespace

void EngineDriver::engineMarkRead(const std::vector<int64_t>& ids, bool read, bool listForm) {
  if (!bridge_) return;
  std::vector<MessageID> messageIDs;
  for (int64_t id : ids) {
    messageIDs.push_back(bridge_->adapter().messageID(id));
    // An email loaded for agents shows what the window shows.
    if (auto agent = cache_.agentEmails.find(id); agent != cache_.agentEmails.end()) agent->second.unread = !read;
  }
  markReadTask(QPointer<AppStore>(&store_), bridge_->engine(), messageIDs, read, listForm);
}

bool EngineDriver::engineMove(int64_t id, const std::string& box,
                              std::function<void(std::vector<MessageID>, FolderID)> moved, bool wholeConversation) {
  if (!bridge_) return false;
  const MessageID messageID = bridge_->adapter().messageID(id);
  std::optional<MessageListRow> row;
  if (auto found = cache_.rows.find(id); found != cache_.rows.end()) row = found->second;
  auto folderOf = [&](FolderRole role) -> std::optional<FolderID> {
    if (!row) return std::nullopt;
    for (const auto& [fid, folder] : cache_.folders) {
      if (folder.accountID == row->accountID && folder.role == role) return fid;
    }
    return std::nullopt;
  };
  const auto junk = folderOf(FolderRole::junk);
  const auto inbox = folderOf(FolderRole::inbox);
  if (box == "junk" && !junk) return false;
  if (box == "inbox" && !inbox) return false;
  const bool started = box == "archive" || box == "trash" || box == "junk" || box == "inbox";
  // Without its row the move takes the message alone.
  MoveReach reach = reachOf(cache_, {id}, wholeConversation && row.has_value());
  // Where the user sees the row: the box an earlier move holds it in, else its folder's.
  if (const auto shown = cache_.heldBoxes.find(id); shown != cache_.heldBoxes.end() && shown->second.moves > 0)
    reach.fromArchive = shown->second.box == "archive";
  else reach.fromArchive = row && isArchiveFolder(row->folderID);
  const uint64_t step = nextStep();
  if (box != "archive") settleTakenBy(reach, step);
  // An archive whose account has no archive folder the app knows of may wait on the server for the
  // folder's creation before the engine's store holds it: it is owed from the user's act until
  // the engine has taken it (or told why it could not), so that the program killed meanwhile
  // leaves it to the next start as a quit that cuts it short does. One whose archive folder the
  // app knows is local work alone, and needs no note.
  const bool noted = box == "archive" && !knowsArchiveFolder(row ? std::optional(row->accountID) : std::nullopt);
  if (noted) {
    const std::optional<ThreadID> thread = row ? std::optional(row->threadID) : owedThread(id);
    oweArchiveOf(id, thread, wholeConversation && row.has_value(), step);
    // No list knows the message's conversation: the engine says, as the archive with an undo
    // asks where the message is (moveTask), else beside it.
    if (!thread && !moved) owedThreadTask(QPointer<AppStore>(&store_), bridge_->engine(), id, messageID);
  }
  // The caller lists the row in `box` now; it stays there until the move has landed.
  std::vector<int64_t> held;
  if (started) held.push_back(id);
  holdRows(held, box);
  moveLanes().add(std::move(reach), [store = QPointer<AppStore>(&store_), bridge = bridge_, messageID, row, box, junk, inbox,
                         moved = std::move(moved), wholeConversation, held, noted, step, quitting = quitting_.get_token(),
                         running = RunningMove(movesRunning_)](MoveLanes::Turn turn) {
    moveTask(store, bridge, messageID, row, box, junk, inbox, moved, wholeConversation, held, noted, step, quitting,
             running, std::move(turn));
  });
  return started;
}

void EngineDriver::settleTakenBy(const MoveReach& later, uint64_t laterStep) {
  if (!bridge_ || owed_.empty()) return;
  // The conversation of an owed message, as the lists know it or else as it was owed.
  const auto threadOf = [&](int64_t owed) -> std::optional<ThreadID> {
    if (const auto row = cache_.rowOf(owed)) return row->threadID;
    return owedThread(owed);
  };
  // The owed messages the later step may move, as it reaches them.
  // At start, before the engine has said which conversation each owed message is in, a whole
  // conversation's move may or may not take an owed message the lists do not hold: that is
  // judged once the engine has said (carryOutOwed). Taken now, an archive of another
  // conversation would be dropped. One the user archived in this launch that no list shows is of
  // the conversation the engine said when it was archived (owedThreadRead); judged later, a kill
  // meanwhile would leave the next start an archive the move took on.
  bool judgedLater = false;
  const auto reaches = [&](int64_t owed, const std::optional<ThreadID>& thread) {
    if (later.rows.contains(owed)) return true;
    if (!later.whole) return false;
    // One the user archived in this launch is listed in the Archive from then on; one the last
    // launch owed is listed where the engine holds it until its archive is made again.
    if (const auto step = owed_.find(owed); step != owed_.end() && step->second > 0 && !later.fromArchive)
      return false;
    if (thread) return later.threads.contains(*thread);
    if (!owedThreadsRead_) judgedLater = true;
    return owedThreadsRead_;
  };
  std::vector<MessageID> taken;
  for (const auto& [owed, step] : owed_) {
    const auto thread = threadOf(owed);
    if (reaches(owed, thread)) {
      taken.push_back(bridge_->adapter().messageID(owed));
      // Kept for an undo of the later step (one archived with its conversation is kept whole
      // below), as the archive the user made: one an undo owes again stands for that one.
      takenArchives_[owed] = OwedArchive{{taken.back()}, thread, {}, false, archiveStepOf(owed, step), laterStep};
    }
  }
  // An archive that has not reached its turn takes its conversation's messages there along when
  // it does: a later step on its row or its conversation takes every one of them on, and one on
  // other rows those rows.
  // What the note says of a conversation not yet named changes with those rows.
  bool unnamedTaken = false;
  for (auto owed = owedByRow_.begin(); owed != owedByRow_.end();) {
    OwedArchive& archive = owed->second;
    const std::optional<ThreadID> thread = archive.thread ? archive.thread : threadOf(owed->first);
    const bool all = reaches(owed->first, thread);
    if (!all) {
      const std::size_t before = archive.takenLater.size();
      archive.takenLater.insert(later.rows.begin(), later.rows.end());
      unnamedTaken = unnamedTaken || (archive.conversationUnnamed && archive.takenLater.size() != before);
      ++owed;
      continue;
    }
    taken.insert(taken.end(), archive.ids.begin(), archive.ids.end());
    archive.step = archiveStepOf(owed->first, archive.step);
    archive.takenBy = laterStep;
    takenArchives_[owed->first] = std::move(archive);
    owed = owedByRow_.erase(owed);
  }
  if (judgedLater) reachedBeforeRead_.emplace_back(later, laterStep);
  settleOwed(taken);
  if (unnamedTaken) writeOwed();
}

void EngineDriver::owedThreadRead(int64_t row, const ThreadID& thread) {
  if (owed_.contains(row)) owedThreads_[row] = thread;
  if (auto archive = owedByRow_.find(row); archive != owedByRow_.end() && !archive->second.thread)
    archive->second.thread = thread;
  // Taken on meanwhile by a later step, the archive an undo of that step owes again is of this
  // conversation.
  if (auto taken = takenArchives_.find(row); taken != takenArchives_.end() && !taken->second.thread)
    taken->second.thread = thread;
}

MoveLanes& EngineDriver::moveLanes() {
  if (!moveLanes_) moveLanes_ = std::make_shared<MoveLanes>();
  return *moveLanes_;
}

void EngineDriver::finishMoves() {
  // Each step is local work in the engine's store, but for an archive that must first create the
  // archive folder on the server: that one ends now, owed to the next start, and so this ends once
  // the steps' engine calls have returned.
  quitting_.request_stop();
  while (moveLanes_ && !moveLanes_->idle())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void EngineDriver::engineRestore(const std::vector<MessageID>& ids, const FolderID& folder) {
  if (!bridge_) return;
  // The rows are listed where they go back to at once, and stay there while the move back runs.
  std::vector<int64_t> held;
  std::set<int64_t> rows;
  for (const auto& id : ids) rows.insert(bridge_->adapter().emailID(id));
  if (auto found = cache_.folders.find(folder); found != cache_.folders.end()) {
    held.assign(rows.begin(), rows.end());
    const std::string box = bridge_->adapter().boxKey(found->second);
    holdRows(held, box);
    store_.mailbox().setFolder(rows, box);
  }
  MoveReach reach = reachOf(cache_, std::move(rows), false);
  const uint64_t step = nextStep();
  settleTakenBy(reach, step);
  moveLanes().add(std::move(reach), [store = QPointer<AppStore>(&store_), engine = bridge_->engine(), ids, folder, held,
                                    step, running = RunningMove(movesRunning_)](MoveLanes::Turn turn) {
    restoreTask(store, engine, ids, folder, held, step, running, std::move(turn));
  });
}

void EngineDriver::engineUndoMove(int64_t row, const std::string& box, std::function<std::optional<Moved>()> moved) {
  if (!bridge_) return;
  // Listed where it was from the undo on (EngineDriver::putBack), and held there until the move
  // back has run; a later move of the row holds it where that one puts it.
  holdRows({row}, box);
  // What the undone move took goes back: an archive of the row still owed is not what the user
  // wants at the next start, whatever ends this run.
  const uint64_t step = nextStep();
  settleTakenBy(MoveReach{{row}, {}, false, false}, step);
  // Back in the Archive the user saw it in, before the undone move took on an archive still
  // owed: that archive is owed again, whatever the move back finds at its turn.
  if (box == "archive") oweAgainOnUndo(row, step);
  // Ordered by every message the move it undoes may have taken, as that move was.
  MoveReach reach = reachOf(cache_, {row}, true);
  moveLanes().add(std::move(reach), [store = QPointer<AppStore>(&store_), engine = bridge_->engine(), row, moved = std::move(moved),
                          step, running = RunningMove(movesRunning_)](MoveLanes::Turn turn) {
    const std::optional<Moved> what = moved();
    if (!what) {
      // The move it undoes took nothing (it failed, and said so): nothing goes back.
      if (store) store->driver().lists().releaseHeld({row});
      return;
    }
    restoreTask(store, engine, what->first, what->second, {row}, step, running, std::move(turn));
  });
}

void EngineDriver::holdRows(const std::vector<int64_t>& rows, const std::string& box) {
  for (int64_t id : rows) {
    EngineCache::HeldBox& held = cache_.heldBoxes[id];
    held.box = box;
    ++held.moves;
  }
}

void EngineDriver::putBack(const std::set<int64_t>& rows, const std::string& box) {
  for (int64_t id : rows) {
    if (auto held = cache_.heldBoxes.find(id); held != cache_.heldBoxes.end()) held->second.box = box;
  }
  store_.mailbox().setFolder(rows, box);
}

void EngineDriver::engineMarkThreadRead(int64_t id) {
  if (!bridge_) return;
  std::optional<ThreadID> thread;
  if (auto row = cache_.rowOf(id)) thread = row->threadID;
  // The conversation's emails loaded for agents are read too, as the engine will have them.
  for (auto& [agentID, agentEmail] : cache_.agentEmails) {
    auto agentRow = cache_.agentRows.find(agentID);
    if (agentID == id || (thread && agentRow != cache_.agentRows.end() && agentRow->second.threadID == *thread))
      agentEmail.unread = false;
  }
  threadReadTask(QPointer<AppStore>(&store_), bridge_->engine(), bridge_->adapter().messageID(id), thread);
}

void EngineDriver::engineSetStarred(int64_t id, bool starred) {
  if (!bridge_) return;
  starTask(QPointer<AppStore>(&store_), bridge_->engine(), bridge_->adapter().messageID(id), starred);
}

} // namespace brisvane
