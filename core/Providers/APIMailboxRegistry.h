#pragma once

#include "Providers/APIAccountMailbox.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zarodido {

/// Hands out one APIAccountMailbox per provider API account, shared by all of the account's
/// sessions for the registry's lifetime. Mailboxes are never dropped or reloaded; dropping the
/// registry writes nothing. Safe to use from any thread.
class APIMailboxRegistry {
public:
  explicit APIMailboxRegistry(std::shared_ptr<APIAdapterStateStore> store);
  APIMailboxRegistry(const APIMailboxRegistry&) = delete;
  APIMailboxRegistry& operator=(const APIMailboxRegistry&) = delete;

  /// The account's mailbox under the key provider + "-" + username lower-cased (full Unicode
  /// mapping; provider as given), made and loaded from the store on first use while the
  /// registry's lock is held, so two callers asking for a new account at once get one mailbox
  /// and the file is read once. Never fails.
  std::shared_ptr<APIAccountMailbox> mailbox(const std::string& provider,
                                             const std::string& username);

  const std::shared_ptr<APIAdapterStateStore>& store() const { return store_; }

  /// provider + "-" + username lower-cased.
  static std::string mailboxKey(const std::string& provider, const std::string& username);

private:
  const std::shared_ptr<APIAdapterStateStore> store_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<APIAccountMailbox>> boxes_;
};

} // namespace zarodido
