// Pictures of rich text: the content-addressed folder, storing, naming, image tags and this
// app's own content IDs.

#include "RichText/SignatureStore.h"

#include "Bridge/LaunchOptions.h"
#include "RichText/RichTextDocument.h"
#include "RichText/TextScan.h"
#include "Support/Text/Unicode.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <cmath>
#include <sys/stat.h>

namespace brisvane {
namespace fs = std::filesystem;

namespace {

// Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int roundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

} // namespace

// Returns a reference to one value shared by the whole process. Assigning to it redirects each
// later directory() call; resetting it brings back the default folder.
std::optional<fs::path>& SignatureStore::directoryOverride() {
  static std::optional<fs::path> value;
  return value;
}

fs::path SignatureStore::directory() {
  const fs::path folder =
      directoryOverride() ? *directoryOverride() : LaunchOptions::current().appSupport() / "Mail" / "SignatureImages";
  std::error_code error;
  if (!fs::exists(folder, error)) {
    // The parents get default permissions. The last folder is made with mkdir so that it has mode
    // 0700 from the start.
    fs::create_directories(folder.parent_path(), error);
    ::mkdir(folder.c_str(), 0700);
  }
  return folder;
}

bool SignatureStore::isStoredName(std::string_view name) {
  // The first dot splits the name, so "abcdefgh.x.png" fails with the extension ".x.png". A name
  // that passes has no slash and a single dot, so file and storedName can append it to the folder
  // and stay inside it.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot < 8 || dot > 64) return false;
  for (std::size_t i = 0; i < dot; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  const std::string_view extension = name.substr(dot);
  return extension == ".png" || extension == ".jpg";
}

std::string SignatureStore::withStoredReferences(std::string_view html) {
  const std::string suffix = "@" + std::string(cidDomain);
  std::string out;
  out.reserve(html.size());
  std::size_t kept = 0;
  // The loop has no step of its own: both paths through the body set at to end, at least four
  // bytes on, which guarantees progress.
  for (std::size_t at = 0; (at = scan::findLiteral(html, "cid:", at)) != scan::npos;) {
    std::size_t end = at + 4;
    while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
    const std::size_t length = end - at - 4;
    if (length < 8 || length > 64 || !scan::literalAt(html, end, suffix)) {
      at = end;
      continue;
    }
    const std::string contentID = std::string(html.substr(at + 4, length)) + suffix;
    end += suffix.size();
    if (auto stored = storedName(contentID)) {
      out.append(html.substr(kept, at - kept));
      out += std::string(scheme) + "://" + *stored;
      kept = end;
    }
    at = end;
  }
  out.append(html.substr(kept));
  return out;
}

// A path comes back for a well-formed name whether or not the file exists; callers must expect a
// missing file.
std::optional<fs::path> SignatureStore::file(std::string_view name) {
  if (!isStoredName(name)) return std::nullopt;
  return directory() / std::string(name);
}

bool SignatureStore::hasTransparentPixel(const QImage& image) {
  if (image.height() <= 0 || image.width() <= 0) return false;
  const int shorter = std::min(image.width(), image.height());
  // Pictures under 32 pixels on the shorter side are checked pixel by pixel, larger ones on a
  // grid. At 1000 by 500 the step is 15, so 67 by 34 points are read.
  const int step = shorter < 32 ? 1 : shorter / 32;
  for (int y = 0; y < image.height(); y += step) {
    for (int x = 0; x < image.width(); x += step) {
      if (image.pixelColor(x, y).alphaF() < 0.99) return true;
    }
  }
  return false;
}

std::optional<SignatureStore::StoredImage> SignatureStore::store(const QImage& picture, QSizeF pointSize) {
  if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return std::nullopt;
  QImage bitmap = picture;
  // A picture of 3000 by 1500 pixels shown at 1500 by 750 points has scale 0.4: it is stored at
  // 1200 by 600 pixels with a size of 600 by 300 points. Smaller pictures are not enlarged, as
  // scale is then set to 1.
  double scale = 1200.0 / std::max(bitmap.width(), bitmap.height());
  if (scale < 1) {
    // The lower bound of 1 matters for thin pictures: 5000 by 1 would round to a height of 0, and
    // scaling to that gives a null image.
    const int width = std::max(1, roundHalfAway(bitmap.width() * scale));
    const int height = std::max(1, roundHalfAway(bitmap.height() * scale));
    bitmap = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                 .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (bitmap.isNull()) return std::nullopt;
  } else {
    scale = 1;
  }
  QSizeF points = pointSize.width() > 0 && pointSize.height() > 0
                      ? QSizeF(pointSize.width() * scale, pointSize.height() * scale)
                      : QSizeF(bitmap.width(), bitmap.height());
  const bool png = bitmap.hasAlphaChannel() && hasTransparentPixel(bitmap);
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, png ? "png" : "jpg");
  if (!png) writer.setQuality(88);
  // JPEG has no alpha channel, so the bitmap is converted to an opaque format before encoding.
  const QImage encoded = png ? bitmap : bitmap.convertToFormat(QImage::Format_RGB32);
  if (!writer.write(encoded) || data.isEmpty()) return std::nullopt;
  // The hash covers the encoded bytes, so equal output shares one file. Its 32 lower-case hex
  // digits satisfy isStoredName and match the lower-cased lookup in storedName.
  const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(32);
  StoredImage stored;
  stored.name = digest.toStdString() + (png ? ".png" : ".jpg");
  stored.data = data;
  stored.mime = png ? "image/png" : "image/jpeg";
  stored.size = points;
  const fs::path target = directory() / stored.name;
  std::error_code error;
  if (!fs::exists(target, error)) {
    // QSaveFile writes to a temporary file and renames it on commit, so a half-written picture
    // does not appear under the final name, where the existence test would accept it from then on.
    QSaveFile file(QString::fromStdString(target.string()));
    if (file.open(QIODevice::WriteOnly)) {
      file.write(data);
      file.commit();
    }
  }
  return stored;
}

QImage SignatureStore::image(const QTextImageFormat& format, const QTextDocument& document) {
  const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(format.name()));
  if (resource.canConvert<QImage>()) {
    QImage image = resource.value<QImage>();
    // A null image falls through to the pixmap and then to resolveImage, which looks the picture
    // up by its URL.
    if (!image.isNull()) return image;
  }
  if (resource.canConvert<QPixmap>()) return resource.value<QPixmap>().toImage();
  return RichTextDocument::resolveImage(QUrl(format.name()));
}

