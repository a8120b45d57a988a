/*
 * Translates between the device-sync model and the onboarding's device step. Reads take the
 * model's current state and copy it into the port's own view types, so nothing is cached here;
 * calls go straight to the matching model action. Both directions meet in the model's changed
 * signal, which the port passes on as its own, so a listener reads the values again after it.
 */
#include "DeviceSync/DeviceSyncOnboardingPort.h"

#include "DeviceSync/DeviceSyncModel.h"

namespace brisvane {

DeviceSyncOnboardingPort::DeviceSyncOnboardingPort(DeviceSyncModel& model) : DeviceSyncPort(&model), model_(model) {
  // Signal to signal: whoever listens to the port needs no knowledge of the model.
  connect(&model_, &DeviceSyncModel::changed, this, &DeviceSyncPort::changed);
}

bool DeviceSyncOnboardingPort::available() const { return model_.state().available; }

// Empty until the model holds a status, which callers must tell apart from a status with isPaired
// false.
std::optional<SyncStatusView> DeviceSyncOnboardingPort::status() const {
  const auto& status = model_.state().status;
  if (!status) return std::nullopt;
  SyncStatusView view;
  view.isPaired = status->isPaired;
  view.deviceId = status->deviceId;
  // Only the id and name of a device cross over.
  for (const auto& device : status->devices) view.devices.push_back({device.deviceId, device.name});
  view.lastError = status->lastError;
  view.pendingAccounts = status->pendingAccounts;
  for (const auto& approval : status->accountApprovals) {
    view.accountApprovals.push_back({approval.id, approval.email, approval.token, approval.imapHost,
                                     static_cast<int>(approval.imapPort), approval.smtpHost,
                                     static_cast<int>(approval.smtpPort)});
  }
  view.awaitingUploadConfirmation = status->awaitingUploadConfirmation;
  view.heldAccounts = status->heldAccounts;
  view.insecureRelay = status->insecureRelay;
  return view;
}

// Each kind carries only its own payload: the comparison number while waiting, the failure text
// after a failure, nothing when idle.
SyncJoining DeviceSyncOnboardingPort::joining() const {
  const auto& joining = model_.state().joining;
  switch (joining.kind) {
  case DeviceSyncJoining::Kind::waiting: return SyncJoining::waiting(joining.sas);
  case DeviceSyncJoining::Kind::failed: return SyncJoining::failedWith(joining.failure);
  case DeviceSyncJoining::Kind::idle: break;
  }
  return SyncJoining::idle();
}

int DeviceSyncOnboardingPort::running() const { return model_.state().running; }
std::optional<std::string> DeviceSyncOnboardingPort::message() const { return model_.state().message; }
void DeviceSyncOnboardingPort::setMessage(std::optional<std::string> message) { model_.setMessage(std::move(message)); }
bool DeviceSyncOnboardingPort::hasCoordinator() const { return model_.coordinator() != nullptr; }
std::string DeviceSyncOnboardingPort::relayHost() const { return model_.state().relayHost; }
void DeviceSyncOnboardingPort::join(const std::string& code) { model_.join(code); }
void DeviceSyncOnboardingPort::cancelJoin() { model_.cancelJoining(); }
void DeviceSyncOnboardingPort::confirmUpload() { model_.confirmUpload(); }

// Id, email and token are carried back from the offer; the server fields of the approval keep
// their defaults.
void DeviceSyncOnboardingPort::approveAccounts(const std::vector<SyncAccountOffer>& offers) {
  std::vector<zarodido::SyncAccountApprovalView> approvals;
  for (const auto& offer : offers) {
    zarodido::SyncAccountApprovalView view;
    view.id = offer.id;
    view.email = offer.email;
    view.token = offer.token;
    approvals.push_back(std::move(view));
  }
  model_.approveAccounts(approvals);
}

void DeviceSyncOnboardingPort::completePending(const std::string& email, const std::string& password) {
  model_.completePending(email, password);
}

} // namespace brisvane
