/*
 * Finds a picture for a mail sender from contact photos, brand logos, looked-up photos, thumbnails
 * embedded in messages and site icons. The image method answers from memory alone; want queues the
 * look-ups that are due, pump runs a limited number through offMain, and each result updates the
 * maps, emits changed, is written to disk and frees its slot through finish. The maps are touched
 * on the main thread only, while the work on the pool gets copies. After start, the dates loaded
 * from disk keep recent look-ups, including fruitless ones, from being repeated.
 */
#include "Body/SenderLogos.h"

#include "Body/OffMain.h"
#include "Body/RemoteContentStore.h"
#include "Body/RemoteImageCache.h"
#include "Body/SenderLookups.h"
#include "Rendering/BrandIndicators.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Rendering/SenderThumbnail.h"
#include "Rendering/SiteIcon.h"
#include "Shell/SettingsStore.h"
#include "Support/Files/Files.h"
#include "Support/Text/Unicode.h"

#include <QBuffer>
#include <QColor>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace brisvane {
namespace fs = std::filesystem;
using zarodido::BrandIndicators::domain;
using zarodido::BrandIndicators::organizationalDomain;

namespace {

/// Dates on disk count seconds from 2001-01-01 00:00:00 UTC.
constexpr double referenceDate = 978307200;

double systemNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Any failure, be it a missing file, one over the limit or a symbolic link, reads as no text, so
// the loaders below fall back to empty results.
std::optional<std::string> readText(const fs::path& file, std::size_t maxBytes = 16 * 1024 * 1024) {
  try {
    return zarodido::files::readFile(file, {.maxBytes = maxBytes, .refuseSymlink = true});
  } catch (...) {
    return std::nullopt;
  }
}

std::map<std::string, double> readDates(const fs::path& file) {
  std::map<std::string, double> dates;
  auto text = readText(file);
  if (!text) return dates;
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return dates;
  // Turns stored dates into seconds since 1970, the scale of now_: a stored 0 becomes 978307200.
  // writeDates subtracts the same amount. An entry that is no number is skipped alone.
  for (const auto& [key, value] : parsed.items())
    if (value.is_number()) dates[key] = value.get<double>() + referenceDate;
  return dates;
}

std::set<std::string> readList(const fs::path& file) {
  std::set<std::string> list;
  auto text = readText(file);
  if (!text) return list;
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return list;
  for (const auto& value : parsed)
    if (value.is_string()) list.insert(value.get<std::string>());
  return list;
}

std::optional<QImage> readPicture(const fs::path& file) {
  auto bytes = readText(file, 4 * 1024 * 1024);
  if (!bytes) return std::nullopt;
  QImage image;
  if (!image.loadFromData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())))) return std::nullopt;
  return image;
}

bool due(const std::map<std::string, double>& checked, const std::string& key, bool held, double found,
         double missing, double now) {
  // A key never checked is due at once. Otherwise the wait depends on whether a picture is held,
  // so finds and misses can be retried at different intervals.
  auto it = checked.find(key);
  if (it == checked.end()) return true;
  return now - it->second > (held ? found : missing);
}

bool personal(const std::string& host) {
  return zarodido::SiteIcon::isPersonalMail(host) || zarodido::SiteIcon::isPersonalMail(organizationalDomain(host));
}

// Keeps the kinds apart in inflight_, where a brand and an icon may share a key: "b:example.com"
// and "i:example.com" can run side by side. Thumbnails use the bare address.
std::string prefix(const char* letter, const std::string& key) {
  return std::string(letter) + ":" + key;
}

} // namespace

SenderLogos::SenderLogos(SettingsStore& settings, RemoteContentStore& remote, std::shared_ptr<SenderLookups> lookups,
                         std::function<double()> now, QObject* parent)
    : settings_(settings), remote_(remote), lookups_(std::move(lookups)), now_(now ? std::move(now) : systemNow) {
  setParent(parent);
}

