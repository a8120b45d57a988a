#pragma once

// Serves no MailStore member directly: SQLiteDatabase runs it for a store file in write-ahead-log
// mode.
//
// Copying the write-ahead log back into the database file (a checkpoint) ends with two file syncs;
// run by the commit that fills the log, as SQLite does by itself, the writer waits for the copy
// and for the disk, with the store's lock held. Here a thread with its own connection to the file
// does the copying while the writer goes on: a commit that leaves softPages more log than there
// was when it last woke the thread (or than none, once the log has started again) wakes it. SQLite lets a checkpoint and a writer run side by side; the log starts again
// from its beginning at the first write after a checkpoint that copied all of it.
//
// A copy made while the writer goes on ends before the frames committed meanwhile, and a log that
// was not copied to its end cannot start again: its file would only grow, copy after copy, until
// a commit meets hardPages and copies it under the store's lock. So, given a quiet period, the
// thread copies again whenever the writer has committed nothing for that long after such a copy
// (a short copy: only the frames added since), and the log starts again at the next write.
//
// The log stays bounded when the thread falls behind (or the writer never pauses long enough for a
// copy to finish between two commits): a commit that leaves it at or past hardPages copies it
// itself, as before, after waiting for a copy the thread is making. Whether a commit survives a
// crash does not change: a committed transaction is in the log either way.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct sqlite3;

namespace zarodido {

class BackgroundCheckpoint {
public:
  /// Takes over writer's log copying (writer: a connection in WAL mode on the file at path, which
  /// must outlive this). With a quiet period, a copy that left part of the log uncopied is followed
  /// by another once the writer has committed nothing for that long; without one, only a commit
  /// wakes the thread. Throws MailError when the second connection cannot be opened; writer is
  /// then left as it was.
  BackgroundCheckpoint(sqlite3* writer, const std::string& path, int softPages, int hardPages,
                       std::optional<std::chrono::milliseconds> quietPeriod = std::nullopt);
  /// Waits for a copy being made, stops the thread and closes its connection; writer copies its log
  /// itself again at hardPages.
  ~BackgroundCheckpoint();
  BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
  BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;

  /// While held, no commit below hardPages wakes the thread and no quiet-period copy starts: a
  /// first sync's rows go in without a copy (its reads and file syncs) beside them. A commit at
  /// hardPages still copies the log itself, so the log stays bounded however long the hold lasts;
  /// a committed transaction is in the log either way. Releasing wakes the thread when softPages
  /// or more of log came since its last wake. Holding twice is holding once.
  void hold(bool held);
  bool held() const;

  /// Commits that woke the thread, copies finished by the thread, and by commits at hardPages.
  int64_t wakes() const;
  int64_t threadCopies() const;
  int64_t writerCopies() const;

  /// Waits until the thread has finished at least count copies (for tests).
  void waitForThreadCopies(int64_t count) const;
  /// Waits up to guard for a copy by the thread that reached the end of the log; answers whether
  /// one did (for tests).
  bool waitForWholeLogCopied(std::chrono::milliseconds guard) const;

private:
  static int onCommit(void* self, sqlite3* connection, const char* schema, int pages);
  void run();

  sqlite3* writer_;
  sqlite3* copier_ = nullptr;
  const int softPages_;
  const int hardPages_;
  const std::optional<std::chrono::milliseconds> quietPeriod_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool wanted_ = false;
  bool copying_ = false;
  bool stopping_ = false;
  bool held_ = false;
  int wokenAt_ = 0; // the log's size at the last wake
  int lastPages_ = 0; // the log's size at the last commit
  int64_t wakes_ = 0;
  int64_t threadCopies_ = 0;
  int64_t writerCopies_ = 0;
  int64_t commits_ = 0;
  // The thread's last copy left frames of the log uncopied (the writer committed meanwhile, or a
  // reader kept them from being copied).
  bool behind_ = false;
  std::thread thread_;
};

} // namespace zarodido
