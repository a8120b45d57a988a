/*
 * Keeps its own copy of the store's visible messages and turns the difference to the store's list
 * into row signals. reload() resets the model when the order of the remaining rows changed or none
 * remain; otherwise it removes, inserts and updates rows in runs until the copy matches. data()
 * reads messages from the copy but the selection and the chips from their live sources. Chip
 * changes come in apart from reload() and are found by comparing the current ids with the set last
 * remembered.
 */
#include "MainWindow/MessageListModel.h"

#include "Kit/MailText.h"
#include "MainWindow/RowChips.h"
#include "MainWindow/RowPreview.h"
#include "Shell/AppStore.h"
#include "Support/Text/Unicode.h"

#include <unordered_set>

namespace brisvane {
using zarodido::Email;

RowChips& RowChips::shared() {
  static RowChips chips;
  return chips;
}

RowChipsNotice& RowChipsNotice::shared() {
  static RowChipsNotice notice;
  return notice;
}

MessageListModel::MessageListModel(AppStore& store, QObject* parent) : QAbstractListModel(parent), store_(store) {
  rows_ = store_.visible();
  // Must follow the copy of the rows, which unsubscribedNow() walks.
  unsubscribed_ = unsubscribedNow();
  connect(&RowChipsNotice::shared(), &RowChipsNotice::unsubscribedChanged, this,
          &MessageListModel::unsubscribedChanged);
}

std::unordered_set<int64_t> MessageListModel::unsubscribedNow() const {
  std::unordered_set<int64_t> ids;
  if (!RowChips::shared().unsubscribed) return ids;
  for (const auto& e : rows_)
    if (unsubscribed(e)) ids.insert(e.id);
  return ids;
}

// A row differs when its id entered or left the set. If rows 1, 2 and 4 differ, two signals go
// out: 1 to 2, and 4 alone.
void MessageListModel::unsubscribedChanged() {
  std::unordered_set<int64_t> now = unsubscribedNow();
  const auto differs = [&](std::size_t row) {
    const int64_t id = rows_[row].id;
    return now.contains(id) != unsubscribed_.contains(id);
  };
  for (std::size_t i = 0; i < rows_.size();) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < rows_.size() && differs(last + 1)) ++last;
    Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(last)), {UnsubscribedRole});
    i = last + 1;
  }
  // Replaced only after the loop, as `differs` compares with the old set.
  unsubscribed_ = std::move(now);
}

// A flat list: a valid parent is a row, and rows have no children.
int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Held 1, 2, 3, 4 and next 1, 3, 5, 4: the staying rows are 1, 3, 4 in both, so row 1 is removed
// and 5 comes in at row 2. The index steps count on each id appearing once in a list.
void MessageListModel::reload() {
  const auto& next = store_.visible();
  std::unordered_set<int64_t> nextIDs;
  for (const auto& e : next) nextIDs.insert(e.id);
  std::unordered_set<int64_t> heldIDs;
  for (const auto& e : rows_) heldIDs.insert(e.id);
  // The rows that stay must keep their order for a patch; anything else is a new list.
  std::vector<int64_t> stayingHeld;
  for (const auto& e : rows_)
    if (nextIDs.count(e.id)) stayingHeld.push_back(e.id);
  std::vector<int64_t> stayingNext;
  for (const auto& e : next)
    if (heldIDs.count(e.id)) stayingNext.push_back(e.id);
  // Also taken when either list is empty, as on the first mail.
  if (stayingHeld != stayingNext || stayingHeld.empty()) {
    beginResetModel();
    rows_ = next;
    endResetModel();
    return;
  }
  // Removed rows leave in runs, from the end, so that each run's indexes still hold.
  for (int end = static_cast<int>(rows_.size()) - 1; end >= 0;) {
    if (nextIDs.count(rows_[static_cast<std::size_t>(end)].id)) {
      --end;
      continue;
    }
    int first = end;
    while (first > 0 && !nextIDs.count(rows_[static_cast<std::size_t>(first - 1)].id)) --first;
    // Qt wants the begin call before the rows change, with an inclusive last index, hence the `end
    // + 1` in the erase.
    beginRemoveRows({}, first, end);
    rows_.erase(rows_.begin() + first, rows_.begin() + end + 1);
    endRemoveRows();
    end = first - 1;
  }
  // New rows come in in runs, in list order.
  for (std::size_t i = 0; i < next.size();) {
    // Here `rows_` holds just the staying rows in their new order, and the ids before `i` already
    // match `next`. A mismatch at `i` is therefore the start of a run of new rows, which ends
    // before the next id that was held.
    if (i < rows_.size() && rows_[i].id == next[i].id) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < next.size() && !heldIDs.count(next[last + 1].id)) ++last;
    beginInsertRows({}, static_cast<int>(i), static_cast<int>(last));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), next.begin() + static_cast<std::ptrdiff_t>(i),
                 next.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    endInsertRows();
    i = last + 1;
  }
  // The rows that stayed: a data change for each run that differs.
  for (std::size_t i = 0; i < rows_.size();) {
    // Both lists now have the same ids in the same places, so rows can be compared by index.
    if (rows_[i] == next[i]) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < rows_.size() && !(rows_[last + 1] == next[last + 1])) ++last;
    // The whole run is copied before the signal, so a view that reads at once gets the new data.
    for (std::size_t k = i; k <= last; ++k) rows_[k] = next[k];
    Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(last)));
    i = last + 1;
  }
  // What draws a row also depends on the selection and the picked rows: repaint every row.
  if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {SelectedRole});
}

