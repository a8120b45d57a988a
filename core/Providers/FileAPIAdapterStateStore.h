#pragma once

#include "Providers/APIAdapterStateStore.h"

#include <filesystem>

namespace zarodido {

/// State blobs as files in one folder: "api-state-" + the key made safe for a file name +
/// ".json". Holds no lock: each mailbox writes only its own file, one save at a time. Immutable.
class FileAPIAdapterStateStore final : public APIAdapterStateStore {
public:
  /// Stores the folder; does nothing else (it is created at the first save).
  explicit FileAPIAdapterStateStore(std::filesystem::path directory);

  const std::filesystem::path& directory() const { return directory_; }

  /// The file of key: the key lower-cased (full Unicode mapping), then each user-perceived
  /// character (a CR LF pair is one) mapped: ASCII letters, digits, ".", "-", "_" and "@" stay,
  /// every other character, ASCII or not, becomes "_". So the name never leaves the folder.
  std::filesystem::path fileURL(const std::string& key) const;

  /// The file's whole content (files up to 1 GiB; a symbolic link is refused); nothing for a
  /// missing or unreadable file, a folder, or any other failure.
  std::optional<std::string> load(const std::string& key) const override;

  void save(const std::string& data, const std::string& key) override;

  /// Creates the folder and missing parents with mode 0700 (a failure there is ignored; the write
  /// then fails), then replaces the file atomically (a reader sees the old or the new file, never
  /// a part), created with mode 0600. False when the write fails.
  bool saveReporting(const std::string& data, const std::string& key) override;

private:
  std::filesystem::path directory_;
};

} // namespace zarodido
