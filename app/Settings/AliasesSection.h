#pragma once

// The account sheet's "Send-from aliases" card: the other addresses one account may send as, each
// with its own signature; an add row (name, address, Add) whose address is checked before it is
// kept ("Enter a valid email address.", "That address is already in use."); Remove on each row;
// and the per-account switch that gives the alias, not the account's address, to the SMTP server
// as the envelope sender. Every change is stored at once through AliasStore in the user defaults
// under the account's address in lower case (an empty list and a switch turned off remove their
// keys); there is no Save and no undo. The list is read once, when the card is made; from then on
// the card's own edits keep it and the stored list equal. Main thread only.

#include "Desktop/SendAlias.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace brisvane {

class Defaults;

class AliasesSection final : public QWidget {
  Q_OBJECT
public:
  AliasesSection(Defaults& defaults, std::string accountName, std::string accountEmail, QWidget* parent = nullptr);

  const std::vector<zarodido::SendAlias>& aliases() const { return aliases_; }
  const std::optional<std::string>& message() const { return message_; }
  bool envelope() const { return envelope_; }

  /// The add row's action: checks the typed alias and, when it is valid, appends it (empty
  /// signature), stores the list, clears both fields and the message; otherwise shows why and
  /// keeps everything else as it was.
  void add();
  void remove(const std::string& id);
  void setSignature(const std::string& id, const std::string& signature);
  void setEnvelope(bool on);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void rebuildRows();
  QWidget* row(const zarodido::SendAlias& alias);
  void showMessage();

  Defaults& defaults_;
  std::string accountName_;
  std::string accountEmail_;
  std::vector<zarodido::SendAlias> aliases_;
  std::optional<std::string> message_;
  bool envelope_ = false;
  QVBoxLayout* rows_ = nullptr;
  QLineEdit* newName_ = nullptr;
  QLineEdit* newAddress_ = nullptr;
  QLabel* messageLine_ = nullptr;
  QAbstractButton* envelopeSwitch_ = nullptr;
};

} // namespace brisvane
