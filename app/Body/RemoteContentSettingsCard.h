#pragma once

// The "Message display" card of the privacy settings: "Prefer plain text", "Message text size"
// (11 to 24 points, whole steps) and the senders whose remote images always load, each with a
// "Remove" button. It holds no state of its own: it reflects the RemoteContentStore and redraws
// whenever the store announces a change. Main thread only.

#include "Body/SettingsCard.h"

class QAbstractButton;
class QLabel;
class QSpinBox;
class QVBoxLayout;

namespace brisvane {

class RemoteContentStore;

class RemoteContentSettingsCard final : public SettingsCard {
  Q_OBJECT
public:
  explicit RemoteContentSettingsCard(RemoteContentStore& store, QWidget* parent = nullptr);
  /// The hint under the size: the whole points of the size and " pt" (12.5 reads "12 pt").
  static QString sizeHint(double textSize);

private:
  void refresh();
  RemoteContentStore& store_;
  QAbstractButton* plain_ = nullptr;
  QSpinBox* size_ = nullptr;
  QLabel* sizeHint_ = nullptr;
  QWidget* senders_ = nullptr;
  QVBoxLayout* senderLines_ = nullptr;
};

} // namespace brisvane
