#pragma once

// What onboarding's device step needs of the app's device-sync model: its published values (is
// sync available, the coordinator's latest status, the join state, how many operations run, the
// last message) and its operations (join with a pairing text, cancel a join, confirm the upload,
// approve offered accounts, complete an account with its password). The device-sync model of the
// app implements it over the sync coordinator; onboarding talks to nothing else of device sync.
// The values are plain copies taken when read; `changed` fires after any of them changed. Main
// thread only.

#include <QObject>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

/// One device of the sync group.
struct SyncDeviceInfo {
  std::string deviceId;
  std::string name;
  friend bool operator==(const SyncDeviceInfo&, const SyncDeviceInfo&) = default;
};

/// An account another device offers, waiting for approval here.
struct SyncAccountOffer {
  std::string id;
  std::string email;
  std::string token;
  std::string imapHost;
  int imapPort = 993;
  std::string smtpHost;
  int smtpPort = 465;
  friend bool operator==(const SyncAccountOffer&, const SyncAccountOffer&) = default;
};

/// The coordinator's status as the device step reads it.
struct SyncStatusView {
  bool isPaired = false;
  std::string deviceId;
  std::vector<SyncDeviceInfo> devices;
  std::optional<std::string> lastError;
  /// E-mail -> "needs password", or why adding the account failed.
  std::map<std::string, std::string> pendingAccounts;
  std::vector<SyncAccountOffer> accountApprovals;
  bool awaitingUploadConfirmation = false;
  std::vector<std::string> heldAccounts;
  bool insecureRelay = false;
};

/// waiting (with the six-digit comparison number), failed (with a sentence) or idle.
struct SyncJoining {
  enum class State { idle, waiting, failed };
  State state = State::idle;
  std::string text;
  static SyncJoining idle() { return {}; }
  static SyncJoining waiting(std::string sas) { return {State::waiting, std::move(sas)}; }
  static SyncJoining failedWith(std::string sentence) { return {State::failed, std::move(sentence)}; }
};

class DeviceSyncPort : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~DeviceSyncPort() override = default;

  virtual bool available() const = 0;
  virtual std::optional<SyncStatusView> status() const = 0;
  virtual SyncJoining joining() const = 0;
  /// Model operations in flight; busy while above 0.
  virtual int running() const = 0;
  virtual std::optional<std::string> message() const = 0;
  virtual void setMessage(std::optional<std::string> message) = 0;
  /// Whether the coordinator has been opened (operations need it).
  virtual bool hasCoordinator() const = 0;
  /// The relay's host, for the code entry's footer.
  virtual std::string relayHost() const = 0;

  virtual void join(const std::string& code) = 0;
  virtual void cancelJoin() = 0;
  virtual void confirmUpload() = 0;
  virtual void approveAccounts(const std::vector<SyncAccountOffer>& offers) = 0;
  virtual void completePending(const std::string& email, const std::string& password) = 0;

  /// "Mail server: host" or "Mail servers: imap, smtp"; standard ports are left out.
  static std::string serversLine(const SyncAccountOffer& offer);

Q_SIGNALS:
  void changed();
};

} // namespace brisvane
