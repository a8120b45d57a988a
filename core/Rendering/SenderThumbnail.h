#pragma once

// Picking, from a message's HTML body, the images most likely to be the sender's logo or
// portrait, for a sender without a contact photo or brand logo. Fetches and decodes nothing;
// trackers (by the tracker classifier) are never picked. Pure functions; safe on any thread.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarodido::SenderThumbnail {

/// Where a candidate picture comes from. Equal when the same case with equal text or bytes.
class Source {
public:
  /// An absolute https URL: the tag's "src" as written (case kept, outer white space removed).
  struct Remote {
    std::string url;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  /// The decoded bytes of an inline image given as a data URL.
  struct Data {
    std::vector<uint8_t> bytes;
    friend bool operator==(const Data&, const Data&) = default;
  };
  enum class Case { remote, data };

  static Source remote(std::string url) { return Source(Remote{std::move(url)}); }
  static Source data(std::vector<uint8_t> bytes) { return Source(Data{std::move(bytes)}); }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  friend bool operator==(const Source&, const Source&) = default;

private:
  explicit Source(std::variant<Remote, Data> payload) : payload_(std::move(payload)) {}
  std::variant<Remote, Data> payload_;
};

std::ostream& operator<<(std::ostream& out, const Source& source);

/// Most image tags read from one document.
inline constexpr std::size_t maxImageTags = 40;
/// Most sources returned.
inline constexpr std::size_t maxCandidates = 4;
/// Decoded size bounds of an inline image, in bytes.
inline constexpr std::size_t minInlineBytes = 32;
inline constexpr std::size_t maxInlineBytes = 200'000;

/// Up to four picture sources, best first, without duplicates; empty when nothing fits. Reads at
/// most the first 40 image tags; each is scored by its declared size and the words "icon",
/// "avatar", "logo" and "brand" in its alt text and file path.
std::vector<Source> candidates(std::string_view html);

/// The image tags of a text ("<img" in any case up to the first ">" outside quotes, or to the
/// end), at most 40.
std::vector<std::string> imgTags(std::string_view html);

/// The quoted value of an attribute in a tag, matched case-insensitively after a word boundary,
/// trimmed; none when missing, unquoted or empty.
std::optional<std::string> attr(std::string_view tag, std::string_view name);

/// A length text as a pixel count: the leading digits ("100px", "100%", "1.5" give 100, 100, 1);
/// none for other texts and for 10,000 or more.
std::optional<int64_t> pixels(std::string_view text);

/// The picture source of an image tag: an https URL that the tracker classifier passes, or an
/// inline PNG, JPEG, GIF or WebP data URL decoding to 32...200,000 bytes; none otherwise.
std::optional<Source> source(std::string_view tag);

/// The score of a tag (100, 70, 50 or 30), or none when the image is no candidate.
std::optional<int64_t> score(std::string_view tag, const Source& source);

} // namespace zarodido::SenderThumbnail