// The first match in a linear search; nothing when the message isn't in the list.
std::optional<int> MessageListModel::rowOf(int64_t id) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == id) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool MessageListModel::selected(const Email& e) const {
  const auto& s = store_.state();
  // From two picked messages on, only the picked ones count and the open message gets no mark of
  // its own. Below that, the open message is marked, but only in read mode.
  if (s.picked.size() >= 2) return s.picked.count(e.id) != 0;
  return s.selId == std::optional<int64_t>(e.id) && s.mode == ReaderMode::read;
}

bool MessageListModel::unsubscribed(const Email& e) const {
  auto& chips = RowChips::shared();
  // Without a callback set, no row counts as unsubscribed.
  return chips.unsubscribed && chips.unsubscribed(e);
}

zarodido::AccountDef MessageListModel::account(const Email& e) const { return store_.account(e.acct); }

std::string MessageListModel::shownSubject(const std::string& subject) {
  // 1000 characters pass unchanged; 1001 become the first 1000 and an ellipsis.
  if (zarodido::text::characterCount(subject) <= 1000) return subject;
  return std::string(zarodido::text::prefixCharacters(subject, 1000)) + "\u2026";
}

bool MessageListModel::hasAttachment(const Email& e) {
  // The flag alone is enough, even when no attachment is listed; the thread's messages are
  // searched last.
  if (e.hasAttachments || !e.attach.empty()) return true;
  for (const auto& m : e.thread) {
    if (!m.attach.empty()) return true;
  }
  return false;
}

int64_t MessageListModel::messageCount(const Email& e) {
  // The larger of the two counts wins: one message in `thread` with a `threadCount` of 5 gives 5.
  return std::max<int64_t>(static_cast<int64_t>(e.thread.size()), e.threadCount);
}

// An unread, starred thread of three reads like "Unread, Ann, Lunch, 9:41, starred, 3 messages". A
// single message gets no count.
QString MessageListModel::spokenLabel(const Email& e, const std::string&) {
  std::string label = e.unread ? "Unread, " : "";
  label += plainMailLine(e.from) + ", " + plainMailLine(shownSubject(e.subject)) + ", " + e.time;
  if (e.starred) label += ", starred";
  const int64_t n = messageCount(e);
  if (n >= 2) label += ", " + std::to_string(n) + " messages";
  if (hasAttachment(e)) label += ", has attachment";
  return QString::fromStdString(label);
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  // An index past the end, such as one kept from before the list shrank, gives an empty value.
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Email& e = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
  case IdentifierRole: return QString("list.row.%1").arg(e.id);
  case IdRole: return QVariant::fromValue<qlonglong>(e.id);
  case SelectedRole: return selected(e);
  case UnsubscribedRole: return unsubscribed(e);
  case Qt::AccessibleTextRole:
  case Qt::DisplayRole: return spokenLabel(e, "");
  case Qt::AccessibleDescriptionRole: return QString::fromStdString(RowPreview::shared().line(e));
  default: return {};
  }
}

} // namespace brisvane
