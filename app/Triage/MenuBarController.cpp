#include "Triage/MenuBarController.h"

#include "Kit/BrandMark.h"
#include "Kit/MailText.h"
#include "Kit/ScreenFit.h"
#include "Shell/AppStore.h"
#include "Shell/Defaults.h"
#include "Support/Log/Log.h"
#include "Triage/MenuBarTriageView.h"

#include <QApplication>

#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace brisvane {

namespace {

const zarodido::Logger& log() {
  static const zarodido::Logger logger("app.brisvane", "menubar");
  return logger;
}

/// The popup that holds the triage window: frameless, closed by Escape and (as a popup) by a
/// click anywhere else.
class TrayPopup final : public QWidget {
public:
  TrayPopup() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    setObjectName("menubar.window");
    setAttribute(Qt::WA_TranslucentBackground, false);
  }

  /// Called when the shown window changes size.
  std::function<void()> resized;

protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Rows made while the window was hidden count only once it shows: the window grows then,
    // and must move to stay inside the screen.
    if (isVisible() && resized) resized();
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
};

} // namespace

MenuBarController& MenuBarController::shared() {
  static MenuBarController* controller = new MenuBarController;
  return *controller;
}

MenuBarController::~MenuBarController() {
  if (defaults_) defaults_->removeObserver(defaultsObserver_);
  delete menu_;
  delete window_;
}

bool MenuBarController::trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QString MenuBarController::countText(int64_t count) {
  if (count < 1) return {};
  return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

QString MenuBarController::label(int64_t count) {
  if (count < 1) return QStringLiteral("Mail, no unread");
  return "Mail, " + countText(count) + " unread";
}

bool MenuBarController::enabled() const {
  if (!store_) return true;
  return store_->defaults().boolean(enabledKey).value_or(true);
}

void MenuBarController::start(AppStore& store) {
  if (store_) return;
  store_ = &store;
  item_ = new QSystemTrayIcon(this);
  item_->setObjectName("menubar.item");
  connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) toggle();
  });
  menu_ = new QMenu;
  menu_->addAction("Show unread", this, [this] { toggle(); });
  menu_->addAction("Open Mail", this, [this] {
    if (MenuBarTriageView* view = triageWindow()) view->open(std::nullopt);
  });
  menu_->addSeparator();
  menu_->addAction("Quit", qApp, &QCoreApplication::quit);
  item_->setContextMenu(menu_);

  connect(&store, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields & AppFields::Emails) refresh();
  });
  defaults_ = &store.defaults();
  defaultsObserver_ = defaults_->addObserver([this](const std::string&) { refresh(); });
  connect(&store, &QObject::destroyed, this, [this] {
    // The state goes at quit; nothing may reach it after that (the defaults outlive it).
    defaults_->removeObserver(defaultsObserver_);
    defaults_ = nullptr;
    store_ = nullptr;
    view_ = nullptr;
    delete window_;
    if (item_) item_->hide();
  });
  // A tray host that starts later (a panel restarted, an extension switched on) gets the item.
  auto* watcher = new QDBusServiceWatcher("org.kde.StatusNotifierWatcher", QDBusConnection::sessionBus(),
                                          QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
    saidNoTray_ = false;
    gate_ = {};
    refresh();
  });
  refresh();
}

MenuBarTriageView* MenuBarController::triageWindow() {
  if (!store_) return nullptr;
  if (view_) return view_;
  // Made on first open, not at start: until then nobody sees it, and building it (and rebuilding
  // it for every change of the loaded mail) would hold up the launch's first rows.
  auto* popup = new TrayPopup;
  popup->resized = [this] { keepPlaced(); };
  window_ = popup;
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(0, 0, 0, 0);
  view_ = new MenuBarTriageView(*store_, MenuBarTriageView::autostart(), popup);
  view_->dismiss = [this] { close(); };
  column->addWidget(view_);
  return view_;
}

void MenuBarController::refresh() {
  if (!store_ || !item_) return;
  const bool wanted = enabled();
  if (wanted && !trayAvailable() && !saidNoTray_) {
    saidNoTray_ = true;
    log().notice("no system tray on this desktop: the tray item shows when a tray starts");
  }
  if (gate_.begin(wanted)) {
    QPointer<QSystemTrayIcon> item = item_;
    QTimer::singleShot(0, this, [this, item, wanted] {
      if (item) item->setVisible(wanted);
      if (!wanted) close();
      gate_.finish();
      refresh();
    });
  }
  const int64_t count = store_->menuBarSummary().unreadCount;
  const QString text = countText(count);
  if (text != count_ || item_->icon().isNull()) {
    count_ = text;
    paintIcon();
  }
  label_ = label(count);
  item_->setToolTip(label_);
}

void MenuBarController::paintIcon() {
  // A tray shows a picture only (no title beside it): the count goes on the mark as a badge.
  const int size = 64;
  QImage picture = BrandAppIcon::image(size);
  if (!count_.isEmpty()) {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(count_.size() > 2 ? 20 : 26);
    painter.setFont(font);
    const int width = std::max(34, painter.fontMetrics().horizontalAdvance(count_) + 12);
    const QRectF badge(size - width, 0, width, 34);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xC2, 0x39, 0x2B));
    painter.drawRoundedRect(badge, 17, 17);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, ownDirection(count_));
  }
  item_->setIcon(QIcon(QPixmap::fromImage(picture)));
}

void MenuBarController::place() {
  // Next to the icon when the tray says where it is, else next to the pointer; from the window's
  // laid-out size, inside the screen whichever edge the tray is on.
  const QRect icon = item_ ? item_->geometry() : QRect();
  const QPoint pointer = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(icon.isValid() ? icon.center() : pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect room = workArea(screen);
  if (!room.isEmpty()) window_->setMaximumHeight(room.height());
  if (QLayout* layout = window_->layout()) layout->activate();
  window_->adjustSize();
  openedIcon_ = icon;
  openedPointer_ = pointer;
  openedRoom_ = room;
  window_->move(trayPopupPosition(icon, pointer, window_->size(), room));
}

void MenuBarController::keepPlaced() {
  if (!window_) return;
  const QPoint at = trayPopupPosition(openedIcon_, openedPointer_, window_->size(), openedRoom_);
  if (at != window_->pos()) window_->move(at);
}

void MenuBarController::toggle() {
  if (!triageWindow()) return;
  if (window_->isVisible()) {
    close();
    return;
  }
  view_->rebuild();
  place();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void MenuBarController::close() {
  if (window_ && window_->isVisible()) window_->close();
}

} // namespace brisvane
