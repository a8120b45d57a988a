/*
 * Keeps avatar photos in step with a folder of vCard files, in two halves. The folder half
 * resolves and checks the stored path, watches the directory and its card files, and builds
 * self-contained reader functions. The source half reacts to the setting and turns change reports
 * into delayed reads: beginObserving leads to reload, then to read on a worker, then to publish on
 * the main thread. A generation number shared by reload, disable and read decides whether a
 * finished result still counts.
 */
#include "Contacts/ContactPhotoSource.h"

#include "Shell/SettingsStore.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <unistd.h>

namespace brisvane {

namespace fs = std::filesystem;

// ---- the vCard folder ----

VCardFolderContacts::VCardFolderContacts(SettingsStore& settings, Chooser choose, QObject* parent)
    : QObject(parent), settings_(settings), choose_(std::move(choose)) {}

VCardFolderContacts::~VCardFolderContacts() = default;

VCardFolderContacts::Chooser VCardFolderContacts::dialog() {
  return [](const fs::path& startAt) -> std::optional<fs::path> {
    const QString chosen = QFileDialog::getExistingDirectory(
        nullptr, "Choose the folder with your contacts (vCard files)", QString::fromStdString(startAt.string()));
    if (chosen.isEmpty()) return std::nullopt;
    return fs::path(chosen.toStdString());
  };
}

std::optional<fs::path> VCardFolderContacts::folder() const {
  auto stored = settings_.defaults().string(folderKey);
  if (!stored || stored->empty()) return std::nullopt;
  const fs::path path(*stored);
  // A relative path would depend on the process's working directory, so it counts as no folder.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

bool VCardFolderContacts::authorized() const {
  const auto path = folder();
  std::error_code error;
  // Listing the folder takes read permission and opening files in it takes search permission, so
  // both are tested. With the error code passed, a missing folder gives false instead of an
  // exception.
  return path && fs::is_directory(*path, error) && ::access(path->c_str(), R_OK | X_OK) == 0;
}

bool VCardFolderContacts::requestAccess() {
  if (authorized()) return true;
  if (!choose_) return false;
  const fs::path startAt = folder().value_or(fs::path(QDir::homePath().toStdString()));
  const auto chosen = choose_(startAt);
  if (!chosen || !chosen->is_absolute()) return false;
  // Normalising is purely textual: "/home/a/../b" is stored as "/home/b", and links are not
  // resolved.
  settings_.defaults().set(folderKey, chosen->lexically_normal().string());
  return authorized();
}

std::function<std::optional<std::vector<ContactPhotoEntry>>()> VCardFolderContacts::reader() const {
  const auto path = folder();
  const bool granted = authorized();
  // Captures the path and the access result by value and not this, so the worker never touches the
  // settings or this object.
  return [path, granted]() -> std::optional<std::vector<ContactPhotoEntry>> {
    if (!granted || !path) return std::vector<ContactPhotoEntry>{};
    return ContactPhotoVCards::readFolder(*path);
  };
}

void VCardFolderContacts::observe(std::function<void()> changed) {
  changed_ = std::move(changed);
  watcher_ = std::make_unique<QFileSystemWatcher>();
  if (const auto path = folder()) watcher_->addPath(QString::fromStdString(path->string()));
  watchFiles();
  connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, this, [this] {
    watchFiles();
    if (changed_) changed_();
  });
  connect(watcher_.get(), &QFileSystemWatcher::fileChanged, this, [this] {
    // A file written by rename leaves the watch: it is watched again under its name.
    watchFiles();
    if (changed_) changed_();
  });
}

void VCardFolderContacts::watchFiles() {
  const auto path = folder();
  if (!watcher_ || !path) return;
  QStringList wanted;
  std::error_code error;
  for (fs::directory_iterator it(*path, error), end; !error && it != end; it.increment(error)) {
    if (wanted.size() >= maxWatchedFiles) break;
    std::error_code statError;
    if (it->symlink_status(statError).type() == fs::file_type::regular && ContactPhotoVCards::isCardFile(it->path()))
      wanted << QString::fromStdString(it->path().string());
  }
  // Only files not yet watched are added, which makes this cheap to repeat after every event.
  const QStringList watched = watcher_->files();
  QStringList added;
  for (const QString& file : wanted)
    if (!watched.contains(file)) added << file;
  if (!added.isEmpty()) watcher_->addPaths(added);
}

void VCardFolderContacts::stop() {
  changed_ = nullptr;
  watcher_.reset();
}

// ---- the photo source ----

ContactPhotoSource::ContactPhotoSource(SettingsStore& settings, ContactsSource& contacts, MainClock& clock,
                                       std::function<void(Photos)> publish,
                                       std::function<void(const std::string&)> tell, QObject* parent)
    : QObject(parent),
      settings_(settings),
      contacts_(contacts),
      clock_(clock),
      publish_(std::move(publish)),
      tell_(std::move(tell)) {
  connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
    if (key == settingKey) settingChanged();
  });
}

