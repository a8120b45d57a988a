/*
 * Keeps unsent messages on disk while their composers are open and brings them back at launch. A
 * composer registers a snapshot function with track; changes restart a timer, and when it fires,
 * write asks the snapshot for the current request and saves it. live_ holds the snapshot functions
 * and pending_ the running timers, both keyed by the composer's id. At launch, reopenLeftovers
 * reads what remains in the folder and polls until the store is ready to open the windows.
 */
#include "Compose/ComposeRecovery.h"

#include "Bridge/LaunchOptions.h"
#include "Compose/ComposeRequestCoding.h"
#include "Operations/PrivateFiles.h"
#include "Shell/AppStore.h"

#include <QFile>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace brisvane {
namespace fs = std::filesystem;

namespace {

std::unique_ptr<ComposeRecovery>& sharedBox() {
  static std::unique_ptr<ComposeRecovery> box;
  return box;
}

} // namespace

ComposeRecovery::ComposeRecovery(fs::path directory, MainClock& clock) : directory_(std::move(directory)), clock_(clock) {}

// The timer callbacks hold `this`, so none may fire after the keeper is gone. Changes still
// waiting for their timer are not written here.
ComposeRecovery::~ComposeRecovery() {
  for (const auto& [id, timer] : pending_) clock_.cancel(timer);
}

ComposeRecovery& ComposeRecovery::shared() {
  auto& box = sharedBox();
  if (!box) {
    static QtMainClock fallback;
    box = std::make_unique<ComposeRecovery>(LaunchOptions::current().dataDir / "ComposeRecovery", fallback);
  }
  return *box;
}

// Replacing destroys the earlier keeper with its pending timers, and references obtained from
// shared() before this call become invalid. After installing null, the next shared() creates the
// default keeper.
void ComposeRecovery::install(std::unique_ptr<ComposeRecovery> recovery) { sharedBox() = std::move(recovery); }

fs::path ComposeRecovery::file(const QUuid& id) const { return directory_ / (uuidString(id) + ".json"); }

std::vector<QUuid> ComposeRecovery::liveIDs() const {
  std::vector<QUuid> ids;
  for (const auto& [id, snapshot] : live_) ids.push_back(id);
  return ids;
}

void ComposeRecovery::cancelPending(const QUuid& id) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  clock_.cancel(found->second);
  pending_.erase(found);
}

void ComposeRecovery::track(const QUuid& id, Snapshot snapshot) {
  live_[id] = std::move(snapshot);
  changed(id);
}

void ComposeRecovery::changed(const QUuid& id) {
  if (!live_.count(id)) return;
  cancelPending(id);
  pending_[id] = clock_.schedule(delay, [this, id] {
    // The timer has already fired, so its entry goes first; write would otherwise try to cancel
    // it.
    pending_.erase(id);
    write(id);
  });
}

void ComposeRecovery::write(const QUuid& id) {
  cancelPending(id);
  auto found = live_.find(id);
  if (found == live_.end()) return;
  // An empty snapshot function counts as having nothing to keep, which removes the file like a
  // snapshot that returns none.
  const auto request = found->second ? found->second() : std::nullopt;
  if (!request) {
    std::error_code error;
    fs::remove(file(id), error);
    return;
  }
  save(ComposeRecoveryFile{*request, zarodido::Date::now()}, file(id), directory_);
}

void ComposeRecovery::finish(const QUuid& id) {
  cancelPending(id);
  live_.erase(id);
  discard(id);
}

void ComposeRecovery::hold(const QUuid& id) {
  // The write has to come before the erase, because write does nothing for an id that is no longer
  // in live_.
  write(id);
  live_.erase(id);
}

void ComposeRecovery::discard(const QUuid& id) {
  std::error_code error;
  fs::remove(file(id), error);
}

std::string ComposeRecovery::encode(const ComposeRecoveryFile& entry) {
  nlohmann::json j = nlohmann::json::object();
  // Parsed back so that the request is nested as a JSON object and not as a quoted string; decode
  // dumps that object again to hand it to the request's own decoder.
  j["request"] = nlohmann::json::parse(ComposeRequestCoding::encode(entry.request));
  j["savedAt"] = entry.savedAt.timeIntervalSinceReferenceDate;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ComposeRecoveryFile> ComposeRecovery::decode(std::string_view text) {
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    if (!j.is_object() || !j.contains("request") || !j.contains("savedAt") || !j["savedAt"].is_number())
      return std::nullopt;
    auto request = ComposeRequestCoding::decode(j["request"].dump());
    if (!request) return std::nullopt;
    return ComposeRecoveryFile{*request, zarodido::Date(j["savedAt"].get<double>())};
  } catch (...) {
    return std::nullopt;
  }
}

