/*
 * Keeps a map from account key to mailbox behind a lock, so that repeated requests for one account
 * share a single object.
 */
#include "Providers/APIMailboxRegistry.h"

#include "Support/Text/Unicode.h"

namespace zarodido {

APIMailboxRegistry::APIMailboxRegistry(std::shared_ptr<APIAdapterStateStore> store)
    : store_(std::move(store)) {}

std::string APIMailboxRegistry::mailboxKey(const std::string& provider,
                                           const std::string& username) {
  return provider + "-" + text::lowercased(username);
}

std::shared_ptr<APIAccountMailbox> APIMailboxRegistry::mailbox(const std::string& provider,
                                                               const std::string& username) {
  const std::string key = mailboxKey(provider, username);
  std::lock_guard guard(lock_);
  // An unseen key gets a null entry here, which is what the next check takes as not yet made.
  auto& box = boxes_[key];
  if (!box)
    box = std::make_shared<APIAccountMailbox>(key, store_);
  return box;
}

} // namespace zarodido
