#pragma once

#include "Contracts/DraftRecord.h"
#include "Contracts/Identifiers.h"

#include <optional>
#include <vector>

namespace zarodido {

/// The store's local drafts. Every operation blocks and throws MailError.
class DraftStore {
public:
  virtual ~DraftStore() = default;

  /// Inserts the draft or replaces the one with the same id.
  virtual void saveDraft(const DraftRecord& draft) = 0;
  /// None when no draft has this id.
  virtual std::optional<DraftRecord> draft(const DraftID& id) = 0;
  /// The drafts of the account, or of every account for none; newest first.
  virtual std::vector<DraftRecord> drafts(const std::optional<AccountID>& accountID) = 0;
  virtual void deleteDraft(const DraftID& id) = 0;
};

} // namespace zarodido
