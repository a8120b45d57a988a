#pragma once

// The sheet in which the user edits one account: display name and address, the sign-in (login
// name and a new password for password accounts; the OAuth status and "Sign in again" for OAuth
// accounts), the account marker, the send-from aliases (when that card is part of the build), the
// incoming and outgoing servers, "Reset servers" (the catalog's defaults for the edited address)
// and "Remove account…". It keeps a draft and stores nothing until Save succeeds:
//  - with a running engine a new password is first tried against the servers (the engine signs
//    in with it over IMAP and SMTP before it keeps it); a refusal keeps the sheet open with "The
//    server did not accept that password." and stores nothing at all; a second Save while the
//    check runs is ignored; an answer arriving after the sheet closed stores nothing;
//  - without an engine (the demo mailbox) a new password goes to the account's item in the
//    secret store first; when the store refuses, nothing else is saved and the sheet says so.
// The typed password never enters the record, the settings or a log. Saving stores the record
// (through AccountController's update action, which renames the account in the app's lists) and
// the marker draft. Main thread only.

#include "Bridge/PasswordAnswer.h"
#include "Contracts/AccountDef.h"
#include "Shell/AccountEdits.h"
#include "Sync/AccountMarker.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace brisvane {

class PrimaryButton;
class SettingsWindow;

class AccountDetailSheet final : public QDialog {
  Q_OBJECT
public:
  struct Inputs {
    zarodido::AccountDef account;
    /// The record being edited, as the opener found it.
    AccountEdits edits;
    zarodido::AccountMarker marker;
    std::function<void(const AccountEdits&)> onSave;
    std::function<void()> onRemove;
    /// Present only while a real engine runs: checks and applies the password, answering once. It
    /// is tried at the servers and with the login name of the record being saved with it.
    std::function<void(const std::string& password, const AccountEdits& edits,
                       std::function<void(PasswordAnswer)> done)>
        applyPassword;
    /// The OAuth provider's name ("Google") for accounts that sign in with OAuth.
    std::optional<std::string> oauthProvider;
    std::function<void()> reSignIn;
    /// The secret store's account item: replace (false when refused) and probe.
    std::function<bool(const std::string& password)> storePassword;
    std::function<bool()> hasPassword;
    std::function<void(const zarodido::AccountMarker& marker)> storeMarker;
    /// The removal confirmation: true when the user chose "Remove account".
    std::function<bool(const QString& title, const QString& message)> confirmRemove;
  };

  AccountDetailSheet(Inputs inputs, QWidget* parent = nullptr);
  ~AccountDetailSheet() override;
  /// The sheet as the settings window opens it for an account.
  static AccountDetailSheet* forSettings(SettingsWindow& window, const zarodido::AccountDef& account);

  /// Name (trimmed) not empty, address contains "@", both hosts (trimmed) not empty.
  bool valid() const;
  void save();
  void resetServers();
  void removeAccount();
  const AccountEdits& edits() const { return e_; }
  bool checkingPassword() const { return checkingPassword_; }
  bool passwordRefused() const { return passwordRefused_; }
  bool saveFailed() const { return saveFailed_; }

protected:
  void hideEvent(QHideEvent* event) override;

private:
  void commit();
  void refreshState();
  QWidget* build();
  QWidget* section(const QString& title, QWidget* content);
  QWidget* plain(const QString& placeholder, std::string AccountEdits::* field, QLineEdit** edit = nullptr);
  QWidget* serverRow(std::string AccountEdits::* host, std::string AccountEdits::* port, std::string AccountEdits::* sec);

  Inputs in_;
  AccountEdits e_;
  zarodido::AccountMarker marker_;
  std::string password_;
  bool saveFailed_ = false;
  bool passwordRefused_ = false;
  bool checkingPassword_ = false;
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
  QLineEdit* passwordEdit_ = nullptr;
  QLabel* refusedLine_ = nullptr;
  QLabel* failedLine_ = nullptr;
  PrimaryButton* saveButton_ = nullptr;
  std::vector<std::pair<QLineEdit*, std::string AccountEdits::*>> texts_;
  std::vector<std::pair<QComboBox*, std::string AccountEdits::*>> pickers_;
};

} // namespace brisvane
