/*
 * Turns a request on one attachment into a background download and a finishing step on the main
 * thread. run() registers a job in jobs_ under a key of email, message and name, download() builds
 * the closure that does the blocking work, and the result goes to act() or, for a drag, into
 * prepared_. busy() reads jobs_, cancel() removes an entry, and a token per job keeps a late
 * result away from a newer job. Dialogs and openers are replaceable function objects shared by the
 * whole process. Handlers are obtained through of(), which also clears old copies the first time.
 */
#include "Reader/AttachmentHandling.h"
#include "Bridge/EngineCache.h"

#include "Body/OffMain.h"
#include "Bridge/EngineBridge.h"
#include "Contracts/Attachment.h"
#include "Contracts/FileNameLimit.h"
#include "Engine/AttachmentSafety.h"
#include "Kit/MailText.h"
#include "Shell/AppStore.h"
#include "Support/Files/Files.h"
#include "Support/Text/Unicode.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QUuid>

#include <cstdlib>

namespace brisvane {
using namespace zarodido;
namespace fs = std::filesystem;

// The desktop list is consulted when the shared check says no. It looks at what follows the last
// dot, in lower case: "Setup.SH. " loses its final space and dot, yields "sh" and is risky, while
// "notes.sh.txt" yields "txt", which is not in this list.
bool AttachmentRisk::isRisky(const std::string& name) {
  if (Attachment::isRisky(name)) return true;
  static const std::set<std::string> desktop = {"desktop", "sh", "run", "appimage", "py", "jar", "deb", "rpm",
                                                "flatpakref", "flatpak", "bash", "zsh", "csh", "ksh", "snap"};
  std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(name);
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.pop_back();
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.erase(trimmed.begin());
  const auto dot = trimmed.rfind('.');
  if (dot == std::string::npos) return false;
  return desktop.count(text::asciiLowercased(trimmed.substr(dot + 1))) != 0;
}

// Handed out by reference to a static, so an assignment changes the answer of folder() from then
// on, and nullopt brings back the environment lookup. There is no lock: set it before a copy can
// be under way on another thread.
std::optional<fs::path>& AttachmentCopies::folderOverride() {
  static std::optional<fs::path> folder;
  return folder;
}

// The first source that is set and not empty wins, and the choice is made anew on each call. There
// is no falling through after a failure: if the chosen folder cannot be prepared the result is
// nullopt, even where a later candidate would have worked.
std::optional<fs::path> AttachmentCopies::folder() {
  fs::path folder;
  if (folderOverride()) {
    folder = *folderOverride();
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    folder = fs::path(runtime) / "brisvane-attachment-copies";
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    folder = fs::path(cache) / "ZuzeDiz" / "attachment-copies";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = fs::path(home) / ".cache" / "ZuzeDiz" / "attachment-copies";
  } else {
    return std::nullopt;
  }
  // Failure becomes a plain nullopt here; namedCopyFile turns that into an exception and removeAll
  // into doing nothing.
  try {
    files::ensurePrivateDirectory(folder);
  } catch (...) {
    return std::nullopt;
  }
  return folder;
}

fs::path AttachmentCopies::namedCopyFile(const fs::path& source, const std::string& name) {
  std::string cleaned = name;
  // With the separators replaced the name stays a single path component: "a/b:c.pdf" becomes
  // "a-b-c.pdf".
  for (char& c : cleaned)
    if (c == '/' || c == ':') c = '-';
  // "." and ".." hold no separator, yet as a target they would mean the holder folder or its
  // parent.
  if (cleaned.empty() || cleaned == "." || cleaned == "..") cleaned = "Attachment";
  cleaned = fittingFileName(cleaned);
  auto root = folder();
  if (!root) throw fs::filesystem_error("no private folder for copies", std::make_error_code(std::errc::permission_denied));
  // A fresh folder per call lets two copies carry the same file name without one overwriting the
  // other.
  const fs::path holder = *root / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  files::ensurePrivateDirectory(holder);
  const fs::path target = holder / cleaned;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  // Replaces the mode instead of adding to it: whatever the copy started with, it ends as 0600,
  // without an execute bit.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  return target;
}

// Empties the folder but leaves the folder itself. A failed listing ends the loop, while a failed
// deletion has its own error code and costs just that entry. prepared_ is not touched;
// preparedCopy() finds out about the missing files later.
void AttachmentCopies::removeAll() {
  auto root = folder();
  if (!root) return;
  std::error_code ignored;
  for (fs::directory_iterator it(*root, ignored), end; !ignored && it != end; it.increment(ignored)) {
    std::error_code each;
    fs::remove_all(it->path(), each);
  }
}

std::function<std::optional<fs::path>(const std::string&)>& AttachmentHandling::chooseSaveLocation() {
  static std::function<std::optional<fs::path>(const std::string&)> choose = [](const std::string& suggested) -> std::optional<fs::path> {
    // The name offered reads as written: a bidirectional control would make it read otherwise on
    // disk too.
    const QString path = QFileDialog::getSaveFileName(nullptr, "Save Attachment", mailLine(suggested));
    // The dialog reports a cancel as an empty path; act() takes the nullopt as a quiet end, with
    // no toast.
    if (path.isEmpty()) return std::nullopt;
    return fs::path(path.toStdString());
  };
  return choose;
}

std::function<bool(const std::string&)>& AttachmentHandling::confirmRisky() {
  static std::function<bool(const std::string&)> ask = [](const std::string& name) {
    QMessageBox box(QMessageBox::Warning, "Open attachment",
                    QString("Open \u201C%1\u201D?").arg(mailLine(name)), QMessageBox::NoButton);
    box.setObjectName("attachment.risky");
    // The name comes from a message, so markup in it must show as text and not be rendered.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText("This is a program or script. It could harm your computer. Open it only if you trust the "
                           "sender and were expecting it.");
    QPushButton* dont = box.addButton("Don't Open", QMessageBox::RejectRole);
    dont->setObjectName("attachment.risky.cancel");
    QPushButton* open = box.addButton("Open Anyway", QMessageBox::AcceptRole);
    open->setObjectName("attachment.risky.open");
    // Return picks "Don't Open", and so does Escape, since this is the one button with the reject
    // role. The result compares with the open button, so closing the box in another way counts as
    // a refusal.
    box.setDefaultButton(dont);
    box.exec();
    return box.clickedButton() == open;
  };
  return ask;
}

