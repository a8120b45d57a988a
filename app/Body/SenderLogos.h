#pragma once

// The app's one store of sender pictures, behind the avatar's SenderPictures: a brand logo the
// sender's domain publishes, a photo from the avatar service, or the sender's site icon. Pictures
// show only for authenticated mail (DMARC pass, or no verdict and the sender seen passing before)
// that is not junk, while the user allows sender photos. Missing pictures are looked up in the
// background, at most four at a time, first come first served; results and the dates of the
// look-ups are kept under "<data>/sender-logos" (file names are hashes, never an address), so a
// sender is not looked up again before its re-check interval.
//
// A look-up reaches the network (the avatar service with the address's hash, the sender's DNS and
// web site), so it follows the sender's remote-content consent: it runs only when this sender's
// remote images would load without a one-time choice (remote images allowed, or the sender is one
// whose remote images always load). Pictures already held keep showing either way.
//
// Main thread only; the look-ups themselves run off it. Disk errors are ignored (an unreadable
// file counts as absent).

#include "Kit/Avatar.h"

#include <QByteArray>
#include <QImage>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace brisvane {

class RemoteContentStore;
class SenderLookups;
class SettingsStore;

class SenderLogos final : public SenderPictures {
  Q_OBJECT
public:
  struct Brand {
    std::optional<QImage> image;
    bool verified = false;
  };
  static constexpr int maxRunning = 4;
  static constexpr double foundPhotoInterval = 604800;
  static constexpr double missingPhotoInterval = 259200;
  static constexpr double foundBrandInterval = 604800;
  static constexpr double missingBrandInterval = 86400;
  static constexpr double foundIconInterval = 1209600;
  static constexpr double missingIconInterval = 259200;

  /// `now` gives wall-clock seconds since 1970 (default: the system clock).
  SenderLogos(SettingsStore& settings, RemoteContentStore& remote, std::shared_ptr<SenderLookups> lookups,
              std::function<double()> now = {}, QObject* parent = nullptr);
  ~SenderLogos() override;
  /// The app's store, set by whoever owns it (null in tests and before start; avatars then show
  /// initials). Cleared when that store goes.
  static SenderLogos*& current();

  /// Once: makes "<dataDir>/sender-logos" (0700) and loads what earlier runs recorded.
  void start(const std::filesystem::path& dataDir);
  bool started() const { return directory_.has_value(); }
  /// Records that the sender passed DMARC (kept in "passing.json").
  void notePassing(const std::string& address);

  std::optional<QImage> image(const std::string& email, bool dmarcPass, bool verdictKnown, bool isJunk) override;
  bool isVerified(const std::string& email, bool dmarcPass, bool isJunk) override;
  /// Queues the look-ups due for the sender, when mayLookUp allows.
  void want(const std::string& email, bool dmarcPass, bool verdictKnown, bool isJunk) override;
  /// Whether a look-up for this sender may reach the network now (started, an address with "@",
  /// the display gate, and the sender's remote-content consent).
  bool mayLookUp(const std::string& email, bool dmarcPass, bool verdictKnown, bool isJunk) const;

  /// For a DMARC-passing sender without a thumbnail: looks (off the main thread, no network) for
  /// an inline picture in the message's HTML and, when one passes the checks, keeps it in memory
  /// and on disk ("index-v2.json" names its file). One search per sender at a time.
  void offerThumbnail(const std::string& address, const std::string& html);
  /// The first inline (data) candidate of the HTML that passes `thumbnail`; remote ones are
  /// ignored.
  static std::optional<QImage> resolve(const std::string& html);
  /// Writes the thumbnail's PNG and its entry in "index-v2.json".
  void save(const std::string& address, const QImage& picture);

  /// The photos of the user's own contacts (ContactPhotoSource), by normalised address: asked
  /// first, while "settings.privacy.contactPhotos" is on, under the same gate. Replacing them
  /// forgets the pictures decoded so far and redraws the avatars.
  void setContactPhotos(std::map<std::string, QByteArray> photos);
  const std::map<std::string, QByteArray>& contactData() const { return contactData_; }

  int running() const { return running_; }
  std::size_t queued() const { return queue_.size(); }

  /// Trimmed and lower-cased.
  static std::string normalized(const std::string& address);
  /// PNG, JPEG, GIF or WebP signature.
  static bool isBitmap(const QByteArray& bytes);
  /// 32 to 200,000 bytes, a bitmap that decodes, 16 to 256 pixels a side, sides at most 1.6 to 1,
  /// not mostly blank.
  static std::optional<QImage> thumbnail(const QByteArray& bytes);
  /// Under 35 % of an 8 by 8 sample grid opaque, or one flat colour.
  static bool isMostlyBlank(const QImage& image);
  /// A thumbnail at least 48 pixels on its shorter side.
  static std::optional<QImage> siteIcon(const QByteArray& bytes);
  static std::optional<QByteArray> pngData(const QImage& image);
  /// The lower-case SHA-256 hex of the key followed by ".img".
  static std::string fileName(const std::string& key);

private:
  enum class Kind { photo, brand, icon };
  struct Lookup {
    Kind kind;
    std::string key;
  };
  bool gate(const std::string& address, bool dmarcPass, bool verdictKnown, bool isJunk) const;
  void enqueue(Kind kind, const std::string& key);
  void pump();
  void run(const Lookup& lookup);
  void finish(const std::string& inflightKey);
  void savePicture(const std::optional<QByteArray>& bytes, const std::string& name) const;
  void writeDates(const std::map<std::string, double>& dates, const std::string& name) const;
  void writeList(const std::set<std::string>& list, const std::string& name) const;
  void loadDisk();

  SettingsStore& settings_;
  RemoteContentStore& remote_;
  std::shared_ptr<SenderLookups> lookups_;
  std::function<double()> now_;
  std::optional<std::filesystem::path> directory_;
  std::map<std::string, QImage> images_;
  std::map<std::string, QImage> photos_;
  std::map<std::string, Brand> brands_;
  std::map<std::string, QImage> icons_;
  std::map<std::string, double> photoChecked_;
  std::map<std::string, double> brandChecked_;
  std::map<std::string, double> iconChecked_;
  std::set<std::string> passing_;
  std::set<std::string> inflight_;
  std::deque<Lookup> queue_;
  int running_ = 0;
  std::map<std::string, QByteArray> contactData_;
  std::map<std::string, std::optional<QImage>> contactImages_;
};

} // namespace brisvane
