#pragma once

// All per-account signatures as one set (the settings store's signature JSON, device sync): read
// as a map from lower-cased account address to signature HTML, and replaced as a whole. A
// replacement that would lose or change any stored signature first writes the whole current set
// to a backup file "account-signatures-<yyyyMMdd'T'HHmmss.SSS'Z', UTC>.json" (indented JSON,
// keys ascending) in the backup folder ("SignatureBackups" in the data folder unless the caller
// names one), and keeps the newest 20 such files, deleting older ones and touching no other file.
// The replacement goes ahead even when the backup cannot be written. Each signature is one value
// of the user defaults, whose file is replaced atomically on every write, so a crash mid-way never
// leaves a half-written signature. Main thread (the defaults are not thread-safe); nothing throws.

#include "Shell/Defaults.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace brisvane {

struct AccountSignatureSet {
  static constexpr int keptBackups = 20;
  using Signatures = std::map<std::string, std::string>;

  /// Every non-empty stored account signature, by lower-cased address.
  static Signatures accountSignatures(const Defaults& defaults);
  /// Replaces the whole set (keys lower-cased; an empty value removes that account's entry),
  /// backing up the current set first when anything would change or go. `now` is seconds since
  /// 1970.
  static void setAccountSignatures(Defaults& defaults, const Signatures& replacement,
                                   const std::optional<std::filesystem::path>& folder, double now);
  /// Writes one backup of `signatures` into `folder` (made with its parents) and prunes the
  /// folder to the newest 20 backups. Nothing for an empty map; failures are ignored.
  static void backUpAccountSignatures(const Signatures& signatures, const std::filesystem::path& folder, double now);
  /// "SignatureBackups" in the app's data folder.
  static std::filesystem::path signatureBackupDirectory();
  /// The backup file name of a moment ("account-signatures-20250102T030405.678Z.json").
  static std::string backupName(double now);
};

} // namespace brisvane