std::function<bool(const fs::path&)>& AttachmentHandling::openFile() {
  static std::function<bool(const fs::path&)> open = [](const fs::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  };
  return open;
}

std::function<void(const fs::path&)>& AttachmentHandling::preview() {
  static std::function<void(const fs::path&)> show = [](const fs::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  };
  return show;
}

AttachmentHandling::AttachmentHandling(AppStore& store) : QObject(&store), store_(store) {}

AttachmentHandling& AttachmentHandling::of(AppStore& store) {
  // The constructor makes the handler a direct child of the store, so the store both finds it here
  // and deletes it with itself.
  auto* found = store.findChild<AttachmentHandling*>(QString(), Qt::FindDirectChildrenOnly);
  if (found != nullptr) return *found;
  // One wipe per process: a second store must not delete copies that the first one still has in
  // use.
  static bool cleaned = false;
  if (!cleaned) {
    cleaned = true;
    AttachmentCopies::removeAll();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { AttachmentCopies::removeAll(); });
  }
  return *new AttachmentHandling(store);
}

// A missing message is written as -1, so email 12 with "a:b.pdf" gives "12:-1:a:b.pdf". Colons in
// the name do no harm because it comes last, after two numbers. The action is not part of the key:
// while a save runs, an open of the same attachment is ignored.
std::string AttachmentHandling::jobKey(int64_t emailID, std::optional<int64_t> messageID, const std::string& name) {
  return std::to_string(emailID) + ":" + std::to_string(messageID.value_or(-1)) + ":" + name;
}

