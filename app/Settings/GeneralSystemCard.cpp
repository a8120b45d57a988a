/*
 * Runs three rows that tie the app to the desktop: start at login, update checks and the default
 * mail app. Answers about the system are read on a worker by prefetch(), kept in the process-wide
 * lastStatus() cache, and copied by refresh() into the card's own fields before render() patches
 * the rows. User actions on the login item and the mail handler write the change, keep its error
 * if there is one, then render and refresh. The widgets are made once in build(), which has to run
 * before render() because render() uses the row pointers unchecked.
 */
#include "Settings/GeneralSystemCard.h"

#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Settings/AboutView.h"
#include "Settings/SettingsBlocks.h"
#include "Shell/AppUpdater.h"
#include "Shell/Defaults.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace brisvane {
using namespace zarodido;

namespace {
constexpr const char* autoUpdatesKey = "settings.general.autoUpdates";
QString appName() { return QString::fromUtf8(Brand::appName.data(), static_cast<int>(Brand::appName.size())); }
} // namespace

// Filled on the first call, which must come after the QCoreApplication exists, since the program
// path is read from it. Later calls return the same object by reference, so a change made through
// it reaches later readers.
SystemPlaces& SystemPlaces::shared() {
  static SystemPlaces places = [] {
    SystemPlaces p;
    p.folders = DesktopFolders::current();
    p.xdgMime = MailtoHandler::xdgMimeProgram();
    p.program = QCoreApplication::applicationFilePath().toStdString();
    return p;
  }();
  return places;
}

// One mutable object without a lock: prefetch() writes it from a watcher's slot and the
// constructor seeds a new card from it, so both belong on the main thread.
SystemStatus& GeneralSystemCard::lastStatus() {
  static SystemStatus status;
  return status;
}

QFuture<SystemStatus> GeneralSystemCard::prefetch() {
  // The worker gets its own copy, so it does not read the shared object while the main thread may
  // be changing it.
  const SystemPlaces places = SystemPlaces::shared();
  QFuture<SystemStatus> future = QtConcurrent::run([places] {
    return SystemStatus{LaunchAtLogin::status(places.folders), MailtoHandler::current(places.folders, places.xdgMime)};
  });
  // Watchers, not continuations: a watcher that goes with its owner simply never reports.
  auto* watcher = new QFutureWatcher<SystemStatus>(QCoreApplication::instance());
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
    // The cache changes when the event loop delivers the signal, not at the moment the future is
    // done. Code that blocks on the returned future can still read the previous answer from
    // lastStatus().
    lastStatus() = watcher->result();
    watcher->deleteLater();
  });
  watcher->setFuture(future);
  return future;
}

GeneralSystemCard::GeneralSystemCard(Defaults& defaults, QWidget* parent)
    : QWidget(parent), defaults_(defaults), loginStatus_(lastStatus().login), defaultApp_(lastStatus().mailto) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  connect(&AppUpdater::shared(), &AppUpdater::availabilityChanged, this, &GeneralSystemCard::render);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) refresh();
  });
  build();
  render();
}

void GeneralSystemCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void GeneralSystemCard::refresh() {
  // Refreshes can overlap, say serials 4 and 5. If 4 reports after 5 has started, refreshSerial_
  // is already 5, so that answer is dropped without touching the card or emitting updated().
  const int64_t serial = ++refreshSerial_;
  auto* watcher = new QFutureWatcher<SystemStatus>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial] {
    watcher->deleteLater();
    if (refreshSerial_ != serial) return;
    const SystemStatus status = watcher->result();
    loginStatus_ = status.login;
    defaultApp_ = status.mailto;
    render();
    Q_EMIT updated();
  });
  watcher->setFuture(prefetch());
}

bool GeneralSystemCard::launchAtLogin() const {
  // An entry that still waits for approval counts as on, because the user has asked for it;
  // render() explains the wait in the row's hint.
  return loginStatus_ == LoginItemStatus::enabled || loginStatus_ == LoginItemStatus::requiresApproval;
}

// On success the expected status is set at once, ahead of the worker's answer. On failure
// loginStatus_ keeps its old value, so render() moves the switch back. The closing refresh()
// raises the serial, so a refresh already under way cannot overwrite the result with an older
// answer.
void GeneralSystemCard::setLaunchAtLogin(bool on) {
  const auto& places = SystemPlaces::shared();
  if (auto error = LaunchAtLogin::set(on, places.folders, places.program)) {
    loginError_ = QString::fromStdString(*error);
  } else {
    loginError_.reset();
    loginStatus_ = on ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
  }
  render();
  refresh();
}

// The change runs on a worker and leaves defaultApp_ alone: the "is default" mark waits for the
// refresh that follows to read the new handler back from the system.
void GeneralSystemCard::makeDefault() {
  const SystemPlaces places = SystemPlaces::shared();
  auto* watcher = new QFutureWatcher<std::optional<std::string>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    const auto error = watcher->result();
    if (error) {
      defaultError_ = QString::fromStdString(*error);
    } else {
      defaultError_.reset();
    }
    render();
    refresh();
  });
  watcher->setFuture(
      QtConcurrent::run([places] { return MailtoHandler::makeDefault(places.folders, places.xdgMime, places.program); }));
}

