/*
 * Runs the mail engine for the app: starts a bridge, follows the engine's account and event
 * streams, runs syncs and account changes on the engine pool, and hands list, detail and event
 * work to parts that share one cache. Much of the code keeps the owed archives, noted in a file so
 * that the next launch can finish them. The order at the start matters: follow reads the note,
 * then attaches the streams, then starts the engine, and carryOutOwed moves the owed messages
 * last. Tasks hold a guarded store pointer, because the store may go while they wait.
 */
#include "Bridge/EngineDriver.h"

#include "Bridge/AccountFeed.h"
#include "Bridge/DemoMailbox.h"
#include "Bridge/DetailLoader.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EventPresenter.h"
#include "Bridge/ListLoader.h"
#include "Bridge/MoveReach.h"
#include "Contracts/MailEngineExtras.h"
#include "Contracts/MailError.h"
#include "Auth/OAuthProviderTable.h"
#include "Shell/AccountController.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"
#include "Shell/NoticeController.h"
#include "Shell/SettingsStore.h"
#include "Support/Files/Files.h"
#include "Support/Log/Log.h"

#include <algorithm>
#include <sstream>

namespace brisvane {
using namespace zarodido;

namespace {

const Logger& driverLog() {
  static const Logger logger("app.brisvane", "engine");
  return logger;
}

// The handlers go from narrow to wide: filesystem_error derives from system_error and that from
// exception, so a wider one placed first would hide the others. Only the kind of error is
// returned, which keeps paths in an error's own text out of the log.
std::string readableTypeName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MailError&) {
    return "MailError";
  } catch (const std::filesystem::filesystem_error&) {
    return "FileSystemError";
  } catch (const std::system_error&) {
    return "SystemError";
  } catch (const std::exception&) {
    return "Error";
  } catch (...) {
    return "UnknownError";
  }
}

/// What the engine's store holds of the owed rows (`owed`) and of the conversations owed whole
/// (`conversations`, by their archived rows); a message it no longer holds is left out (its own
/// archive, carried out next, fails alone and says why).
EngineDriver::OwedAtStart readOwedAtStart(MailEngine& engine, const std::vector<std::pair<int64_t, MessageID>>& owed,
                                          const std::vector<std::pair<int64_t, MessageID>>& conversations) {
  EngineDriver::OwedAtStart read;
  for (const auto& [row, id] : owed) {
    try {
      read.threads.emplace(row, engine.message(id, BodyFetchPolicy::cachedOnly).threadID);
    } catch (...) {
    }
  }
  for (const auto& [row, id] : conversations) {
    try {
      const MessageDetail message = engine.message(id, BodyFetchPolicy::cachedOnly);
      std::vector<MessageID>& ids = read.conversations[row];
      // Only messages in the same folder as the archived one belong to its archive; a reply lying
      // in another folder stays where it is.
      for (const auto& m : engine.thread(message.threadID, BodyFetchPolicy::cachedOnly).messages)
        if (m.folderID == message.folderID) ids.push_back(m.id);
    } catch (...) {
    }
  }
  return read;
}

/// Where the store holds each owed row, by folder and Message-ID (one without a Message-ID, or no
/// longer held, is left out).
std::map<int64_t, std::pair<FolderID, std::string>> placesOf(MailEngine& engine,
                                                             const std::vector<std::pair<int64_t, MessageID>>& owed) {
  std::map<int64_t, std::pair<FolderID, std::string>> places;
  for (const auto& [row, id] : owed) {
    try {
      const MessageDetail message = engine.message(id, BodyFetchPolicy::cachedOnly);
      if (message.internetMessageID) places.emplace(row, std::pair(message.folderID, message.internetMessageID->value()));
    } catch (...) {
    }
  }
  return places;
}

/// Starts the engine, then carries out the archives the last launch owed, read first (see
/// readOwedAtStart), before any owed message moves. Where each is, is read before the engine
/// starts: its first sync may renumber the folder and drop the row.
QCoro::Task<> startEngineTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine,
                              std::vector<std::pair<int64_t, MessageID>> owed,
                              std::vector<std::pair<int64_t, MessageID>> conversations) {
  EngineDriver::OwedAtStart read;
  try {
    auto started = onEngine([engine, owed, conversations] {
      auto places = placesOf(*engine, owed);
      engine->start();
      EngineDriver::OwedAtStart read = readOwedAtStart(*engine, owed, conversations);
      read.places = std::move(places);
      return read;
    });
    read = co_await started;
  } catch (...) {
    // Nothing has been archived at this point and the debts stay noted, so a later launch can try
    // them again.
    if (store) store->flash("Mail engine could not start");
    co_return;
  }
  if (store) store->driver().carryOutOwed(read);
}

} // namespace

EngineDriver::EngineDriver(AppStore& store)
    : store_(store), feed_(std::make_unique<AccountFeed>(store, *this, cache_)),
      lists_(std::make_unique<ListLoader>(store, *this, cache_)),
      details_(std::make_unique<DetailLoader>(store, *this, cache_)),
      events_(std::make_unique<EventPresenter>(store, *this)) {
  // Lets the cache find the aliases; without this pointer it knows the account addresses alone.
  cache_.defaults = &store_.defaults();
}

// The pumps are stopped first because their callbacks use this driver and its parts. A search
// still waiting on its timer is cancelled with them.
EngineDriver::~EngineDriver() {
  stop();
  if (cache_.searchTimer) store_.clock().cancel(*cache_.searchTimer);
}

void EngineDriver::stop() {
  accountsPump_.stop();
  eventsPump_.stop();
}

// ---------------------------------------------------------------------------------- start

void EngineDriver::startEngine(const LaunchOptions& options) {
  // Sample mail belongs to the demo launch alone: a real one shows none, not while its engine
  // comes up, nor when its storage cannot be opened.
  if (!options.demo) store_.accounts().dropDemoMailbox();
  std::shared_ptr<EngineBridge> bridge;
  // A throw in here leaves bridge_ as it was: no stream is followed and no engine is started, and
  // the user is told that the storage could not be opened.
  try {
    if (options.demo) {
      // The demo mailbox the state starts with is what the demo engine serves.
      bridge = DemoMailbox::bridge(store_.state().emails, store_.state().accounts);
    } else {
      if (!store_.environment().makeBridge) throw std::runtime_error("no engine bridge maker");
      bridge = store_.environment().makeBridge(options);
    }
  } catch (...) {
    driverLog().error("ZuzeDiz: engine unavailable (" + readableTypeName(std::current_exception()) + ")");
    store_.accounts().storageUnavailable(
        "Brisvane could not open its mail storage. Your saved mail has not been touched. Check that "
        "the data folder is readable and writable, then reopen the app.");
    store_.flash("Could not open the mail storage. Check that the data folder is writable.", std::nullopt,
                 std::nullopt, nullptr, 30.0);
    return;
  }
  bridge_ = bridge;
  if (bridge->isReadOnly())
    store_.flash("Error: the data folder is read-only. Showing saved mail; changes cannot be saved until it is writable.",
                 std::nullopt, std::nullopt, nullptr, 60.0);
  if (!bridge->dataDir().empty() && !options.demo) ProviderCatalogSetup::start(bridge->dataDir());
  follow();
}

