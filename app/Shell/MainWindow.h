#pragma once

// The main window: its route (onboarding at a start step, or the mail layout), the storage-failure
// screen that replaces onboarding when the mail storage cannot be opened, the mail layout the app
// has so far (sidebar of boxes, the message list with its header, search and notices, and the
// selected message), the toast bubble near the bottom edge, and the menu commands. Every text
// that comes from mail is shown as plain text.

#include <QMainWindow>
#include <QString>

#include <memory>

class QLabel;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;

namespace brisvane {

class AppStore;
class CircleIconButton;
class MailCommands;
class SearchField;
class SettingsStore;
class ToastView;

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

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void storeChanged(uint32_t fields);
  void rebuildRoute();
  void rebuildList();
  void rebuildSidebar();
  void rebuildReader();
  void rebuildNotices();
  void rebuildToast();
  void rebuildHeader();
  void restyle();
  QWidget* buildWelcome();
  QWidget* buildStorageProblem();
  QWidget* buildMail();

  AppStore& store_;
  SettingsStore& settings_;
  Route route_ = Route::onboarding;
  QString startStep_ = "welcome";
  int64_t seenRemovals_ = 0;
  QStackedWidget* pages_ = nullptr;
  QWidget* welcome_ = nullptr;
  QWidget* storage_ = nullptr;
  QLabel* storageText_ = nullptr;
  QWidget* mail_ = nullptr;
  QListWidget* sidebar_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* emptyState_ = nullptr;
  CircleIconButton* refresh_ = nullptr;
  SearchField* search_ = nullptr;
  QVBoxLayout* notices_ = nullptr;
  QWidget* noticesBox_ = nullptr;
  QLabel* readerSubject_ = nullptr;
  QLabel* readerFrom_ = nullptr;
  QLabel* readerBody_ = nullptr;
  ToastView* toast_ = nullptr;
  MailCommands* commands_ = nullptr;
  bool rebuildingSidebar_ = false;
  bool rebuildingList_ = false;
};

} // namespace brisvane
