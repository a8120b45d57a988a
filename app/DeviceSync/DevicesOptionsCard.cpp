// The options card: whether account passwords travel to the paired devices, and the address of
// the relay through which this computer starts or joins a pairing.

#include "DeviceSync/DevicesSettingsView.h"

#include "DeviceSync/DevicesWidgets.h"
#include "Kit/AX.h"
#include "Kit/FormControls.h"
#include "Kit/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace brisvane {

namespace DS = zarodido::DS;
using zarodido::DSFontWeight;
using W = DevicesWidgets;

namespace {

/// A row of the card: title over description on the left, the control on the right.
QWidget* optionRow(const std::string& title, const std::string& description, QWidget* control, QWidget* parent) {
  QHBoxLayout* row = nullptr;
  auto* line = W::row(&row, 18, 11, 16, parent);
  QVBoxLayout* lines = nullptr;
  auto* text = W::column(&lines, 0, 0, 2, line);
  lines->addWidget(W::text(title, 13.5, DSFontWeight::medium, DS::text, text));
  lines->addWidget(W::text(description, 12, DSFontWeight::regular, DS::text3, text, true));
  row->addWidget(text, 1);
  row->addSpacing(12);
  control->setParent(line);
  row->addWidget(control);
  return line;
}

} // namespace

QWidget* DevicesSettingsView::optionsCard() {
  const auto& status = state_.status;
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 0, 0, 0);

  auto* passwords = new ToggleSwitch;
  passwords->setCheckable(true);
  const bool include = status ? status->includePasswords : true;
  passwords->setChecked(include);
  ax(passwords, "devices.includePasswords", "Include passwords");
  // The switch shows the snapshot's value: after a click it goes back until the refreshed
  // snapshot carries the new one (a failed change or no coordinator leaves it where it was).
  connect(passwords, &QAbstractButton::toggled, this, [this, passwords, include](bool on) {
    {
      const QSignalBlocker block(passwords);
      passwords->setChecked(include);
    }
    actions_.setIncludePasswords(on);
  });
  column->addWidget(optionRow("Include passwords",
                              "Send account passwords to paired devices inside the encrypted channel. Off: each device "
                              "asks for them.",
                              passwords, body));
  column->addWidget(W::divider(body));

  auto* relay = new QLineEdit(W::q(state_.relayText));
  relay->setPlaceholderText(W::q(actions_.builtInRelay()));
  // A long address shows its start (the scheme and host), not its tail.
  relay->setCursorPosition(0);
  ax(relay, "devices.relay", "Sync relay URL");
  connect(relay, &QLineEdit::textEdited, this, [this](const QString& text) {
    state_.relayText = text.toStdString();
    actions_.setRelayText(state_.relayText);
  });
  connect(relay, &QLineEdit::returnPressed, this, [this] { actions_.saveRelay(); });
  auto* frame = new FieldFrame(relay, 14, 42, false);
  frame->setFixedWidth(260);
  // While paired the relay is the group's: it cannot change here.
  frame->setEnabled(!(status && status->isPaired));
  const std::string description = status && status->relay
                                      ? "Paired through " + *status->relay
                                      : std::string("Only sees encrypted data. Used when you start or join pairing.");
  auto* relayRow = optionRow("Sync relay", description, frame, body);
  column->addWidget(relayRow);
  return body;
}

} // namespace brisvane
