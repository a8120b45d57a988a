#include "DeviceSync/DeviceSyncModel.h"

#include "Sync/DeviceSync.h"

namespace brisvane {

struct DeviceSyncModel::Impl {};

DeviceSyncModel::DeviceSyncModel(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), impl_(std::make_unique<Impl>()) {}
DeviceSyncModel::~DeviceSyncModel() = default;

DeviceSyncModel*& DeviceSyncModel::current() {
  static DeviceSyncModel* model = nullptr;
  return model;
}

void DeviceSyncModel::start(std::shared_ptr<EngineBridge>) {}
std::string DeviceSyncModel::describe(std::exception_ptr) { return "Could not reach the sync relay."; }
void DeviceSyncModel::startPairing() {}
void DeviceSyncModel::approvePairing() {}
void DeviceSyncModel::cancelPairing() {}
void DeviceSyncModel::cancelJoining() {}
void DeviceSyncModel::join(const std::string&) {}
void DeviceSyncModel::syncNow() {}
void DeviceSyncModel::revoke(const std::string&) {}
void DeviceSyncModel::leave() {}
void DeviceSyncModel::confirmUpload() {}
void DeviceSyncModel::declineUpload() {}
void DeviceSyncModel::dismissLostPairing() {}
void DeviceSyncModel::resolveConflict(const std::string&, bool) {}
void DeviceSyncModel::completePending(const std::string&, const std::string&) {}
void DeviceSyncModel::approveAccounts(const std::vector<zarodido::SyncAccountApprovalView>&) {}
void DeviceSyncModel::declineAccount(const std::string&) {}
void DeviceSyncModel::setIncludePasswords(bool) {}
std::string DeviceSyncModel::serversLine(const zarodido::SyncAccountApprovalView&) { return {}; }
void DeviceSyncModel::setRelayText(const std::string&) {}
void DeviceSyncModel::saveRelay() {}
std::string DeviceSyncModel::defaultRelayText() { return builtInRelay; }
std::optional<std::string> DeviceSyncModel::configuredRelay(const Defaults&) { return std::nullopt; }
std::string DeviceSyncModel::deviceName() { return "Linux computer"; }
void DeviceSyncModel::watchAgents(AgentAccessRuntime&) {}

} // namespace brisvane
