#pragma once

// What the reader pane shows while two or more messages are picked: how many are picked and the
// bulk actions (Move to Inbox when every picked message can go back, Archive, Delete, Mark as
// Read or Unread, Star or Unstar, Clear selection), recomputed from AppStore on every change.
// Main thread only.

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace brisvane {

class AppStore;

class BulkSelectionView final : public QWidget {
  Q_OBJECT
public:
  explicit BulkSelectionView(AppStore& store, QWidget* parent = nullptr);
  void rebuild();

private:
  AppStore& store_;
  QWidget* body_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

} // namespace brisvane
