/*
 * Decides whether text holds an emoji and whether bytes look like an acceptable badge picture, and
 * prints markers. Emoji checks run on decoded scalars: firstEmoji trims, firstCluster gathers the
 * leading cluster and isEmojiBase judges it, then the result is encoded again. isEmoji reuses
 * firstEmoji and demands that nothing was left over.
 */
#include "Sync/AccountMarker.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>

namespace zarodido {

namespace {

constexpr std::size_t maxClusterScalars = 16;

bool isRegionalIndicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool extendsCluster(char32_t c) {
  return c == 0xFE0E || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

bool isEmojiBase(const std::u32string& cluster) {
  const char32_t first = cluster.front();
  static constexpr std::array<char32_t, 10> singles = {0x00A9, 0x00AE, 0x203C, 0x2049, 0x2122,
                                                       0x2139, 0x3030, 0x303D, 0x3297, 0x3299};
  if (std::find(singles.begin(), singles.end(), first) != singles.end())
    return true;
  if ((first >= 0x2190 && first <= 0x2BFF) || (first >= 0x1F000 && first <= 0x1FAFF))
    return true;
  const bool keycapBase = (first >= U'0' && first <= U'9') || first == U'*' || first == U'#';
  // A digit, * or # counts only when the keycap mark closes the cluster: "1" alone fails, while
  // 0031 FE0F 20E3 passes.
  return keycapBase && cluster.back() == 0x20E3;
}

// The first cluster of scalars (not empty), or absent when it cannot be an emoji.
std::optional<std::u32string> firstCluster(const std::u32string& scalars) {
  if (scalars.empty())
    return std::nullopt;
  std::u32string cluster;
  if (isRegionalIndicator(scalars[0])) {
    if (scalars.size() < 2 || !isRegionalIndicator(scalars[1]))
      return std::nullopt;
    // A flag takes exactly two indicators, so of four in a row the first two are returned.
    cluster = scalars.substr(0, 2);
  } else {
    cluster.push_back(scalars[0]);
    std::size_t i = 1;
    while (i < scalars.size()) {
      if (extendsCluster(scalars[i])) {
        cluster.push_back(scalars[i]);
        ++i;
      } else if (scalars[i] == 0x200D && i + 1 < scalars.size()) {
        // A joiner counts only with a scalar after it; at the end of the text it stops the
        // cluster. 1F468 200D 1F469 is taken as three scalars.
        cluster.push_back(scalars[i]);
        cluster.push_back(scalars[i + 1]);
        i += 2;
      } else {
        break;
      }
      // A joined pair adds two scalars, so the size may jump from 16 to 18 before this test ends
      // the loop.
      if (cluster.size() > maxClusterScalars)
        return std::nullopt;
    }
  }
  if (cluster.size() > maxClusterScalars || !isEmojiBase(cluster))
    return std::nullopt;
  return cluster;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const AccountMarker& marker) {
  if (const auto* emoji = marker.emojiValue())
    return out << "emoji(" << emoji->text << ")";
  if (const auto* picture = marker.pictureValue())
    return out << "picture(" << picture->bytes.size() << " bytes)";
  return out << "none";
}

std::optional<std::string> AccountMarkerRules::firstEmoji(std::string_view text) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(text);
  const auto cluster = firstCluster(text::decodeScalars(trimmed));
  if (!cluster)
    return std::nullopt;
  return text::encodeScalars(*cluster);
}

bool AccountMarkerRules::isEmoji(std::string_view text) {
  if (text.empty())
    return false;
  const std::u32string scalars = text::decodeScalars(text);
  const auto emoji = firstEmoji(text);
  // Comparing with the untrimmed scalars rejects surrounding white space and whatever follows the
  // first cluster.
  return emoji && text::decodeScalars(*emoji) == scalars;
}

bool AccountMarkerRules::isPicture(crypto::ByteView bytes) {
  // The lower bound also keeps both comparisons below, which read up to 8 bytes, inside the input.
  if (bytes.size() < 16 || bytes.size() > maxPictureBytes)
    return false;
  static constexpr std::array<uint8_t, 3> jpeg = {0xFF, 0xD8, 0xFF};
  static constexpr std::array<uint8_t, 8> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  return std::equal(jpeg.begin(), jpeg.end(), bytes.begin()) ||
         std::equal(png.begin(), png.end(), bytes.begin());
}

} // namespace zarodido