SenderLogos::~SenderLogos() {
  // Clears the pointer only if it still names this object, so that destroying one instance does
  // not uninstall another.
  if (current() == this) current() = nullptr;
}

SenderLogos*& SenderLogos::current() {
  static SenderLogos* installed = nullptr;
  return installed;
}

// Gives the form under which addresses are keyed in the maps and in file names; a look-up with an
// address as received could miss.
std::string SenderLogos::normalized(const std::string& address) {
  return zarodido::text::lowercased(zarodido::text::trimmingWhiteSpaceAndLineBreaks(address));
}

void SenderLogos::start(const fs::path& dataDir) {
  if (directory_) return;
  const fs::path folder = dataDir / "sender-logos";
  try {
    zarodido::files::ensurePrivateDirectory(folder);
  } catch (...) {
    // Pictures then live in memory for this run only; nothing is written.
  }
  // Set even when the folder could not be made, because mayLookUp refuses everything while it is
  // empty. Failed writes are swallowed later on.
  directory_ = folder;
  loadDisk();
}

void SenderLogos::loadDisk() {
  const fs::path& folder = *directory_;
  // An index of an earlier layout: its files and the index go.
  if (auto old = readText(folder / "index.json")) {
    const auto parsed = nlohmann::json::parse(*old, nullptr, false);
    if (parsed.is_object())
      for (const auto& [key, name] : parsed.items())
        if (name.is_string() && zarodido::files::isSafeFileName(name.get<std::string>())) {
          std::error_code ignored;
          fs::remove(folder / name.get<std::string>(), ignored);
        }
    std::error_code ignored;
    fs::remove(folder / "index.json", ignored);
  }
  if (auto index = readText(folder / "index-v2.json")) {
    const auto parsed = nlohmann::json::parse(*index, nullptr, false);
    if (parsed.is_object())
      for (const auto& [address, name] : parsed.items()) {
        // The name comes from a file and is about to be joined to a path, so it is checked first.
        // A bad entry is skipped and the others still load.
        if (!name.is_string() || !zarodido::files::isSafeFileName(name.get<std::string>())) continue;
        auto bytes = readText(folder / name.get<std::string>(), 4 * 1024 * 1024);
        if (!bytes) continue;
        // The bytes pass the same checks as a new thumbnail, so a damaged or unsuitable file is
        // not shown.
        if (auto picture = thumbnail(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()))))
          images_[address] = *picture;
      }
  }
  photoChecked_ = readDates(folder / "photos.json");
  brandChecked_ = readDates(folder / "brands.json");
  iconChecked_ = readDates(folder / "icons.json");
  passing_ = readList(folder / "passing.json");
  const std::set<std::string> verified = readList(folder / "verified.json");
  // File names are hashes and do not give back their keys, so the keys of the date files say which
  // pictures to look for. A date without a picture is a remembered miss.
  for (const auto& [address, date] : photoChecked_)
    if (auto picture = readPicture(folder / ("g-" + fileName(address)))) photos_[address] = *picture;
  for (const auto& [org, date] : iconChecked_)
    if (auto picture = readPicture(folder / ("i-" + fileName(org)))) icons_[org] = *picture;
  for (const auto& [host, date] : brandChecked_) {
    Brand brand;
    brand.image = readPicture(folder / ("b-" + fileName(host)));
    // The mark needs its logo: a host listed as verified whose picture cannot be read loads as
    // unverified.
    brand.verified = brand.image.has_value() && verified.contains(host);
    brands_[host] = brand;
  }
}

void SenderLogos::notePassing(const std::string& address) {
  const std::string key = normalized(address);
  // The insertion doubles as the test for a new address, so a sender seen again causes neither a
  // signal nor a write.
  if (key.empty() || !passing_.insert(key).second) return;
  Q_EMIT changed();
  writeList(passing_, "passing.json");
}