// None without a bridge or a data folder; the debts then live in memory alone.
std::optional<std::filesystem::path> EngineDriver::owedNote() const {
  if (!bridge_ || bridge_->dataDir().empty()) return std::nullopt;
  return bridge_->dataDir() / "owed-archives";
}

// Rewrites the whole note from memory, and removes it when nothing is owed. The step numbers are
// not written: they mean something only within one run, and readOwed gives each debt it reads step
// 0. A failed write is logged and the debts in memory stay.
void EngineDriver::writeOwed() {
  const auto note = owedNote();
  if (!note) return;
  try {
    if (owed_.empty() && owedByMessageID_.empty()) {
      std::filesystem::remove(*note);
      return;
    }
    std::string text;
    for (const auto& [row, step] : owed_) text += std::to_string(row) + "\n";
    // A conversation needs a line of its own only until extendOwed has named its messages, as each
    // then has a plain line. Row 41 owed whole, with 43 moved on since, gives "41" and
    // "conversation 41 except 43".
    for (const auto& [row, archive] : owedByRow_) {
      if (!archive.conversationUnnamed) continue;
      text += "conversation " + std::to_string(row);
      if (!archive.takenLater.empty()) text += " except";
      for (int64_t taken : archive.takenLater) text += " " + std::to_string(taken);
      text += "\n";
    }
    // "message ROW FOLDER MESSAGE-ID [conversation]": the archive of ROW's message (and its
    // conversation), found again by its Message-ID in that folder if the row has gone.
    for (const auto& [row, owed] : owedByMessageID_)
      text += "message " + std::to_string(row) + " " + std::to_string(owed.folder.rawValue()) + " " + owed.messageID +
              (owed.conversation ? " conversation\n" : "\n");
    zarodido::files::writeFileAtomically(*note, text);
  } catch (const std::exception& error) {
    driverLog().error(std::string("ZuzeDiz: the owed archives could not be noted (") + error.what() + ")");
  }
}

namespace {

/// A row id as the note writes it; none for anything else.
std::optional<int64_t> noteNumber(const std::string& word) {
  // At most 18 digits are taken: the largest 64-bit number has 19, so a longer word could make
  // stoll throw. An empty word, a sign or a letter gives none.
  const bool number = !word.empty() && word.size() < 19 &&
                      std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  return number ? std::optional(std::stoll(word)) : std::nullopt;
}

} // namespace

// Empties the debts in memory before it looks for the file, so nothing of an earlier note is left
// when there is none now. A line that cannot be read is skipped without losing the others, and if
// reading fails, what was taken in so far stays.
void EngineDriver::readOwed() {
  owedThreadsRead_ = false;
  reachedBeforeRead_.clear();
  owed_.clear();
  owedByRow_.clear();
  owedThreads_.clear();
  owedByMessageID_.clear();
  const auto note = owedNote();
  if (!note || !std::filesystem::exists(*note)) return;
  try {
    const std::string text = zarodido::files::readFile(*note, {64 * 1024, true});
    for (std::size_t start = 0; start < text.size();) {
      // For a last line without a line break, find gives npos, and the minimum turns that into the
      // end of the text.
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (const auto row = noteNumber(line)) {
        owed_.emplace(*row, 0);
        continue;
      }
      // "conversation ROW [except ROW...]": the archive of ROW's whole conversation, but for the
      // messages the user moved on since.
      std::istringstream words(line);
      std::string word;
      std::optional<int64_t> row;
      if (words >> word && word == "message") {
        std::string folder, messageID, conversation;
        std::optional<int64_t> folderID;
        // The words are checked from left to right and the first bad one ends the test, so an
        // entry is made only with a good row, folder and Message-ID. "message 41 7 AB1
        // conversation" would give row 41, folder 7 and the whole conversation, provided AB1 is a
        // valid ID.
        if (words >> word && (row = noteNumber(word)) && words >> folder && (folderID = noteNumber(folder)) &&
            words >> messageID && InternetMessageID::normalizing(messageID)) {
          const bool whole = words >> conversation && conversation == "conversation";
          owedByMessageID_[*row] = OwedMessage{FolderID(*folderID), messageID, whole};
        }
        continue;
      }
      // The first word has been read and the stream may already have failed at its end. The state
      // is cleared before the seek, because a failed stream would not go back to the start.
      words.clear();
      words.seekg(0);
      if (!(words >> word) || word != "conversation" || !(words >> word) || !(row = noteNumber(word))) continue;
      // The note does not hold the thread; carryOutOwed fills it in once the store has been read.
      // The true says that the conversation's messages are still to be named.
      OwedArchive archive{{bridge_->adapter().messageID(*row)}, std::nullopt, {}, true};
      if (words >> word && word == "except")
        while (words >> word)
          if (const auto taken = noteNumber(word)) archive.takenLater.insert(*taken);
      // The row's plain line has usually been read by now, and emplace then leaves that entry
      // alone.
      owed_.emplace(*row, 0);
      owedByRow_[*row] = std::move(archive);
    }
  } catch (const std::exception& error) {
    driverLog().error(std::string("ZuzeDiz: the owed archives could not be read (") + error.what() + ")");
  }
}

// When two steps owe the same message, the higher number owns it: a message owed by step 5 stays
// with 5 when step 3 owes it too. Settling up to step 3 then does not end the later debt.
void EngineDriver::oweArchive(const std::vector<MessageID>& ids, uint64_t step) {
  if (!bridge_) return;
  for (const MessageID& id : ids) {
    uint64_t& owner = owed_[bridge_->adapter().emailID(id)];
    owner = std::max(owner, step);
  }
  writeOwed();
}

// Owes the archive of a list row as a unit, with its thread, its step and whether the rest of the
// conversation is still to be named. It starts with the row's own message; extendOwed adds the
// others when they are known.
void EngineDriver::oweArchiveOf(int64_t row, std::optional<ThreadID> thread, bool wholeConversation,
                                uint64_t step) {
  if (!bridge_) return;
  if (thread) owedThreads_[row] = *thread;
  // Archived anew: what an earlier archive of the row was is past.
  takenArchives_.erase(row);
  oweAgainFor_.erase(row);
  owedByRow_[row] = OwedArchive{{bridge_->adapter().messageID(row)}, std::move(thread), {}, wholeConversation, step};
  // Set outright and not raised to the higher number as in oweArchive: this new archive owns the
  // row whatever was owed before.
  owed_[row] = step;
  writeOwed();
}

