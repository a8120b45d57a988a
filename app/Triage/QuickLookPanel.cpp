/*
 * Chooses a preview for one file and shows it in a reusable window. show asks kindOf for the kind,
 * then one of the show functions builds a widget and hands it to the scroll area, which deletes
 * the one before it. A failure in any of them ends in a short note instead of an empty window.
 * File contents are read through head, Qt's image reader or poppler, each behind limits on bytes,
 * pixels or pages.
 */
#include "Triage/QuickLookPanel.h"

#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/MailText.h"
#include "Kit/ScreenFit.h"
#include "Kit/Theme.h"
#include "Reader/AttachmentHandling.h"
#include "Support/Files/Files.h"

#include <QDesktopServices>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QScrollArea>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <memory>

namespace brisvane {

namespace fs = std::filesystem;
namespace DS = zarodido::DS;

namespace {

std::string lowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

/// The first bytes of a file that the panel may read (none: absent, not a regular file, too big).
std::optional<QByteArray> head(const fs::path& file, qint64 bytes) {
  // symlink_status does not follow links, so a symbolic link counts as not regular and gets no
  // preview, whatever it points to.
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  if (error || status.type() != fs::file_type::regular) return std::nullopt;
  if (fs::file_size(file, error) > QuickLookPanel::maxFileBytes || error) return std::nullopt;
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  return in.read(bytes);
}

bool readsAsText(const QByteArray& bytes) {
  // A NUL byte is valid UTF-8 and would pass the decoder, yet it marks binary data, so it is ruled
  // out first.
  if (bytes.contains('\0')) return false;
  QStringDecoder decoder(QStringDecoder::Utf8);
  // The decoder works lazily: the conversion to QString is what runs it and sets the error flag.
  // An empty file has no error and counts as text.
  const QString text = decoder.decode(bytes);
  // A cut in the middle of a character at the end is no error.
  return !decoder.hasError();
}

} // namespace

QuickLookPanel& QuickLookPanel::shared() {
  // Created on first use and never deleted, so no widget is destroyed during static destruction,
  // after the application object has gone.
  static QuickLookPanel* panel = new QuickLookPanel;
  return *panel;
}

QuickLookPanel::QuickLookPanel(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("quicklook.panel");
  setWindowTitle("Quick Look");
  fitWindowToScreen(this, QSize(720, 560));
  openExternally = [](const fs::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  title_ = textLabel({}, this, 13, zarodido::DSFontWeight::semibold, DS::text);
  title_->setObjectName("quicklook.title");
  title_->setContentsMargins(14, 10, 14, 10);
  column->addWidget(title_);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("quicklook.content");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  column->addWidget(scroll_, 1);
  // Escape closes the preview, wherever the keyboard is in it (a text preview's selection too).
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  close->setContext(Qt::WindowShortcut);
  // Closing just hides the window, since it is not set to delete itself; the next show brings the
  // same one back.
  connect(close, &QShortcut::activated, this, &QWidget::close);
}

// The order of the tests matters. PDF and picture contents are recognised whatever the file is
// called; the risk test then comes before the text test, because a script is readable text and
// would otherwise be previewed as such.
QuickLookPanel::Kind QuickLookPanel::kindOf(const fs::path& file) {
  const auto bytes = head(file, 4096);
  if (!bytes) return Kind::none;
  const std::string extension = lowerExtension(file);
  if (bytes->startsWith("%PDF-")) return Kind::pdf;
  if (!QImageReader::imageFormat(QString::fromStdString(file.string())).isEmpty()) return Kind::image;
  if (AttachmentRisk::isRisky(file.filename().string())) return Kind::none;
  static const std::vector<std::string> textTypes{".txt", ".csv", ".log", ".md", ".json", ".xml", ".ics", ".vcf", ".eml"};
  // A listed extension is enough by itself, so a ".txt" in another encoding is still shown as
  // text; other names must pass the UTF-8 test on their first 4096 bytes.
  if (std::find(textTypes.begin(), textTypes.end(), extension) != textTypes.end() || readsAsText(*bytes))
    return Kind::text;
  return Kind::external;
}

void QuickLookPanel::show(const fs::path& file) {
  url_ = file;
  kind_ = kindOf(file);
  title_->setText(mailLine(file.filename().string()));
  switch (kind_) {
  case Kind::image:
    showImage(file);
    break;
  case Kind::pdf:
    showPdf(file);
    break;
  case Kind::text:
    showText(file);
    break;
  case Kind::external:
    // When the desktop takes the file, the panel is not raised and its old content stays, though
    // url_, kind_ and the title already describe the new file. An unset or failing opener falls
    // through to the note.
    if (openExternally && openExternally(file)) return;
    showNote("No app can show this file.");
    break;
  case Kind::none:
    showNote("There is no preview for this file.");
    break;
  }
  present();
}

void QuickLookPanel::present() {
  // The qualified name is needed because show(file) hides the inherited show().
  QWidget::show();
  raise();
  activateWindow();
}

void QuickLookPanel::showNote(const QString& text) {
  auto* note = textLabel(text, nullptr, 13, zarodido::DSFontWeight::regular, DS::text3);
  note->setObjectName("quicklook.note");
  note->setAlignment(Qt::AlignCenter);
  // The scroll area takes ownership and deletes its previous widget, which is why the previews are
  // built without a parent and no pointer to them is kept.
  scroll_->setWidget(note);
}

void QuickLookPanel::showImage(const fs::path& file) {
  QImageReader reader(QString::fromStdString(file.string()));
  // The size is asked for before any pixels are decoded, so an oversized picture costs no memory.
  // An unknown size is refused as well. Both limits count: 8000 x 8000 is exactly 64,000,000 and
  // passes, while 8192 x 8192 is 67,108,864 and does not.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > 8192 || size.height() > 8192 ||
      static_cast<int64_t>(size.width()) * size.height() > 64'000'000) {
    showNote("This picture is too large to preview.");
    return;
  }
  const QSize room(1400, 1000);
  // Has to be set before read(), which then delivers the reduced picture: 4000 x 3000 becomes 1333
  // x 1000. Smaller pictures are not enlarged.
  if (size.width() > room.width() || size.height() > room.height())
    reader.setScaledSize(size.scaled(room, Qt::KeepAspectRatio));
  const QImage image = reader.read();
  if (image.isNull()) {
    showNote("This picture could not be read.");
    return;
  }
  auto* picture = new QLabel;
  picture->setObjectName("quicklook.image");
  picture->setAlignment(Qt::AlignCenter);
  picture->setPixmap(QPixmap::fromImage(image));
  scroll_->setWidget(picture);
}

void QuickLookPanel::showPdf(const fs::path& file) {
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
  if (!document || document->is_locked()) {
    showNote(document ? "This document is protected by a password." : "This document could not be read.");
    return;
  }
  auto* pages = new QWidget;
  pages->setObjectName("quicklook.pdf");
  auto* column = new QVBoxLayout(pages);
  column->setSpacing(12);
  column->setContentsMargins(12, 12, 12, 12);
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  const int count = std::min(document->pages(), maxPdfPages);
  int shown = 0;
  for (int index = 0; index < count; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) continue;
    // Pages of absurd size are drawn smaller: never more than 2,000 points a side at 96 dpi.
    const poppler::rectf box = page->page_rect();
    const double side = std::max(box.width(), box.height());
    // Page sizes are in points, 72 to the inch. A side of 4000 points gives 96 * 2000 / 4000 = 48
    // dpi, about 2667 pixels, the same as a 2000-point side at 96 dpi.
    const double dpi = side > 2000 ? 96.0 * 2000 / side : 96.0;
    const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
    if (!rendered.is_valid() || rendered.format() != poppler::image::format_argb32) continue;
    const QImage image(reinterpret_cast<const uchar*>(rendered.const_data()), rendered.width(), rendered.height(),
                       rendered.bytes_per_row(), QImage::Format_ARGB32);
    auto* label = new QLabel;
    // The QImage merely borrows the buffer of rendered, which dies at the end of this round;
    // copy() gives the pixmap pixels of its own.
    label->setPixmap(QPixmap::fromImage(image.copy()));
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    ++shown;
  }
  if (shown == 0) {
    // The scroll area does not own pages yet, so it is deleted here, along with its layout.
    delete pages;
    showNote("This document could not be read.");
    return;
  }
  // Counts the pages past the limit, not those that failed to render: a document of 8 pages ends
  // with "3 more pages".
  if (document->pages() > count)
    column->addWidget(textLabel(QString::number(document->pages() - count) + " more pages", nullptr, 12,
                                zarodido::DSFontWeight::regular, DS::text3));
  scroll_->setWidget(pages);
}

void QuickLookPanel::showText(const fs::path& file) {
  // The file is opened again here and may have changed or vanished since kindOf looked at it,
  // hence the second check.
  const auto bytes = head(file, static_cast<qint64>(maxTextBytes));
  if (!bytes) {
    showNote("This file could not be read.");
    return;
  }
  auto* text = new QPlainTextEdit;
  text->setObjectName("quicklook.text");
  text->setReadOnly(true);
  text->setPlainText(QString::fromUtf8(*bytes));
  scroll_->setWidget(text);
}

} // namespace brisvane
