#pragma once

// The privacy pane of the settings window: six cards in a column — "Remote content" (block remote
// images, block tracking pixels, sender photos and brand logos, photos from the address book),
// "Links" (remove tracking from links), "Read receipts" (ask for them), "Message display"
// (RemoteContentSettingsCard), "One-time codes" (OTPSettingsCard) and "Activity" (keep a log, its
// newest 8 lines, "Clear log"). Switches write their settings at once; the pane follows the
// settings and the log as they change. Main thread only.

#include <QWidget>

class QVBoxLayout;

namespace brisvane {

class ActivityLog;
class RemoteContentStore;
class SettingsStore;

class TrackingSettingsView final : public QWidget {
  Q_OBJECT
public:
  static constexpr int shownLines = 8;
  TrackingSettingsView(SettingsStore& settings, RemoteContentStore& remote, ActivityLog& log, QWidget* parent = nullptr);
  /// The elapsed time from `then` to `now` (seconds), in short relative words ("3 min. ago").
  static QString elapsed(double then, double now);

private:
  void refreshActivity();
  SettingsStore& settings_;
  ActivityLog& log_;
  QWidget* lines_ = nullptr;
  QVBoxLayout* linesLayout_ = nullptr;
};

} // namespace brisvane
