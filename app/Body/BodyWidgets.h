#pragma once

// The small pieces of the body view: the skeleton that holds a message card's place while its
// body loads (BodyPlaceholder, with the height guessed for a body not measured yet), the strip at
// the bottom of the reader that shows the address of the link under the pointer (LinkHoverBar),
// and the remote-content banner and summary chip above a formatted body (RemoteCounts,
// RemoteBanner, RemoteSummaryChip). Main thread only.

#include "Contracts/ThreadMsg.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QPushButton;

namespace zarodido {
struct RenderPlan;
}

namespace brisvane {

class BodyPlaceholder final : public QWidget {
  Q_OBJECT
public:
  BodyPlaceholder(double height, QWidget* parent = nullptr);
  /// The height to reserve for a body not measured yet: (characters of each paragraph + 60) / 90
  /// × 22 points, clamped to 160...480.
  static double estimate(const zarodido::ThreadMsg& msg);
  /// Bars for a height: height / 40, at least 2, at most 5.
  static int barCount(double height);
  void setShown(bool shown);
  bool shown() const { return shown_; }
  void setReservedHeight(double height);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double height_;
  bool shown_ = false;
};

class LinkHoverBar final : public QLabel {
  Q_OBJECT
public:
  explicit LinkHoverBar(QWidget* parent = nullptr);
  /// Follows LinkHoverStatus: hidden without an address, else the address elided in the middle.
  void refresh();
};

/// One count line of the remote-content banner and chip.
struct RemoteCountLine {
  std::string id;
  std::string text;
  friend bool operator==(const RemoteCountLine&, const RemoteCountLine&) = default;
};

struct RemoteCounts {
  static std::vector<RemoteCountLine> lines(const zarodido::RenderPlan& plan, int idx);
  /// "Remote content", "1 tracker blocked" or "<n> trackers blocked".
  static std::string chipLabel(const zarodido::RenderPlan& plan);
};

/// The tinted strip shown when remote images were blocked: the count lines and "Load once",
/// "Always for this sender" (when the sender is known) and "Load all" (when trackers were held).
class RemoteBanner final : public QFrame {
  Q_OBJECT
public:
  RemoteBanner(const zarodido::RenderPlan& plan, int idx, bool canAlways, std::function<void()> loadOnce,
               std::function<void()> always, std::function<void()> loadAll, QWidget* parent = nullptr);
};

/// The small summary at the trailing edge when the plan reports remote content and no banner is
/// due; clicking opens a popup with the lines and, while trackers are held, "Load all". Built from
/// the plan of a body model (HTMLMessageModel::owning), it follows that model's plan: the
/// pictures the view holds back once it has judged them join the trackers.
class RemoteSummaryChip final : public QWidget {
  Q_OBJECT
public:
  RemoteSummaryChip(const zarodido::RenderPlan& plan, int idx, std::function<void()> loadAll,
                    QWidget* parent = nullptr);
  void openPopup();
  QWidget* popup() const { return popup_; }
  QString label() const;

private:
  /// Shows the counts of the plan (the button's label, icon, help and accessible text).
  void showCounts(const zarodido::RenderPlan& plan);
  QWidget* popup_ = nullptr;
  QPushButton* button_ = nullptr;
  std::function<void()> loadAll_;
  std::vector<RemoteCountLine> lines_;
  bool canLoadAll_ = false;
  int idx_ = 0;
};

/// Styles the widget itself (by its accessibility identifier), not its children: a tinted or
/// outlined box under plain labels.
void styleBox(QWidget* widget, const QString& declarations);

/// A capsule action button of the banner (teal text on the card colour).
QWidget* remoteActionButton(const QString& title, const QString& id, std::function<void()> action, QWidget* parent);

} // namespace brisvane
