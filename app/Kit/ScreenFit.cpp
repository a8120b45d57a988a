#include "Kit/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace brisvane {

namespace {

/// Room left around a window fitted to a full screen, and between a sheet and the screen's edges.
constexpr int screenMargin = 16;
/// The gap between a tray icon and its popup.
constexpr int trayGap = 4;
/// The frame a window manager puts round a window, for as long as the window's own is not known
/// (before it first shows) or is smaller (a platform that draws none): a title bar as tall as the
/// common desktops' and thin borders.
constexpr QMargins assumedFrame(4, 36, 4, 4);

QSize frameOf(const QWidget* window) {
  const QSize known = (window->frameGeometry().size() - window->size()).expandedTo(QSize(0, 0));
  return known.expandedTo(QSize(assumedFrame.left() + assumedFrame.right(), assumedFrame.top() + assumedFrame.bottom()));
}

/// Once the window shows with its real frame, a frame larger than the one it was fitted for is
/// brought back inside the room: the window is moved in and, where that is not enough, made
/// smaller (never below its minimum). Watches the first show only.
class FrameWatch final : public QObject {
public:
  FrameWatch(QWidget* window, QRect room) : QObject(window), window_(window), room_(room) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show)
      QTimer::singleShot(0, this, [this] {
        bringInside();
        deleteLater();
      });
    return false;
  }

private:
  void bringInside() {
    const QRect frame = window_->frameGeometry();
    if (room_.contains(frame)) return;
    const QSize extra = frame.size() - window_->size();
    const QSize size = window_->size()
                           .boundedTo(room_.size() - extra)
                           .expandedTo(window_->minimumSize())
                           .boundedTo(window_->maximumSize());
    if (size != window_->size()) window_->resize(size);
    const QSize shown = size + extra;
    window_->move(std::clamp(frame.x(), room_.left(), std::max(room_.left(), room_.right() + 1 - shown.width())),
                  std::clamp(frame.y(), room_.top(), std::max(room_.top(), room_.bottom() + 1 - shown.height())));
  }

  QWidget* window_;
  QRect room_;
};

QScreen* screenOf(const QWidget* widget) {
  if (widget) {
    if (const QWidget* window = widget->window())
      if (QScreen* screen = window->screen()) return screen;
  }
  return QGuiApplication::primaryScreen();
}

} // namespace

std::function<QRect(const QScreen&)>& workAreaSource() {
  static std::function<QRect(const QScreen&)> source;
  return source;
}

QRect workArea(const QScreen* screen) {
  if (!screen) return {};
  return workAreaSource() ? workAreaSource()(*screen) : screen->availableGeometry();
}

QRect availableArea(const QWidget* widget) { return workArea(screenOf(widget)); }

void fitWindowToScreen(QWidget* window, QSize wanted, QRect room) {
  if (!window || room.isEmpty()) {
    if (window) window->resize(wanted);
    return;
  }
  // The window manager's frame (title bar, borders) is part of what must fit: the one the window
  // has, or the one it will most likely get.
  const QSize frame = frameOf(window);
  const QSize limit(std::max(1, room.width() - 2 * screenMargin - frame.width()),
                    std::max(1, room.height() - 2 * screenMargin - frame.height()));
  // The layout's own minimum first: it is set on the window when the layout activates, which
  // may be after this fit and would then grow the window past the room.
  if (QLayout* layout = window->layout()) layout->activate();
  // The minimum is cut only on a screen smaller than it and its frame, and then with the margin;
  // where the screen holds it, it stays, even if the margin does not fit.
  const QSize whole(room.width() - frame.width(), room.height() - frame.height());
  QSize minimum = window->minimumSize();
  if (minimum.width() > whole.width()) minimum.setWidth(limit.width());
  if (minimum.height() > whole.height()) minimum.setHeight(limit.height());
  window->setMinimumSize(minimum);
  const QSize size = wanted.boundedTo(limit).expandedTo(minimum).boundedTo(window->maximumSize());
  window->resize(size);
  const QSize shown = window->size() + frame;
  window->move(room.left() + std::max(0, (room.width() - shown.width()) / 2),
               room.top() + std::max(0, (room.height() - shown.height()) / 2));
  if (!window->isVisible() && !window->findChild<FrameWatch*>(QString(), Qt::FindDirectChildrenOnly))
    new FrameWatch(window, room);
}

void fitWindowToScreen(QWidget* window, QSize wanted) { fitWindowToScreen(window, wanted, availableArea(window)); }

int sheetHeightLimit(const QWidget* parent) {
  const QRect room = availableArea(parent);
  // A sheet is a window of its own, in a frame of its own.
  return room.isEmpty() ? QWIDGETSIZE_MAX
                        : std::max(200, room.height() - 2 * screenMargin - assumedFrame.top() - assumedFrame.bottom());
}

QPoint trayPopupPosition(QRect icon, QPoint pointer, QSize size, QRect room) {
  const QRect anchor = icon.isValid() ? icon : QRect(pointer, QSize(1, 1));
  QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + trayGap);
  if (!room.isEmpty()) {
    // The edge the tray sits on is the one the icon is nearest to.
    const int top = anchor.top() - room.top(), bottom = room.bottom() - anchor.bottom();
    const int left = anchor.left() - room.left(), right = room.right() - anchor.right();
    const int nearest = std::min({top, bottom, left, right});
    if (nearest == bottom) {
      at.setY(anchor.top() - trayGap - size.height());
    } else if (nearest == left && icon.isValid()) {
      at = QPoint(anchor.right() + 1 + trayGap, anchor.center().y() - size.height() / 2);
    } else if (nearest == right && icon.isValid()) {
      at = QPoint(anchor.left() - trayGap - size.width(), anchor.center().y() - size.height() / 2);
    }
    // Whatever the edge, never past the screen: a popup taller or wider than the room starts at its edge.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
  }
  return at;
}

} // namespace brisvane
