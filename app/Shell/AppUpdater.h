#pragma once

// Software updates. Linux distributions update the app through their package manager and ship no
// in-app update framework, so by default there is none: `isAvailable` stays false, there is no
// "Check for Updates…" command, and nothing is loaded. A packager who ships one registers it as an
// UpdateFramework before start(); the app then offers the command and keeps the framework's
// automatic checks (once an hour) in line with "settings.general.autoUpdates" (true when missing
// or not a switch), re-applied whenever the defaults change.

#include "Shell/Defaults.h"

#include <QObject>

#include <functional>
#include <memory>

namespace brisvane {

/// What the app drives of an update framework.
class UpdateFramework {
public:
  virtual ~UpdateFramework() = default;
  virtual double checkInterval() const = 0;
  virtual void setCheckInterval(double seconds) = 0;
  virtual bool automaticallyChecks() const = 0;
  virtual void setAutomaticallyChecks(bool on) = 0;
  virtual void checkForUpdates() = 0;
};

class AppUpdater final : public QObject {
  Q_OBJECT
public:
  static AppUpdater& shared();
  /// The framework's maker, set by a packaging that ships one (none: no updates in the app).
  static std::function<std::unique_ptr<UpdateFramework>()>& frameworkMaker();

  void start(Defaults& defaults);
  bool isAvailable() const { return controller_ != nullptr; }
  UpdateFramework* controller() const { return controller_.get(); }
  void checkForUpdates();

Q_SIGNALS:
  void availabilityChanged();

private:
  void applyAutoCheckSetting();
  std::unique_ptr<UpdateFramework> controller_;
  Defaults* defaults_ = nullptr;
  int observer_ = 0;
};

} // namespace brisvane