// Adds the conversation's messages to an archive still owed for the row, and does nothing if there
// is none. Messages in takenLater are left out, because the user has moved them on since and this
// archive must not pull them back.
void EngineDriver::extendOwed(int64_t row, const std::vector<MessageID>& ids) {
  auto owed = owedByRow_.find(row);
  if (!bridge_ || owed == owedByRow_.end()) return;
  // From here on the note lists the messages one by one and drops the conversation line.
  owed->second.conversationUnnamed = false;
  for (const MessageID& id : ids) {
    const int64_t message = bridge_->adapter().emailID(id);
    if (owed->second.takenLater.contains(message)) continue;
    // One an earlier step owes too is this archive's to carry from now on.
    uint64_t& owner = owed_[message];
    owner = std::max(owner, owed->second.step);
    // Owed again by an undo, the archive stands for the one it was for every message it takes.
    if (const auto again = oweAgainFor_.find(row); again != oweAgainFor_.end()) oweAgainFor_[message] = again->second;
    else if (owner == owed->second.step) oweAgainFor_.erase(message);
    if (owed->second.thread) owedThreads_[message] = *owed->second.thread;
    // The row's own message is already in the list, and a second call may bring the same ids, so
    // each is added once.
    if (std::find(owed->second.ids.begin(), owed->second.ids.end(), id) == owed->second.ids.end())
      owed->second.ids.push_back(id);
  }
  writeOwed();
}

// Owes again what the undone step had taken over, now under the undo's own step. The archive is
// looked up in takenArchives_ by its row or by a message it names; when none fits, the undo leaves
// the debts as they are.
void EngineDriver::oweAgainOnUndo(int64_t row, uint64_t step) {
  if (!bridge_) return;
  const MessageID message = bridge_->adapter().messageID(row);
  // What the undo itself took on (an archive of the row still owed at the undo) is not the undone
  // step's.
  const auto taken = std::find_if(takenArchives_.begin(), takenArchives_.end(), [&](const auto& entry) {
    return entry.second.takenBy != step &&
           (entry.first == row ||
            std::find(entry.second.ids.begin(), entry.second.ids.end(), message) != entry.second.ids.end());
  });
  if (taken == takenArchives_.end()) return;
  // The undone step took on this archive, and with a whole conversation perhaps others: each is
  // owed again.
  const uint64_t takenBy = taken->second.takenBy;
  // The rows are collected first, because the loop that restores them erases from the map searched
  // here.
  std::vector<int64_t> archivedRows{taken->first};
  // A takenBy of 0 names no step, so it must not tie unrelated archives together; only the one
  // found is restored then.
  if (takenBy != 0)
    for (const auto& [archived, archive] : takenArchives_)
      if (archive.takenBy == takenBy && archived != taken->first) archivedRows.push_back(archived);
  for (const int64_t archived : archivedRows) {
    OwedArchive archive = std::move(takenArchives_.at(archived));
    takenArchives_.erase(archived);
    // The archive's former number goes into oweAgainFor_, so that settleArchiveOf can still find
    // these rows when that former step ends. For an archive of step 4 undone by step 9, owed_ says
    // 9, unless a higher step owns the message, and oweAgainFor_ says 4.
    const uint64_t standsFor = archive.step;
    archive.step = step;
    archive.takenBy = 0;
    // Only the archive that was found for the undone row may lack its message; the others restored
    // with it keep the messages they name.
    if (archived == archivedRows.front() && std::find(archive.ids.begin(), archive.ids.end(), message) == archive.ids.end())
      archive.ids.push_back(message);
    for (const MessageID& id : archive.ids) {
      const int64_t owedRow = bridge_->adapter().emailID(id);
      uint64_t& owner = owed_[owedRow];
      owner = std::max(owner, step);
      oweAgainFor_[owedRow] = standsFor;
      if (archive.thread) owedThreads_[owedRow] = *archive.thread;
    }
    owedByRow_[archived] = std::move(archive);
  }
  writeOwed();
}

// Called for an archive whose step has ended. It settles just those messages that an undo owes
// again on behalf of that step, so one that has been archived anew since keeps its debt.
void EngineDriver::settleArchiveOf(const std::vector<MessageID>& ids, uint64_t step) {
  // Ended, that archive is none an undo can owe again.
  std::erase_if(takenArchives_, [&](const auto& entry) { return entry.second.step == step; });
  if (!bridge_) return;
  std::vector<MessageID> again;
  for (const MessageID& id : ids) {
    const auto owed = oweAgainFor_.find(bridge_->adapter().emailID(id));
    if (owed != oweAgainFor_.end() && owed->second == step) again.push_back(id);
  }
  if (!again.empty()) settleOwed(again);
}

// A folder with the role `all` counts as an archive too. One that is missing from the last folder
// load does not, whatever it is on the server.
bool EngineDriver::isArchiveFolder(const FolderID& folder) const {
  const auto found = cache_.folders.find(folder);
  return found != cache_.folders.end() &&
         (found->second.role == FolderRole::archive || found->second.role == FolderRole::all);
}

// False can also mean that the account's folders have not been loaded yet, not just that it has no
// archive.
bool EngineDriver::knowsArchiveFolder(const std::optional<AccountID>& account) const {
  if (!account) return false;
  return std::any_of(cache_.folders.begin(), cache_.folders.end(), [&](const auto& entry) {
    const FolderSummary& folder = entry.second;
    return folder.accountID == *account && (folder.role == FolderRole::archive || folder.role == FolderRole::all);
  });
}

// Ends the debts of these messages up to a step. With upTo at 5, a debt of step 5 ends and one of
// step 6 stays, so the end of an old move cannot cancel a newer archive. The note is rewritten
// only when something has ended.
void EngineDriver::settleOwed(const std::vector<MessageID>& ids, uint64_t upTo) {
  if (!bridge_ || owed_.empty()) return;
  bool settled = false;
  for (const MessageID& id : ids) {
    const auto owed = owed_.find(bridge_->adapter().emailID(id));
    if (owed == owed_.end() || owed->second > upTo) continue;
    // The two side maps are cleared first, because erasing the debt makes the iterator, and the
    // row read through it, unusable.
    owedThreads_.erase(owed->first);
    oweAgainFor_.erase(owed->first);
    owed_.erase(owed);
    settled = true;
  }
  if (!settled) return;
  // An archive is kept as long as one of its messages is still owed, and goes with the last.
  std::erase_if(owedByRow_, [&](const auto& entry) {
    return std::none_of(entry.second.ids.begin(), entry.second.ids.end(),
                        [&](const MessageID& id) { return owed_.contains(bridge_->adapter().emailID(id)); });
  });
  writeOwed();
}

// Only these need their thread read from the store at the start; an archive whose messages are
// already named is covered by owedRows.
std::vector<int64_t> EngineDriver::owedConversations() const {
  std::vector<int64_t> rows;
  for (const auto& [row, archive] : owedByRow_)
    if (archive.conversationUnnamed) rows.push_back(row);
  return rows;
}

// Returns a copy, so that a caller can go through it while moves and settling change owed_.
std::vector<int64_t> EngineDriver::owedRows() const {
  std::vector<int64_t> rows;
  for (const auto& [row, step] : owed_) rows.push_back(row);
  return rows;
}