bool AttachmentHandling::busy(int64_t emailID, std::optional<int64_t> messageID, const std::string& name) const {
  return jobs_.count(jobKey(emailID, messageID, name)) != 0;
}

// The store, cache and bridge are read now, on the calling thread; the closure keeps the blocking
// engine calls and captures neither this nor the store. Building it downloads nothing, so
// FileCard::startDrag also uses it to ask whether a fetch is possible.
std::optional<AttachmentHandling::Download> AttachmentHandling::download(int64_t emailID, std::optional<int64_t> messageID,
                                                                        const std::string& name) {
  if (!store_.engineRuns()) return std::nullopt;
  const std::optional<MessageListRow> row = store_.engineCache().rowOf(emailID);
  if (!row) return std::nullopt;
  auto bridge = store_.sharedBridge();
  auto engine = bridge->engine();
  std::optional<MessageID> wanted;
  if (messageID) wanted = bridge->adapter().messageID(*messageID);
  const ThreadID threadID = row->threadID;
  return Download([engine, threadID, wanted, name]() -> fs::path {
    const ThreadDetail thread = engine->thread(threadID, BodyFetchPolicy::ifMissing);
    auto holds = [&](const MessageDetail& m) {
      for (const auto& a : m.attachments)
        if (a.filename == name) return true;
      return false;
    };
    const MessageDetail* chosen = nullptr;
    if (wanted)
      for (const auto& m : thread.messages)
        if (m.id == *wanted && holds(m)) {
          chosen = &m;
          break;
        }
    // Without a wanted message, or when that message lacks the file name, the first message of the
    // thread that has it is used.
    if (chosen == nullptr)
      for (const auto& m : thread.messages)
        if (holds(m)) {
          chosen = &m;
          break;
        }
    // run() searches the error text for these words to tell "Couldn't find" from "Couldn't
    // download", so both places must change together.
    if (chosen == nullptr) throw MailError::storage(StorageFailureKind::notFound, "attachment not found");
    const AttachmentInfo* part = nullptr;
    // Parts can share a name, and one that is not inline is preferred. The chosen message passed
    // holds(), so the second loop finds a part whenever the first does not.
    for (const auto& a : chosen->attachments)
      if (a.filename == name && !a.isInline) {
        part = &a;
        break;
      }
    if (part == nullptr)
      for (const auto& a : chosen->attachments)
        if (a.filename == name) {
          part = &a;
          break;
        }
    return engine->downloadAttachment(chosen->id, part->partID);
  });
}

void AttachmentHandling::run(AttachmentAction action, int64_t emailID, std::optional<int64_t> messageID,
                             const std::string& name) {
  const std::string key = jobKey(emailID, messageID, name);
  if (jobs_.count(key)) return;
  auto work = download(emailID, messageID, name);
  if (!work) {
    store_.flash("This attachment isn't available to download");
    return;
  }
  const uint64_t token = nextToken_++;
  auto stop = std::make_shared<std::stop_source>();
  // Registered before the signal, because cards answer jobsChanged by calling busy() and must
  // already see the job.
  jobs_[key] = Job{token, stop};
  Q_EMIT jobsChanged();
  using Outcome = std::pair<std::optional<fs::path>, std::string>;
  auto body = *work;
  offMain<Outcome>(
      this,
      [body, stop, action, name]() -> Outcome {
        zarodido::StopTokenScope scope(stop->get_token());
        try {
          // A drag makes its copy here, off the main thread. The other actions return the engine's
          // file, and act() goes on from there once the user has answered any question.
          if (action == AttachmentAction::drag) return {AttachmentCopies::namedCopyFile(body(), name), ""};
          return {body(), ""};
        } catch (const MailError& error) {
          const bool missing = std::string(error.what()).find("attachment not found") != std::string::npos;
          return {std::nullopt, missing ? "missing" : "failed"};
        } catch (...) {
          return {std::nullopt, "failed"};
        }
      },
      [this, key, token, action, name, stop](Outcome outcome) {
        // Drops results nobody waits for. Cancel job 1 and start again as job 2: when job 1 ends,
        // its token 1 does not match 2, so it neither acts nor erases the entry of job 2.
        auto job = jobs_.find(key);
        const bool current = job != jobs_.end() && job->second.token == token;
        if (!current || stop->stop_requested()) return;
        // Stored before jobsChanged goes out, since a waiting card reacts to that signal by
        // looking the copy up.
        if (outcome.first && action == AttachmentAction::drag) prepared_[key] = *outcome.first;
        else if (outcome.first) act(action, *outcome.first, name);
        else if (outcome.second == "missing") store_.flash("Couldn't find " + name);
        else store_.flash("Couldn't download " + name);
        // Erased after act(), so the attachment stays busy while a dialog is open. The key is used
        // again because a dialog runs an event loop, in which jobs_ can change and leave the
        // iterator stale.
        jobs_.erase(key);
        Q_EMIT jobsChanged();
      });
}

