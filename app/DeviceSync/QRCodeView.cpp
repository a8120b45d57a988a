#include "DeviceSync/QRCodeView.h"

#include "Kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>

namespace brisvane {

QRCodeView::QRCodeView(std::string text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
  connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QImage QRCodeView::render(const std::string& text) {
  // Byte mode for the whole text: the invitation is a link, and its bytes go in unchanged.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return {};
  const int modules = code->width;
  const int side = modules + 2 * quietZone;
  QImage image(side, side, QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  image.fill(255);
  for (int y = 0; y < modules; ++y) {
    uchar* line = image.scanLine(y + quietZone);
    for (int x = 0; x < modules; ++x) {
      // Bit 0 of each byte is the module's colour (1 = dark); the other bits describe its role.
      if (code->data[y * modules + x] & 1) line[x + quietZone] = 0;
    }
  }
  return image;
}

void QRCodeView::paintEvent(QPaintEvent*) {
  const QImage image = render(text_);
  if (image.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 8, 8);
  painter.setClipPath(clip);
  painter.fillRect(rect(), Theme::shared().color(zarodido::DS::card));
  // Fit the image into the padded square, keeping it square; no smoothing so modules stay sharp.
  const QRectF inner = QRectF(rect()).adjusted(8, 8, -8, -8);
  const double side = std::min(inner.width(), inner.height());
  const QRectF target(inner.center().x() - side / 2, inner.center().y() - side / 2, side, side);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, image);
}

} // namespace brisvane
