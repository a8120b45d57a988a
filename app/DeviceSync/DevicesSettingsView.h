#pragma once

// The Devices tab of the settings window: the one screen on which the user sees and manages device
// sync. A column of cards, each shown only under its condition: the message banner, the status
// card ("Sync"), the upload question, pairing and joining (with the invitation's QR code), the
// cards of a removed computer, refused keys and devices the relay no longer lists, the paired
// devices, accounts no longer synced, arriving accounts, accounts waiting for a password, edits
// that crossed, and the options. Before device sync is available it shows one "Devices" card.
//
// Everything it shows comes from the device-sync state it is given (`show`), which the app state
// carries; every button calls one of the model's named actions (DevicesActions) or changes the
// screen's own view state (the typed code, the passwords typed into pending rows, the device whose
// removal waits for confirmation, the stop-syncing confirmation). The cards are rebuilt from each
// new state; the field that had the keyboard focus keeps it across a rebuild. Each time the screen
// comes on screen it asks for a status refresh. Main thread only.

#include "Shell/DeviceSyncModelState.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>


class QVBoxLayout;

namespace brisvane {

/// The model's named actions the screen calls. DeviceSyncModel answers them (see
/// makeDevicesScreen); tests record them.
class DevicesActions {
public:
  virtual ~DevicesActions() = default;
  /// Reads the status again (the screen came on screen).
  virtual void refreshStatus() = 0;
  virtual void syncNow() = 0;
  virtual void dismissLostPairing() = 0;
  virtual void revoke(const std::string& deviceId) = 0;
  virtual void leave() = 0;
  virtual void startPairing() = 0;
  virtual void cancelPairing() = 0;
  virtual void approvePairing() = 0;
  virtual void join(const std::string& code) = 0;
  virtual void cancelJoining() = 0;
  virtual void confirmUpload() = 0;
  virtual void declineUpload() = 0;
  virtual void resolveConflict(const std::string& conflictId, bool useCopy) = 0;
  virtual void completePending(const std::string& email, const std::string& password) = 0;
  virtual void approveAccounts(const std::vector<zarodido::SyncAccountApprovalView>& approvals) = 0;
  virtual void declineAccount(const std::string& approvalId) = 0;
  virtual void setIncludePasswords(bool include) = 0;
  virtual void setMessage(std::optional<std::string> message) = 0;
  virtual void setRelayText(const std::string& text) = 0;
  virtual void saveRelay() = 0;
  /// "Mail server: host" or "Mail servers: incoming, outgoing".
  virtual std::string serversLine(const zarodido::SyncAccountApprovalView& approval) const = 0;
  /// The built-in relay address (the relay field's placeholder).
  virtual std::string builtInRelay() const = 0;
};

// Without Q_OBJECT: it has no signals or slots of its own.
class DevicesSettingsView final : public QWidget {
public:
  explicit DevicesSettingsView(DevicesActions& actions, QWidget* parent = nullptr);
  ~DevicesSettingsView() override;

  /// Shows a new state: the cards are rebuilt unless only the relay text changed (the field being
  /// typed in already shows it).
  void show(const DeviceSyncModelState& state);
  using QWidget::show;
  const DeviceSyncModelState& state() const { return state_; }

  // View state (kept while the screen lives, never stored).
  const std::string& code() const { return code_; }
  const std::map<std::string, std::string>& pendingPasswords() const { return pendingPasswords_; }
  const std::optional<zarodido::SyncDeviceEntry>& confirmRevoke() const { return confirmRevoke_; }
  bool confirmLeave() const { return confirmLeave_; }
  /// The open confirmation dialog (removing a device or stopping sync), if any.
  QMessageBox* dialog() const { return dialog_; }
  /// Whether the joining card's code may be sent now.
  bool canJoin() const;

  /// The card titles in screen order, as shown now (tests and screenshots).
  std::vector<std::string> cardTitles() const;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void rebuild();
  QWidget* card(const std::string& title, QWidget* content);
  QWidget* banner();
  QWidget* unavailableCard();
  QWidget* statusCard();
  QWidget* pairCard();
  QWidget* joinCard();
  QWidget* uploadCard(const zarodido::SyncStatus& status);
  QWidget* devicesCard(const zarodido::SyncStatus& status);
  QWidget* removalsList(const zarodido::SyncStatus& status);
  QWidget* removedCard(const zarodido::SyncStatus& status);
  QWidget* refusedCard(const zarodido::SyncStatus& status);
  QWidget* unlistedCard(const zarodido::SyncStatus& status);
  QWidget* unsyncedCard(const zarodido::SyncStatus& status);
  QWidget* approvalsCard(const zarodido::SyncStatus& status);
  QWidget* pendingCard(const zarodido::SyncStatus& status);
  QWidget* conflictsCard(const zarodido::SyncStatus& status);
  QWidget* optionsCard();

  void runJoin();
  void askRevoke(const zarodido::SyncDeviceEntry& device);
  void askLeave();
  void closeDialog();

  DevicesActions& actions_;
  DeviceSyncModelState state_;
  bool built_ = false;
  QVBoxLayout* column_ = nullptr;
  std::string code_;
  std::map<std::string, std::string> pendingPasswords_;
  std::optional<zarodido::SyncDeviceEntry> confirmRevoke_;
  bool confirmLeave_ = false;
  QPointer<QMessageBox> dialog_;
};

} // namespace brisvane
