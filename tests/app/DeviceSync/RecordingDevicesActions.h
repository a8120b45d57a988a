/*
 * Stands in for the real actions behind the devices view, so a test can drive the widget and then
 * compare what it asked for with plain strings. Commands append to one shared list in call order,
 * status refreshes only raise a counter, and the two const queries return text without leaving a
 * trace.
 */
#pragma once

// The Devices screen's actions for its tests and screenshots: every call is recorded as one line
// ("revoke d1", "completePending a@b.org secret"); nothing else happens. Also a maker of group
// members.

#include "DeviceSync/DevicesSettingsView.h"

#include <string>
#include <vector>

namespace brisvane::testsupport {

/// A member of a sync group.
inline zarodido::SyncDeviceEntry syncDevice(const std::string& id, const std::string& name,
                                            const std::string& platform = "linux") {
  // Fields not set here keep the values a default-constructed entry has.
  zarodido::SyncDeviceEntry entry;
  entry.deviceId = id;
  entry.name = name;
  entry.platform = platform;
  return entry;
}

class RecordingDevicesActions final : public DevicesActions {
public:
  // Arguments are joined by single spaces without quoting, so an empty one leaves a trailing
  // space: `join("")` records "join ".
  std::vector<std::string> calls;
  // Counted apart from `calls`, so refreshes don't disturb an exact comparison of that list.
  int refreshes = 0;

  void refreshStatus() override { ++refreshes; }
  void syncNow() override { calls.push_back("syncNow"); }
  void dismissLostPairing() override { calls.push_back("dismissLostPairing"); }
  void revoke(const std::string& deviceId) override { calls.push_back("revoke " + deviceId); }
  void leave() override { calls.push_back("leave"); }
  void startPairing() override { calls.push_back("startPairing"); }
  void cancelPairing() override { calls.push_back("cancelPairing"); }
  void approvePairing() override { calls.push_back("approvePairing"); }
  void join(const std::string& code) override { calls.push_back("join " + code); }
  void cancelJoining() override { calls.push_back("cancelJoining"); }
  void confirmUpload() override { calls.push_back("confirmUpload"); }
  void declineUpload() override { calls.push_back("declineUpload"); }
  void resolveConflict(const std::string& id, bool useCopy) override {
    calls.push_back("resolveConflict " + id + (useCopy ? " copy" : " keep"));
  }
  void completePending(const std::string& email, const std::string& password) override {
    calls.push_back("completePending " + email + " " + password);
  }
  // One line for the whole batch, in the order given: "approveAccounts a1:t1 a2:t2". An empty
  // batch records the bare word.
  void approveAccounts(const std::vector<zarodido::SyncAccountApprovalView>& approvals) override {
    std::string line = "approveAccounts";
    for (const auto& a : approvals) line += " " + a.id + ":" + a.token;
    calls.push_back(line);
  }
  void declineAccount(const std::string& id) override { calls.push_back("declineAccount " + id); }
  void setIncludePasswords(bool include) override {
    // The `std::string` is needed: two `const char*` operands can't be added.
    calls.push_back(std::string("setIncludePasswords ") + (include ? "on" : "off"));
  }
  void setMessage(std::optional<std::string> message) override {
    // A cleared message and the literal text "none" record the same line.
    calls.push_back("setMessage " + message.value_or("none"));
  }
  void setRelayText(const std::string& text) override { calls.push_back("setRelayText " + text); }
  void saveRelay() override { calls.push_back("saveRelay"); }
  std::string serversLine(const zarodido::SyncAccountApprovalView& a) const override {
    return "Mail servers: " + a.imapHost + ", " + a.smtpHost;
  }
  // The `.invalid` top-level domain is reserved and never resolves in public DNS.
  std::string builtInRelay() const override { return "https://relay.test.invalid/"; }
};

} // namespace brisvane::testsupport
