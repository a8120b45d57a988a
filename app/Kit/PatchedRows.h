#pragma once

// The rows of a column kept in step with a list of keys, one row a key. A row whose key is still
// there stays as it is (the same widget: its keyboard focus, caret, scroll state and loaded page
// with it), a row is made for each new key in its place, and the rows whose keys went are handed
// back to the caller, who takes them out. When one of those held the keyboard focus, the row
// made in its place takes it at the control of the same name (else the column takes it) before the
// caller hides the old row, so that the focus never passes to a control elsewhere in the window,
// where a key typed meanwhile would land. Keys are values compared with ==; two rows never share a
// key. Main thread only.

#include "Kit/FocusRing.h"

#include <QApplication>
#include <QBoxLayout>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brisvane {

template <class Key>
class PatchedRows {
public:
  PatchedRows() = default;
  /// The rows take the places of `layout` from `first` on (items before it are the caller's).
  explicit PatchedRows(QBoxLayout* layout, int first = 0) : layout_(layout), first_(first) {}
  void attach(QBoxLayout* layout, int first = 0) {
    layout_ = layout;
    first_ = first;
  }

  /// Matches `keys` against the rows shown (in order; a row is kept when its key comes again) and
  /// returns the rows that go. Call make() next.
  std::vector<QWidget*> plan(std::vector<Key> keys) {
    next_ = std::move(keys);
    kept_.assign(next_.size(), std::nullopt);
    std::vector<bool> used(rows_.size(), false);
    std::size_t from = 0;
    for (std::size_t i = 0; i < next_.size(); ++i) {
      for (std::size_t j = from; j < rows_.size(); ++j) {
        if (rows_[j].key == next_[i]) {
          kept_[i] = j;
          used[j] = true;
          from = j + 1;
          break;
        }
      }
    }
    going_.clear();
    focus_ = KeptFocus{};
    for (std::size_t j = 0; j < rows_.size(); ++j) {
      if (used[j]) continue;
      going_.push_back(rows_[j].widget);
      if (focus_.name.isEmpty()) focus_ = KeptFocus::take({rows_[j].widget});
    }
    return going_;
  }

  /// Makes the rows the plan needs (`make` gets the key and the row's position) and lays every
  /// row out in order. The rows that go leave the layout but are neither hidden nor deleted: that
  /// is the caller's, after this returns.
  void make(const std::function<QWidget*(const Key& key, std::size_t position)>& build) {
    for (const Row& row : rows_) layout_->removeWidget(row.widget);
    std::vector<Row> rows;
    rows.reserve(next_.size());
    std::vector<QWidget*> made;
    for (std::size_t i = 0; i < next_.size(); ++i) {
      QWidget* widget = kept_[i] ? rows_[*kept_[i]].widget : build(next_[i], i);
      layout_->insertWidget(first_ + static_cast<int>(i), widget);
      if (!kept_[i]) made.push_back(widget);
      rows.push_back(Row{std::move(next_[i]), widget});
    }
    rows_ = std::move(rows);
    next_.clear();
    kept_.clear();
    // The children in the order of the rows, as if the column had been made at once (the order in
    // which they are found and stacked).
    for (const Row& row : rows_) row.widget->raise();
    // The control that had the focus in a row that goes, in the row made for it; when it has none
    // there, the column itself keeps the focus.
    focus_.restore(made);
    focus_ = KeptFocus{};
    QWidget* focused = QApplication::focusWidget();
    for (QWidget* row : going_)
      if (focused != nullptr && (row == focused || row->isAncestorOf(focused)))
        layout_->parentWidget()->setFocus(Qt::OtherFocusReason);
    going_.clear();
  }

  std::size_t size() const { return rows_.size(); }
  QWidget* widget(std::size_t i) const { return rows_[i].widget; }
  const Key& key(std::size_t i) const { return rows_[i].key; }

private:
  struct Row {
    Key key;
    QWidget* widget;
  };
  QBoxLayout* layout_ = nullptr;
  int first_ = 0;
  std::vector<Row> rows_;
  std::vector<Key> next_;
  std::vector<std::optional<std::size_t>> kept_;
  std::vector<QWidget*> going_;
  KeptFocus focus_;
};

} // namespace brisvane
