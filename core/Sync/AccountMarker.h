#pragma once

// An account's badge: one emoji, a small square picture, or none (the app then shows initials).
// AccountMarkerRules says what counts as one emoji and as an acceptable picture; every device
// applies the same rules to the badges that arrive through sync.

#include "Platform/Crypto/CryptoBytes.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace zarodido {

class AccountMarker {
public:
  struct Emoji {
    std::string text;
    friend bool operator==(const Emoji&, const Emoji&) = default;
  };
  struct Picture {
    crypto::Bytes bytes;
    friend bool operator==(const Picture&, const Picture&) = default;
  };
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };

  /// none.
  AccountMarker() = default;
  static AccountMarker emoji(std::string text) { return AccountMarker(Emoji{std::move(text)}); }
  static AccountMarker picture(crypto::Bytes bytes) {
    return AccountMarker(Picture{std::move(bytes)});
  }
  static AccountMarker none() { return AccountMarker(); }

  const Emoji* emojiValue() const { return std::get_if<Emoji>(&value_); }
  const Picture* pictureValue() const { return std::get_if<Picture>(&value_); }
  bool isNone() const { return std::holds_alternative<None>(value_); }

  friend bool operator==(const AccountMarker&, const AccountMarker&) = default;

private:
  explicit AccountMarker(std::variant<Emoji, Picture, None> value) : value_(std::move(value)) {}
  std::variant<Emoji, Picture, None> value_ = None{};
};

/// "emoji(...)", "picture(<n> bytes)" or "none".
std::ostream& operator<<(std::ostream& out, const AccountMarker& marker);

namespace AccountMarkerRules {

/// The side, in pixels, of the largest badge picture AccountPicture::prepare makes.
inline constexpr int pictureSide = 256;
/// The largest accepted badge picture, in bytes.
inline constexpr std::size_t maxPictureBytes = 24000;

/// The first emoji of text after white space and line breaks are trimmed from both ends: a flag
/// of two regional indicators, or a cluster grown by variation selectors, the keycap mark,
/// skin-tone modifiers, tag characters and zero-width-joined scalars, of at most 16 scalars, whose
/// first scalar can begin an emoji. Absent otherwise. Works on scalars; needs no emoji database.
std::optional<std::string> firstEmoji(std::string_view text);
/// True when the whole text is exactly one emoji (no white space around it).
bool isEmoji(std::string_view text);
/// True for 16 to 24,000 bytes that begin with the JPEG or PNG signature (not decoded).
bool isPicture(crypto::ByteView bytes);

} // namespace AccountMarkerRules

} // namespace zarodido
