/*
 * Loads an account's state once at construction and writes it back on demand, using two revision
 * counters to tell whether memory is ahead of the store. Each mutate raises one counter, and a
 * successful persist brings the other up to the revision it copied.
 */
#include "Providers/APIAccountMailbox.h"

#include "Providers/APIAccountStateCoding.h"

namespace zarodido {

namespace {

APIAccountState loadState(const std::string& key, const APIAdapterStateStore& store) {
  const std::optional<std::string> bytes = store.load(key);
  if (!bytes)
    return {};
  std::optional<std::string> owner;
  std::optional<APIAccountState> state = decodeAPIAccountState(*bytes, &owner);
  if (!state || state->version != 1 || (owner && *owner != key))
    return {};
  return std::move(*state);
}

} // namespace

// state_ is loaded through key_ and store_, which the class declares before it and so initialises
// first.
APIAccountMailbox::APIAccountMailbox(std::string key, std::shared_ptr<APIAdapterStateStore> store)
    : key_(std::move(key)), store_(std::move(store)), state_(loadState(key_, *store_)) {}

bool APIAccountMailbox::persist() {
  std::lock_guard saving(saveLock_);
  std::optional<std::pair<APIAccountState, uint64_t>> snapshot =
      lock_.isolated([&]() -> std::optional<std::pair<APIAccountState, uint64_t>> {
        if (revision_ == savedRevision_)
          return std::nullopt;
        return std::pair(state_, revision_);
      });
  if (!snapshot)
    return true;
  std::string bytes;
  try {
    bytes = encodeAPIAccountState(snapshot->first, key_);
  } catch (const std::exception&) {
    return false;
  }
  if (!store_->saveReporting(bytes, key_))
    return false;
  // Records the copied revision, not the current one: if 5 was copied and a mutate made it 6
  // meanwhile, 5 is stored and the next persist writes again.
  lock_.isolated([&] { savedRevision_ = snapshot->second; });
  return true;
}

uint64_t APIAccountMailbox::revision() const {
  return lock_.isolated([&] { return revision_; });
}

uint64_t APIAccountMailbox::savedRevision() const {
  return lock_.isolated([&] { return savedRevision_; });
}

} // namespace zarodido
