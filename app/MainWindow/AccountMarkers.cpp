/*
 * Holds a map from account key to marker entry in memory and writes the whole map to the defaults
 * after each change. The constructor loads it through decode. A local or synced change passes
 * acceptable and ends in store, which replaces the entry, drops the cached picture, saves, then
 * emits changed. Clearing a marker keeps its entry, so the time of the clearing stays known; only
 * forget removes one.
 */
#include "MainWindow/AccountMarkers.h"

#include "Support/Text/Base64.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace brisvane {
using zarodido::AccountMarker;
namespace rules = zarodido::AccountMarkerRules;

AccountMarkers::AccountMarkers(Defaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
  if (auto stored = defaults_.string(defaultsKey)) {
    if (auto decoded = decode(*stored)) entries_ = std::move(*decoded);
  }
}

// Returns the pointer itself by reference so that the installer can assign it; callers must expect
// null until then.
AccountMarkers*& AccountMarkers::shared() {
  static AccountMarkers* store = nullptr;
  return store;
}

AccountMarker AccountMarkers::marker(const std::string& key) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return AccountMarker::none();
  if (found->second.emoji) return AccountMarker::emoji(*found->second.emoji);
  if (found->second.picture) return AccountMarker::picture(*found->second.picture);
  return AccountMarker::none();
}

// A cleared marker gives none() with its time, unlike the nullopt of an account without an entry.
std::optional<std::pair<AccountMarker, int64_t>> AccountMarkers::stamped(const std::string& key) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return std::make_pair(marker(key), found->second.updatedAt);
}

std::optional<QImage> AccountMarkers::image(const std::string& key) {
  if (auto cached = images_.find(key); cached != images_.end()) return cached->second;
  auto found = entries_.find(key);
  if (found == entries_.end() || !found->second.picture) return std::nullopt;
  const auto& bytes = *found->second.picture;
  QImage decoded;
  if (!decoded.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
  // Only a successful decode is cached; bytes that Qt cannot read are tried again at the next
  // call.
  images_[key] = decoded;
  return decoded;
}

bool AccountMarkers::acceptable(const AccountMarker& marker) {
  if (auto* emoji = marker.emojiValue()) return rules::isEmoji(emoji->text);
  if (auto* picture = marker.pictureValue()) return rules::isPicture(picture->bytes);
  // None passes, so clearing a marker takes the same path as setting one.
  return true;
}

void AccountMarkers::set(const AccountMarker& next, const std::string& key, double nowUnix) {
  // Clearing an account without an entry also ends here, since marker() already gives none: no
  // entry, save or signal results.
  if (!acceptable(next) || marker(key) == next) return;
  auto found = entries_.find(key);
  const int64_t stored = found == entries_.end() ? 0 : found->second.updatedAt;
  // With 1000 stored and nowUnix 1000.7, the floor is 1000 and the result 1001; a clock set back
  // to 900 gives 1001 too.
  const int64_t at = std::max(static_cast<int64_t>(std::floor(nowUnix)), stored + 1);
  store(next, at, key);
}

void AccountMarkers::applySynced(const AccountMarker& next, int64_t updatedAt, const std::string& key) {
  if (!acceptable(next)) return;
  store(next, updatedAt, key);
}

void AccountMarkers::forget(const std::string& key) {
  if (!entries_.erase(key)) return;
  images_.erase(key);
  save();
  Q_EMIT changed();
}

void AccountMarkers::store(const AccountMarker& next, int64_t at, const std::string& key) {
  Entry entry;
  if (auto* emoji = next.emojiValue()) entry.emoji = emoji->text;
  if (auto* picture = next.pictureValue()) entry.picture = picture->bytes;
  entry.updatedAt = at;
  entries_[key] = std::move(entry);
  // The cached image was decoded from the old bytes; if it stayed, image() would go on returning
  // it.
  images_.erase(key);
  save();
  Q_EMIT changed();
}

void AccountMarkers::save() { defaults_.set(defaultsKey, encode(entries_)); }

std::string AccountMarkers::encode(const std::map<std::string, Entry>& entries) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, entry] : entries) {
    nlohmann::json value = {{"updatedAt", entry.updatedAt}};
    if (entry.emoji) value["emoji"] = *entry.emoji;
    if (entry.picture) value["picture"] = zarodido::base64::encode(std::span<const uint8_t>(*entry.picture));
    object[key] = std::move(value);
  }
  return object.dump();
}

std::optional<std::map<std::string, AccountMarkers::Entry>> AccountMarkers::decode(const std::string& json) {
  try {
    const auto object = nlohmann::json::parse(json);
    if (!object.is_object()) return std::nullopt;
    std::map<std::string, Entry> entries;
    for (const auto& [key, value] : object.items()) {
      // One malformed entry rejects the whole document instead of being skipped, so the caller
      // gets complete data or nullopt.
      if (!value.is_object() || !value.contains("updatedAt") || !value["updatedAt"].is_number_integer())
        return std::nullopt;
      Entry entry;
      entry.updatedAt = value["updatedAt"].get<int64_t>();
      if (value.contains("emoji") && !value["emoji"].is_null()) {
        if (!value["emoji"].is_string()) return std::nullopt;
        entry.emoji = value["emoji"].get<std::string>();
      }
      if (value.contains("picture") && !value["picture"].is_null()) {
        if (!value["picture"].is_string()) return std::nullopt;
        auto bytes = zarodido::base64::decode(value["picture"].get<std::string>());
        if (!bytes) return std::nullopt;
        entry.picture = std::move(*bytes);
      }
      entries[key] = std::move(entry);
    }
    return entries;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reads emoji by emoji to the end, so a stray character after an emoji still gives nullopt. Text
// of white space alone does too, as result is never set.
std::optional<std::string> AccountMarkers::lastEmoji(const std::string& text) {
  const std::u32string scalars = zarodido::text::decodeScalars(text);
  std::optional<std::string> result;
  std::size_t i = 0;
  while (i < scalars.size()) {
    if (zarodido::text::hasWhiteSpaceProperty(scalars[i])) {
      ++i;
      continue;
    }
    const std::string rest = zarodido::text::encodeScalars(std::u32string_view(scalars).substr(i));
    auto emoji = rules::firstEmoji(rest);
    if (!emoji) return std::nullopt;
    // firstEmoji trims leading white space only, and none is left here: the emoji starts at i.
    result = *emoji;
    // One emoji can span several scalars (a thumbs-up with a skin tone is two), so i moves by the
    // emoji's own scalar count.
    i += zarodido::text::decodeScalars(*emoji).size();
  }
  return result;
}

} // namespace brisvane