bool SenderLogos::gate(const std::string& address, bool dmarcPass, bool verdictKnown, bool isJunk) const {
  if (!settings_.showSenderPhotos() || isJunk) return false;
  // A known verdict decides alone: a failed message gets no picture even if the address passed
  // before. Only while the verdict is unknown does an earlier pass count. The address must already
  // be normalised.
  return dmarcPass || (!verdictKnown && passing_.contains(address));
}

// The first source that has a picture wins: contact photo, brand logo, looked-up photo, embedded
// thumbnail, site icon. Nothing is requested here; that is left to want.
std::optional<QImage> SenderLogos::image(const std::string& email, bool dmarcPass, bool verdictKnown, bool isJunk) {
  const std::string address = normalized(email);
  if (!gate(address, dmarcPass, verdictKnown, isJunk)) return std::nullopt;
  if (settings_.contactPhotos()) {
    if (auto data = contactData_.find(address); data != contactData_.end()) {
      // The entry is made before decoding and stays empty if that fails, so bad contact bytes are
      // tried once and not at every call.
      auto [decoded, fresh] = contactImages_.try_emplace(address);
      if (fresh) {
        QImage picture;
        if (picture.loadFromData(data->second)) decoded->second = picture;
      }
      if (decoded->second) return decoded->second;
    }
  }
  const auto host = domain(address);
  if (host) {
    auto brand = brands_.find(*host);
    if (brand != brands_.end() && brand->second.image) return brand->second.image;
  }
  if (auto photo = photos_.find(address); photo != photos_.end()) return photo->second;
  if (auto thumb = images_.find(address); thumb != images_.end()) return thumb->second;
  // At a personal mail provider the domain's icon would stand for the provider, not for the
  // sender.
  if (host && !personal(*host)) {
    if (auto icon = icons_.find(organizationalDomain(*host)); icon != icons_.end()) return icon->second;
  }
  return std::nullopt;
}

void SenderLogos::setContactPhotos(std::map<std::string, QByteArray> photos) {
  contactData_ = std::move(photos);
  // Decoded pictures are keyed by address alone, so without this an address with a new photo would
  // keep showing the old one.
  contactImages_.clear();
  Q_EMIT changed();
}

bool SenderLogos::isVerified(const std::string& email, bool dmarcPass, bool isJunk) {
  // Stricter than gate: the message itself must have passed, and an earlier pass of the address
  // does not count.
  if (isJunk || !dmarcPass || !settings_.showSenderPhotos()) return false;
  const auto host = domain(normalized(email));
  if (!host) return false;
  auto brand = brands_.find(*host);
  return brand != brands_.end() && brand->second.verified;
}

bool SenderLogos::mayLookUp(const std::string& email, bool dmarcPass, bool verdictKnown, bool isJunk) const {
  const std::string address = normalized(email);
  if (!directory_ || address.find('@') == std::string::npos) return false;
  if (!gate(address, dmarcPass, verdictKnown, isJunk)) return false;
  // The same decision that lets this sender's remote images load in a message nobody chose for.
  const auto mode = zarodido::RemoteContentPolicy::mode(zarodido::RemoteContentChoice::blocked,
                                                        remote_.isAllowed(address), !settings_.remoteImages(),
                                                        settings_.blockTrackers());
  return mode != zarodido::RemoteImageMode::block;
}

void SenderLogos::want(const std::string& email, bool dmarcPass, bool verdictKnown, bool isJunk) {
  if (!mayLookUp(email, dmarcPass, verdictKnown, isJunk)) return;
  const std::string address = normalized(email);
  const double now = now_();
  if (due(photoChecked_, address, photos_.contains(address), foundPhotoInterval, missingPhotoInterval, now))
    enqueue(Kind::photo, address);
  const auto host = domain(address);
  if (!host) return;
  auto brand = brands_.find(*host);
  const bool brandHeld = brand != brands_.end() && brand->second.image.has_value();
  if (due(brandChecked_, *host, brandHeld, foundBrandInterval, missingBrandInterval, now)) enqueue(Kind::brand, *host);
  // Ends only the icon part; the photo and brand look-ups above are already queued for personal
  // hosts too.
  if (personal(*host)) return;
  const std::string org = organizationalDomain(*host);
  if (due(iconChecked_, org, icons_.contains(org), foundIconInterval, missingIconInterval, now))
    enqueue(Kind::icon, org);
}

