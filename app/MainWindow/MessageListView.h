#pragma once

// The message-list column: the header (box title, scope, refresh, new message), the search field
// and the three filter pills, the notice stack, and the rows of the open box in a QListView over
// MessageListModel with the painted MessageRowDelegate; at the end a row that loads older mail
// when it comes into view, or, with nothing to show, one of the placeholders. A pull past the top
// (wheel or touch-pad scrolling up at the top of the list) refreshes, at most once per pull and
// 1.2 s after the last refresh, with a "Refreshing…" pill for 0.8 s. The list's keyboard is
// ListArrowKeys. Every timer runs on the app's MainClock. Main thread only.

#include "MainWindow/ListArrowKeys.h"

#include <QListView>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace brisvane {

class AppStore;
class CircleIconButton;
class ElidedLabel;
class MessageListModel;
class MessageRowDelegate;
class NoticeStack;
class SearchField;

/// The list view itself: clicks (plain, ⌘/Ctrl, ⇧), double clicks, hover and the pull gesture.
class MessageRowsView final : public QListView {
  Q_OBJECT
public:
  MessageRowsView(AppStore& store, MessageListModel& model, MessageRowDelegate& delegate, QWidget* parent = nullptr);
  /// The row's identifier ("list.row." + id) at a row, for tests and assistive technology.
  QModelIndex indexOfIdentifier(const QString& identifier) const;
  /// Clicks a row as the user would, with modifiers.
  void clickRow(int row, Qt::KeyboardModifiers modifiers);
  /// The pull offset the last wheel event left (0 at rest, negative while pulled past the top).
  std::function<void(double)> onPull;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  AppStore& store_;
  MessageListModel& model_;
  MessageRowDelegate& delegate_;
  double pull_ = 0;
  int pullGeneration_ = 0;
};

class MessageListView final : public QWidget {
  Q_OBJECT
public:
  explicit MessageListView(AppStore& store, QWidget* parent = nullptr);
  ~MessageListView() override;

  MessageRowsView* rows() const { return rows_; }
  MessageListModel& model() { return *model_; }
  ListArrowKeys* keys() const { return keys_; }
  bool refreshing() const { return refreshing_; }
  bool pullArmed() const { return pullArmed_; }
  /// The pull gesture: the scroll position past the top (negative while pulled).
  void pullChanged(double offset);
  void startRefresh();
  /// Re-reads everything from the store (also called on every relevant change).
  void storeChanged(uint32_t fields);

private:
  void rebuildHeader();
  void rebuildBody();
  void updateLoadMore();
  void keepSelectionVisible();
  QWidget* pill(const QString& key, const QString& label);

  AppStore& store_;
  std::unique_ptr<MessageListModel> model_;
  std::unique_ptr<MessageRowDelegate> delegate_;
  MessageRowsView* rows_ = nullptr;
  ElidedLabel* title_ = nullptr;
  QLabel* scope_ = nullptr;
  CircleIconButton* refresh_ = nullptr;
  SearchField* search_ = nullptr;
  std::vector<QWidget*> pills_;
  NoticeStack* notices_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* placeholder_ = nullptr;
  QWidget* loadMore_ = nullptr;
  QWidget* refreshPill_ = nullptr;
  ListArrowKeys* keys_ = nullptr;
  bool refreshing_ = false;
  bool pullArmed_ = true;
  std::optional<double> lastRefreshAt_;
  bool loadMoreShown_ = false;
  std::string placeholderKey_;
};

} // namespace brisvane
