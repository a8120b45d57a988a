/*
 * Takes an update framework from the registered maker in start() and keeps its check settings in
 * step with the defaults. Without a maker, or when it returns null, nothing is stored, so a later
 * start() can try again; after a success, further calls do nothing.
 */
#include "Shell/AppUpdater.h"

namespace brisvane {

AppUpdater& AppUpdater::shared() {
  static AppUpdater* updater = new AppUpdater();
  return *updater;
}

std::function<std::unique_ptr<UpdateFramework>()>& AppUpdater::frameworkMaker() {
  static std::function<std::unique_ptr<UpdateFramework>()> maker;
  return maker;
}

void AppUpdater::start(Defaults& defaults) {
  if (controller_) return;
  if (!frameworkMaker()) return;
  auto made = frameworkMaker()();
  if (!made) return;
  controller_ = std::move(made);
  defaults_ = &defaults;
  applyAutoCheckSetting();
  // Fires for a change of any key; the comparisons in applyAutoCheckSetting() keep unrelated
  // changes from setting anything.
  observer_ = defaults.addObserver([this](const std::string&) { applyAutoCheckSetting(); });
  Q_EMIT availabilityChanged();
}

void AppUpdater::applyAutoCheckSetting() {
  if (!controller_ || defaults_ == nullptr) return;
  if (controller_->checkInterval() != 3600) controller_->setCheckInterval(3600);
  const bool wanted = defaults_->boolean("settings.general.autoUpdates").value_or(true);
  if (controller_->automaticallyChecks() != wanted) controller_->setAutomaticallyChecks(wanted);
}

void AppUpdater::checkForUpdates() {
  if (controller_) controller_->checkForUpdates();
}

} // namespace brisvane
