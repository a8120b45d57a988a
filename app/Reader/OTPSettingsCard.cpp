/*
 * Builds two switches whose callbacks write straight to the settings store, and one handler that,
 * whichever setting the store reports as changed, sets both switches from the stored values again.
 */
#include "Reader/OTPSettingsCard.h"

#include "Shell/SettingsStore.h"

#include <QAbstractButton>
#include <QSignalBlocker>

namespace brisvane {

OTPSettingsCard::OTPSettingsCard(SettingsStore& settings, QWidget* parent)
    : SettingsCard("One-time codes", parent), settings_(settings) {
  chips_ = addSwitch("Show \u201CCopy code\u201D chips in the list",
                     "Detected on this computer from the subject and first lines. Nothing is sent anywhere. The code banner "
                     "in an open email always shows.",
                     "settings.toggle.showOTPChips", settings_.showOTPChips(),
                     [this](bool on) { settings_.setShowOTPChips(on); });
  addDivider();
  clear_ = addSwitch("Clear copied code after 60 seconds", "Only if the clipboard still holds that code.",
                     "settings.toggle.clearOTP", settings_.clearOTPAfter60s(),
                     [this](bool on) { settings_.setClearOTPAfter60s(on); });
  connect(&settings_, &SettingsStore::changed, this, [this](const QString&) {
    // setChecked() emits toggled when the value differs; with the signals blocked, a value just
    // read from the store cannot be written back to it through the callbacks above.
    const QSignalBlocker quietChips(chips_);
    const QSignalBlocker quietClear(clear_);
    chips_->setChecked(settings_.showOTPChips());
    clear_->setChecked(settings_.clearOTPAfter60s());
  });
}

} // namespace brisvane