void SenderLogos::offerThumbnail(const std::string& email, const std::string& html) {
  const std::string address = normalized(email);
  if (address.find('@') == std::string::npos || images_.contains(address)) return;
  // Several messages from one sender may offer a thumbnail before the first is decoded; only the
  // first offer starts work.
  if (!inflight_.insert(address).second) return;
  offMain<std::optional<QImage>>(
      this, [html] { return resolve(html); },
      [this, address](std::optional<QImage> picture) {
        // Released before the result is examined, so that a message without a usable picture does
        // not keep a later one from being tried.
        inflight_.erase(address);
        if (!picture) return;
        images_[address] = *picture;
        save(address, *picture);
        Q_EMIT changed();
      });
}

// Runs on the pool, so it uses no member state. Only candidates whose bytes are in the message
// itself are considered, and the first to pass the checks is taken.
std::optional<QImage> SenderLogos::resolve(const std::string& html) {
  for (const auto& candidate : zarodido::SenderThumbnail::candidates(html)) {
    const auto* data = candidate.as<zarodido::SenderThumbnail::Source::Data>();
    if (data == nullptr) continue;
    const QByteArray bytes(reinterpret_cast<const char*>(data->bytes.data()), static_cast<qsizetype>(data->bytes.size()));
    if (auto picture = thumbnail(bytes)) return picture;
  }
  return std::nullopt;
}

void SenderLogos::save(const std::string& address, const QImage& picture) {
  if (!directory_) return;
  auto png = pngData(picture);
  if (!png) return;
  const std::string name = fileName(address);
  // The picture goes before the index that names it; loadDisk passes over an entry whose file is
  // missing.
  savePicture(png, name);
  nlohmann::json index = nlohmann::json::object();
  // Adds to the index on disk rather than writing out images_, which keeps entries whose pictures
  // did not load in this run.
  if (auto text = readText(*directory_ / "index-v2.json")) {
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) index = std::move(parsed);
  }
  index[address] = name;
  try {
    zarodido::files::writeFileAtomically(*directory_ / "index-v2.json", index.dump(), 0600);
  } catch (...) {
  }
}

void SenderLogos::enqueue(Kind kind, const std::string& key) {
  const char* letter = kind == Kind::photo ? "p" : kind == Kind::brand ? "b" : "i";
  // The key stays in the set from here until finish, so repeated calls of want add nothing while a
  // look-up waits or runs.
  if (!inflight_.insert(prefix(letter, key)).second) return;
  queue_.push_back({kind, key});
  pump();
}

void SenderLogos::pump() {
  while (running_ < maxRunning && !queue_.empty()) {
    // Copied, because pop_front destroys the element.
    Lookup next = queue_.front();
    queue_.pop_front();
    ++running_;
    run(next);
  }
}

// Each result callback in run must end here exactly once. Left out, the key could not be queued
// again and its slot would stay taken, until pump started nothing more.
void SenderLogos::finish(const std::string& inflightKey) {
  inflight_.erase(inflightKey);
  --running_;
  pump();
}

