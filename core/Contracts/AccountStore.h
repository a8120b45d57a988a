#pragma once

#include "Contracts/AccountConfig.h"
#include "Contracts/Identifiers.h"

#include <optional>
#include <vector>

namespace zarodido {

/// The store's accounts. Every operation blocks and throws MailError: storage of kind ioError
/// "store is closed" after close, cancelled when the calling task was cancelled.
class AccountStore {
public:
  virtual ~AccountStore() = default;

  /// Inserts or replaces the account with config.id. Throws storage/other "encode failed" when
  /// the configuration cannot be encoded, before anything is written.
  virtual void saveAccount(const AccountConfig& config) = 0;
  /// None when no account has this id. Throws storage/corrupted "stored value is not decodable
  /// as AccountConfig" when the stored configuration does not decode.
  virtual std::optional<AccountConfig> account(const AccountID& id) = 0;
  /// Every account, by ascending creation time, then insertion order; accounts whose stored
  /// configuration does not decode are left out.
  virtual std::vector<AccountConfig> accounts() = 0;
  /// Deletes the account with everything stored for it; an unknown id deletes nothing.
  virtual void deleteAccount(const AccountID& id) = 0;
};

} // namespace zarodido
