#pragma once

// The onboarding's device step over the app's device-sync model: DeviceSyncPort's values are read
// from the model's published state and its operations are the model's actions. Main thread only.

#include "Onboarding/DeviceSyncPort.h"

namespace brisvane {

class DeviceSyncModel;

class DeviceSyncOnboardingPort final : public DeviceSyncPort {
  Q_OBJECT
public:
  /// `model` must outlive the port (the model owns it).
  explicit DeviceSyncOnboardingPort(DeviceSyncModel& model);

  bool available() const override;
  std::optional<SyncStatusView> status() const override;
  SyncJoining joining() const override;
  int running() const override;
  std::optional<std::string> message() const override;
  void setMessage(std::optional<std::string> message) override;
  bool hasCoordinator() const override;
  std::string relayHost() const override;

  void join(const std::string& code) override;
  void cancelJoin() override;
  void confirmUpload() override;
  void approveAccounts(const std::vector<SyncAccountOffer>& offers) override;
  void completePending(const std::string& email, const std::string& password) override;

private:
  DeviceSyncModel& model_;
};

} // namespace brisvane
