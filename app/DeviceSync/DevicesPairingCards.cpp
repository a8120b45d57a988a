// The pairing card (invite another device: the QR code and typed code, then the comparison
// number of the device that answered) and the joining card (type another device's code, then
// compare numbers while it approves).

#include "DeviceSync/DevicesSettingsView.h"

#include "DeviceSync/DevicesSentences.h"
#include "DeviceSync/DevicesWidgets.h"
#include "DeviceSync/QRCodeView.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/FormControls.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {

namespace DS = zarodido::DS;
using zarodido::DSFontWeight;
using W = DevicesWidgets;
using PairingKind = DeviceSyncPairing::Kind;
using JoiningKind = DeviceSyncJoining::Kind;

// Draws the card for the current step of a pairing, one branch for each kind, and returns a body
// without a parent for the caller to place. No branch changes the step itself: the buttons only
// call actions, and another step appears when the card is built again from new state.
QWidget* DevicesSettingsView::pairCard() {
  const auto& pairing = state_.pairing;
  // Taken once for the whole card and used to disable the buttons that start or approve a pairing.
  const bool busy = state_.busy();
  switch (pairing.kind) {
  case PairingKind::idle: {
    QHBoxLayout* row = nullptr;
    auto* body = W::row(&row, 18, 12, -1);
    row->addWidget(W::text("Show a code to scan with the Brisvane app on a phone, or to type on another computer. "
                           "The device you pair gets copies of your accounts and settings, sent end-to-end encrypted "
                           "through " +
                               state_.relayHost + ".",
                           12.5, DSFontWeight::regular, DS::text3, body, true),
                   1);
    // Keeps the wrapped text from touching the button, on top of the row's own spacing.
    row->addSpacing(12);
    auto* pair = W::primary("Pair a device", !busy, 150, "devices.pair", "Pair a device", body);
    connect(pair, &QAbstractButton::clicked, this, [this] { actions_.startPairing(); });
    row->addWidget(pair);
    return body;
  }
  case PairingKind::showing: {
    QHBoxLayout* row = nullptr;
    auto* body = W::row(&row, 18, 18, 20);
    row->setAlignment(Qt::AlignTop);
    // The image encodes the pairing's URI, while the text beside it shows the separate code meant
    // for typing.
    auto* qr = new QRCodeView(pairing.uri, body);
    // A fixed square, so the text column takes up all changes of the window's width.
    qr->setFixedSize(168, 168);
    ax(qr, "devices.qr", "Pairing QR code");
    row->addWidget(qr, 0, Qt::AlignTop);
    QVBoxLayout* column = nullptr;
    auto* side = W::column(&column, 0, 0, 10, body);
    column->addWidget(W::text("Scan this with the Brisvane app, or type the code on another computer.", 12.5,
                              DSFontWeight::regular, DS::text2, side, true));
    auto* code = W::mono(pairing.code, 20, DSFontWeight::semibold, DS::text, side);
    // Selectable by mouse and keyboard, so the code can be copied instead of retyped.
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A narrow window breaks the code between its groups rather than widening the screen.
    code->setWordWrap(true);
    ax(code, "devices.code", W::q(pairing.code));
    column->addWidget(code);
    column->addWidget(W::text("The code works once and expires in 10 minutes. It carries no passwords.", 11.5,
                              DSFontWeight::regular, DS::text3, side, true));
    QHBoxLayout* waiting = nullptr;
    auto* waitRow = W::row(&waiting, 0, 0, 6, side);
    waiting->addWidget(new SmallSpinner(12, waitRow));
    waiting->addWidget(W::text("Waiting for the other device\u2026", 12, DSFontWeight::regular, DS::text3, waitRow));
    // Pushes the spinner and its text together to the left.
    waiting->addStretch();
    column->addWidget(waitRow);
    auto* cancel = W::plain("Cancel", DS::error, "devices.cancel", "Cancel pairing", side);
    // Stays enabled whatever the model is doing, so that the user can always back out of waiting.
    connect(cancel, &QPushButton::clicked, this, [this] { actions_.cancelPairing(); });
    column->addWidget(cancel, 0, Qt::AlignLeft);
    // Takes the spare height, so the column's contents stay at the top beside the QR code.
    column->addStretch();
    row->addWidget(side, 1);
    return body;
  }
  // The user compares the number here with the one on the joining device. Approval is the step
  // that lets that device in, so the text asks for the comparison before it offers the button.
  case PairingKind::confirm: {
    QVBoxLayout* column = nullptr;
    auto* body = W::column(&column, 18, 18, 10);
    column->addWidget(W::text(pairing.request.deviceName + " wants to join.", 13.5, DSFontWeight::medium, DS::text,
                              body, true));
    column->addWidget(W::text("Check that it shows the same number, then approve.", 12.5, DSFontWeight::regular,
                              DS::text3, body, true));
    auto* sas = W::mono(pairing.request.sas, 28, DSFontWeight::semibold, DS::teal, body);
    ax(sas, "devices.sas", W::q(pairing.request.sas));
    column->addWidget(sas);
    QHBoxLayout* buttons = nullptr;
    auto* buttonRow = W::row(&buttons, 0, 0, 12, body);
    // Disabled while an operation runs, which keeps a second approval from starting on top of the
    // first.
    auto* approve = W::primary("Approve", !busy, 130, "devices.approve", "Approve", buttonRow);
    connect(approve, &QAbstractButton::clicked, this, [this] { actions_.approvePairing(); });
    // A mismatch is handled as a cancellation: it calls the same action and carries the same
    // identifier as Cancel in the showing step. The two are never on this card together, since
    // each belongs to its own branch.
    auto* refuse = W::secondary("Numbers don't match", 190, "devices.cancel", "Numbers don't match", buttonRow);
    connect(refuse, &QAbstractButton::clicked, this, [this] { actions_.cancelPairing(); });
    buttons->addWidget(approve);
    buttons->addWidget(refuse);
    buttons->addStretch();
    column->addWidget(buttonRow);
    return body;
  }
  case PairingKind::failed: {
    QHBoxLayout* row = nullptr;
    auto* body = W::row(&row, 18, 12, -1);
    row->addWidget(W::text(pairing.failure, 12.5, DSFontWeight::regular, DS::error, body, true), 1);
    // Takes over the identifier of "Pair a device" because it does the same thing: it starts a new
    // pairing from the beginning.
    auto* again = W::plain("Start again", DS::teal, "devices.pair", "Start again", body);
    connect(again, &QPushButton::clicked, this, [this] { actions_.startPairing(); });
    row->addWidget(again);
    return body;
  }
  }
  // Reached only by a kind that matches no case; the caller still gets a valid widget, though an
  // empty one.
  return new QWidget;
}

