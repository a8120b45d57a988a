#pragma once

// A search of the stored mail and one of its hits.

#include "Contracts/Identifiers.h"
#include "Contracts/MessageListRow.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zarodido {

struct SearchQuery {
  /// The words as the user typed them.
  std::string text;
  /// Only this account; none: every account.
  std::optional<AccountID> accountID = std::nullopt;
  /// Only this folder; none: every folder.
  std::optional<FolderID> folderID = std::nullopt;
  bool unreadOnly = false;
  bool hasAttachmentsOnly = false;
  /// The most hits wanted; the store clamps it to 1...500.
  int64_t limit = 0;

  friend bool operator==(const SearchQuery&, const SearchQuery&) = default;
};

struct SearchHit {
  /// The matching message as a single-message list row.
  MessageListRow row;
  /// A passage of the matching text, matched terms between "‹" and "›", "…" where text was left
  /// out; none when the index gives none.
  std::optional<std::string> excerpt = std::nullopt;
  /// Relevance score; smaller is better.
  double rank = 0;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

} // namespace zarodido
