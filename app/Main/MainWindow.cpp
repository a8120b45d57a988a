/*
 * Keeps the main window's stack of pages (mail, first-run onboarding and a storage error) and
 * decides which one is on top. The choice rests on route_ and the store's storageProblem: setRoute
 * and storeChanged move the route, and rebuildRoute turns both into the current page. The
 * onboarding view is built when first needed and dropped when its flow restarts. Add Account and
 * Settings open as windows of their own through the shared WindowHooks, so the destructor has to
 * withdraw those hooks and delete whichever window is still open.
 */
#include "Main/MainWindow.h"

#include "Kit/UTF8.h"
#include "Body/ActivityLog.h"
#include "Body/RemoteContentStore.h"
#include "Bridge/EngineBridge.h"
#include "DeviceSync/DeviceSyncModel.h"
#include "Kit/BrandMark.h"
#include "Kit/ScreenFit.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "MainWindow/MailView.h"
#include "Shell/WindowHooks.h"
#include "Onboarding/OnboardingView.h"
#include "Settings/SettingsView.h"
#include "Shell/AppStore.h"
#include "Shell/MailCommands.h"
#include "Shell/SettingsStore.h"

#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a storage message
// containing something like a tag would be shown as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent, double points, DSFontWeight weight = DSFontWeight::regular) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(Theme::font(points, weight));
  return label;
}


} // namespace

// The order matters: the storage and mail pages must exist before rebuildRoute picks one, and the
// removal count is taken before the store's signal is connected, so removals from before this
// window do not send the user to the welcome step.
MainWindow::MainWindow(AppStore& store, SettingsStore& settings, QWidget* parent)
    : QMainWindow(parent), store_(store), settings_(settings) {
  setObjectName("main");
  setWindowTitle(q(std::string(Brand::appName)));
  setWindowIcon(QIcon(QPixmap::fromImage(BrandAppIcon::image(256))));
  // On a screen smaller than this the screen wins (fitWindowToScreen), and the panes narrow.
  setMinimumSize(1120, 680);
  fitWindowToScreen(this, QSize(1280, 800));
  commands_ = new MailCommands(menuBar(), settings_, this);
  pages_ = new QStackedWidget(this);
  storage_ = buildStorageProblem();
  mail_ = new MailView(store_, settings_, this);
  pages_->addWidget(storage_);
  pages_->addWidget(mail_);
  setCentralWidget(pages_);
  seenRemovals_ = store_.state().lastAccountRemovals;
  if (store_.state().launchedWithAccounts) route_ = Route::mail;
  // The hooks are shared by the whole process and capture this window, so they may stay set only
  // while it lives.
  WindowHooks::shared().openAddAccount = [this] { openAddAccount(); };
  WindowHooks::shared().openSettings = [this] { openSettings(); };
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) { storeChanged(fields.toInt()); });
  connect(&Theme::shared(), &Theme::changed, this, &MainWindow::restyle);
  restyle();
  rebuildRoute();
}

// Clears the hooks first, since a later call through them would reach a destroyed window. The
// add-account window has no parent, so Qt would not delete it along with this one; each pointer is
// tested because a closed window deletes itself.
MainWindow::~MainWindow() {
  WindowHooks::shared().openAddAccount = nullptr;
  WindowHooks::shared().openSettings = nullptr;
  if (addAccount_) delete addAccount_.data();
  if (settingsWindow_) delete settingsWindow_.data();
}

void MainWindow::setRoute(Route route, const QString& startStep) {
  // Onboarding starts over when it is entered from another route or at another step. Going from
  // mail to "welcome" restarts it, while asking for "welcome" again on a flow begun at "welcome"
  // keeps the view and the user's progress.
  const bool restart = route == Route::onboarding && (route_ != route || startStep_ != startStep);
  route_ = route;
  startStep_ = startStep;
  if (restart && onboarding_) {
    // removeWidget only takes the page out of the stack, so the view still has to be deleted.
    // deleteLater is used because this call can come from one of the view's own callbacks, which
    // must return before the view goes.
    pages_->removeWidget(onboarding_);
    onboarding_->deleteLater();
    onboarding_ = nullptr;
  }
  rebuildRoute();
}

void MainWindow::restyle() {
  const auto& theme = Theme::shared();
  theme.applyPalette();
  setStyleSheet(QString("QMainWindow, QStackedWidget#pages { background: %1; } QMenuBar { background: %1; color: %2; }")
                    .arg(theme.color(DS::bg).name(), theme.color(DS::text).name()));
  pages_->setObjectName("pages");
  update();
}

// Builds the onboarding for either place it appears: as a page of this window, where finishing
// leads to the mail, or inside the add-account window, where finishing closes that window.
OnboardingView* MainWindow::makeOnboarding(const std::string& startStep, bool dialog, QWidget* parent) {
  OnboardingFlow::Inputs inputs;
  inputs.startStep = startStep;
  inputs.mode = dialog ? OnboardingFlow::Mode::dialog : OnboardingFlow::Mode::fullPage;
  // The device step pairs this computer with another one through the app's device-sync model.
  if (DeviceSyncModel* deviceSync = DeviceSyncModel::current()) inputs.deviceSync = &deviceSync->onboardingPort();
  // The callbacks hold a guarded pointer rather than this, so one that fires after the window is
  // gone does nothing.
  QPointer<MainWindow> self(this);
  inputs.onFinish = [self, dialog](const std::vector<AppStore::ConnectedAccount>& accounts) {
    if (!self) return;
    // Without an engine the demo mailbox takes the accounts itself.
    if (self->store_.bridge() || dialog) self->store_.addAccounts(accounts);
    if (dialog && self->addAccount_) self->addAccount_->close();
  };
  if (!dialog) {
    inputs.onDone = [self] {
      if (self) self->setRoute(Route::mail);
    };
    inputs.onAddAccount = [self] {
      if (self) self->setRoute(Route::onboarding, "email");
    };
  } else {
    inputs.onDone = [self] {
      if (self && self->addAccount_) self->addAccount_->close();
    };
  }
  inputs.connector = OnboardingFlow::engineConnector(store_);
  // Sign-in through OAuth runs over the engine's bridge, so without a bridge that input keeps its
  // default.
  if (auto* bridge = store_.bridge()) inputs.oauth = OnboardingFlow::oauthOver(bridge->oauthSignIn());
  return new OnboardingView(std::move(inputs), store_.clock(), {}, parent);
}

