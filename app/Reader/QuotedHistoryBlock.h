#pragma once

// The quoted history of a message folded into one small control: closed, a capsule with three
// dots ("Show quoted text"); open, "Hide quoted text" over a transcript of the quoted lines,
// indented by quote depth (10 + 12 × min(level, 8) points), attribution lines emphasised, links
// live through the caller's callback, a thin bar along its leading edge. Starts closed; each block
// opens on its own. Main thread only.

#include <QWidget>

#include <functional>

class QPushButton;

namespace brisvane {

class QuotedHistoryBlock final : public QWidget {
  Q_OBJECT
public:
  QuotedHistoryBlock(const QString& text, bool onDark, const QString& accessibilityID,
                     std::function<void(const QUrl&)> onOpenLink, QWidget* parent = nullptr);
  bool isOpen() const { return open_; }
  void setOpen(bool open);
  /// The leading indent of a quoted line at that level.
  static int indent(int64_t level);

private:
  void rebuild();
  QString text_;
  bool onDark_;
  std::function<void(const QUrl&)> onOpenLink_;
  bool open_ = false;
  QPushButton* toggle_ = nullptr;
  QWidget* transcript_ = nullptr;
};

} // namespace brisvane
