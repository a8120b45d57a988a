/*
 * Paints round sender avatars and provider logos, each with a text fallback when there is no
 * image. An avatar works with the picture service in two steps: lookUp announces interest through
 * want, and every paint then asks image for what is there now. The service's changed signal merely
 * triggers a repaint, so the avatar keeps no picture itself. The logo has no such service and is
 * rendered from its bundled file at each paint.
 */
#include "Kit/Avatar.h"

#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace brisvane {
using namespace zarodido;

// The avatar keeps the bare photos pointer without owning it and uses it while painting, so a
// service that is given must outlive the avatar's last paint.
Avatar::Avatar(Options options, SenderPictures* photos, bool showPhotos, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), photos_(photos), showPhotos_(showPhotos) {
  setFixedSize(static_cast<int>(options_.size), static_cast<int>(options_.size));
  if (photos_ != nullptr) connect(photos_, &SenderPictures::changed, this, qOverload<>(&QWidget::update));
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
  lookUp(true);
}

void Avatar::setOptions(Options options) {
  options_ = std::move(options);
  setFixedSize(static_cast<int>(options_.size), static_cast<int>(options_.size));
  // New initials, colours or sizes need just the repaint below; the service is asked again only
  // when the address, the DMARC result or the junk flag differs.
  lookUp(false);
  update();
}

void Avatar::setShowPhotos(bool show) {
  showPhotos_ = show;
  update();
}

void Avatar::lookUp(bool force) {
  auto key = std::make_tuple(options_.email, options_.dmarcPass, options_.isJunk);
  if (!force && lookupKey_ == key) return;
  lookupKey_ = key;
  // Counts changed or forced keys, even when there is no service or no address and want is
  // therefore not called.
  ++lookups_;
  if (photos_ != nullptr && options_.email)
    photos_->want(*options_.email, options_.dmarcPass, options_.verdictKnown, options_.isJunk);
}

std::optional<QImage> Avatar::picture() const {
  if (!showPhotos_ || !options_.email || photos_ == nullptr) return std::nullopt;
  return photos_->image(*options_.email, options_.dmarcPass, options_.verdictKnown, options_.isJunk);
}

// Does not depend on showPhotos_, so a verified sender keeps the seal over plain initials when
// pictures are switched off.
bool Avatar::sealShown() const {
  return options_.email && photos_ != nullptr &&
         photos_->isVerified(*options_.email, options_.dmarcPass, options_.isJunk);
}

QSize Avatar::sizeHint() const { return {static_cast<int>(options_.size), static_cast<int>(options_.size)}; }

void Avatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = options_.size;
  const QRectF tile(0, 0, s, s);
  if (auto image = picture()) {
    QPainterPath circle;
    circle.addEllipse(tile);
    painter.setClipPath(circle);
    painter.drawImage(tile, image->scaled(static_cast<int>(s * 2), static_cast<int>(s * 2),
                                          Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    // The seal reaches outside the circle at the lower right, so the clip must be gone before it
    // is drawn.
    painter.setClipping(false);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(options_.bg));
    painter.drawEllipse(tile);
    painter.setPen(Theme::shared().color(options_.fg));
    painter.setFont(Theme::font(options_.font, DSFontWeight::semibold));
    // Plain text: the initials come from mail.
    painter.drawText(tile, Qt::AlignCenter | Qt::TextSingleLine, ownDirection(QString::fromStdString(options_.initials)));
  }
  if (sealShown()) {
    // At size 28 the seal's box is 11.76 wide and starts at 18.48 in both directions. The disc in
    // the card colour is painted first, as a backing for the icon.
    const double seal = 0.42 * s;
    const double offset = 0.08 * s;
    const QRectF box(s - seal + offset, s - seal + offset, seal, seal);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(DS::card));
    painter.drawEllipse(box.adjusted(0.04 * s, 0.04 * s, -0.04 * s, -0.04 * s));
    Icons::paint(painter, "checkmark.seal.fill", Qt::white, box);
  }
}

ProviderLogo::ProviderLogo(std::string key, std::string mono, double size, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), mono_(std::move(mono)), size_(size) {
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
}

// Gives no image both for a key without a bundled file and for a file that is not valid SVG;
// paintEvent then draws the monogram.
std::optional<QImage> ProviderLogo::image(const std::string& key, double size) {
  QFile file(":/Logos/" + QString::fromStdString(key) + ".svg");
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QSvgRenderer renderer(file.readAll());
  if (!renderer.isValid()) return std::nullopt;
  // Twice the points in each direction, so a logo of size 28 is rendered at 56 by 56 pixels and
  // stays sharp on a display of scale 2.
  QImage image(static_cast<int>(size * 2), static_cast<int>(size * 2), QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it must be cleared before the SVG is drawn over it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

QSize ProviderLogo::sizeHint() const { return {static_cast<int>(size_), static_cast<int>(size_)}; }

void ProviderLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, size_, size_);
  if (auto logo = image(key_, size_)) {
    painter.drawImage(box, *logo);
    return;
  }
  painter.setPen(Theme::shared().color(DS::avatarFg));
  painter.setFont(Theme::font(0.45 * size_, DSFontWeight::semibold));
  painter.drawText(box, Qt::AlignCenter, ownDirection(QString::fromStdString(mono_)));
}

} // namespace brisvane