void ComposeRecovery::save(const ComposeRecoveryFile& entry, const fs::path& file, const fs::path& folder) {
  if (!PrivateFiles::makeFolder(folder)) return;
  std::string bytes;
  try {
    bytes = encode(entry);
  } catch (...) {
    return;
  }
  (void)PrivateFiles::write(file, bytes);
}

std::vector<ComposeRecovery::Leftover> ComposeRecovery::leftovers(const fs::path& folder) {
  std::vector<Leftover> kept;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return kept;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".json") continue;
    QFile file(QString::fromStdString(entry.path().string()));
    std::optional<ComposeRecoveryFile> decoded;
    // A recovery file is small; anything larger is not one of ours.
    if (file.open(QIODevice::ReadOnly) && file.size() < 16 * 1024 * 1024) decoded = decode(file.readAll().toStdString());
    if (!decoded) {
      fs::remove(entry.path(), error);
      continue;
    }
    kept.push_back({entry.path(), *decoded});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Leftover& a, const Leftover& b) {
    return a.entry.savedAt.timeIntervalSinceReferenceDate < b.entry.savedAt.timeIntervalSinceReferenceDate;
  });
  return kept;
}

namespace {

bool storeReady(AppStore& store, const std::vector<ComposeRecovery::Leftover>& leftovers) {
  if (!store.bridge() || store.state().isDemo || !WindowOpeners::compose()) return false;
  for (const auto& leftover : leftovers) {
    const auto& emailID = leftover.entry.request.emailID;
    // A message without a conversation has nothing to wait for. One with an emailID holds all of
    // them back until that conversation is in the store's list.
    if (!emailID) continue;
    const auto& emails = store.state().emails;
    if (std::none_of(emails.begin(), emails.end(), [&](const zarodido::Email& e) { return std::to_string(e.id) == *emailID; }))
      return false;
  }
  return true;
}

void reopenNow(ComposeRecovery& recovery, AppStore& store, const std::vector<ComposeRecovery::Leftover>& leftovers) {
  // Checked again because waitAndReopen also comes here when its checks run out. Returning now
  // leaves the files in place for the next launch.
  if (!store.bridge() || store.state().isDemo || !WindowOpeners::compose()) return;
  for (const auto& leftover : leftovers) {
    ComposeRequest copy = leftover.entry.request;
    copy.id = QUuid::createUuid();
    copy.recovered = true;
    // The copy is written under its new id before the old file is removed, so a stop between the
    // two leaves a duplicate and not a gap. It keeps the original savedAt, so the order by age
    // survives another restart.
    ComposeRecovery::save(ComposeRecoveryFile{copy, leftover.entry.savedAt}, recovery.file(copy.id), recovery.directory());
    std::error_code error;
    fs::remove(leftover.url, error);
    WindowOpeners::compose()(copy);
  }
  store.flash(leftovers.size() == 1 ? "Reopened a message you hadn\u2019t sent"
                                    : "Reopened " + std::to_string(leftovers.size()) + " messages you hadn\u2019t sent");
}

void waitAndReopen(ComposeRecovery* recovery, QPointer<AppStore> store, std::vector<ComposeRecovery::Leftover> leftovers,
                   int checks) {
  if (!store) return;
  // Checks count from 0, so the last one comes after 40 waits of 0.5 s, about 20 s on the store's
  // clock. From then on a conversation that never loaded no longer blocks the reopening.
  if (storeReady(*store, leftovers) || checks >= 40) {
    reopenNow(*recovery, *store, leftovers);
    return;
  }
  store->clock().schedule(0.5, [recovery, store, leftovers, checks] { waitAndReopen(recovery, store, leftovers, checks + 1); });
}

} // namespace

void ComposeRecovery::reopenLeftovers(AppStore& store) {
  // Returns before the folder is read, so an isolated launch without the variable also deletes no
  // undecodable files.
  if (store.options().isolated) {
    const char* allowed = std::getenv("MAIL_COMPOSE_RECOVERY");
    if (allowed == nullptr || std::string(allowed) != "1") return;
  }
  auto found = leftovers(directory_);
  if (found.empty()) return;
  waitAndReopen(this, QPointer<AppStore>(&store), std::move(found), 0);
}

} // namespace brisvane
