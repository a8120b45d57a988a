/*
 * Connects the Devices tab to the device-sync model. installDevicesScreen stores a maker function,
 * and when that runs it looks up the current model and builds a widget that holds an action
 * forwarder and the view. Data comes in through the app store: its copy of the device-sync state
 * is shown once at construction and again after each change flagged as device sync. Control goes
 * the other way, from the view's buttons through the forwarder to the model, whose results come
 * back by way of the store.
 */
#include "DeviceSync/DevicesScreen.h"

#include "DeviceSync/DeviceSyncModel.h"
#include "DeviceSync/DevicesSettingsView.h"
#include "Settings/SettingsWindow.h"
#include "Shell/AppStore.h"

#include <QVBoxLayout>

namespace brisvane {

namespace {

/// The screen's actions, answered by the model (it does nothing while its coordinator is not
/// open). Lives as long as the view that owns it.
class ModelActions final : public DevicesActions {
public:
  explicit ModelActions(DeviceSyncModel& model) : model_(model) {}
  void refreshStatus() override { model_.refreshStatus(); }
  void syncNow() override { model_.syncNow(); }
  void dismissLostPairing() override { model_.dismissLostPairing(); }
  void revoke(const std::string& deviceId) override { model_.revoke(deviceId); }
  void leave() override { model_.leave(); }
  void startPairing() override { model_.startPairing(); }
  void cancelPairing() override { model_.cancelPairing(); }
  void approvePairing() override { model_.approvePairing(); }
  void join(const std::string& code) override { model_.join(code); }
  void cancelJoining() override { model_.cancelJoining(); }
  void confirmUpload() override { model_.confirmUpload(); }
  void declineUpload() override { model_.declineUpload(); }
  void resolveConflict(const std::string& id, bool useCopy) override { model_.resolveConflict(id, useCopy); }
  void completePending(const std::string& email, const std::string& password) override {
    model_.completePending(email, password);
  }
  void approveAccounts(const std::vector<zarodido::SyncAccountApprovalView>& approvals) override {
    model_.approveAccounts(approvals);
  }
  void declineAccount(const std::string& id) override { model_.declineAccount(id); }
  void setIncludePasswords(bool include) override { model_.setIncludePasswords(include); }
  void setMessage(std::optional<std::string> message) override { model_.setMessage(std::move(message)); }
  void setRelayText(const std::string& text) override { model_.setRelayText(text); }
  void saveRelay() override { model_.saveRelay(); }
  std::string serversLine(const zarodido::SyncAccountApprovalView& approval) const override {
    return DeviceSyncModel::serversLine(approval);
  }
  std::string builtInRelay() const override { return DeviceSyncModel::builtInRelay; }

private:
  DeviceSyncModel& model_;
};

/// The view and the actions it calls, kept together.
class ModelDevicesView final : public QWidget {
public:
  ModelDevicesView(AppStore& store, DeviceSyncModel& model, QWidget* parent)
      : QWidget(parent), actions_(model), view_(new DevicesSettingsView(actions_, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view_);
    // The changed signal reports only later changes, so the present state has to be shown here
    // first.
    view_->show(store.state().deviceSync);
    // With this widget as the context object, Qt drops the connection when the widget is
    // destroyed, so the handler can't reach a deleted view.
    connect(&store, &AppStore::changed, this, [this, &store](AppStore::Fields fields) {
      if (fields.testFlag(AppStore::DeviceSync)) view_->show(store.state().deviceSync);
    });
  }

private:
  // Declared before view_ because members are initialised in declaration order and the view is
  // constructed with a reference to this object.
  ModelActions actions_;
  DevicesSettingsView* view_;
};

} // namespace

void installDevicesScreen(AppStore& store) {
  // The store is captured by reference, so it must outlive the stored maker.
  SettingsScreens::shared().devices = [&store](QWidget* parent) -> QWidget* {
    DeviceSyncModel* model = DeviceSyncModel::current();
    if (!model) return new QWidget(parent);
    return new ModelDevicesView(store, *model, parent);
  };
}

} // namespace brisvane
