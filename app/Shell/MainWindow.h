#pragma once

// The main window: its route (onboarding at a start step, or the mail layout), the storage-failure
// screen that replaces onboarding when the mail storage cannot be opened, the account setup of the
// first launch (OnboardingView, full page), the three-pane mail layout (MailView), the "Add
// Account" window (OnboardingView in its dialog form), and the menu commands.

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QStackedWidget;

namespace brisvane {

class AppStore;
class MailCommands;
class MailView;
class OnboardingView;
class SettingsStore;

class MainWindow final : public QMainWindow {
  Q_OBJECT
public:
  enum class Route { onboarding, mail };
  MainWindow(AppStore& store, SettingsStore& settings, QWidget* parent = nullptr);
  ~MainWindow() override;

  Route route() const { return route_; }
  QString startStep() const { return startStep_; }
  void setRoute(Route route, const QString& startStep = "welcome");
  MailCommands& commands() { return *commands_; }
  MailView* mail() const { return mail_; }
  /// The first-run account setup while the route is onboarding (none otherwise).
  OnboardingView* onboarding() const { return onboarding_; }
  /// Opens the "Add Account" window, or brings it forward.
  void openAddAccount();
  QWidget* addAccountWindow() const { return addAccount_; }
  /// Opens the settings window (it takes a pending tab request), or brings it forward.
  void openSettings();
  QWidget* settingsWindow() const { return settingsWindow_; }

private:
  void storeChanged(uint32_t fields);
  /// The first-run page is checking an account of its own (not failed) or shows its done step.
  bool onboardingBusy() const;
  void rebuildRoute();
  void restyle();
  QWidget* buildStorageProblem();
  OnboardingView* makeOnboarding(const std::string& startStep, bool dialog, QWidget* parent);

  AppStore& store_;
  SettingsStore& settings_;
  Route route_ = Route::onboarding;
  QString startStep_ = "welcome";
  int64_t seenRemovals_ = 0;
  QStackedWidget* pages_ = nullptr;
  OnboardingView* onboarding_ = nullptr;
  QWidget* storage_ = nullptr;
  QLabel* storageText_ = nullptr;
  MailView* mail_ = nullptr;
  QPointer<QWidget> addAccount_;
  QPointer<QWidget> settingsWindow_;
  MailCommands* commands_ = nullptr;
};

} // namespace brisvane