// The message's own entry answers first; failing that, an archive that names the message lends its
// thread. None means that the thread is not known, not that the message stands alone.
std::optional<ThreadID> EngineDriver::owedThread(int64_t row) const {
  if (const auto known = owedThreads_.find(row); known != owedThreads_.end()) return known->second;
  for (const auto& [archived, archive] : owedByRow_)
    if (archive.thread)
      for (const MessageID& id : archive.ids)
        if (bridge_->adapter().emailID(id) == row) return archive.thread;
  return std::nullopt;
}

// Gets what startEngineTask read before any owed message moved. The order counts: threads, then
// places, then the user's moves made meanwhile, then the naming of whole conversations, and the
// archives last, since a move changes where messages are.
void EngineDriver::carryOutOwed(const OwedAtStart& read) {
  // The start carries out what the last launch owed: the debts the note held (step 0), or one an
  // undo owes again in their place. On a busy machine the start may end after the user has acted:
  // an archive the user made since is carried out by its own move, which knows what the user's
  // later acts took of it and whether it takes the conversation; archived again here, one message
  // each and after those acts, it would forget both.
  const auto lastLaunchOwes = [&](int64_t row) {
    const auto owed = owed_.find(row);
    return owed != owed_.end() && archiveStepOf(row, owed->second) == 0;
  };
  // A debt that was settled while the engine started is passed over here and does not come back.
  for (const auto& [row, thread] : read.threads)
    if (owed_.contains(row)) owedThreads_[row] = thread;
  // Each owed message is also kept by where it was until its folder has synced (the note says so
  // too, for a start cut short before).
  for (const auto& [row, place] : read.places) {
    if (!lastLaunchOwes(row)) continue;
    const auto archive = owedByRow_.find(row);
    // The conversation mark is copied now, because extendOwed clears it further down while
    // findOwedAgain still has to know it.
    owedByMessageID_[row] =
        OwedMessage{place.first, place.second, archive != owedByRow_.end() && archive->second.conversationUnnamed};
    soughtAtStart_.insert(row);
  }
  // The user's moves of whole conversations made before, judged now that each owed message's
  // conversation is known.
  owedThreadsRead_ = true;
  // The list is emptied before the loop runs, so a call that adds to it cannot disturb the
  // iteration.
  for (const auto& [reach, step] : std::exchange(reachedBeforeRead_, {})) settleTakenBy(reach, step);
  // A conversation owed whole is owed message by message first (noted before any moves), but
  // for those the user moved on since.
  for (const auto& [row, ids] : read.conversations) {
    const auto archive = owedByRow_.find(row);
    // Skips a conversation whose archive has been settled since, or belongs to something the user
    // did in this run.
    if (archive == owedByRow_.end() || archiveStepOf(row, archive->second.step) != 0) continue;
    if (read.threads.contains(row)) archive->second.thread = read.threads.at(row);
    extendOwed(row, ids);
  }
  // One step a message, as a notification's Archive moves it: the engine's store knows where each
  // one is now, and one no longer held fails that step alone (and says so).
  std::vector<int64_t> rows = owedRows();
  std::erase_if(rows, [&](int64_t row) { return !lastLaunchOwes(row); });
  for (int64_t row : rows) engineMove(row, "archive", {}, false);
  writeOwed();
  for (const auto& [row, owed] : owedByMessageID_) findOwedAgain(row);
}

// Finds an owed message whose row was lost when its folder was renumbered. It looks up the
// folder's account, waits for the folder to sync and then checks the noted row; only when that row
// is gone does it search by Message-ID. A failed sync keeps the entry, while a finished search
// drops it, so it is not repeated.
QCoro::Task<> EngineDriver::findOwedAgain(int64_t row) {
  QPointer<AppStore> guard(&store_);
  const auto owed = owedByMessageID_.find(row);
  if (!bridge_ || owed == owedByMessageID_.end()) co_return;
  // Copied, since the entry may be changed or erased during the waits below.
  const OwedMessage sought = owed->second;
  const MessageID noted = bridge_->adapter().messageID(row);
  auto engine = bridge_->engine();
  std::optional<AccountID> account;
  try {
    auto accountOf = onEngine([engine, folder = sought.folder] {
      std::optional<AccountID> found;
      for (const FolderSummary& summary : engine->folders(std::nullopt))
        if (summary.id == folder) found = summary.accountID;
      return found;
    });
    account = co_await accountOf;
  } catch (...) {
  }
  bool synced = account.has_value();
  if (account) {
    try {
      // If this folder is being synced already, syncEnd gives back that sync's future and no
      // second one is started.
      EngineCallAwaitable<void> finished(syncEnd(*account, SyncScope::folder(sought.folder)));
      co_await finished;
    } catch (...) {
      synced = false;
    }
  }
  if (!guard) co_return;
  if (!synced && account) {
    // Not known now whether the row has gone: the note keeps it for the next start.
    if (const auto kept = owedByMessageID_.find(row); kept != owedByMessageID_.end()) kept->second.seeking = false;
    co_return;
  }
  // The row the note names still held: its archive went as noted (or a later move of the user's
  // took it). Gone, the message is archived where the folder's sync lists it now, as the one copy
  // there under its Message-ID (and its conversation in that folder, for a conversation owed
  // whole); none there, it went elsewhere or for good, and nothing is owed.
  std::vector<MessageID> found;
  try {
    auto lookup = onEngine([engine, noted, sought] {
      std::vector<MessageID> ids;
      try {
        (void)engine->message(noted, BodyFetchPolicy::cachedOnly);
        return ids;
      } catch (...) {
      }
      const auto messageID = InternetMessageID::normalizing(sought.messageID);
      if (!messageID) return ids;
      ids = engine->messagesWithMessageID(sought.folder, *messageID);
      // A Message-ID need not be unique within a folder. With two hits there is no telling which
      // one was owed, so none is archived, just as when there is no hit.
      if (ids.size() != 1) return std::vector<MessageID>{};
      if (sought.conversation) {
        const MessageDetail message = engine->message(ids.front(), BodyFetchPolicy::cachedOnly);
        // The message found is already first in the list; leaving it out here keeps it from being
        // moved twice.
        for (const auto& m : engine->thread(message.threadID, BodyFetchPolicy::cachedOnly).messages)
          if (m.folderID == sought.folder && m.id != ids.front()) ids.push_back(m.id);
      }
      return ids;
    });
    found = co_await lookup;
  } catch (...) {
  }
  if (!guard) co_return;
  // The search is over whatever it found. The new rows are archived through engineMove like other
  // owed messages, and the note is then written without this entry.
  owedByMessageID_.erase(row);
  for (const MessageID& id : found) engineMove(bridge_->adapter().emailID(id), "archive", {}, false);
  writeOwed();
}

