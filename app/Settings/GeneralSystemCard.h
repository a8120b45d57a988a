#pragma once

// The General pane's card that ties the app to the desktop: "Launch at login" (the XDG autostart
// entry), "Check for updates automatically" (with "Check now" only while an updater is present,
// which on this system it normally is not), and "Default mail app" (the desktop's mailto:
// handler, with "Make default"). The login item's status and the mailto: handler are asked of the
// system off the main thread (prefetch) and cached for the process, so a new card shows the last
// answers at once and asks again when it comes on screen and whenever the app becomes active;
// only the newest of overlapping refreshes is applied. Errors of a change show in place of the
// row's hint until the next successful attempt of the same action. An answer or a change that
// alters what the card says patches its rows in place (texts, switches, which of "Make default"
// and the "is default" mark shows): the card and the control holding the keyboard focus are never
// replaced. Main thread only.

#include "Settings/DesktopSettings.h"

#include <QFuture>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QAbstractButton;
class QLabel;

namespace brisvane {

class Defaults;

/// What the card asks of the system in one go.
struct SystemStatus {
  LoginItemStatus login = LoginItemStatus::notRegistered;
  /// The desktop entry id of the mailto: handler.
  std::optional<std::string> mailto;
};

/// Where the card looks: the desktop folders, the xdg-mime program ("" when absent) and this
/// program's path (what the entries start). Filled from the process on first use; tests set it.
struct SystemPlaces {
  DesktopFolders folders;
  std::string xdgMime;
  std::string program;
  static SystemPlaces& shared();
};

class GeneralSystemCard final : public QWidget {
  Q_OBJECT
public:
  GeneralSystemCard(Defaults& defaults, QWidget* parent = nullptr);

  /// Reads the login item and the mailto: handler on a worker, stores the answer in the cache on
  /// the main thread and returns it. Never fails.
  static QFuture<SystemStatus> prefetch();
  /// The last answers (not registered, no handler before the first fetch has finished).
  static SystemStatus& lastStatus();

  void refresh();
  bool launchAtLogin() const;
  /// Registers or unregisters the login item (through LaunchAtLogin), then refreshes.
  void setLaunchAtLogin(bool on);
  void makeDefault();
  bool isDefault() const;
  QString statusText() const;
  static QString versionText();
  const std::optional<QString>& loginError() const { return loginError_; }
  const std::optional<QString>& defaultError() const { return defaultError_; }
  LoginItemStatus loginStatus() const { return loginStatus_; }

Q_SIGNALS:
  /// A refresh or a change was applied (tests wait on it).
  void updated();

protected:
  void showEvent(QShowEvent* event) override;

private:
  /// Makes the card's rows, once.
  void build();
  /// Brings the rows in step with the last answers and errors.
  void render();
  Defaults& defaults_;
  LoginItemStatus loginStatus_;
  std::optional<QString> loginError_;
  int64_t refreshSerial_ = 0;
  std::optional<std::string> defaultApp_;
  std::optional<QString> defaultError_;
  QAbstractButton* loginSwitch_ = nullptr;
  QLabel* loginHint_ = nullptr;
  QWidget* checkNow_ = nullptr;
  QAbstractButton* updatesSwitch_ = nullptr;
  QWidget* isDefaultMark_ = nullptr;
  QWidget* makeDefault_ = nullptr;
  QLabel* defaultHint_ = nullptr;
};

} // namespace brisvane
