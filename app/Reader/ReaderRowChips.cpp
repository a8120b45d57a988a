/*
 * Puts four functions into the shared RowChips so that list rows can ask the reader for chips and
 * pictures, and takes them out again.
 */
#include "Reader/ReaderRowChips.h"

#include "Body/SenderLogos.h"
#include "MainWindow/RowChips.h"
#include "Reader/OTPClipboard.h"
#include "Reader/ReaderNotices.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"

#include <QPointer>

namespace brisvane {
using zarodido::Email;

void ReaderRowChips::install(AppStore& store) {
  auto& chips = RowChips::shared();
  // A code read on a worker (a long message) repaints its row.
  QObject::connect(&OTPCodeNotice::shared(), &OTPCodeNotice::found, &RowChipsNotice::shared(),
                   &RowChipsNotice::rowChanged, Qt::UniqueConnection);
  QPointer<AppStore> guard(&store);
  chips.oneTimeCode = [guard](const Email& e) -> std::optional<RowChips::Chip> {
    if (!guard || !guard->settings().showOTPChips()) return std::nullopt;
    auto code = OTPClipboard::code(e);
    if (!code) return std::nullopt;
    return RowChips::Chip{*code, "doc.on.doc", "", "Copy one-time code " + *code,
                          "list.row." + std::to_string(e.id) + ".copyCode"};
  };
  // The code is read from the message again at copy time, so a message without one copies nothing.
  chips.copyOneTimeCode = [guard](const Email& e) {
    if (!guard) return;
    if (auto code = OTPClipboard::code(e)) OTPClipboard::copy(*code, *guard);
  };
  // Built from the message alone, so this one needs no store guard.
  chips.bounce = [](const Email& e) -> std::optional<RowChips::Chip> {
    auto text = BounceRowChip::text(e);
    if (!text) return std::nullopt;
    // A text without bounce details sets neither flag, which gives the octagon icon in the warn
    // tone.
    const bool delayed = e.bounce && !e.bounce->permanent;
    const bool failed = e.bounce && e.bounce->permanent;
    return RowChips::Chip{*text, delayed ? "clock" : "exclamationmark.octagon", failed ? "error" : "warn", "", ""};
  };
  chips.senderPicture = [guard](const Email& e) -> std::optional<QImage> {
    SenderLogos* logos = SenderLogos::current();
    if (!guard || logos == nullptr || e.email.empty()) return std::nullopt;
    const bool junk = e.folder == "junk";
    // The look-up is asked for before the picture is read, with the same arguments for both.
    logos->want(e.email, e.dmarcPass, true, junk);
    return logos->image(e.email, e.dmarcPass, true, junk);
  };
}

// The signal connection from install() stays; being unique, it is not doubled by a later
// install().
void ReaderRowChips::remove() {
  auto& chips = RowChips::shared();
  chips.oneTimeCode = nullptr;
  chips.copyOneTimeCode = nullptr;
  chips.bounce = nullptr;
  chips.senderPicture = nullptr;
}

} // namespace brisvane