// Both streams are attached before the engine starts, so what it publishes while starting has a
// listener. The note is read before that, because the start task takes its owed rows as arguments.
void EngineDriver::follow() {
  readOwed();
  accountsPump_.start(bridge_->engine()->accounts(), &store_,
                      [this](std::vector<AccountSummary> list) { feed_->accountsChanged(list); });
  eventsPump_.start(bridge_->engine()->events(), &store_, [this](EngineEvent event) {
    ++eventsHandled_;
    events_->present(event);
  });
  // Row numbers are turned into message ids here, so the job on the engine pool needs no access to
  // the driver or the adapter.
  std::vector<std::pair<int64_t, MessageID>> owed;
  for (int64_t row : owedRows()) owed.emplace_back(row, bridge_->adapter().messageID(row));
  std::vector<std::pair<int64_t, MessageID>> conversations;
  for (int64_t row : owedConversations()) conversations.emplace_back(row, bridge_->adapter().messageID(row));
  startEngineTask(QPointer<AppStore>(&store_), bridge_->engine(), std::move(owed), std::move(conversations));
}

void EngineDriver::attachBridge(std::shared_ptr<EngineBridge> bridge) {
  // Whatever the previous bridge's streams and list work still had on its way is dropped.
  stop();
  lists_->dropPending();
  cache_ = EngineCache{};
  // Without this, syncEnd could find a wait of the old engine for the same account and scope and
  // hand it out for the new one.
  syncWaits_.clear();
  bridge_ = std::move(bridge);
}

// ---------------------------------------------------------------------------------- the parts

void EngineDriver::engineAccountsChanged(const std::vector<AccountSummary>& summaries) {
  feed_->accountsChanged(summaries);
}
void EngineDriver::handle(const EngineEvent& event) { events_->present(event); }
void EngineDriver::scheduleReload() { lists_->scheduleReload(); }
QCoro::Task<> EngineDriver::exclusiveReload(bool followUp) { return lists_->exclusiveReload(followUp); }
uint64_t EngineDriver::reloadsCompleted() const { return lists_->reloadsCompleted(); }
bool EngineDriver::reloading() const { return lists_->reloading(); }
void EngineDriver::loadMoreMail() { lists_->loadMoreMail(); }
void EngineDriver::loadDetail(int64_t id) { details_->loadDetail(id); }
QCoro::Task<std::optional<EngineDriver::Patch>> EngineDriver::detailPatch(int64_t id, BodyFetchPolicy fetch, bool quiet) {
  return details_->detailPatch(id, fetch, quiet);
}
void EngineDriver::applyDetails(const std::vector<std::pair<int64_t, Patch>>& patches) { details_->applyDetails(patches); }
void EngineDriver::summarizeAfterDetail(int64_t id) { details_->summarizeAfterDetail(id); }

// Cleared in the mailbox and in the stored detail; left in one of them, the request could turn up
// again from there.
void EngineDriver::forgetReadReceipt(int64_t id) {
  store_.mailbox().forgetReadReceipt(id);
  if (auto detail = cache_.details.find(id); detail != cache_.details.end()) detail->second.readReceipt.reset();
}

void EngineDriver::startCacheTrimming() {
  // Trimming starts once for a driver. Without a bridge or the extra operations the flag stays
  // down, so a later call can still start it.
  if (trimmingStarted_ || !bridge_ || bridge_->extras() == nullptr) return;
  trimmingStarted_ = true;
  scheduleCacheTrim(60);
}

// Each trim schedules the next one a day later; the driver belongs to the app state, so the guard
// on the state also covers the driver.
void EngineDriver::scheduleCacheTrim(double delay) {
  QPointer<AppStore> guard(&store_);
  // Held weakly, so a timer that waits a whole day does not keep a replaced engine alive. When the
  // engine has gone, no further trim is scheduled.
  std::weak_ptr<MailEngine> engine = bridge_->engine();
  store_.clock().schedule(delay, [this, guard, engine] {
    if (!guard || !bridge_) return;
    auto locked = engine.lock();
    if (!locked || bridge_->extras() == nullptr) return;
    // The job on the pool holds this copy, which keeps the bridge alive until the trim has ended
    // even if the driver changes to another one.
    auto bridge = bridge_;
    (void)QtConcurrent::run(&enginePool(), [bridge] {
      CachePolicy policy;
      policy.maxTotalBytes = 2147483648;
      policy.attachmentMaxAge = 2592000;
      (void)bridge->extras()->trimCache(policy);
    });
    scheduleCacheTrim(86400);
  });
}

// ---------------------------------------------------------------------------------- syncs and folders

QCoro::Task<> EngineDriver::trackedSync(AccountID account, SyncScope scope) {
  QPointer<AppStore> guard(&store_);
  if (!bridge_) co_return;
  const std::string key = bridge_->adapter().accountKey(account);
  // Syncs of one account can overlap, for example all folders and a single one, so they are
  // counted. With 2 running, the first to end leaves 1 and the account is still reported as busy.
  ++cache_.syncRuns[key];
  store_.accounts().syncStarted(key);
  bool failed = false;
  try {
    EngineCallAwaitable<void> finished(syncEnd(account, scope));
    // A failure ends the wait but not this method: the count has to come down either way, or the
    // account would seem to sync for good.
    co_await finished;
  } catch (...) {
    failed = true;
  }
  if (!guard) co_return;
  auto count = cache_.syncRuns.find(key);
  // The entry may have gone if the cache was emptied during the wait. It is then taken as 1, which
  // gives 0 and not a negative count.
  const int left = (count == cache_.syncRuns.end() ? 1 : count->second) - 1;
  if (left <= 0) cache_.syncRuns.erase(key);
  else cache_.syncRuns[key] = left;
  // One folder's sync says too little about the whole account, so it passes no verdict; the wider
  // scopes report whether they failed.
  store_.accounts().syncEnded(key, left > 0,
                              scope.kind() != SyncScope::Case::folder ? std::optional<bool>(failed) : std::nullopt);
}

// Callers that want the same account and scope share one running sync and its future. Finished
// waits are removed first, so a caller after the end gets a new sync and not the old result.
QFuture<EngineOutcome<std::monostate>> EngineDriver::syncEnd(const AccountID& account, const SyncScope& scope) {
  std::erase_if(syncWaits_, [](const SyncWait& wait) { return wait.end.isFinished(); });
  for (const SyncWait& wait : syncWaits_) {
    if (wait.account == account && wait.scope == scope) return wait.end;
  }
  auto engine = bridge_->engine();
  QFuture<EngineOutcome<std::monostate>> end = runOnEnginePool([engine, account, scope] {
    auto progress = engine->sync(account, scope);
    // Reading the progress to its end holds the pool thread until the sync is over, so the future
    // ends with it. The single progress steps are not used.
    while (progress->next()) {
    }
  });
  syncWaits_.push_back(SyncWait{account, scope, end});
  return end;
}

