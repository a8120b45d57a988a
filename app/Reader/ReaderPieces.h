#pragma once

// The small pieces that both thread layouts place inside a message: a selectable address line
// with a copy menu that can collapse to its first addresses (CopyableAddresses), the red "Draft"
// mark (DraftTag), the send/edit/delete buttons of a draft shown in a thread (DraftActions), and
// the clickable row with a hover fill that stands for folded content (CollapsedRow). Main thread.

#include "Contracts/MailAddress.h"
#include "Desktop/DesignTokens.h"

#include <QFrame>
#include <QLabel>

#include <functional>
#include <optional>
#include <vector>

namespace brisvane {

class AppStore;

class CopyableAddresses final : public QWidget {
  Q_OBJECT
public:
  CopyableAddresses(AppStore& store, std::vector<zarodido::MailAddress> people, double size, zarodido::DSColor color,
                    int limit, std::optional<int> first, QWidget* parent = nullptr);
  /// Collapsed: `first` is set, not expanded, and at least two addresses beyond it.
  bool collapsed() const;
  QString shownText() const;
  /// The copy menu's entries, in order ("Copy all addresses" first for two or more).
  QStringList menuTitles() const;
  /// Runs the menu entry at that index (copies and shows its toast).
  void triggerMenu(int index);

protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  void refresh();
  AppStore& store_;
  std::vector<zarodido::MailAddress> people_;
  std::optional<int> first_;
  bool showAll_ = false;
  QLabel* line_ = nullptr;
  QWidget* more_ = nullptr;
};

QLabel* makeDraftTag(double size, QWidget* parent);

class DraftActions final : public QWidget {
  Q_OBJECT
public:
  DraftActions(AppStore& store, int64_t conversation, std::optional<int64_t> draftID, int idx, QWidget* parent = nullptr);
};

class CollapsedRow final : public QFrame {
  Q_OBJECT
public:
  CollapsedRow(std::function<void()> action, QWidget* parent = nullptr);
  /// The row's content goes here.
  QWidget* content() const { return content_; }
  void click() { if (action_) action_(); }

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  std::function<void()> action_;
  QWidget* content_ = nullptr;
  bool hovering_ = false;
};

/// Copies one plain string to the clipboard and confirms with a toast.
void copyText(AppStore& store, const std::string& text, const std::string& toast);

} // namespace brisvane
