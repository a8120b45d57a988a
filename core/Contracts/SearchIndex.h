#pragma once

#include "Contracts/SearchQuery.h"

#include <vector>

namespace zarodido {

/// Full-text search of the stored mail.
class SearchIndex {
public:
  virtual ~SearchIndex() = default;

  /// The stored messages matching the query, best first; empty when the text holds no
  /// searchable term. Blocks; throws MailError; writes nothing.
  virtual std::vector<SearchHit> search(const SearchQuery& query) = 0;
};

} // namespace zarodido
