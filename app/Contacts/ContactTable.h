#pragma once

// The contact page's paged tables (messages and shared attachments): at most 20 rows a page, the
// page index kept by the caller and clamped on every render, a pager when there is more than one
// page. Main thread only.

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace brisvane {

struct ContactTablePage {
  static constexpr int64_t pageSize = 20;
  int64_t count = 0;
  /// The caller's page index; may be out of range.
  int64_t page = 0;
  /// At least 1.
  int64_t pageCount() const { return count <= 0 ? 1 : (count + pageSize - 1) / pageSize; }
  int64_t shownPage() const {
    const int64_t last = pageCount() - 1;
    return page < 0 ? 0 : page > last ? last : page;
  }
  /// [first, end) of the shown page; {0, 0} without rows.
  std::pair<int64_t, int64_t> range() const {
    if (count <= 0) return {0, 0};
    const int64_t first = shownPage() * pageSize;
    return {first, first + pageSize < count ? first + pageSize : count};
  }
};

/// A whole-row button that draws the hover (or a selected) background under its children.
class RowButton final : public QAbstractButton {
  Q_OBJECT
public:
  explicit RowButton(QWidget* parent = nullptr);
  void setSelectedRow(bool selected);

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  bool hovering_ = false;
  bool selected_ = false;
};

struct ContactTableColumn {
  QString title;
  /// None: the remaining width.
  std::optional<int> width;
  Qt::Alignment alignment = Qt::AlignLeft;
};

/// The table: header, rule, the rows the caller builds for `page.range()` (a rule under each but
/// the last) or `emptyText`, and a pager ("contacts.button.<idPrefix>.previous"/".next") when
/// there is more than one page.
class ContactTable final : public QWidget {
  Q_OBJECT
public:
  ContactTable(std::vector<ContactTableColumn> columns, ContactTablePage page, const QString& emptyText,
               const QString& idPrefix, std::function<void(int64_t)> onPage,
               const std::function<std::vector<QWidget*>(int64_t first, int64_t end, QWidget* parent)>& rows,
               QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
};

} // namespace brisvane