namespace {
QCoro::Task<> runSyncTask(QPointer<AppStore> store, AccountID account, SyncScope scope) {
  if (!store) co_return;
  auto synced = store->driver().trackedSync(account, scope);
  co_await synced;
  // What the sync changed came as events; a folder count they did not explain reloads its box.
  if (store) store->driver().lists().checkFolders();
}
} // namespace

void EngineDriver::runSync(const AccountID& account, const SyncScope& scope) {
  // Returns before the sync has ended; its course shows through the account state that trackedSync
  // reports.
  if (!bridge_) return;
  runSyncTask(QPointer<AppStore>(&store_), account, scope);
}

void EngineDriver::refreshNow() {
  if (!store_.engineRuns()) {
    store_.flash("Up to date");
    return;
  }
  // The account filter decides: "all" syncs each account the engine listed last, any other value
  // just the account with that key.
  for (const auto& summary : cache_.summaries) {
    if (store_.state().acct == "all" || bridge_->adapter().accountKey(summary.config.id) == store_.state().acct)
      runSync(summary.config.id, SyncScope::allFolders());
  }
}

// Syncs each folder that maps to the opened box and passes the account filter, so one box can
// start several syncs. The inbox is left out twice, by box key and by folder role.
void EngineDriver::folderOpened(const std::string& box) {
  if (!store_.engineRuns() || box == "inbox") return;
  const auto& adapter = bridge_->adapter();
  for (const auto& folder : store_.state().folderSummaries) {
    if (adapter.boxKey(folder) != box || folder.role == FolderRole::inbox) continue;
    if (store_.state().acct != "all" && adapter.accountKey(folder.accountID) != store_.state().acct) continue;
    runSync(folder.accountID, SyncScope::folder(folder.id));
  }
}

// Brings back the box first and the open message second, because whether the message can be seen
// depends on the box shown. An isolated launch restores nothing.
void EngineDriver::restoreLastView(const std::vector<Email>& emails) {
  if (store_.options().isolated) return;
  auto lastBox = store_.defaults().string("mail.lastBox");
  // A box that is not a standard one may have gone since. It counts as present if a loaded email
  // lies in it or, for an empty one, if a folder maps to it.
  if (lastBox && !AppStore::standardBoxes().count(*lastBox)) {
    bool exists = std::any_of(emails.begin(), emails.end(), [&](const Email& e) { return e.folder == *lastBox; });
    if (!exists && bridge_) {
      for (const auto& f : store_.state().folderSummaries) exists = exists || bridge_->adapter().boxKey(f) == *lastBox;
    }
    if (exists) store_.setBox(*lastBox);
  }
  const int64_t lastOpen = store_.defaults().integer("mail.lastOpen").value_or(0);
  // 0 means that no message was remembered. A message selected by now is kept and not replaced by
  // the old one.
  if (lastOpen != 0 && !store_.state().selId) {
    const bool loaded = std::any_of(emails.begin(), emails.end(), [&](const Email& e) { return e.id == lastOpen; });
    // Asked for after the box has been set, so this is the list the user now sees. A message that
    // is loaded but filtered out of it is not reopened.
    const auto& shown = store_.visible();
    const bool visible = std::any_of(shown.begin(), shown.end(), [&](const Email& e) { return e.id == lastOpen; });
    if (!loaded || !visible) return;
    store_.setSelId(lastOpen);
    // The row alone has no conversation, body or attachments: the message reopened loads whole,
    // as one opened from the list does.
    store_.loadDetail(lastOpen);
  }
}

// ---------------------------------------------------------------------------------- account maintenance

std::optional<AccountEdits> EngineDriver::engineServerEdits(const std::string& key) const {
  // The name comes from the app's account list and the servers from the engine's, so an account
  // missing from either one gives none.
  if (!store_.engineRuns()) return std::nullopt;
  const AccountDef* def = nullptr;
  for (const auto& a : store_.state().accounts) {
    if (a.key == key) def = &a;
  }
  if (def == nullptr) return std::nullopt;
  for (const auto& summary : cache_.summaries) {
    if (bridge_->adapter().accountKey(summary.config.id) != key) continue;
    const auto& c = summary.config;
    // Only STARTTLS has a label of its own; other security values read as SSL/TLS.
    auto sec = [](TransportSecurity t) { return t == TransportSecurity::startTLS ? "STARTTLS" : "SSL/TLS"; };
    return AccountEdits{def->name, c.email, c.imap.host, std::to_string(c.imap.port), sec(c.imap.security),
                        c.smtp.host, std::to_string(c.smtp.port), sec(c.smtp.security), c.username};
  }
  return std::nullopt;
}

// The engine's own label goes first. The saved setting answers when no engine runs or none is
// known for this key.
std::string EngineDriver::syncWindowLabel(const std::string& key) const {
  if (store_.engineRuns()) {
    auto found = store_.state().syncWindowLabels.find(key);
    if (found != store_.state().syncWindowLabels.end()) return found->second;
  }
  return store_.environment().settings->syncWindow(key);
}

namespace {
// The pointer leads into the cached list and is good only until that list is replaced. The tasks
// therefore take copies of the id or the summary and not this pointer, as they go on across waits.
const AccountSummary* summaryOf(const EngineCache& cache, const EngineBridge* bridge, const std::string& key) {
  if (bridge == nullptr) return nullptr;
  for (const auto& summary : cache.summaries) {
    if (bridge->adapter().accountKey(summary.config.id) == key) return &summary;
  }
  return nullptr;
}

/// Runs `work` on the engine pool; when it fails, flashes `failure` while the app state exists.
/// True when it succeeded.
QCoro::Task<bool> engineStep(QPointer<AppStore> store, std::function<void()> work, std::string failure) {
  try {
    auto done = onEngine(std::move(work));
    co_await done;
    co_return true;
  } catch (...) {
    if (store) store->flash(failure);
    co_return false;
  }
}

QCoro::Task<> syncWindowTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, AccountID id,
                             SyncWindow window) {
  auto engine = bridge->engine();
  auto windowSet = engineStep(store, [engine, id, window] { engine->setSyncWindow(id, window); },
                              "Could not change the sync window");
  // Reloading before the engine has taken the window could show the list under the old one. After
  // a failure there is nothing new to load, and engineStep has already told the user.
  if (co_await windowSet && store) store->scheduleReload();
}

QCoro::Task<> removeTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, AccountID id,
                         std::string key, SettingsStore* settings) {
  auto engine = bridge->engine();
  try {
    auto removal = onEngine([engine, id] { engine->removeAccount(id); });
    co_await removal;
  } catch (...) {
    if (store) store->flash("Could not remove the account");
  }
  // Runs after a failed removal as well, and matches what removeRealAccount does for an account
  // the engine does not have. The settings pointer is a plain one, so it is used only while the
  // store exists.
  if (store) settings->restoreAccount(key);
}

} // namespace

