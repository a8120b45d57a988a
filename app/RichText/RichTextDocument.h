#pragma once

// The document of rich text (the editor's body, signature blocks, converted pastes): a
// QTextDocument whose default font is the system font at 14 points and which never loads anything
// from outside. Its resources come from two places only: "data:" image URLs (decoded here, at most
// 8 MB each) and "mail-sig://<name>" pictures of the signature image folder (a valid stored name,
// read from that folder). Every other URL, http(s), file paths, relative paths and style sheets
// included, loads nothing.

#include <QTextDocument>

#include <memory>

namespace brisvane {

class RichTextDocument final : public QTextDocument {
  Q_OBJECT
public:
  explicit RichTextDocument(QObject* parent = nullptr);

  /// How many resource requests were refused (tests and the hostile-paste checks read it).
  int refusedLoads() const { return refused_; }

  /// A new empty document in the base style.
  static std::unique_ptr<QTextDocument> make();
  /// The picture of a "data:" or "mail-sig:" URL, or a null image.
  static QImage resolveImage(const QUrl& url);

protected:
  QVariant loadResource(int type, const QUrl& name) override;

private:
  int refused_ = 0;
};

} // namespace brisvane
