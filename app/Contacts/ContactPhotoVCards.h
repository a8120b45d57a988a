#pragma once

// Contact photos from vCard files. This desktop has no address book that every program shares, so
// the photos come from a folder of vCard files (".vcf", ".vcard") that the user picks: each card
// with a PHOTO and at least one EMAIL becomes one entry (its UID, or the file name and the card's
// position in the file, as identifier). PHOTO is read inline only: base64 ("ENCODING=b",
// "ENCODING=BASE64", a bare "BASE64" parameter) or a "data:...;base64," URI; photos behind any
// other URI (http, file, ...) are never fetched. Each photo is decoded and kept as a PNG of at
// most 128 pixels a side, so a photo of the size cards carry costs little to hold.
//
// Bounds, so a hostile or broken file costs little: a file over 16 MB is skipped, the folder is
// read up to 2,000 files, 256 MB and 10,000 photos in all, a photo over 2 MB (decoded) or over 4096 pixels a
// side or 16 megapixels is dropped, as is one that does not decode; lines that do not parse are
// skipped. Nothing here throws. The reader runs on any thread (it touches no shared state).

#include "Desktop/ContactPhotoMatching.h"

#include <QByteArray>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

using ContactPhotoEntry = zarodido::ContactPhotoMatching::Entry<QByteArray>;

struct ContactPhotoVCards {
  static constexpr std::size_t maxFileBytes = 16u << 20;
  static constexpr std::size_t maxFolderBytes = 256u << 20;
  static constexpr std::size_t maxFiles = 2000;
  static constexpr std::size_t maxPhotoBytes = 2u << 20;
  static constexpr int maxPhotoSide = 4096;
  static constexpr int64_t maxPhotoPixels = 16'000'000;
  static constexpr int thumbnailSide = 128;
  /// Pixels of a photo in a format that cannot be decoded at a reduced size (all but JPEG).
  static constexpr int64_t maxWholeDecodePixels = 1024 * 1024;
  /// Photos decoded from one folder at most (each decode costs; the rest of the cards are skipped).
  static constexpr std::size_t maxPhotos = 10000;

  /// The cards of one file's text that have a usable photo and an address; `source` names the
  /// file in identifiers of cards without a UID. At most `limit` photos are decoded.
  static std::vector<ContactPhotoEntry> parse(std::string_view text, const std::string& source,
                                              std::size_t limit = maxPhotos);
  /// The photo bytes of a PHOTO property (its parameters as written, its value unfolded); none
  /// for a remote or unreadable one.
  static std::optional<QByteArray> photoBytes(std::string_view parameters, std::string_view value);
  /// The thumbnail (PNG) of image bytes within the bounds above; none otherwise.
  static std::optional<QByteArray> thumbnail(const QByteArray& bytes);
  /// Every entry of the vCard files directly in `folder` (no sub-folders, no symbolic links),
  /// files in name order; an unreadable folder gives none.
  static std::optional<std::vector<ContactPhotoEntry>> readFolder(const std::filesystem::path& folder);
  /// Whether the name is one of a vCard file (".vcf" or ".vcard", any case).
  static bool isCardFile(const std::filesystem::path& path);
};

} // namespace brisvane
