#pragma once

// The message list's model: the visible rows of the app state (AppStore::visible()), one item a
// message, with the roles the row delegate and assistive technology read. It re-reads the rows
// when the state says the list may have changed; it holds copies, so a row never points into a
// list that was rebuilt. Main thread only.

#include "Contracts/AccountDef.h"
#include "Contracts/Email.h"

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace brisvane {

class AppStore;

class MessageListModel final : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role {
    /// "list.row." + the message id.
    IdentifierRole = Qt::UserRole + 1,
    IdRole,
    SelectedRole,
    UnsubscribedRole,
  };

  explicit MessageListModel(AppStore& store, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  /// Re-reads the rows from the state. When the rows that stay keep their order (a patch: rows
  /// came in, left or changed), the model says exactly that — removals, insertions and data
  /// changes — so the view keeps its place; any other change resets the model.
  void reload();
  const zarodido::Email& email(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  const std::vector<zarodido::Email>& rows() const { return rows_; }
  std::optional<int> rowOf(int64_t id) const;
  /// Drawn as selected: the picked rows while two or more are picked, else the selected message
  /// in read mode.
  bool selected(const zarodido::Email& e) const;
  bool unsubscribed(const zarodido::Email& e) const;
  zarodido::AccountDef account(const zarodido::Email& e) const;
  /// The spoken sentence of a row.
  static QString spokenLabel(const zarodido::Email& e, const std::string& preview);
  /// The subject as shown: at most 1000 characters, then "…".
  static std::string shownSubject(const std::string& subject);
  static bool hasAttachment(const zarodido::Email& e);
  static int64_t messageCount(const zarodido::Email& e);

private:
  /// The rows whose sender is recorded as unsubscribed now.
  std::unordered_set<int64_t> unsubscribedNow() const;
  /// The record of unsubscribed senders changed: a data change for each run of rows whose answer
  /// differs from the one they were last drawn with.
  void unsubscribedChanged();

  AppStore& store_;
  std::vector<zarodido::Email> rows_;
  /// The ids drawn as from an unsubscribed sender, as of the last change of the record. A row that
  /// came in later with a sender recorded before is drawn right and repaints once more at the
  /// next change.
  std::unordered_set<int64_t> unsubscribed_;
};

} // namespace brisvane