ContactPhotoSource::~ContactPhotoSource() {
  // The scheduled callback captures this, so it must not outlive the object.
  if (timer_) clock_.cancel(timer_);
  contacts_.stop();
}

void ContactPhotoSource::start() {
  if (!settings_.contactPhotos()) return;
  if (contacts_.authorized()) {
    beginObserving();
    return;
  }
  // No prompt at start: the switch shows off until the user turns it on again.
  settings_.setContactPhotos(false);
}

void ContactPhotoSource::settingChanged() {
  if (!settings_.contactPhotos()) {
    disable();
    return;
  }
  // Already running, so a repeated change signal neither asks for access again nor starts another
  // read.
  if (observing_) return;
  if (enable()) return;
  settings_.setContactPhotos(false);
  disable();
  if (tell_) tell_("Contact photos stay off: no folder of contacts was chosen.");
}

bool ContactPhotoSource::enable() {
  if (!contacts_.requestAccess()) return false;
  beginObserving();
  return true;
}

void ContactPhotoSource::disable() {
  // Makes a read already on its worker stale; cancelling the timer stops only one still waiting.
  ++generation_;
  if (timer_) clock_.cancel(timer_);
  timer_ = 0;
  contacts_.stop();
  observing_ = false;
  if (publish_) publish_({});
}

void ContactPhotoSource::beginObserving() {
  // Registers the observer once; calling again while observing just schedules a fresh read.
  if (!observing_) {
    observing_ = true;
    contacts_.observe([this] { reload(); });
  }
  reload();
}

void ContactPhotoSource::reload() {
  ++generation_;
  if (timer_) clock_.cancel(timer_);
  // Each call restarts the wait: changes at 0.0, 0.3 and 0.4 s give one read at about 0.9 s.
  timer_ = clock_.schedule(debounceSeconds, [this] {
    // Cleared first, because the timer has fired and its ID must not be cancelled later.
    timer_ = 0;
    read();
  });
}

void ContactPhotoSource::read() {
  const uint64_t generation = generation_;
  ++reads_;
  ++running_;
  auto reader = contacts_.reader();
  auto* watcher = new QFutureWatcher<Photos>(this);
  // Connected before setFuture, so that even a very quick read cannot finish unnoticed.
  connect(watcher, &QFutureWatcher<Photos>::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    // Counted down before the check below, so dropped reads also stop counting as pending.
    --running_;
    // A later reload or a disable came meanwhile, or the switch went off: the result is dropped.
    if (generation != generation_ || !settings_.contactPhotos()) return;
    if (publish_) publish_(watcher->result());
  });
  watcher->setFuture(QtConcurrent::run([reader]() -> Photos {
    auto entries = reader();
    if (!entries) return {};
    return zarodido::ContactPhotoMatching::index(*entries);
  }));
}

} // namespace brisvane
