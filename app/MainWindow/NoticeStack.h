#pragma once

// The notices between the list header and the rows: one card per shown notice (system notices
// first), at most two unless the user expands the stack, each with its icon, title, optional body,
// action buttons and, when allowed, a dismiss button. The sync problem's card and its retry button
// carry "list.syncBanner" and "list.syncBanner.retry"; every other card "notice." + its id.
// Rebuilt from AppStore whenever its notices change. Main thread only.

#include <QWidget>

class QVBoxLayout;

namespace brisvane {

class AppStore;

class NoticeStack final : public QWidget {
  Q_OBJECT
public:
  explicit NoticeStack(AppStore& store, QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  void rebuild();

private:
  AppStore& store_;
  QVBoxLayout* column_;
  bool expanded_ = false;
};

} // namespace brisvane
