#include "RichText/RichTextDocument.h"

#include "RichText/RichFormat.h"
#include "RichText/SignatureStore.h"

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QUrl>
#include <QVariant>

namespace brisvane {

namespace {

constexpr qsizetype maxDataImageBytes = 8 * 1024 * 1024;

QImage decodeDataURL(const QString& url) {
  // data:[<type>][;base64],<payload>
  const qsizetype comma = url.indexOf(',');
  if (comma < 0) return {};
  const QString header = url.mid(5, comma - 5).toLower();
  if (!header.startsWith("image/")) return {};
  const QByteArray payload = url.mid(comma + 1).toLatin1();
  QByteArray bytes = header.endsWith(";base64") ? QByteArray::fromBase64(payload) : QByteArray::fromPercentEncoding(payload);
  if (bytes.size() > maxDataImageBytes) return {};
  QImage image;
  image.loadFromData(bytes);
  return image;
}

} // namespace

RichTextDocument::RichTextDocument(QObject* parent) : QTextDocument(parent) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(14);
  setDefaultFont(font);
  setDocumentMargin(0);
}

std::unique_ptr<QTextDocument> RichTextDocument::make() { return std::make_unique<RichTextDocument>(); }

QImage RichTextDocument::resolveImage(const QUrl& url) {
  const QString text = url.toString(QUrl::FullyEncoded);
  if (text.startsWith("data:", Qt::CaseInsensitive)) return decodeDataURL(url.toString());
  if (url.scheme().compare(QString::fromUtf8(SignatureStore::scheme.data(), SignatureStore::scheme.size()),
                           Qt::CaseInsensitive) == 0) {
    // "mail-sig://<name>": the name is the URL's host part (lower-cased by QUrl) or its path.
    const QString raw = url.toString(QUrl::RemoveScheme).mid(2);
    auto path = SignatureStore::file(raw.toStdString());
    if (!path) return {};
    QImage image;
    image.load(QString::fromStdString(path->string()));
    return image;
  }
  return {};
}

QVariant RichTextDocument::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource) {
    const QImage image = resolveImage(name);
    if (!image.isNull()) return QVariant(image);
  }
  ++refused_;
  return QVariant();
}

} // namespace brisvane
