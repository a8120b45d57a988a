#pragma once

// The markers users give their accounts to tell them apart: one emoji, a small square picture, or
// none (the account's initials show). One store for the whole app: it keeps every account's
// marker with the time it last changed (whole seconds since 1970, so device sync can tell which
// side is newer), persists them in the user defaults under "settings.accounts.markers" as JSON
// (account key -> {"emoji", "picture" in Base64, "updatedAt"}), and caches decoded pictures. A
// marker the rules refuse (not exactly one emoji; a picture that is not a small JPEG or PNG) is
// dropped silently; stored data that cannot be read gives an empty store, overwritten at the next
// save. `changed` fires after every change; the marker views redraw on it. Main thread only.

#include "Shell/Defaults.h"
#include "Sync/AccountMarker.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace brisvane {

class AccountMarkers final : public QObject {
  Q_OBJECT
public:
  struct Entry {
    std::optional<std::string> emoji;
    std::optional<std::vector<uint8_t>> picture;
    int64_t updatedAt = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr const char* defaultsKey = "settings.accounts.markers";

  explicit AccountMarkers(Defaults& defaults, QObject* parent = nullptr);
  /// The app's store; none until the app's services install it.
  static AccountMarkers*& shared();

  zarodido::AccountMarker marker(const std::string& key) const;
  /// The decoded picture of the account's marker (cached), or none.
  std::optional<QImage> image(const std::string& key);
  /// The marker with its time; none when the account never had one.
  std::optional<std::pair<zarodido::AccountMarker, int64_t>> stamped(const std::string& key) const;
  /// A local change: ignored when refused or unchanged; the time is `nowUnix` in whole seconds,
  /// and always later than the stored one.
  void set(const zarodido::AccountMarker& marker, const std::string& key, double nowUnix);
  /// A change that came from another device, kept with its own time.
  void applySynced(const zarodido::AccountMarker& marker, int64_t updatedAt, const std::string& key);
  /// Drops the account's entry (no save when it has none).
  void forget(const std::string& key);
  const std::map<std::string, Entry>& entries() const { return entries_; }

  /// The last emoji of a text that holds only emoji and white space; none otherwise.
  static std::optional<std::string> lastEmoji(const std::string& text);
  static std::string encode(const std::map<std::string, Entry>& entries);
  static std::optional<std::map<std::string, Entry>> decode(const std::string& json);

Q_SIGNALS:
  void changed();

private:
  static bool acceptable(const zarodido::AccountMarker& marker);
  void store(const zarodido::AccountMarker& marker, int64_t at, const std::string& key);
  void save();

  Defaults& defaults_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, QImage> images_;
};

} // namespace brisvane
