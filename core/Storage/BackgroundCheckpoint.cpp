#include "Storage/BackgroundCheckpoint.h"

#include "Storage/SQLiteDatabase.h"

#include <sqlite3.h>

#include <system_error>

namespace zarodido {

BackgroundCheckpoint::BackgroundCheckpoint(sqlite3* writer, const std::string& path, int softPages,
                                           int hardPages,
                                           std::optional<std::chrono::milliseconds> quietPeriod)
    : writer_(writer), softPages_(softPages), hardPages_(hardPages), quietPeriod_(quietPeriod) {
  int result = sqlite3_open_v2(path.c_str(), &copier_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
  // A first read tells the new connection that the file is in WAL mode and opens the log.
  if (result == SQLITE_OK)
    result = sqlite3_exec(copier_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) {
    const std::string detail = copier_ != nullptr ? sqlite3_errmsg(copier_) : "open failed";
    sqlite3_close_v2(copier_);
    throw SQLiteDatabase::mapError(result, detail);
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    sqlite3_close_v2(copier_);
    throw MailError::storage(StorageFailureKind::other, "no thread for the log copier");
  }
  sqlite3_wal_hook(writer_, onCommit, this);
}

BackgroundCheckpoint::~BackgroundCheckpoint() {
  // The writer's own copying (SQLite's hook) comes back before the thread goes.
  sqlite3_wal_autocheckpoint(writer_, softPages_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  sqlite3_close_v2(copier_);
}

bool BackgroundCheckpoint::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

int64_t BackgroundCheckpoint::threadCopies() const {
  std::lock_guard lock(mutex_);
  return threadCopies_;
}

int64_t BackgroundCheckpoint::wakes() const {
  std::lock_guard lock(mutex_);
  return wakes_;
}

int64_t BackgroundCheckpoint::writerCopies() const {
  std::lock_guard lock(mutex_);
  return writerCopies_;
}

void BackgroundCheckpoint::waitForThreadCopies(int64_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return threadCopies_ >= count; });
}

bool BackgroundCheckpoint::waitForWholeLogCopied(std::chrono::milliseconds guard) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, guard, [&] { return threadCopies_ > 0 && !behind_; });
}

void BackgroundCheckpoint::hold(bool held) {
  std::unique_lock lock(mutex_);
  const bool releasing = held_ && !held;
  held_ = held;
  if (!releasing)
    return;
  // What the commits during the hold would have woken the thread for; a log left partly copied
  // before the hold waits for the quiet period again.
  if (lastPages_ - wokenAt_ >= softPages_) {
    wokenAt_ = lastPages_;
    wanted_ = true;
    ++wakes_;
  }
  lock.unlock();
  changed_.notify_all();
}

int BackgroundCheckpoint::onCommit(void* context, sqlite3* connection, const char* schema,
                                   int pages) {
  auto& self = *static_cast<BackgroundCheckpoint*>(context);
  std::unique_lock lock(self.mutex_);
  ++self.commits_; // the thread's quiet period starts again (it is not woken for this)
  if (pages < self.wokenAt_)
    self.wokenAt_ = 0; // the log started again from its beginning
  self.lastPages_ = pages;
  if (pages < self.hardPages_) {
    if (self.held_)
      return SQLITE_OK;
    // Once per softPages of new log: a log that does not start again (the writer went on while
    // the last copy was made) is copied in steps of that size, not at every commit.
    if (pages - self.wokenAt_ < self.softPages_)
      return SQLITE_OK;
    self.wokenAt_ = pages;
    self.wanted_ = true;
    ++self.wakes_;
    lock.unlock();
    self.changed_.notify_all();
    return SQLITE_OK;
  }
  // Past the bound: the writer copies the rest itself (what the thread has copied already is not
  // copied again), once the thread's copy is done, so that the log starts again at the next write.
  self.changed_.wait(lock, [&] { return !self.copying_; });
  self.copying_ = true;
  self.wanted_ = false;
  lock.unlock();
  // As SQLite's own hook: a failure here is not the commit's (the next copy tries again).
  sqlite3_wal_checkpoint_v2(connection, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  lock.lock();
  self.copying_ = false;
  ++self.writerCopies_;
  lock.unlock();
  self.changed_.notify_all();
  return SQLITE_OK;
}

void BackgroundCheckpoint::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    auto woken = [&] { return stopping_ || (wanted_ && !copying_); };
    if (behind_ && quietPeriod_ && !held_) {
      // The rest of the log is copied once the writer pauses: a commit during the wait starts it
      // again, so a writer that goes on is not held up by copies at every commit.
      const int64_t seen = commits_;
      if (!changed_.wait_for(lock, *quietPeriod_, woken) && (commits_ != seen || copying_ || held_))
        continue;
    } else {
      const auto quietCopyDue = [&] { return behind_ && quietPeriod_ && !held_; };
      changed_.wait(lock, [&] { return woken() || quietCopyDue(); });
      if (!woken())
        continue; // released: the quiet period starts now
    }
    if (stopping_)
      return;
    wanted_ = false;
    copying_ = true;
    const int64_t commitsBefore = commits_;
    lock.unlock();
    int logFrames = -1;
    int copiedFrames = -1;
    const int result = sqlite3_wal_checkpoint_v2(copier_, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                 &logFrames, &copiedFrames);
    lock.lock();
    copying_ = false;
    // The log's size it gives is the one it started from: frames committed during the copy are
    // left uncopied too.
    behind_ = result == SQLITE_OK && (copiedFrames < logFrames || commits_ != commitsBefore);
    ++threadCopies_;
    changed_.notify_all();
  }
}

} // namespace zarodido
