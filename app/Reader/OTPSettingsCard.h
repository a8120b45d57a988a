#pragma once

// The "One-time codes" card of the privacy settings: whether list rows show "Copy code" chips, and
// whether a copied code is cleared from the clipboard after 60 seconds. Each switch writes its
// setting at once and follows the setting when it changes elsewhere. Main thread only.

#include "Body/SettingsCard.h"

class QAbstractButton;

namespace brisvane {

class SettingsStore;

class OTPSettingsCard final : public SettingsCard {
  Q_OBJECT
public:
  explicit OTPSettingsCard(SettingsStore& settings, QWidget* parent = nullptr);

private:
  SettingsStore& settings_;
  QAbstractButton* chips_ = nullptr;
  QAbstractButton* clear_ = nullptr;
};

} // namespace brisvane
