#pragma once

// What the app publishes about device sync: the values the Devices screen and the onboarding's
// pairing step read. DeviceSyncModel owns them and publishes a copy into the app state
// (AppState::deviceSync, announced as AppFields::DeviceSync) after every change; views read that
// copy and change it only by calling the model's named actions. Plain values, main thread only.

#include "Sync/SyncStatus.h"

#include <optional>
#include <string>

namespace brisvane {

/// This computer invites another device: idle, showing the invitation (its QR text `uri` and the
/// typed `code`), confirm (a device answered; the user compares `request.sas`), failed (`failure`
/// says why).
struct DeviceSyncPairing {
  enum class Kind { idle, showing, confirm, failed };
  Kind kind = Kind::idle;
  std::string uri;
  std::string code;
  zarodido::PairingRequest request;
  std::string failure;

  static DeviceSyncPairing idle() { return {}; }
  static DeviceSyncPairing showing(std::string uri, std::string code) {
    DeviceSyncPairing p;
    p.kind = Kind::showing;
    p.uri = std::move(uri);
    p.code = std::move(code);
    return p;
  }
  static DeviceSyncPairing confirm(zarodido::PairingRequest request) {
    DeviceSyncPairing p;
    p.kind = Kind::confirm;
    p.request = std::move(request);
    return p;
  }
  static DeviceSyncPairing failed(std::string sentence) {
    DeviceSyncPairing p;
    p.kind = Kind::failed;
    p.failure = std::move(sentence);
    return p;
  }
  friend bool operator==(const DeviceSyncPairing&, const DeviceSyncPairing&) = default;
};

/// This computer joins another device's group: idle, waiting (the join was sent; `sas` is the
/// comparison code shown while the other device approves), failed (`failure` says why).
struct DeviceSyncJoining {
  enum class Kind { idle, waiting, failed };
  Kind kind = Kind::idle;
  std::string sas;
  std::string failure;

  static DeviceSyncJoining idle() { return {}; }
  static DeviceSyncJoining waiting(std::string sas) {
    DeviceSyncJoining j;
    j.kind = Kind::waiting;
    j.sas = std::move(sas);
    return j;
  }
  static DeviceSyncJoining failed(std::string sentence) {
    DeviceSyncJoining j;
    j.kind = Kind::failed;
    j.failure = std::move(sentence);
    return j;
  }
  friend bool operator==(const DeviceSyncJoining&, const DeviceSyncJoining&) = default;
};

struct DeviceSyncModelState {
  /// True once the coordinator has been opened; never returns to false.
  bool available = false;
  /// The coordinator's latest status snapshot; none before the first refresh.
  std::optional<zarodido::SyncStatus> status;
  DeviceSyncPairing pairing;
  DeviceSyncJoining joining;
  /// User operations under way (the screens read busy()).
  int running = 0;
  /// The last success or failure sentence for the user; kept until an operation sets another.
  std::optional<std::string> message;
  /// The relay address as the Options card edits it (not trimmed).
  std::string relayText;
  /// The user declined copying this computer's accounts to the other devices.
  bool uploadDeclined = false;
  /// The relay's host name for the pairing and joining cards (see DeviceSyncModel::relayHost).
  std::string relayHost;

  /// An operation runs: the screens disable their controls.
  bool busy() const { return running > 0; }
  /// The status says this computer is paired.
  bool isPaired() const { return status && status->isPaired; }

  friend bool operator==(const DeviceSyncModelState&, const DeviceSyncModelState&) = default;
};

} // namespace brisvane