// Sorts a failure by what it says about the password. Only a sign-in error means that it was
// refused; a storage error says that it was not kept, and anything else leaves it unchecked, as
// when the server could not be reached.
PasswordAnswer EngineDriver::passwordFailure(const std::exception_ptr& failure, const std::string& providerKey) {
  const MailError error = MailError::wrapping(failure);
  switch (error.errorCase()) {
  case MailError::Case::auth:
    return {PasswordAnswer::Kind::refused, "The server did not accept that password."};
  case MailError::Case::storage:
    return {PasswordAnswer::Kind::notStored, "Couldn\u2019t save the password to the keyring."};
  default:
    return {PasswordAnswer::Kind::notChecked, EngineBridge::describe(error, false, providerKey)};
  }
}

namespace {

QCoro::Task<> reauthTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge, AccountID id,
                         std::string providerKey, Credentials credentials, std::optional<AccountUpdate> update,
                         std::function<void(PasswordAnswer)> done) {
  auto engine = bridge->engine();
  // Only a failure replaces this default, so the toast below relies on a default answer counting
  // as accepted.
  PasswordAnswer answer;
  try {
    // Changed settings go in the same call as the password, so it is not tried on its own with the
    // old ones.
    auto reauthorized = onEngine([engine, id, credentials, update] {
      if (update) engine->reauthorize(id, credentials, *update);
      else engine->reauthorize(id, credentials);
    });
    co_await reauthorized;
  } catch (...) {
    answer = EngineDriver::passwordFailure(std::current_exception(), providerKey);
  }
  if (store) {
    // The toast without the sentence's full stop, as every toast is.
    std::string toast = answer.kind == PasswordAnswer::Kind::accepted ? "Password updated" : answer.sentence;
    if (!toast.empty() && toast.back() == '.') toast.pop_back();
    store->flash(toast);
  }
  // Called even when the store has gone, so the callback must not count on the store being there.
  if (done) done(answer);
}

// Signs in with the provider first and hands the new tokens to the engine only after that
// succeeds. The two steps fail with different messages: the first with the provider's own title,
// the second as a refused sign-in.
QCoro::Task<> reauthOAuthTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge,
                              AccountSummary summary, std::string provider) {
  auto oauth = bridge->oauthSignIn();
  if (!oauth) co_return;
  auto signInOutcome = oauth->signIn(summary.config.providerKey, summary.config.email);
  OAuthSignInOutcome outcome = co_await signInOutcome;
  if (auto* failure = std::get_if<OAuthSignInFailure>(&outcome)) {
    // Cancelling was the user's own choice and passes without a message.
    if (failure->kind() != OAuthSignInFailure::Case::cancelled && store) store->flash(failure->title(provider));
  } else {
    const auto& tokens = std::get<OAuthSignInResult>(outcome).tokens;
    auto engine = bridge->engine();
    const Credentials credentials = Credentials::oauth(tokens.accessToken, tokens.refreshToken, tokens.expiresAt);
    const AccountID id = summary.config.id;
    bool ok = true;
    try {
      auto reauthorized = onEngine([engine, id, credentials] { engine->reauthorize(id, credentials); });
      co_await reauthorized;
    } catch (...) {
      ok = false;
    }
    if (store) store->flash(ok ? "Signed in again" : "The server did not accept the sign in");
  }
  if (store) store->scheduleReload();
}
} // namespace

void EngineDriver::setSyncWindow(const std::string& key, const std::string& labelText) {
  const AccountSummary* summary = store_.engineRuns() ? summaryOf(cache_, bridge_.get(), key) : nullptr;
  // Both an account known to the engine and a label that names a window are needed to set it
  // there. The label is then shown at once, before the engine has answered; in other cases it is
  // just saved in the settings.
  const auto window = syncWindowFromLabel(labelText);
  if (summary != nullptr && window) {
    store_.accounts().setSyncWindowLabel(key, labelText);
    syncWindowTask(QPointer<AppStore>(&store_), bridge_, summary->config.id, *window);
    return;
  }
  store_.environment().settings->setSyncWindowLabel(key, labelText);
}

void EngineDriver::removeRealAccount(const std::string& key) {
  const AccountSummary* summary = summaryOf(cache_, bridge_.get(), key);
  if (summary == nullptr) {
    store_.environment().settings->restoreAccount(key);
    return;
  }
  removeTask(QPointer<AppStore>(&store_), bridge_, summary->config.id, key, store_.environment().settings);
}

// False means that the edits cannot be used, such as a bad port. True means no more than that
// nothing stood in the way: the engine call runs later and shows its own failure, and it is left
// out when the edits change nothing or the engine does not have the account.
bool EngineDriver::updateRealAccount(const std::string& key, const AccountEdits& edits) {
  const AccountSummary* summary = summaryOf(cache_, bridge_.get(), key);
  if (summary == nullptr) return true;
  const auto update = EngineBridge::accountUpdate(edits, summary->config);
  if (!update) return false;
  if (*update != AccountUpdate::of(summary->config)) updateEngineAccount(summary->config.id, *update);
  return true;
}

void EngineDriver::renameRealAccount(const std::string& key, const std::string& name) {
  const AccountSummary* summary = summaryOf(cache_, bridge_.get(), key);
  if (summary == nullptr) return;
  const AccountUpdate update = EngineBridge::renamed(name, summary->config);
  // A name that leads to the same settings costs no engine call.
  if (update != AccountUpdate::of(summary->config)) updateEngineAccount(summary->config.id, update);
}

void EngineDriver::updateEngineAccount(const AccountID& id, const AccountUpdate& update) {
  auto engine = bridge_->engine();
  engineStep(QPointer<AppStore>(&store_), [engine, id, update] { engine->updateAccount(id, update); },
             "Could not change the account's settings");
}

void EngineDriver::reauthorizeRealAccount(const std::string& key, const std::string& password,
                                          std::function<void(PasswordAnswer)> done,
                                          const std::optional<AccountEdits>& edits) {
  const AccountSummary* summary = summaryOf(cache_, bridge_.get(), key);
  // The callback is answered on this path too, so a caller that waits for it is not left hanging.
  if (summary == nullptr) {
    if (done) done({PasswordAnswer::Kind::notChecked, "Could not reach the server."});
    return;
  }
  // The account's sign-in kind picks the credential type; the password's form plays no part.
  const Credentials credentials = summary->config.authKind == ProviderAuth::app ? Credentials::appPassword(password)
                                                                                : Credentials::password(password);
  // The password saved together with new servers or a new login name is meant for those: the
  // account's current ones may be the very ones being corrected.
  std::optional<AccountUpdate> update;
  if (edits) update = EngineBridge::accountUpdate(*edits, summary->config);
  // Edits equal to the present settings are dropped, and reauthTask then makes the call with the
  // credentials alone.
  if (update && *update == AccountUpdate::of(summary->config)) update.reset();
  reauthTask(QPointer<AppStore>(&store_), bridge_, summary->config.id, summary->config.providerKey, credentials,
             std::move(update), std::move(done));
}