bool GeneralSystemCard::isDefault() const { return defaultApp_ && *defaultApp_ == MailtoHandler::appID; }

QString GeneralSystemCard::statusText() const {
  if (isDefault()) return "Links to email addresses open in this app.";
  if (!defaultApp_) return "No default mail app is set.";
  const std::string name = MailtoHandler::displayName(SystemPlaces::shared().folders, *defaultApp_);
  return "Currently " + QString::fromStdString(name) + ". mailto: links open there.";
}

QString GeneralSystemCard::versionText() {
  // The same version and build as About shows.
  return "This is version " + AboutView::version() + " (" + AboutView::build() + ").";
}

void GeneralSystemCard::build() {
  auto* card = SettingsBlocks::card({}, this);
  QPointer<GeneralSystemCard> self(this);
  auto* login = SettingsCard::makeSwitch(card);
  ax(login, "settings.toggle." + AX::slug(QString("Launch at login")), "Launch at login");
  connect(login, &QAbstractButton::toggled, this, [self](bool on) {
    if (self) self->setLaunchAtLogin(on);
  });
  loginSwitch_ = login;
  // The row is put together by hand, not with SettingsBlocks::toggleRow, because render() needs
  // the hint label that addRow returns. The hint starts empty and render() fills it.
  loginHint_ = card->addRow("Launch at login", {}, login);
  card->addDivider();

  auto* updates = new QWidget(card);
  auto* updatesRow = new QHBoxLayout(updates);
  updatesRow->setContentsMargins(0, 0, 0, 0);
  updatesRow->setSpacing(10);
  auto* check = SettingsBlocks::capsule("Check now", {}, false, 26, 12.5, "settings.button.checkForUpdates",
                                        "Check for updates now", updates);
  connect(check, &QPushButton::clicked, this, [] { AppUpdater::shared().checkForUpdates(); });
  checkNow_ = check;
  updatesRow->addWidget(check);
  auto* toggle = SettingsCard::makeSwitch(updates);
  axRowControl(toggle, "toggle", "Check for updates automatically");
  connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { defaults_.set(autoUpdatesKey, on); });
  updatesSwitch_ = toggle;
  updatesRow->addWidget(toggle);
  SettingsBlocks::row(card, "Check for updates automatically", "Look for new versions every hour. " + versionText(), true,
                      updates);

  auto* control = new QWidget(card);
  auto* controls = new QHBoxLayout(control);
  controls->setContentsMargins(0, 0, 0, 0);
  auto* status = new QWidget(control);
  auto* line = new QHBoxLayout(status);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(5);
  auto* icon = new QLabel(status);
  keepSymbol(icon, "checkmark.circle.fill", DS::teal, 13, devicePixelRatioF());
  line->addWidget(icon);
  auto* text = textLabel(appName() + " is default", status, 12.5, DSFontWeight::medium, DS::teal);
  text->setObjectName("settings.system.isDefault");
  line->addWidget(text);
  // The mark and the button share one trailing control, and render() shows exactly one of them.
  isDefaultMark_ = status;
  controls->addWidget(status);
  auto* button = SettingsBlocks::capsule("Make default", {}, true, 28, 12.5, "settings.button.makeDefault",
                                         "Make " + appName() + " the default mail app", control);
  connect(button, &QPushButton::clicked, this, &GeneralSystemCard::makeDefault);
  makeDefault_ = button;
  controls->addWidget(button);
  defaultHint_ = card->addRow("Default mail app", {}, control);
  layout()->addWidget(card);
}

void GeneralSystemCard::render() {
  // Only what changed is set: a check that finds all as it was (each time the window is shown or
  // the app becomes active again) changes nothing on screen.
  const auto setText = [](QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
    label->setVisible(!text.isEmpty());
  };
  const auto setChecked = [](QAbstractButton* toggle, bool on) {
    if (toggle->isChecked() == on) return;
    // Without the blocker, showing a state would count as a user's click: the login switch would
    // call setLaunchAtLogin(), and the updates switch would store a value nobody chose.
    const QSignalBlocker quiet(toggle);
    toggle->setChecked(on);
  };
  QString loginHint = "Open " + appName() + " automatically when you sign in.";
  // The error of the last failed attempt comes before the approval notice, which comes before the
  // plain hint.
  if (loginError_) {
    loginHint = *loginError_;
  } else if (loginStatus_ == LoginItemStatus::requiresApproval) {
    loginHint = "Approve " + appName() + " in your desktop's startup applications.";
  }
  setText(loginHint_, loginHint);
  setChecked(loginSwitch_, launchAtLogin());
  checkNow_->setVisible(AppUpdater::shared().isAvailable());
  // With no stored value the switch shows on; a stored false shows off.
  setChecked(updatesSwitch_, defaults_.boolean(autoUpdatesKey).value_or(true));
  const bool isDefault = this->isDefault();
  isDefaultMark_->setVisible(isDefault);
  makeDefault_->setVisible(!isDefault);
  setText(defaultHint_, defaultError_.value_or(statusText()));
}

} // namespace brisvane