// Has two forms. While waiting it shows the number to compare and a way to cancel; in the other
// kinds it shows the code field, so that after a failure the user can try again right where the
// reason is shown.
QWidget* DevicesSettingsView::joinCard() {
  const auto& joining = state_.joining;
  if (joining.kind == JoiningKind::waiting) {
    QVBoxLayout* column = nullptr;
    auto* body = W::column(&column, 18, 18, 8);
    column->addWidget(W::text("Check that the other device shows this number, then approve there.", 12.5,
                              DSFontWeight::regular, DS::text2, body, true));
    auto* sas = W::mono(joining.sas, 28, DSFontWeight::semibold, DS::teal, body);
    ax(sas, "devices.join.sas", W::q(joining.sas));
    column->addWidget(sas);
    auto* cancel = W::plain("Cancel", DS::error, "devices.cancel", "Cancel joining", body);
    // Only the joining side is cancelled here; a pairing started on this computer has its own
    // action.
    connect(cancel, &QPushButton::clicked, this, [this] { actions_.cancelJoining(); });
    column->addWidget(cancel, 0, Qt::AlignLeft);
    return body;
  }
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 18, 12, 8);
  QHBoxLayout* entry = nullptr;
  auto* entryRow = W::row(&entry, 0, 0, 10, body);
  // Filled from code_, which holds the typed text between builds, so a rebuild in the middle of
  // typing does not empty the field.
  auto* field = new QLineEdit(W::q(code_));
  field->setPlaceholderText("Code shown on the other computer");
  QFont font = Theme::font(13);
  // The hint matters when the family named below is not installed: Qt then looks for another
  // fixed-width font instead of a proportional one.
  font.setStyleHint(QFont::Monospace);
  font.setFamily("DejaVu Sans Mono");
  field->setFont(font);
  ax(field, "devices.join.field", "Pairing code");
  auto* frame = new FieldFrame(field, 14, 42, false, entryRow);
  auto* join = W::primary("Join", canJoin(), 90, "devices.join.button", "Join", entryRow);
  // The button follows the typed text without a rebuild (the field keeps its cursor).
  connect(field, &QLineEdit::textEdited, this, [this, join](const QString& text) {
    // Stored before canJoin is asked: it takes no argument, so it can judge the new text only
    // through the view's members.
    code_ = text.toStdString();
    // The look and the actual enabled state are set separately and have to agree, so both follow
    // the same check. The cast holds only as long as W::primary returns a PrimaryButton.
    static_cast<PrimaryButton*>(join)->setStyleEnabled(canJoin());
    join->setEnabled(canJoin());
  });
  // Return and the button share one handler. Return works even while the button is disabled, which
  // is why runJoin checks canJoin again itself.
  connect(field, &QLineEdit::returnPressed, this, &DevicesSettingsView::runJoin);
  connect(join, &QAbstractButton::clicked, this, &DevicesSettingsView::runJoin);
  entry->addWidget(frame, 1);
  entry->addWidget(join);
  column->addWidget(entryRow);
  column->addWidget(W::text("Only type a code from a device you own. Joining connects through " + state_.relayHost +
                                ", and Brisvane asks before it copies this computer's accounts to the other devices.",
                            11.5, DSFontWeight::regular, DS::text3, body, true));
  // An idle card ends with the advice above; a failed one adds the reason under it.
  if (joining.kind == JoiningKind::failed) {
    auto* failure = W::text(joining.failure, 12, DSFontWeight::regular, DS::error, body, true);
    failure->setObjectName("devices.join.failure");
    column->addWidget(failure);
  }
  return body;
}

// Sends the typed code to the model and then draws the card anew. A code that canJoin turns down
// does nothing and stays in the field.
void DevicesSettingsView::runJoin() {
  if (!canJoin()) return;
  // A copy of its own, so the string handed to the model does not change if code_ does during the
  // call.
  const std::string code = code_;
  actions_.join(code);
  // Emptied whatever the model did with it: a refused code is reported through the message.
  code_.clear();
  // Clearing code_ does not touch the field on screen; the rebuild creates it again from the now
  // empty text. It has to come after the clear, or the old code would reappear.
  rebuild();
}

} // namespace brisvane