void EngineDriver::reauthorizeRealAccountOAuth(const std::string& key) {
  const AccountSummary* summary = summaryOf(cache_, bridge_.get(), key);
  if (summary == nullptr) return;
  // The name is used only in messages; a key other than Google's reads as Microsoft.
  const std::string provider = summary->config.providerKey == OAuthProviderTable::googleKey ? "Google" : "Microsoft";
  reauthOAuthTask(QPointer<AppStore>(&store_), bridge_, *summary, provider);
}

// ---------------------------------------------------------------------------------- uncertain sends

std::optional<UncertainSend> EngineDriver::uncertainSend(const OutboxItem& item) {
  // Narrows an outbox item down to a send that may or may not have gone out: failed, with a
  // network error of unknown outcome. An item that failed for another reason, or is no send, gives
  // none, since asking whether to send it again would mislead.
  if (item.state != OutboxState::failed || !item.lastError) return std::nullopt;
  const auto* network = item.lastError->as<MailError::Network>();
  if (network == nullptr || network->kind != NetworkFailureKind::outcomeUnknown) return std::nullopt;
  const auto* send = std::get_if<OutboxOperation::Send>(&item.operation.payload());
  if (send == nullptr) return std::nullopt;
  const auto& message = send->send.message;
  std::string recipients;
  for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
    for (const auto& address : *list) {
      if (!recipients.empty()) recipients += ", ";
      recipients += address.name ? *address.name : address.email;
    }
  }
  return UncertainSend{item.id, message.subject.empty() ? "(no subject)" : message.subject, recipients};
}

// The greatest key stands for the whole set, so the order of the copies does not matter. With keys
// "a" and "c" the id ends in "c" and stays the same when "a" is settled; a new copy "d" makes it a
// different notice.
std::string EngineDriver::sentCopyNoticeID(const AccountID& account, const std::vector<SentCopyStatus>& copies) {
  std::string greatest;
  for (const auto& copy : copies) greatest = std::max(greatest, copy.messageID.normalizedKey());
  return "system.sentcopy." + account.rawValue() + "." + greatest;
}

namespace {
QCoro::Task<> resolveTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, OutboxItemID id,
                          bool sendAgain) {
  try {
    auto resolution = onEngine([engine, id, sendAgain] {
      if (sendAgain) engine->retryOutboxItem(id);
      else engine->discardOutboxItem(id);
    });
    co_await resolution;
  } catch (...) {
    if (store) store->flash(sendAgain ? "Could not send the message again" : "Could not discard the message");
  }
  // Reloads after a failure as well, so the list follows what the engine really holds.
  if (store) store->scheduleReload();
}

// Brings the notices in line with the copies still pending: groups them by account, withdraws
// notices that no longer fit a group, then posts one for each group that qualifies. When the
// pending copies cannot be read, the board stays as it is.
QCoro::Task<> sentCopyTask(QPointer<AppStore> store, std::shared_ptr<EngineBridge> bridge,
                           std::optional<AccountID> raisedFor) {
  auto* extras = bridge->extras();
  if (extras == nullptr) co_return;
  std::vector<SentCopyStatus> copies;
  try {
    auto pendingCopies = onEngine([bridge] { return bridge->extras()->pendingSentCopies(std::nullopt); });
    copies = co_await pendingCopies;
  } catch (...) {
    co_return;
  }
  if (!store) co_return;
  std::vector<std::pair<AccountID, std::vector<SentCopyStatus>>> groups;
  for (const auto& copy : copies) {
    auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == copy.accountID; });
    if (found == groups.end()) groups.push_back({copy.accountID, {copy}});
    else found->second.push_back(copy);
  }
  // Changes go into a copy while the loop walks the original, since withdrawing during the walk
  // could upset it. The copy is published once at the end.
  NoticeBoard board = store->state().noticeBoard;
  for (const auto& notice : store->state().noticeBoard.notices) {
    if (notice.id.rfind("system.sentcopy.", 0) != 0) continue;
    bool live = false;
    for (const auto& [account, list] : groups) live = live || EngineDriver::sentCopyNoticeID(account, list) == notice.id;
    if (!live) board.withdraw(notice.id);
  }
  for (const auto& [account, list] : groups) {
    bool existing = false;
    for (const auto& notice : board.notices)
      existing = existing || notice.id.rfind("system.sentcopy." + account.rawValue(), 0) == 0;
    // When the call is for one account, another is passed over unless the board still holds a
    // notice of its own. Without such an account, each group gets its notice.
    if (raisedFor && !(*raisedFor == account) && !existing) continue;
    const std::string key = bridge->adapter().accountKey(account);
    std::optional<std::string> labelText;
    for (const auto& a : store->state().accounts) {
      if (a.key == key) labelText = a.email.empty() ? a.name : a.email;
    }
    Notice notice;
    notice.id = EngineDriver::sentCopyNoticeID(account, list);
    notice.kind = Notice::Kind::system;
    notice.icon = "tray.and.arrow.up";
    notice.title = list.size() == 1 ? "A sent message isn't in Sent"
                                    : std::to_string(list.size()) + " sent messages aren't in Sent";
    notice.body = std::string(list.size() == 1 ? "It was delivered" : "They were delivered") +
                  (labelText ? " from " + *labelText : "") +
                  ", but the copy for your Sent folder couldn't be saved. Brisvane keeps trying.";
    notice.actions = {Notice::Action{"sync:" + key, "Try Again"}};
    notice.dismissible = true;
    notice.critical = true;
    notice.posted = Date::now();
    board.post(notice);
  }
  store->setNoticeBoard(board);
}

// Syncs the account, then compares the notices with what is still pending, so a notice whose
// copies have been saved meanwhile goes away.
QCoro::Task<> retryCopiesTask(QPointer<AppStore> store, AccountID account) {
  if (!store) co_return;
  auto synced = store->driver().trackedSync(account, SyncScope::allFolders());
  co_await synced;
  if (!store) co_return;
  store->driver().refreshSentCopyNotices(std::nullopt);
  store->scheduleReload();
}
} // namespace

void EngineDriver::resolveUncertainSend(const UncertainSend& send, bool sendAgain) {
  if (!bridge_) return;
  // The question is taken away before the engine answers, so it is not left open to a second
  // answer while the first is carried out.
  store_.mailbox().dropUncertainSend(send.id);
  resolveTask(QPointer<AppStore>(&store_), bridge_->engine(), send.id, sendAgain);
}

void EngineDriver::refreshSentCopyNotices(std::optional<AccountID> raisedFor) {
  if (!bridge_ || bridge_->extras() == nullptr) return;
  sentCopyTask(QPointer<AppStore>(&store_), bridge_, std::move(raisedFor));
}

void EngineDriver::retrySentCopies(const std::string& accountKey) {
  const AccountSummary* summary = summaryOf(cache_, bridge_.get(), accountKey);
  // An account that has gone since the notice was posted has nothing left to retry.
  if (summary == nullptr) return;
  retryCopiesTask(QPointer<AppStore>(&store_), summary->config.id);
}

} // namespace brisvane

