#pragma once

// The onboarding step through which this computer joins a device-sync group that already exists on
// the user's phone or another computer: a phase drawn from the device-sync model (starting, the
// code entry with the QR camera, waiting for the other device's approval with the comparison
// number, paired), and once paired the accounts the group offers (approve them) and the accounts
// that arrived without their password (type it). It confirms the upload question by itself when
// this computer has nothing to upload, and says so when nothing arrives for 20 s. Everything it
// does goes through DeviceSyncPort. The stall pause runs on the app's MainClock. Main thread only.

#include "Onboarding/DeviceSyncPort.h"
#include "Shell/MainClock.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace brisvane {

class OnboardingDeviceStep final : public QWidget {
  Q_OBJECT
public:
  enum class PhaseKind { starting, codeEntry, waiting, paired };
  struct Phase {
    PhaseKind kind = PhaseKind::starting;
    std::string number;
    std::vector<std::string> devices;
  };
  struct PendingRow {
    std::string email;
    std::optional<std::string> reason;
    friend bool operator==(const PendingRow&, const PendingRow&) = default;
  };

  OnboardingDeviceStep(DeviceSyncPort& model, MainClock& clock, std::function<void()> onBack,
                       std::function<void()> onAddAccount, QWidget* parent = nullptr);
  ~OnboardingDeviceStep() override;

  // ---- rules (pure over the model and the step's state) ----
  Phase phase() const;
  std::optional<std::string> errorText() const;
  bool canJoin(const std::string& code) const;
  bool emptyHold() const;
  std::optional<std::string> syncIssue() const;
  bool quietWait() const;
  /// Checks and starts a join with a typed code or a scanned pairing URI.
  void join(const std::string& raw);
  void add();
  void submitPassword(const std::string& email);

  static std::string pairedHeading(int toAdd, int pending);
  static std::string pairedWith(const std::vector<std::string>& names);
  static std::string stalledLine(const std::vector<std::string>& names);
  static std::vector<PendingRow> pendingRows(const std::map<std::string, std::string>& pending);
  static std::string addLabel(int count);
  static std::string morePasswordsLine(int count);
  static std::string passwordLine(const std::vector<std::string>& names, int count);

  // ---- view state (tests read it) ----
  std::string code;
  bool scanning = false;
  std::optional<std::string> cameraError;
  bool tried = false;
  std::map<std::string, std::string> pendingPasswords;
  std::optional<std::string> checking;
  std::set<std::string> unticked;
  bool adding = false;
  bool addTried = false;
  bool stalled = false;

private:
  void modelChanged();
  void rebuild();
  void restartStall();
  /// Confirms the upload when emptyHold (with a coordinator) becomes true or is true when shown.
  void confirmEmptyUpload();
  QWidget* buildContent();
  QWidget* buildCodeEntry();
  QWidget* buildPaired(const Phase& phase);
  QWidget* note(const std::string& text, bool warn);

  DeviceSyncPort& model_;
  MainClock& clock_;
  std::function<void()> onBack_;
  std::function<void()> onAddAccount_;
  QVBoxLayout* column_ = nullptr;
  QWidget* body_ = nullptr;
  bool wasBusy_ = false;
  std::optional<bool> lastQuiet_;
  std::optional<MainClock::TimerID> stallTimer_;
  std::optional<std::string> passwordFocused_;
  std::optional<std::string> lastFirstPending_;
  bool rebuilding_ = false;
  bool lastEmptyHold_ = false;
};

} // namespace brisvane
