/*
 * Builds the small pieces of an outgoing message from plain values: its receipt header, its file
 * attachments and a size warning. Types come from file names alone, and sizes are reckoned as
 * Base64 will make them.
 */
#include "RichText/OutgoingParts.h"

#include "Support/Text/Unicode.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <QUrl>

#include <fmt/format.h>

namespace brisvane {

std::vector<zarodido::HeaderField> ReadReceipt::headers(const std::vector<zarodido::HeaderField>& fields,
                                                        bool requested, const std::string& from) {
  std::vector<zarodido::HeaderField> kept;
  for (const auto& field : fields) {
    if (!zarodido::text::asciiEqualsIgnoringCase(field.name, header)) kept.push_back(field);
  }
  // Old requests are gone by now, so the result holds at most one, placed last.
  if (requested && !from.empty()) kept.push_back(zarodido::HeaderField{std::string(header), "<" + from + ">"});
  return kept;
}

std::string AttachmentType::mimeType(std::string_view filename) {
  const QString name = QString::fromUtf8(filename.data(), static_cast<qsizetype>(filename.size()));
  const QString extension = QFileInfo(name).suffix();
  if (extension.isEmpty()) return "application/octet-stream";
  static const QMimeDatabase database;
  // MatchExtension goes by the name and does not open the file.
  const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault() || type.name().isEmpty()) return "application/octet-stream";
  return type.name().toStdString();
}

std::optional<std::string> AttachmentType::sizeWarning(const std::vector<int64_t>& fileSizes) {
  int64_t total = 0;
  // Base64 turns each started group of 3 bytes into 4: size 4 gives (4 + 2) / 3 = 2 groups, so 8.
  // Negative sizes count as 0.
  for (int64_t size : fileSizes) total += 4 * ((std::max<int64_t>(size, 0) + 2) / 3);
  // One file of 18,750,000 bytes comes to exactly 25,000,000 and passes; one byte more gives
  // 25,000,004 and warns.
  if (fileSizes.empty() || total <= 25000000) return std::nullopt;
  return fmt::format("These attachments come to about {:.1f} MB once encoded. Many mail providers refuse messages "
                     "over 25 MB.",
                     static_cast<double>(total) / 1000000.0);
}

zarodido::OutgoingAttachment AttachmentType::file(const std::string& name, const std::string& path) {
  zarodido::OutgoingAttachment attachment;
  attachment.filename = name;
  attachment.mimeType = mimeType(name);
  // Full encoding keeps the URL unambiguous: a space in the path becomes %20 and "#" becomes %23.
  attachment.source = zarodido::OutgoingAttachment::Source::file(
      QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString());
  return attachment;
}

} // namespace brisvane
