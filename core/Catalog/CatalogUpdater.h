#pragma once

// Replaces the active provider catalog at run time: on a fixed period it downloads a signed
// envelope from the configured address and hands it to the catalog store, which installs a newer,
// verified catalog and keeps the envelope for the next launch. Nothing is built in: without an
// update address and at least one trusted key every check is `disabled` and sends nothing.

#include "Catalog/CatalogStore.h"
#include "Catalog/CatalogTransport.h"
#include "Catalog/SignedCatalog.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Concurrency/Sleeper.h"
#include "Support/Concurrency/TaskHandle.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace zarodido {

/// The updater's settings in this build: no update address and no pinned key, so updates are
/// off until both are configured.
struct CatalogTrust {
  static std::optional<std::string> updateURL() { return std::nullopt; }
  /// Key id to the Base64 text of a raw 32-byte Ed25519 public key.
  static std::map<std::string, std::string> pinnedKeys() { return {}; }
  static constexpr double checkInterval = 86'400;
};

class CatalogUpdater {
public:
  /// The result of one check. Two outcomes are equal when their cases and payloads are.
  class Outcome {
  public:
    enum class Case { updated, rejected, unavailable, disabled, upToDate };
    static Outcome updated(int64_t version) { return Outcome(Case::updated, version, {}); }
    static Outcome rejected(std::string why) { return Outcome(Case::rejected, 0, std::move(why)); }
    static Outcome unavailable(std::string why) {
      return Outcome(Case::unavailable, 0, std::move(why));
    }
    static Outcome disabled() { return Outcome(Case::disabled, 0, {}); }
    static Outcome upToDate() { return Outcome(Case::upToDate, 0, {}); }

    Case outcomeCase() const { return case_; }
    /// The payload of updated; 0 otherwise.
    int64_t version() const { return version_; }
    /// The payload of rejected and unavailable (for logs); empty otherwise.
    const std::string& description() const { return description_; }
    friend bool operator==(const Outcome&, const Outcome&) = default;

  private:
    Outcome(Case c, int64_t version, std::string description)
        : case_(c), version_(version), description_(std::move(description)) {}
    Case case_;
    int64_t version_;
    std::string description_;
  };

  /// The most bytes an envelope download may have (SignedCatalog::maxBytes).
  static constexpr std::size_t maxDownloadBytes = SignedCatalog::maxBytes;

  /// interval is clamped to [0, one year]; a value that is not finite counts as one day. sleeper
  /// paces the loop (tests pass one that does not block).
  CatalogUpdater(std::shared_ptr<CatalogStore> store, std::optional<std::string> url,
                 SignedCatalog::TrustedKeys trustedKeys,
                 std::optional<std::filesystem::path> persistURL,
                 std::shared_ptr<const CatalogTransport> transport, double interval,
                 std::shared_ptr<Sleeper> sleeper = systemSleeper());
  /// Cancels the loop (never waits for it). The loop never holds the updater, so the destructor
  /// always runs on the owner's thread; a loop still finishing its turn keeps only what a check
  /// needs (the store, the transport, the sleeper) until it ends.
  ~CatalogUpdater();
  CatalogUpdater(const CatalogUpdater&) = delete;
  CatalogUpdater& operator=(const CatalogUpdater&) = delete;

  /// Loads the persisted envelope (CatalogStore::loadPersisted with the trusted keys; with none
  /// the file is deleted), then starts the periodic loop unless one runs. The first check runs at
  /// once; each later one `interval` seconds after the previous ended.
  void start();
  /// Cancels and forgets the loop: a check in progress finishes, the pause is cut short.
  void stop();
  /// One check, now, on the calling thread. Never throws: every failure is an Outcome.
  Outcome checkNow();
  /// Whether the loop is running (for tests and diagnostics).
  bool isRunning() const;

  /// The GET request for an update address: "Accept: application/json", "User-Agent:
  /// provider-catalog-client/1", 20 s time-out; never cached, no cookies.
  static http::Request request(const std::string& url);
  /// "https" (exactly) anywhere, or "http" to 127.0.0.1, localhost or ::1 only.
  static bool isAllowed(const std::string& url);

private:
  /// The settings and services a check needs, shared by the updater and its loop.
  struct Core;
  static void runLoop(const std::shared_ptr<const Core>& core);

  const std::shared_ptr<const Core> core_;

  mutable std::mutex lock_;
  std::optional<TaskHandle> loop_;
};

std::string_view toString(CatalogUpdater::Outcome::Case outcomeCase);
std::ostream& operator<<(std::ostream& out, const CatalogUpdater::Outcome& outcome);

} // namespace zarodido
