/*
 * Paints account markers, both for callers that bring their own painter and for the AccountMark
 * widget. paintMark looks the key up in the marker store and passes the result to paintGlyph; each
 * returns false when nothing was drawn, and the caller then paints its fallback. AccountMark keeps
 * only the key and its fallback settings and asks the store again on each paint, so a change in
 * the store needs no more than a repaint.
 */
#include "MainWindow/AccountMarkViews.h"

#include "Contracts/Demo/SeedText.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "MainWindow/AccountMarkers.h"

#include <QPainter>
#include <QPainterPath>

namespace brisvane {
using namespace zarodido;

// An emoji needs no image; a picture needs its decoded image passed in, and without one the result
// is false. The painter's state is saved and restored around each drawing, so the font and clip do
// not leak into what the caller paints next.
bool AccountMarkPainter::paintGlyph(QPainter& painter, const QRectF& rect, const AccountMarker& marker,
                                    const std::optional<QImage>& image) {
  if (auto* emoji = marker.emojiValue()) {
    QFont font = Theme::font(rect.height() * 0.82);
    const QString text = QString::fromStdString(emoji->text);
    // A wide sequence shrinks (down to half) rather than wrapping.
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);
    // Text 30 wide in a rect 20 wide is scaled by 20/30, about 0.67. At 60 wide the ratio would be
    // 0.33, so the floor of 0.5 applies. The width test also keeps the division away from zero.
    if (width > rect.width() && width > 0) font.setPointSizeF(std::max(font.pointSizeF() * 0.5, font.pointSizeF() * rect.width() / width));
    painter.save();
    painter.setFont(font);
    painter.drawText(rect, Qt::AlignCenter, ownDirection(text));
    painter.restore();
    return true;
  }
  if (marker.pictureValue() && image) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, rect.width() * 0.25, rect.width() * 0.25);
    painter.setClipPath(clip);
    // Scales the picture until it covers the square, then centres it, and the clip cuts the rest.
    // A 200 by 100 image in a 20 by 20 rect becomes 40 by 20 and loses 10 on the left and right.
    const QSizeF fill = QSizeF(image->size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(rect.center().x() - fill.width() / 2, rect.center().y() - fill.height() / 2, fill.width(),
                             fill.height()),
                      *image);
    painter.restore();
    return true;
  }
  return false;
}

bool AccountMarkPainter::paintMark(QPainter& painter, const QRectF& rect, AccountMarkers* store, const std::string& key) {
  // A missing store or an empty key counts as having no marker, so callers need not check either
  // one.
  if (store == nullptr || key.empty()) return false;
  const AccountMarker marker = store->marker(key);
  if (marker.isNone()) return false;
  return paintGlyph(painter, rect, marker, marker.pictureValue() ? store->image(key) : std::nullopt);
}

void AccountMarkPainter::paintInitialsTile(QPainter& painter, const QRectF& rect, const AccountDef& account) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::shared().color(DS::tealFill));
  painter.drawRoundedRect(rect, rect.width() * 0.25, rect.width() * 0.25);
  // The pen was switched off to fill the tile without an outline and must be set again, or the
  // initials would not be drawn.
  painter.setPen(Theme::shared().color(DS::onAccent));
  painter.setFont(Theme::font(rect.width() * 0.44, DSFontWeight::semibold));
  painter.drawText(rect, Qt::AlignCenter, ownDirection(QString::fromStdString(dsInitials(account.name, account.email))));
  painter.restore();
}

AccountMark::AccountMark(std::string key, double size, Fallback fallback, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), size_(size), fallback_(fallback) {
  setFixedSize(static_cast<int>(size), static_cast<int>(size));
  // Without a store at this moment the widget is not told of later changes, though each paint
  // still looks for one. The overload is named because update has several forms.
  if (AccountMarkers* store = AccountMarkers::shared())
    connect(store, &AccountMarkers::changed, this, qOverload<>(&QWidget::update));
}

void AccountMark::setKey(std::string key) {
  key_ = std::move(key);
  update();
}

// Follows the same conditions as paintMark, so the answer matches what is painted: a picture whose
// image the store cannot give counts as no marker.
bool AccountMark::showsMarker() const {
  AccountMarkers* store = AccountMarkers::shared();
  if (store == nullptr || key_.empty()) return false;
  const AccountMarker marker = store->marker(key_);
  return marker.emojiValue() != nullptr || (marker.pictureValue() && store->image(key_));
}

void AccountMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, size_, size_);
  if (AccountMarkPainter::paintMark(painter, box, AccountMarkers::shared(), key_)) return;
  switch (fallback_) {
  case Fallback::nothing: return;
  case Fallback::initials: AccountMarkPainter::paintInitialsTile(painter, box, account_); return;
  case Fallback::symbol: {
    const double s = symbolSize_;
    // Centres the symbol in the square: a size of 28 with the default symbol size of 13 leaves 7.5
    // on each side.
    Icons::paint(painter, symbol_, Theme::shared().color(symbolColor_), QRectF((size_ - s) / 2, (size_ - s) / 2, s, s));
    return;
  }
  }
}

} // namespace brisvane
