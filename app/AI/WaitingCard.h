#pragma once

// One card of "Waiting on you": the sender's name on one line, the subject on two (or
// "(no subject)"), and "Draft reply" with a sparkle in teal. The whole rounded card is the button;
// it tints while the pointer is over it. Mail text is shown as plain text. Main thread only.

#include "Contracts/Email.h"

#include <QPushButton>

#include <functional>

namespace brisvane {

class WaitingCard final : public QPushButton {
  Q_OBJECT
public:
  /// `action` runs on a click (never while the card is disabled).
  WaitingCard(const zarodido::Email& email, std::function<void()> action, QWidget* parent = nullptr);
  const zarodido::Email& email() const { return email_; }
  bool hovering() const { return hovering_; }

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void restyle();
  zarodido::Email email_;
  bool hovering_ = false;
};

} // namespace brisvane
