#pragma once

// Contact photos for the avatars. The photos come from the user's contacts (ContactsSource; here a
// folder of vCard files the user picks, ContactPhotoVCards) and reach the sender-picture store as
// one map from normalised address to photo (ContactPhotoMatching::index: the contact whose
// identifier sorts first keeps an address several contacts share). The whole feature follows
// "settings.privacy.contactPhotos" (off by default): turning it on asks for the folder when none
// usable is known (refused: the setting goes off again and a toast says why), turning it off stops
// watching, drops a read in flight and empties the photos.
//
// While on, every change the folder's watcher reports starts a read 0.5 s later on the app clock
// (a burst of changes gives one read); a new read cancels the one waiting or running (a running
// read finishes on its worker, its result is dropped). The read itself runs on a worker thread
// and touches no shared state; its result is handed over only when the setting is still on. A
// folder that became unreadable reads as no photos. Main thread only.

#include "Contacts/ContactPhotoVCards.h"
#include "Shell/MainClock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileSystemWatcher;

namespace brisvane {

class SettingsStore;

/// Where contacts with photos come from. The real one is a vCard folder; tests may use others.
class ContactsSource {
public:
  virtual ~ContactsSource() = default;
  /// Access is granted: the photos can be read now.
  virtual bool authorized() const = 0;
  /// Asks the user for access (may show a dialog); true when granted.
  virtual bool requestAccess() = 0;
  /// A reader of every entry as the contacts stand now, to run on a worker thread; none from the
  /// reader when the contacts cannot be read.
  virtual std::function<std::optional<std::vector<ContactPhotoEntry>>()> reader() const = 0;
  /// Tells `changed` (on the main thread) about every change of the contacts until stop().
  virtual void observe(std::function<void()> changed) = 0;
  virtual void stop() = 0;
};

/// The vCard files of one folder, kept under "settings.contacts.photoFolder"; access is a folder
/// that is there and readable; asking for access asks the user to pick the folder (`choose`
/// answers with the chosen folder or none). Changes are the folder's inotify events (files added,
/// removed, renamed or written; up to 1,000 files are watched one by one).
class VCardFolderContacts final : public QObject, public ContactsSource {
  Q_OBJECT
public:
  static constexpr const char* folderKey = "settings.contacts.photoFolder";
  static constexpr int maxWatchedFiles = 1000;
  using Chooser = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& startAt)>;
  VCardFolderContacts(SettingsStore& settings, Chooser choose, QObject* parent = nullptr);
  ~VCardFolderContacts() override;
  /// A folder dialog over the desktop's file chooser.
  static Chooser dialog();

  std::optional<std::filesystem::path> folder() const;
  bool authorized() const override;
  bool requestAccess() override;
  std::function<std::optional<std::vector<ContactPhotoEntry>>()> reader() const override;
  void observe(std::function<void()> changed) override;
  void stop() override;

private:
  void watchFiles();

  SettingsStore& settings_;
  Chooser choose_;
  std::unique_ptr<QFileSystemWatcher> watcher_;
  std::function<void()> changed_;
};

class ContactPhotoSource final : public QObject {
  Q_OBJECT
public:
  static constexpr const char* settingKey = "settings.privacy.contactPhotos";
  static constexpr double debounceSeconds = 0.5;
  using Photos = std::map<std::string, QByteArray>;

  /// `publish` hands the photos to the sender-picture store; `tell` shows a toast.
  ContactPhotoSource(SettingsStore& settings, ContactsSource& contacts, MainClock& clock,
                     std::function<void(Photos)> publish, std::function<void(const std::string&)> tell,
                     QObject* parent = nullptr);
  ~ContactPhotoSource() override;

  /// At engine start: begins watching when the setting is on and access is granted; switches the
  /// setting off (without asking) when access is missing.
  void start();
  /// Asks for access when needed; begins watching and answers true when granted.
  bool enable();
  /// Stops watching, drops a read waiting or running, empties the photos.
  void disable();

  bool observing() const { return observing_; }
  /// A read is waiting for its 0.5 s or running.
  bool reloadPending() const { return timer_ != 0 || running_ > 0; }
  /// A read waits for its 0.5 s.
  bool readWaiting() const { return timer_ != 0; }
  /// Reads started (each one runs the reader once).
  int reads() const { return reads_; }

private:
  void settingChanged();
  void beginObserving();
  void reload();
  void read();

  SettingsStore& settings_;
  ContactsSource& contacts_;
  MainClock& clock_;
  std::function<void(Photos)> publish_;
  std::function<void(const std::string&)> tell_;
  bool observing_ = false;
  MainClock::TimerID timer_ = 0;
  int running_ = 0;
  /// Goes up with every reload and disable: a read whose number is no longer current is dropped.
  uint64_t generation_ = 0;
  int reads_ = 0;
};

} // namespace brisvane
