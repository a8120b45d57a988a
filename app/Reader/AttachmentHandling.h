#pragma once

// The attachment operations behind the reader's attachment cards: fetch a part through the engine
// (the conversation's thread is read with bodies fetched if missing, the part chosen by file name,
// the engine's cached file downloaded), then preview, open (a program or script asks first) or
// save (the saved file is marked as downloaded), one job per attachment at a time, cancellable.
// Every file handed outside the engine's cache is a copy in the private copies folder: mode 0700
// under $XDG_RUNTIME_DIR (else the user's cache folder), one 0700 folder per copy; the folder is
// emptied at start and at quit, so copies do not outlive the session that made them. Failures are
// toasts. Main thread only, except the download closure and namedCopyFile.

#include "Contracts/Email.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <optional>
#include <string>

namespace brisvane {

class AppStore;

/// `drag` fetches the file and copies it into the private folder, all off the main thread, and
/// keeps the copy for the card to drag (preparedCopy).
enum class AttachmentAction { save, open, quickLook, drag };

struct AttachmentRisk {
  /// Programs, scripts, installers and launchers: the engine's list plus the desktop's own
  /// (".desktop", ".sh", ".run", ".AppImage", ".py", ".jar", ".deb", ".rpm", ".flatpakref").
  static bool isRisky(const std::string& name);
};

struct AttachmentCopies {
  /// The private folder of copies (created 0700 when missing); none when it cannot be made.
  static std::optional<std::filesystem::path> folder();
  /// Copies the file into a new private folder under the cleaned name ("/" and ":" become "-",
  /// empty becomes "Attachment"). Throws std::filesystem errors. Any thread.
  static std::filesystem::path namedCopyFile(const std::filesystem::path& source, const std::string& name);
  /// Removes every copy (start and quit).
  static void removeAll();
  /// Tests point the folder elsewhere.
  static std::optional<std::filesystem::path>& folderOverride();
};

class AttachmentHandling final : public QObject {
  Q_OBJECT
public:
  using Download = std::function<std::filesystem::path()>;

  static AttachmentHandling& of(AppStore& store);

  static std::string jobKey(int64_t emailID, std::optional<int64_t> messageID, const std::string& name);
  bool busy(int64_t emailID, std::optional<int64_t> messageID, const std::string& name) const;

  /// Starts one job for the attachment unless one runs (then nothing happens).
  void run(AttachmentAction action, int64_t emailID, std::optional<int64_t> messageID, const std::string& name);
  /// The private copy a finished drag job made for the attachment, while it still exists.
  std::optional<std::filesystem::path> preparedCopy(int64_t emailID, std::optional<int64_t> messageID,
                                                    const std::string& name);
  /// Stops a running job ("Stopped downloading <name>").
  void cancel(int64_t emailID, std::optional<int64_t> messageID, const std::string& name);
  /// The blocking download of the attachment's engine file, or none when it cannot be reached
  /// from here (no engine, demo, unknown conversation). Safe to run off the main thread.
  std::optional<Download> download(int64_t emailID, std::optional<int64_t> messageID, const std::string& name);

  /// Asks where to save (none: cancelled). Tests replace it.
  static std::function<std::optional<std::filesystem::path>(const std::string& suggested)>& chooseSaveLocation();
  /// Asks before opening a risky file; true for "Open Anyway". Tests replace it.
  static std::function<bool(const std::string& name)>& confirmRisky();
  /// Opens a file with the desktop's default application; true when it started. Tests replace it.
  static std::function<bool(const std::filesystem::path&)>& openFile();
  /// Shows a preview of a file. Tests replace it.
  static std::function<void(const std::filesystem::path&)>& preview();

Q_SIGNALS:
  void jobsChanged();

private:
  explicit AttachmentHandling(AppStore& store);
  void act(AttachmentAction action, const std::filesystem::path& file, const std::string& name);
  AppStore& store_;
  struct Job {
    uint64_t token;
    std::shared_ptr<std::stop_source> stop;
  };
  std::map<std::string, Job> jobs_;
  std::map<std::string, std::filesystem::path> prepared_;
  uint64_t nextToken_ = 1;
};

} // namespace brisvane
