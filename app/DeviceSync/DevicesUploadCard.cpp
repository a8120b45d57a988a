// The upload card: a computer that joined a group asks before its own accounts go to the other
// devices; once declined, a one-line reminder with a way to copy after all.

#include "DeviceSync/DevicesSettingsView.h"

#include "DeviceSync/DevicesSentences.h"
#include "DeviceSync/DevicesWidgets.h"
#include "Kit/AX.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {

namespace DS = zarodido::DS;
using zarodido::DSFontWeight;
using W = DevicesWidgets;

// Builds one of two cards from the state at the time of the call: the reminder once the upload was
// declined, otherwise the full question. Nothing here listens for later changes, so a change of
// busy, of the declined flag or of the held accounts shows only on a card built anew.
QWidget* DevicesSettingsView::uploadCard(const zarodido::SyncStatus& status) {
  const bool busy = state_.busy();
  if (state_.uploadDeclined) {
    QHBoxLayout* row = nullptr;
    // The -1 leaves the layout's spacing at the style's default, because W::row sets only spacings
    // of 0 or more.
    auto* body = W::row(&row, 18, 12, -1);
    row->addWidget(W::text("Kept on this computer. The other devices don't receive them.", 12.5, DSFontWeight::regular,
                           DS::text3, body, true),
                   1);
    // Shares its identifier with the primary button below. The two branches exclude each other, so
    // one card never holds both.
    auto* copy = W::plain("Copy Accounts\u2026", DS::teal, "devices.upload.confirm", "Copy this computer's accounts",
                          body);
    copy->setEnabled(!busy);
    // With this as the context object, Qt drops the connection when the view is destroyed, so the
    // lambda can't run on a dead view.
    connect(copy, &QPushButton::clicked, this, [this] { actions_.confirmUpload(); });
    row->addWidget(copy);
    return card("This computer's accounts", body);
  }
  QVBoxLayout* column = nullptr;
  auto* body = W::column(&column, 18, 18, 10);
  column->addWidget(W::text(DevicesSentences::uploadSentence(status), 12.5, DSFontWeight::regular, DS::text2, body, true));
  // Without held accounts no list widget is added, since even an empty one would bring an extra
  // gap of 10 into the column.
  if (!status.heldAccounts.empty()) {
    QVBoxLayout* accounts = nullptr;
    // No padding of its own: body already insets its content by 18.
    auto* list = W::column(&accounts, 0, 0, 2, body);
    for (const auto& address : status.heldAccounts) {
      accounts->addWidget(W::text(address, 12.5, DSFontWeight::medium, DS::text, list));
    }
    column->addWidget(list);
  }
  column->addWidget(W::text(DevicesSentences::uploadPasswordSentence(status.includePasswords), 11.5,
                            DSFontWeight::regular, DS::text3, body, true));
  QHBoxLayout* buttons = nullptr;
  auto* buttonRow = W::row(&buttons, 0, 0, 12, body);
  auto* copy = W::primary("Copy Accounts", !busy, 150, "devices.upload.confirm", "Copy this computer's accounts",
                          buttonRow);
  connect(copy, &QAbstractButton::clicked, this, [this] { actions_.confirmUpload(); });
  auto* keep = W::secondary("Don't Copy", 130, "devices.upload.decline", "Don't copy this computer's accounts",
                            buttonRow);
  // W::secondary has no enabled parameter, unlike W::primary, so the busy state is applied here.
  keep->setEnabled(!busy);
  connect(keep, &QAbstractButton::clicked, this, [this] { actions_.declineUpload(); });
  buttons->addWidget(copy);
  buttons->addWidget(keep);
  // The stretch takes the leftover width and keeps the two fixed-width buttons together at the
  // leading edge.
  buttons->addStretch();
  column->addWidget(buttonRow);
  QWidget* framed = card("Copy this computer's accounts?", body);
  axContainer(framed, "devices.upload.card", "Copy this computer's accounts?");
  return framed;
}

} // namespace brisvane
