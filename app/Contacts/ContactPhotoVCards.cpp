#include "Contacts/ContactPhotoVCards.h"

#include "Support/Files/Files.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace brisvane {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

/// Hands the text's logical lines to visit, in order: CR LF or LF ends a line, a line that begins
/// with a space or a tab continues the one before it (that one character dropped). A line that
/// is not folded is handed over where it stands; only a folded one is joined, so a file of a
/// million short lines costs no list of them.
template <class Visit> void forEachUnfoldedLine(std::string_view text, Visit&& visit) {
  std::optional<std::string_view> current;  // the logical line so far, while it is one piece
  std::string joined;                         // the logical line so far, once it is folded
  bool folded = false;
  const auto flush = [&] {
    if (folded) visit(std::string_view(joined));
    else if (current) visit(*current);
    current.reset();
    joined.clear();
    folded = false;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && (current || folded)) {
      if (!folded) joined.assign(*current);
      folded = true;
      joined.append(line.substr(1));
    } else {
      flush();
      current = line;
    }
    start = end + 1;
  }
  flush();
}

/// Hands visit each parameter of a property, split at ";" outside double quotes, where it stands
/// in the text: a line of a million parameters costs no list of them.
template <class Visit> void forEachParameter(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ';' && !quoted) {
      visit(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) visit(text.substr(start));
}

bool equalsNoCase(std::string_view text, std::string_view lowerCase) {
  return text.size() == lowerCase.size() && startsWithNoCase(text, lowerCase);
}

std::optional<QByteArray> base64(std::string_view text) {
  QByteArray compact;
  compact.reserve(static_cast<qsizetype>(text.size()));
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) compact.append(c);
  if (static_cast<std::size_t>(compact.size()) > ContactPhotoVCards::maxPhotoBytes / 3 * 4 + 4) return std::nullopt;
  auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
  return decoded.decoded;
}

struct Card {
  std::string uid;
  std::vector<std::string> emails;
  std::optional<QByteArray> photo;
};

} // namespace

bool ContactPhotoVCards::isCardFile(const fs::path& path) {
  const std::string extension = lower(path.extension().string());
  return extension == ".vcf" || extension == ".vcard";
}

std::optional<QByteArray> ContactPhotoVCards::photoBytes(std::string_view parameterText, std::string_view value) {
  bool encoded = false;
  forEachParameter(parameterText, [&](std::string_view p) {
    if (equalsNoCase(p, "encoding=b") || equalsNoCase(p, "encoding=base64") || equalsNoCase(p, "base64") ||
        equalsNoCase(p, "b"))
      encoded = true;
  });
  if (encoded) return base64(value);
  // A URI: only an inline data URI is read; anything else would reach the network or a path
  // named by the file.
  if (!startsWithNoCase(value, "data:")) return std::nullopt;
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string header = lower(value.substr(5, comma - 5));
  if (header.size() < 7 || header.substr(header.size() - 7) != ";base64") return std::nullopt;
  return base64(value.substr(comma + 1));
}

std::optional<QByteArray> ContactPhotoVCards::thumbnail(const QByteArray& bytes) {
  if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) > maxPhotoBytes) return std::nullopt;
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  const int64_t pixels = static_cast<int64_t>(size.width()) * size.height();
  if (!size.isValid() || size.width() > maxPhotoSide || size.height() > maxPhotoSide || pixels > maxPhotoPixels)
    return std::nullopt;
  // A JPEG is decoded at a fraction of its size, close to the thumbnail's. Every other format is
  // decoded whole before it is scaled, whatever scaled size is asked for, so a few kilobytes of
  // one-colour PNG could cost a 16-megapixel decode per card: those are read only up to a size
  // whose decode costs about what a scaled JPEG's does.
  if (pixels > maxWholeDecodePixels && reader.format() != "jpeg") return std::nullopt;
  if (std::max(size.width(), size.height()) > thumbnailSide)
    reader.setScaledSize(size.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio));
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!image.save(&out, "PNG")) return std::nullopt;
  return png;
}

std::vector<ContactPhotoEntry> ContactPhotoVCards::parse(std::string_view text, const std::string& source,
                                                        std::size_t limit) {
  std::vector<ContactPhotoEntry> entries;
  std::optional<Card> card;
  std::size_t position = 0;
  forEachUnfoldedLine(text, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view head = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    const std::size_t semicolon = head.find(';');
    std::string_view name = head.substr(0, semicolon);
    const std::string_view parameterText = semicolon == std::string_view::npos ? std::string_view() : head.substr(semicolon + 1);
    // "group.NAME": the group is not needed here.
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    const std::string property = lower(name);
    if (property == "begin" && lower(value) == "vcard") {
      card.emplace();
      return;
    }
    if (!card) return;
    if (property == "end" && lower(value) == "vcard") {
      ++position;
      if (card->photo && !card->emails.empty() && limit > 0) {
        --limit;
        if (auto small = thumbnail(*card->photo)) {
          ContactPhotoEntry entry;
          entry.id = card->uid.empty() ? source + "#" + std::to_string(position) : card->uid;
          entry.emails = std::move(card->emails);
          entry.photo = std::move(*small);
          entries.push_back(std::move(entry));
        }
      }
      card.reset();
    } else if (property == "uid") {
      card->uid = std::string(value);
    } else if (property == "email") {
      card->emails.emplace_back(value);
    } else if (property == "photo" && !card->photo) {
      card->photo = photoBytes(parameterText, value);
    }
  });
  return entries;
}

std::optional<std::vector<ContactPhotoEntry>> ContactPhotoVCards::readFolder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (files.size() == maxFiles) break;
    std::error_code statError;
    // Regular files only: no link may lead out of the folder, no pipe may block the read.
    if (it->symlink_status(statError).type() != fs::file_type::regular || statError) continue;
    if (isCardFile(it->path())) files.push_back(it->path());
  }
  if (error) return std::nullopt;
  std::sort(files.begin(), files.end());
  std::vector<ContactPhotoEntry> entries;
  std::size_t total = 0;
  zarodido::files::ReadOptions options;
  options.maxBytes = maxFileBytes;
  options.refuseSymlink = true;
  for (const fs::path& file : files) {
    std::string text;
    try {
      text = zarodido::files::readFile(file, options);
    } catch (const std::exception&) {
      continue;  // too large, gone meanwhile or unreadable: the other files still count
    }
    total += text.size();
    if (total > maxFolderBytes) break;
    auto found = parse(text, file.filename().string(), maxPhotos - std::min(maxPhotos, entries.size()));
    std::move(found.begin(), found.end(), std::back_inserter(entries));
  }
  return entries;
}

} // namespace brisvane