void SenderLogos::run(const Lookup& lookup) {
  // The pool's work holds its own share of the look-ups and captures no member, so it can finish
  // after this object is gone; offMain then drops the result.
  auto lookups = lookups_;
  const std::string key = lookup.key;
  switch (lookup.kind) {
  case Kind::photo:
    offMain<std::optional<QByteArray>>(
        this, [lookups, key] { return lookups->photo(key); },
        [this, key](std::optional<QByteArray> bytes) {
          std::optional<QImage> picture;
          // QImage picks a decoder from the content, so the signature check limits what is decoded
          // to the four formats isBitmap knows.
          if (bytes && isBitmap(*bytes)) {
            QImage decoded;
            if (decoded.loadFromData(*bytes)) picture = decoded;
          }
          // Dated even when nothing was found, so the next attempt waits for the interval of a
          // missing photo. The miss also erases an older photo, in memory and on disk.
          photoChecked_[key] = now_();
          if (picture) photos_[key] = *picture;
          else photos_.erase(key);
          Q_EMIT changed();
          savePicture(picture ? pngData(*picture) : std::nullopt, "g-" + fileName(key));
          writeDates(photoChecked_, "photos.json");
          finish(prefix("p", key));
        });
    break;
  case Kind::brand:
    offMain<std::optional<SenderLookups::Brand>>(
        this, [lookups, key] { return lookups->brand(key); },
        [this, key](std::optional<SenderLookups::Brand> result) {
          // No result at all leaves the date and the held brand as they were, so the next want may
          // ask again. A result without a logo is recorded as a miss.
          if (result) {
            Brand brand;
            if (result->logo) {
              QImage decoded;
              if (decoded.loadFromData(*result->logo)) brand.image = decoded;
            }
            brand.verified = result->verified && brand.image.has_value();
            brandChecked_[key] = now_();
            brands_[key] = brand;
            Q_EMIT changed();
            // Stores the logo's bytes as received, not encoded again, and only if they could be
            // decoded; otherwise the old file is removed.
            savePicture(brand.image ? result->logo : std::nullopt, "b-" + fileName(key));
            writeDates(brandChecked_, "brands.json");
            // Rebuilt from all brands, so that a host that has lost its mark also leaves the file.
            std::set<std::string> verified;
            for (const auto& [host, entry] : brands_)
              if (entry.verified) verified.insert(host);
            writeList(verified, "verified.json");
          }
          // Outside the test above, so that a look-up without a result gives its slot back too.
          finish(prefix("b", key));
        });
    break;
  case Kind::icon:
    offMain<std::optional<QByteArray>>(
        this, [lookups, key] { return lookups->icon(key); },
        [this, key](std::optional<QByteArray> bytes) {
          std::optional<QImage> picture = bytes ? siteIcon(*bytes) : std::nullopt;
          iconChecked_[key] = now_();
          if (picture) icons_[key] = *picture;
          else icons_.erase(key);
          Q_EMIT changed();
          savePicture(picture ? pngData(*picture) : std::nullopt, "i-" + fileName(key));
          writeDates(iconChecked_, "icons.json");
          finish(prefix("i", key));
        });
    break;
  }
}

void SenderLogos::savePicture(const std::optional<QByteArray>& bytes, const std::string& name) const {
  if (!directory_) return;
  std::error_code ignored;
  // No bytes means there is no picture any more: the file goes, or the next start would load the
  // old one again.
  if (!bytes) {
    fs::remove(*directory_ / name, ignored);
    return;
  }
  try {
    zarodido::files::writeFileAtomically(*directory_ / name, std::string_view(bytes->data(), bytes->size()), 0600);
  } catch (...) {
  }
}

void SenderLogos::writeDates(const std::map<std::string, double>& dates, const std::string& name) const {
  if (!directory_) return;
  nlohmann::json object = nlohmann::json::object();
  // The inverse of readDates; without the subtraction, dates would move ahead by referenceDate at
  // each load.
  for (const auto& [key, date] : dates) object[key] = date - referenceDate;
  try {
    zarodido::files::writeFileAtomically(*directory_ / name, object.dump(), 0600);
  } catch (...) {
  }
}

void SenderLogos::writeList(const std::set<std::string>& list, const std::string& name) const {
  if (!directory_) return;
  nlohmann::json array = nlohmann::json::array();
  for (const auto& entry : list) array.push_back(entry);
  try {
    zarodido::files::writeFileAtomically(*directory_ / name, array.dump(), 0600);
  } catch (...) {
  }
}

// ---- picture checks ----

