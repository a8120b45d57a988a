#pragma once

// Matching address-book photos to senders' addresses.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Static, pure, any thread.
struct ContactPhotoMatching {
  ContactPhotoMatching() = delete;

  /// One address-book contact with its addresses and thumbnail.
  template <class Photo> struct Entry {
    /// Decides between contacts that claim the same address: the smaller one wins.
    std::string id;
    std::vector<std::string> emails;
    /// An entry without one adds nothing.
    std::optional<Photo> photo = std::nullopt;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  /// The address as the map keys it: trimmed, lower-cased, a leading "mailto:" dropped (nothing
  /// trimmed after that); nothing unless its first "@" is neither first nor last and it holds no
  /// white space.
  static std::optional<std::string> normalize(std::string_view address);

  /// Normalised address to photo; an address several contacts list belongs to the contact with
  /// the smallest id (plain string order), whatever the order of the entries. Unusable addresses
  /// and entries without a photo are skipped.
  template <class Photo>
  static std::map<std::string, Photo> index(const std::vector<Entry<Photo>>& entries) {
    std::map<std::string, std::pair<std::string, Photo>> owners;
    for (const Entry<Photo>& entry : entries) {
      if (!entry.photo)
        continue;
      for (const std::string& email : entry.emails) {
        const auto address = normalize(email);
        if (!address)
          continue;
        const auto found = owners.find(*address);
        if (found == owners.end())
          owners.emplace(*address, std::pair{entry.id, *entry.photo});
        else if (entry.id < found->second.first)
          found->second = std::pair{entry.id, *entry.photo};
      }
    }
    std::map<std::string, Photo> photos;
    for (auto& [address, owner] : owners)
      photos.emplace(address, std::move(owner.second));
    return photos;
  }

  /// The photo the map holds for the address once normalised; nothing otherwise.
  template <class Photo>
  static std::optional<Photo> photo(std::string_view address,
                                    const std::map<std::string, Photo>& photos) {
    const auto key = normalize(address);
    if (!key)
      return std::nullopt;
    const auto found = photos.find(*key);
    if (found == photos.end())
      return std::nullopt;
    return found->second;
  }
};

} // namespace zarodido
