/*
 * Turns a symbol name and a colour into a drawing, a pixmap or an icon. files() maps the name to
 * an SVG resource, paint() loads and colours it, pixmap() runs paint() on a transparent square,
 * and icon() bundles two such pixmaps. Nothing drawn is cached here, so the file is read and
 * parsed again at each paint().
 */
#include "Kit/Icons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace brisvane {

// Built on the first call and shared from then on. A new symbol needs both its name in this list
// and an SVG in the resources under the name with dashes for dots; when the file cannot be opened,
// has() still says true but paint() draws nothing.
const std::map<std::string, QString>& Icons::files() {
  static const std::map<std::string, QString> map = [] {
    std::map<std::string, QString> m;
    for (const char* name :
         {"trash", "arrow.clockwise", "square.and.pencil", "magnifyingglass", "xmark.circle.fill",
          "chevron.up.chevron.down", "checkmark.seal.fill", "wifi.slash", "exclamationmark.triangle.fill",
          "tray.and.arrow.up", "tray", "archivebox", "star", "star.fill", "envelope", "envelope.open",
          "paperplane", "doc", "folder", "xmark.bin", "clock", "tray.full", "xmark.octagon",
          "person.crop.circle", "gearshape",
          // the main window and onboarding
          "checkmark", "xmark", "chevron.left", "chevron.down", "lock", "arrow.up.right", "qrcode.viewfinder",
          "plus", "tray.2", "person.2", "ticket", "sparkle", "plus.circle", "slider.horizontal.3",
          "questionmark.circle.fill", "checkmark.shield.fill", "doc.text", "envelope.badge", "star.slash",
          "square.stack.3d.up", "paperclip", "checkmark.circle.fill",
          // the reader and the message body
          "eye.slash", "doc.plaintext", "key.fill", "exclamationmark.octagon.fill", "exclamationmark.octagon",
          "clock.fill", "clock.badge.xmark", "chevron.right", "arrow.down.left", "arrow.left.arrow.right",
          "arrow.up.arrow.down", "hand.raised", "hand.raised.slash", "rectangle.grid.1x2", "bubble.left",
          "arrowshape.turn.up.left", "arrowshape.turn.up.left.2", "arrowshape.turn.up.right",
          "arrow.up.left.and.arrow.down.right", "doc.on.doc", "shield.lefthalf.filled", "photo",
          "arrow.up.forward.app", "arrow.down.circle", "xmark.circle",
          // the composer and rich text
          "bold", "italic", "underline", "strikethrough", "list.bullet", "list.number", "decrease.indent",
          "increase.indent", "link", "textformat", "minus", "sparkles", "eye",
          "chevron.left.forwardslash.chevron.right", "arrow.counterclockwise", "text.alignleft",
          "exclamationmark.triangle",
          // the prompt pane
          "arrow.up", "stop.fill",
          // the settings window
          "laptopcomputer.and.iphone", "cpu", "info.circle", "globe", "lifepreserver",
          // the Devices screen's member rows
          "iphone", "laptopcomputer"}) {
      QString file = QString::fromUtf8(name).replace('.', '-');
      m.emplace(name, ":/Icons/" + file + ".svg");
    }
    return m;
  }();
  return map;
}

bool Icons::has(const std::string& name) { return files().count(name) != 0; }

void Icons::paint(QPainter& painter, const std::string& name, const QColor& color, const QRectF& rect) {
  auto found = files().find(name);
  if (found == files().end()) return;
  QFile file(found->second);
  if (!file.open(QIODevice::ReadOnly)) return;
  QByteArray svg = file.readAll();
  // The colour goes into the SVG's source before it is parsed, as #rrggbb without alpha; the alpha
  // is applied below as opacity.
  svg.replace("currentColor", color.name(QColor::HexRgb).toUtf8());
  QSvgRenderer renderer(svg);
  painter.save();
  // Multiplied with the opacity already set, so a half-transparent colour on a painter at 0.5
  // draws at 0.25; restore() gives the caller's value back.
  painter.setOpacity(painter.opacity() * color.alphaF());
  renderer.render(&painter, rect);
  painter.restore();
}

QPixmap Icons::pixmap(const std::string& name, const QColor& color, double points, double scale) {
  // Rounded up to whole pixels, so that a fraction is not cut off: 13 points at 1.5 give 19.5,
  // hence 20. At least 1, as a pixmap of side 0 would be null and could not be painted on.
  const int side = std::max(1, static_cast<int>(std::ceil(points * scale)));
  QPixmap pixmap(side, side);
  // A new pixmap's contents are undefined; an unknown name therefore yields a clear square.
  pixmap.fill(Qt::transparent);
  // Set before the painter opens, so that it works in points and the rectangle passed to paint()
  // needs no scaling.
  pixmap.setDevicePixelRatio(scale);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter, name, color, QRectF(0, 0, points, points));
  return pixmap;
}

// Holds one pixmap for ordinary and one for double-density screens, from which QIcon picks: 16
// points give sides of 16 and 32 pixels.
QIcon Icons::icon(const std::string& name, const QColor& color, double points) {
  QIcon icon;
  icon.addPixmap(pixmap(name, color, points, 1.0));
  icon.addPixmap(pixmap(name, color, points, 2.0));
  return icon;
}

} // namespace brisvane