std::optional<fs::path> AttachmentHandling::preparedCopy(int64_t emailID, std::optional<int64_t> messageID,
                                                        const std::string& name) {
  auto it = prepared_.find(jobKey(emailID, messageID, name));
  if (it == prepared_.end()) return std::nullopt;
  // The file can be gone, for instance after removeAll(). The stale entry is dropped so that the
  // next drag downloads again; an error from the check counts as missing.
  std::error_code error;
  if (!fs::exists(it->second, error)) {
    prepared_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void AttachmentHandling::act(AttachmentAction action, const fs::path& file, const std::string& name) {
  switch (action) {
  case AttachmentAction::save: {
    auto target = chooseSaveLocation()(AttachmentSafety::leafName(name, "attachment"));
    if (!target) return;
    std::error_code error;
    // copy_file without options refuses an existing target, so a file the user chose to replace is
    // removed first.
    if (fs::exists(*target, error) && !fs::remove(*target, error)) {
      store_.flash("Couldn't save " + name);
      return;
    }
    if (!fs::copy_file(file, *target, error) || error) {
      store_.flash("Couldn't save " + name);
      return;
    }
    AttachmentSafety::markQuarantined(*target, "Brisvane", Date::now());
    store_.flash("Saved " + name);
    return;
  }
  case AttachmentAction::open: {
    // Asked before the copy is made, so a refusal leaves nothing behind in the copies folder.
    if (AttachmentRisk::isRisky(name) && !confirmRisky()(name)) return;
    fs::path copy;
    try {
      copy = AttachmentCopies::namedCopyFile(file, name);
    } catch (...) {
      store_.flash("Couldn't prepare " + name);
      return;
    }
    AttachmentSafety::markQuarantined(copy, "Brisvane", Date::now());
    store_.flash(openFile()(copy) ? "Opened " + name : "No app can open " + name);
    return;
  }
  // run() puts a drag's copy into prepared_ and does not come here for it; the case keeps the
  // switch complete.
  case AttachmentAction::drag:
    return;
  case AttachmentAction::quickLook: {
    try {
      preview()(AttachmentCopies::namedCopyFile(file, name));
    } catch (...) {
      store_.flash("Couldn't prepare " + name);
    }
    return;
  }
  }
}

// Does not wait for the worker. Once the entry is gone the attachment can be started again at
// once, and the completion in run() discards whatever the old job still delivers. Without a
// running job nothing happens, not even a toast.
void AttachmentHandling::cancel(int64_t emailID, std::optional<int64_t> messageID, const std::string& name) {
  auto job = jobs_.find(jobKey(emailID, messageID, name));
  if (job == jobs_.end()) return;
  job->second.stop->request_stop();
  jobs_.erase(job);
  Q_EMIT jobsChanged();
  store_.flash("Stopped downloading " + name);
}

} // namespace brisvane