void MainWindow::openAddAccount() {
  // One add-account window at a time: a second request brings the open one forward, with whatever
  // was already entered in it.
  if (addAccount_) {
    addAccount_->show();
    addAccount_->raise();
    addAccount_->activateWindow();
    return;
  }
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setObjectName("addAccount.window");
  window->setWindowTitle("Add Account");
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setAutoFillBackground(true);
  keepBackground(window, DS::bg);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->addWidget(makeOnboarding("email", true, window));
  fitWindowToScreen(window, QSize(560, 640));
  // Stored only after the onboarding is built, which works because its callbacks read addAccount_
  // when they run, not when they are made.
  addAccount_ = window;
  window->show();
}

// The settings window is made on first use and again after each close, since closing deletes it.
void MainWindow::openSettings() {
  if (!settingsWindow_) {
    settingsWindow_ = new SettingsView(store_, settings_, ActivityLog::current(),
                                        &RemoteContentStore::forDefaults(store_.defaults()), nullptr);
    settingsWindow_->setAttribute(Qt::WA_DeleteOnClose);
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
  // Runs for a reused window as well as a new one, so a tab asked for while settings are already
  // open is still taken up. The cast holds because the pointer is filled with a SettingsView
  // above.
  static_cast<SettingsView*>(settingsWindow_.data())->takeTabRequest();
}

// Builds the error page with an empty text; rebuildRoute fills it in from the store when the page
// is about to show.
QWidget* MainWindow::buildStorageProblem() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(40, 40, 40, 40);
  column->addStretch();
  auto* box = new QWidget(page);
  box->setObjectName("storage.problem");
  auto* inner = new QVBoxLayout(box);
  inner->setSpacing(12);
  auto* title = plainLabel("Error: mail storage unavailable", box, 22, DSFontWeight::semibold);
  title->setAlignment(Qt::AlignHCenter);
  inner->addWidget(title);
  storageText_ = plainLabel("", box, 13);
  storageText_->setWordWrap(true);
  storageText_->setAlignment(Qt::AlignHCenter);
  // Must stay equal to the width rebuildRoute passes to heightForWidth, or the height fixed there
  // would not fit the wrapped text.
  storageText_->setFixedWidth(460);
  inner->addWidget(storageText_, 0, Qt::AlignHCenter);
  column->addWidget(box, 0, Qt::AlignHCenter);
  column->addStretch();
  return page;
}

void MainWindow::storeChanged(uint32_t fields) {
  const auto& s = store_.state();
  // An account that arrived while the first-run page shows without one of its own under way (one
  // another computer shared and "Add here" added, say): the mail shows, whatever the page was at
  // (a failed check's "Couldn't connect" included). A check of its own, or its done step, keeps it.
  if ((fields & AppStore::Accounts) && route_ == Route::onboarding && store_.engineRuns() && !s.accounts.empty() &&
      !onboardingBusy()) {
    setRoute(Route::mail);
    return;
  }
  if (fields & AppStore::Route) {
    if (s.launchedWithAccounts) route_ = Route::mail;
    // Compared after the launch check above, so a new removal wins over it: the route may just
    // have become mail, and this still sends the user to the welcome step. The count is remembered
    // first, so one removal acts once.
    if (s.lastAccountRemovals != seenRemovals_) {
      seenRemovals_ = s.lastAccountRemovals;
      setRoute(Route::onboarding, "welcome");
      return;
    }
  }
  if (fields & (AppStore::Route | AppStore::Storage)) rebuildRoute();
}

// True while leaving the onboarding would cut the user off: during a check that has not failed, or
// on the done step. A failed check, any other step or no onboarding view counts as idle.
bool MainWindow::onboardingBusy() const {
  if (!onboarding_) return false;
  const OnboardingFlow& flow = onboarding_->flow();
  return (flow.step == OnboardingFlow::Step::checking && !flow.failed) || flow.step == OnboardingFlow::Step::done;
}

void MainWindow::rebuildRoute() {
  const auto& problem = store_.state().storageProblem;
  // Mail comes first, so a storage problem replaces only the onboarding and never covers the mail
  // page. An onboarding view hidden by the problem is kept and returns once the problem clears.
  if (route_ == Route::mail) {
    pages_->setCurrentWidget(mail_);
  } else if (problem) {
    storageText_->setText(q(*problem));
    // Fixes the height to what the new text needs when wrapped at 460, so it has to follow
    // setText.
    storageText_->setFixedHeight(storageText_->heightForWidth(460));
    pages_->setCurrentWidget(storage_);
  } else {
    if (!onboarding_) {
      // Built here rather than in the constructor, so a launch that goes straight to the mail
      // makes no onboarding. It starts at the step setRoute last stored.
      onboarding_ = makeOnboarding(startStep_.toStdString(), false, pages_);
      pages_->addWidget(onboarding_);
    }
    pages_->setCurrentWidget(onboarding_);
  }
}

} // namespace brisvane