bool SenderLogos::isBitmap(const QByteArray& bytes) {
  const auto at = [&](qsizetype offset, std::string_view signature) {
    return bytes.size() >= offset + static_cast<qsizetype>(signature.size()) &&
           std::string_view(bytes.constData() + offset, signature.size()) == signature;
  };
  if (at(0, "\x89PNG") || at(0, "\xFF\xD8\xFF") || at(0, "GIF8")) return true;
  // Bytes 4 to 7 hold the length of the RIFF container and differ from file to file, so only the
  // parts around them are compared.
  return bytes.size() >= 12 && at(0, "RIFF") && at(8, "WEBP");
}

std::optional<QImage> SenderLogos::thumbnail(const QByteArray& bytes) {
  // The cheap checks on length and signature come before the decoding.
  if (bytes.size() < 32 || bytes.size() > 200000 || !isBitmap(bytes)) return std::nullopt;
  QImage image;
  if (!image.loadFromData(bytes)) return std::nullopt;
  const int width = image.width();
  const int height = image.height();
  if (width < 16 || height < 16 || width > 256 || height > 256) return std::nullopt;
  // A picture of 160 by 100 is exactly 1.6 and passes; 170 by 100 does not. The minimum side of 16
  // above rules out a division by zero.
  if (static_cast<double>(std::max(width, height)) / std::min(width, height) > 1.6) return std::nullopt;
  if (isMostlyBlank(image)) return std::nullopt;
  return image;
}

// Judges a grid of samples, not every pixel: a picture is blank when too few samples are opaque or
// when their colours hardly vary.
bool SenderLogos::isMostlyBlank(const QImage& image) {
  const int width = image.width();
  const int height = image.height();
  if (width < 1 || height < 1) return true;
  // Puts about eight samples along the shorter side: 64 by 64 gives a step of 8 and 64 samples.
  // Below 8 pixels the step stays 1, since 0 would never end the loops.
  const int step = std::max(1, std::min(width, height) / 8);
  int samples = 0;
  int opaque = 0;
  double sum[3] = {0, 0, 0};
  double squares[3] = {0, 0, 0};
  for (int y = 0; y < height; y += step) {
    for (int x = 0; x < width; x += step) {
      const QColor colour = image.pixelColor(x, y).toRgb();
      ++samples;
      // A nearly transparent sample counts towards the total but not towards the colours, whose
      // hidden values would distort the variance.
      if (colour.alphaF() < 0.2) continue;
      ++opaque;
      const double channel[3] = {colour.redF(), colour.greenF(), colour.blueF()};
      for (int c = 0; c < 3; ++c) {
        sum[c] += channel[c];
        squares[c] += channel[c] * channel[c];
      }
    }
  }
  // Of 64 samples at least 23 must be opaque, as 22 give 0.344.
  if (samples == 0 || static_cast<double>(opaque) / samples < 0.35) return true;
  const double n = std::max(opaque, 1);
  double variance = 0;
  // The mean of the squares less the square of the mean, summed over the channels. One flat colour
  // gives about 0 and is blank; half black and half white gives 0.25 for each channel, 0.75 in
  // all.
  for (int c = 0; c < 3; ++c) variance += squares[c] / n - (sum[c] / n) * (sum[c] / n);
  return variance < 0.015;
}

std::optional<QImage> SenderLogos::siteIcon(const QByteArray& bytes) {
  auto picture = thumbnail(bytes);
  // An icon needs 48 pixels on its shorter side, where thumbnail accepts 16.
  if (!picture || std::min(picture->width(), picture->height()) < 48) return std::nullopt;
  return picture;
}

std::optional<QByteArray> SenderLogos::pngData(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}

// Hashing keeps the address out of the file name and makes any key a valid one. Callers put "g-",
// "b-" or "i-" in front to separate the kinds; thumbnails go without.
std::string SenderLogos::fileName(const std::string& key) {
  return sha256Hex(key) + ".img";
}

} // namespace brisvane