std::optional<std::string> SignatureStore::name(const QTextImageFormat& format, const QTextDocument& document) {
  const std::string prefix = std::string(scheme) + "://";
  const std::string named = format.name().toStdString();
  if (named.rfind(prefix, 0) == 0) {
    const std::string candidate = named.substr(prefix.size());
    if (isStoredName(candidate)) return candidate;
  }
  const QImage picture = image(format, document);
  if (picture.isNull()) return std::nullopt;
  auto stored = store(picture, QSizeF(format.width(), format.height()));
  if (!stored) return std::nullopt;
  return stored->name;
}

std::string SignatureStore::imgTag(const QTextImageFormat& format, const QTextDocument& document) {
  const QImage picture = image(format, document);
  auto stored = name(format, document);
  if (!stored || picture.isNull()) return "";
  double width = format.width();
  double height = format.height();
  if (!(width > 0 && height > 0)) {
    if (width > 0) {
      // The missing height follows the picture's proportions: width 200 for an 800 by 400 picture
      // gives 100. The null check above rules out division by zero. With no width, both sides come
      // from the picture, even if a height was set.
      height = picture.height() * width / picture.width();
    } else {
      width = picture.width();
      height = picture.height();
    }
  }
  return "<img src=\"" + escapeAttribute("mail-sig://" + *stored) + "\" width=\"" +
         escapeAttribute(std::to_string(roundHalfAway(width))) + "\" height=\"" +
         escapeAttribute(std::to_string(roundHalfAway(height))) + "\" alt=\"\">";
}

std::optional<std::string> SignatureStore::storedName(std::string_view contentID) {
  std::string value(contentID);
  const auto first = value.find_first_not_of("<> ");
  const auto last = value.find_last_not_of("<> ");
  value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  value = zarodido::text::lowercased(value);
  const std::string suffix = "@" + std::string(cidDomain);
  // The "<=" also turns away an ID that is just the suffix, with nothing in front of it.
  if (value.size() <= suffix.size() || value.compare(value.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  const std::string local = value.substr(0, value.size() - suffix.size());
  for (const char* extension : {".png", ".jpg"}) {
    const std::string candidate = local + extension;
    // The name is checked before the disk is touched, so an ID with slashes or dots in its local
    // part never becomes a path.
    if (!isStoredName(candidate)) continue;
    std::error_code error;
    if (fs::exists(directory() / candidate, error)) return candidate;
  }
  return std::nullopt;
}

} // namespace brisvane
