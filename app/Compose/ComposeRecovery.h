#pragma once

// Every open compose window keeps a copy of its unsent message on disk, so a crash, a forced quit
// or an ordinary quit loses nothing: at the next launch each such message comes back in a new
// compose window. One small JSON file per window ({"request": the ComposeRequest that reopens it,
// "savedAt": seconds since 2001-01-01 UTC}) named "<request id>.json" in the folder
// "ComposeRecovery" of the data folder, written 1.5 s (on the app's clock) after the last change
// and at once at quit, with mode 0600 in a folder of mode 0700, atomically. A file is removed when
// its composer is discarded or closed unchanged, and, after a save or a send, only once the
// engine has confirmed that it stored the message (hold, then discard). Main thread only; file
// errors are silent.

#include "Shell/ComposeRequest.h"
#include "Shell/MainClock.h"
#include "Support/Time/Date.h"

#include <QUuid>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;

struct ComposeRecoveryFile {
  ComposeRequest request;
  zarodido::Date savedAt;
  friend bool operator==(const ComposeRecoveryFile&, const ComposeRecoveryFile&) = default;
};

class ComposeRecovery {
public:
  using Snapshot = std::function<std::optional<ComposeRequest>()>;

  ComposeRecovery(std::filesystem::path directory, MainClock& clock);
  ~ComposeRecovery();

  /// The process's keeper (created on first use in the launch's data folder with its own clock
  /// when none was installed).
  static ComposeRecovery& shared();
  /// Replaces the process's keeper (the app's services at launch, and tests).
  static void install(std::unique_ptr<ComposeRecovery> recovery);

  const std::filesystem::path& directory() const { return directory_; }
  /// Set when the app quits: closing composers then keep their files.
  bool quitting = false;
  /// The debounce of writes, seconds.
  static constexpr double delay = 1.5;

  /// Tracks a composer (replacing an earlier snapshot function) and schedules a write.
  void track(const QUuid& id, Snapshot snapshot);
  /// Schedules a write 1.5 s from now (a later change restarts it); nothing for an untracked id.
  void changed(const QUuid& id);
  /// Writes the composer's file now (or removes it when its snapshot gives nothing).
  void write(const QUuid& id);
  /// Forgets the composer and removes its file.
  void finish(const QUuid& id);
  /// Writes the file now and stops tracking the composer, keeping the file: used while the
  /// engine stores the message; `discard` removes it once the engine confirmed.
  void hold(const QUuid& id);
  /// Removes a held (or any) composer's file.
  void discard(const QUuid& id);
  bool tracks(const QUuid& id) const { return live_.count(id) != 0; }
  std::vector<QUuid> liveIDs() const;

  std::filesystem::path file(const QUuid& id) const;
  /// Writes one file (creating the folder); silent on failure.
  static void save(const ComposeRecoveryFile& entry, const std::filesystem::path& file,
                   const std::filesystem::path& folder);
  struct Leftover {
    std::filesystem::path url;
    ComposeRecoveryFile entry;
  };
  /// The folder's ".json" files that decode, oldest first (equal times in listing order); files
  /// ending in ".json" that cannot be read or decoded are deleted; others are left alone.
  static std::vector<Leftover> leftovers(const std::filesystem::path& folder);
  /// The JSON text of an entry, and back (none for anything that is not one).
  static std::string encode(const ComposeRecoveryFile& entry);
  static std::optional<ComposeRecoveryFile> decode(std::string_view text);

  /// At launch: waits (up to 40 checks 0.5 s apart) until the app runs on its engine with the
  /// compose opener installed and the leftovers' conversations loaded, then reopens every
  /// leftover in a new compose window (a new id, marked recovered, its file rewritten first) and
  /// says so in a toast. An isolated launch reopens only with MAIL_COMPOSE_RECOVERY=1.
  void reopenLeftovers(AppStore& store);

private:
  void cancelPending(const QUuid& id);
  std::filesystem::path directory_;
  MainClock& clock_;
  std::map<QUuid, Snapshot> live_;
  std::map<QUuid, MainClock::TimerID> pending_;
  std::unique_ptr<MainClock> ownClock_;
};

} // namespace brisvane
