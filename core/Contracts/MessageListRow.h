#pragma once

// One line of a paged message list, a page of them, and the keyset cursor that continues a list.

#include "Contracts/Identifiers.h"
#include "Contracts/MailAddress.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/StoredMessage.h"
#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// A position in a list ordered newest first: the date and id of the last row of the previous
/// page. Coded with the keys "date" and "id".
struct PageCursor {
  Date date;
  MessageID id;

  friend bool operator==(const PageCursor&, const PageCursor&) = default;
};

void to_json(json::Value& value, const PageCursor& cursor);
void from_json(const json::Value& value, PageCursor& cursor);

/// One message of a list (for a thread row: the thread's newest matching message); also the row
/// of a search hit. Identified by `id`.
struct MessageListRow {
  MessageID id;
  ThreadID threadID;
  AccountID accountID;
  /// For a pending move: the destination.
  FolderID folderID;
  /// The first stored From address; none when the list is empty or unreadable.
  std::optional<MailAddress> from = std::nullopt;
  std::string subject;
  std::optional<std::string> snippet = std::nullopt;
  Date date;
  MessageFlags flags;
  bool hasAttachments = false;
  int64_t threadMessageCount = 0;
  int64_t threadUnreadCount = 0;
  MessageLocalState localState = MessageLocalState::synced;

  friend bool operator==(const MessageListRow&, const MessageListRow&) = default;
};

/// One page of a list, in list order; `nextCursor` is set only when at least one more row follows.
struct MessageListPage {
  std::vector<MessageListRow> rows;
  std::optional<PageCursor> nextCursor = std::nullopt;

  friend bool operator==(const MessageListPage&, const MessageListPage&) = default;
};

} // namespace zarodido

template <> struct std::hash<zarodido::PageCursor> {
  std::size_t operator()(const zarodido::PageCursor& cursor) const noexcept;
};
