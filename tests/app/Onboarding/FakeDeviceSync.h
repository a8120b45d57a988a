#pragma once

// A device-sync model for the device step's tests and screenshots: its published values are set by
// the test, and its operations are recorded (a join can be answered with a comparison number).

#include "Onboarding/DeviceSyncPort.h"

#include <string>
#include <vector>

namespace brisvane::testsupport {

class FakeDeviceSync final : public DeviceSyncPort {
public:
  bool isAvailable = true;
  std::optional<SyncStatusView> current;
  SyncJoining join_;
  int runningCount = 0;
  std::optional<std::string> lastMessage;
  bool coordinator = true;
  std::vector<std::string> calls;

  bool available() const override { return isAvailable; }
  std::optional<SyncStatusView> status() const override { return current; }
  SyncJoining joining() const override { return join_; }
  int running() const override { return runningCount; }
  std::optional<std::string> message() const override { return lastMessage; }
  void setMessage(std::optional<std::string> message) override { lastMessage = std::move(message); }
  bool hasCoordinator() const override { return coordinator; }
  std::string relayHost() const override { return "relay.example.net"; }
  void join(const std::string& code) override { calls.push_back("join " + code); }
  void cancelJoin() override {
    calls.push_back("cancelJoin");
    join_ = SyncJoining::idle();
    Q_EMIT changed();
  }
  /// Counts the operation and says so at once, as the app's model does.
  void confirmUpload() override {
    calls.push_back("confirmUpload");
    ++runningCount;
    Q_EMIT changed();
  }
  void approveAccounts(const std::vector<SyncAccountOffer>& offers) override {
    std::string line = "approve";
    for (const auto& o : offers) line += " " + o.id;
    calls.push_back(line);
  }
  void completePending(const std::string& email, const std::string&) override { calls.push_back("complete " + email); }
  /// Publishes a change.
  void publish() { Q_EMIT changed(); }
};

} // namespace brisvane::testsupport
