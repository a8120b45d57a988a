/*
 * Holds the policy in memory and keeps it in step with its file. Every saved change takes one path
 * through change: under lock_ it takes in a newer file, alters the state and writes it out, then
 * drops the lock and reports. reloadLocked and saveLocked expect the caller to hold lock_, while
 * notify must run without it because it calls the token store and the callback. touch is the
 * exception: it alters memory only and leaves the writing to the next save.
 */
#include "MCPKit/MCPPolicyStore.h"

#include "Contracts/MailError.h"
#include "MCPKit/MCPPaths.h"
#include "MCPKit/MCPStateFile.h"
#include "MCPKit/MCPToken.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <exception>

namespace mcpkit {
namespace {

// Far above any real policy; a bigger file is treated as unreadable.
constexpr std::size_t maxPolicyFileBytes = 16 << 20;

std::optional<MCPState> decodePolicy(std::string_view bytes) {
  try {
    return MCPStateFile::decode(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

} // namespace

MCPPolicyStore::MCPPolicyStore(std::optional<std::filesystem::path> fileURL,
                               std::shared_ptr<MCPTokenStore> tokens,
                               std::shared_ptr<zarodido::Clock> clock)
    : url_(std::move(fileURL)), tokens_(std::move(tokens)),
      clock_(clock ? std::move(clock) : zarodido::systemClock()) {
  if (!url_)
    return;
  std::optional<MCPStampedFile> file = readStampedFile(*url_, maxPolicyFileBytes);
  if (!file)
    return;
  // An undecodable file leaves the default state, but its stamp is still recorded below, so the
  // next reload does not read the same bytes again.
  if (std::optional<MCPState> decoded = decodePolicy(file->bytes))
    state_ = std::move(*decoded);
  lastModified_ = file->stamp;
}

MCPState MCPPolicyStore::snapshot() const {
  std::lock_guard guard(lock_);
  return state_;
}

MCPPolicyStore::Reload MCPPolicyStore::reloadLocked() {
  if (!url_)
    return {};
  const std::optional<MCPFileStamp> stamp = MCPFileStamp::of(*url_);
  // Two absent stamps are equal too, so a store whose file does not exist yet stops here.
  if (stamp == lastModified_)
    return {};
  std::optional<MCPStampedFile> file = readStampedFile(*url_, maxPolicyFileBytes);
  // Unreadable (or gone): keep the state and the stamp, and try again next time.
  if (!file)
    return {};
  // The stamp that came with these bytes, not the one taken above: the file may have been replaced
  // between the two calls.
  lastModified_ = file->stamp;
  Reload reload;
  reload.fileChanged = true;
  std::optional<MCPState> decoded = decodePolicy(file->bytes);
  if (!decoded)
    return reload;
  // Keep the visits that touch recorded but no save has written yet.
  for (MCPHarnessRecord& record : decoded->harnesses) {
    auto mine = std::find_if(state_.harnesses.begin(), state_.harnesses.end(),
                             [&](const MCPHarnessRecord& r) { return r.id == record.id; });
    if (mine == state_.harnesses.end() || !mine->lastSeen)
      continue;
    // The later visit wins: with 10:05 in memory and 10:00 in the file, 10:05 stays; with 10:10 in
    // the file, 10:10 stays.
    if (!record.lastSeen || *mine->lastSeen > *record.lastSeen)
      record.lastSeen = mine->lastSeen;
  }
  // Compared after the merge, so a file that differs only by visits older than those in memory
  // does not count as a changed state and sets off no callback.
  reload.stateChanged = !(*decoded == state_);
  state_ = std::move(*decoded);
  return reload;
}

void MCPPolicyStore::saveLocked() {
  if (!url_)
    return;
  try {
    MCPPaths::preparePrivateDirectory(url_->parent_path());
    MCPPaths::writeFileAtomically(MCPStateFile::encode(state_), *url_, 0600, false);
  } catch (const std::exception& error) {
    // Other code sees one error type for a private-folder, encoding or write failure. The stamp
    // below is then not reached and still describes the file as last read or saved.
    throw zarodido::MailError::storage(zarodido::StorageFailureKind::ioError,
                                       "could not save the agent-access policy: " +
                                           std::string(error.what()));
  }
  // Without the new stamp the next reload would take this store's own write for a change from
  // outside.
  lastModified_ = MCPFileStamp::of(*url_);
}

void MCPPolicyStore::notify(const Reload& reload, bool changeMade) {
  // The tokens are refreshed before the callback runs, so a callback that looks up tokens does not
  // meet the old cache.
  if (reload.fileChanged)
    tokens_->refresh();
  if (!changeMade && !reload.stateChanged)
    return;
  std::function<void()> callback;
  {
    std::lock_guard guard(onChangeLock_);
    // Called from a copy, so the callback may itself call setOnChange without locking
    // onChangeLock_ twice.
    callback = onChange_;
  }
  if (callback)
    callback();
}

template <class Change> void MCPPolicyStore::change(Change&& apply) {
  Reload reload;
  std::exception_ptr failure;
  {
    std::lock_guard guard(lock_);
    reload = reloadLocked();
    // Copied after the reload, so undoing a failed save goes back to what the file held and not to
    // an older state.
    MCPState before = state_;
    apply(state_);
    try {
      saveLocked();
    } catch (...) {
      state_ = std::move(before);
      failure = std::current_exception();
    }
  }
  // The save's error is held back until here, so that a reload which did succeed is still reported
  // before the caller gets the exception.
  notify(reload, failure == nullptr);
  if (failure)
    std::rethrow_exception(failure);
}

void MCPPolicyStore::mutate(const std::function<void(MCPState&)>& change) {
  // The parameter hides the member template of the same name, hence this->.
  this->change([&](MCPState& state) { change(state); });
}

void MCPPolicyStore::reloadIfChanged() {
  Reload reload;
  {
    std::lock_guard guard(lock_);
    reload = reloadLocked();
  }
  notify(reload, false);
}

std::optional<MCPHarnessRecord> MCPPolicyStore::harness(std::string_view forToken) const {
  // Without this check an empty token could match a record stored with an empty one.
  if (forToken.empty())
    return std::nullopt;
  std::vector<MCPHarnessRecord> harnesses;
  {
    std::lock_guard guard(lock_);
    harnesses = state_.harnesses;
  }
  std::optional<MCPHarnessRecord> match;
  for (const MCPHarnessRecord& record : harnesses) {
    const std::optional<std::string> stored = tokens_->token(record.id);
    if (stored && MCPToken::equal(*stored, forToken))
      match = record;
  }
  return match;
}

void MCPPolicyStore::touch(const std::string& harness, Date at) {
  std::lock_guard guard(lock_);
  for (MCPHarnessRecord& record : state_.harnesses)
    if (record.id == harness)
      record.lastSeen = at;
}

void MCPPolicyStore::bindClientName(std::string_view name, const std::string& harness) {
  const std::string trimmed = zarodido::text::trimmingWhiteSpaceAndLineBreaks(name);
  if (trimmed.empty())
    return;
  change([&](MCPState& state) {
    auto record = std::find_if(state.harnesses.begin(), state.harnesses.end(),
                               [&](const MCPHarnessRecord& r) { return r.id == harness; });
    // The first name stays: once "Editor" is bound, a later "Other" changes nothing until
    // register_ clears the binding.
    if (record != state.harnesses.end() && record->clientHints.empty() && !record->boundClientName)
      record->boundClientName = trimmed;
  });
}

std::string MCPPolicyStore::register_(const std::string& id, const std::string& name,
                                      const std::vector<std::string>& hints,
                                      const std::optional<std::string>& token) {
  const std::string chosen = token ? *token : MCPToken::generate();
  // Read before setToken overwrites it; the catch block below needs it to restore the old token.
  const std::optional<std::string> previous = tokens_->token(id);
  // The token is stored before the record, so a failure here leaves the policy untouched and no
  // record is saved ahead of its token.
  tokens_->setToken(chosen, id);
  try {
    change([&](MCPState& state) {
      auto record = std::find_if(state.harnesses.begin(), state.harnesses.end(),
                                 [&](const MCPHarnessRecord& r) { return r.id == id; });
      if (record != state.harnesses.end()) {
        record->name = name;
        record->clientHints = hints;
        record->boundClientName.reset();
        return;
      }
      MCPHarnessRecord created;
      created.id = id;
      created.name = name;
      created.allowed = true;
      created.createdAt = clock_->now();
      created.clientHints = hints;
      state.harnesses.push_back(std::move(created));
    });
  } catch (...) {
    // The registration did not happen: put the token store back as it was.
    try {
      // An id that had no token before loses the new one again. An error while restoring is
      // swallowed so that the caller gets the one that stopped the registration.
      if (previous)
        tokens_->setToken(*previous, id);
      else
        tokens_->removeToken(id);
    } catch (const std::exception&) {
    }
    throw;
  }
  return chosen;
}

void MCPPolicyStore::unregister(const std::string& id) {
  // When this throws, the records are not touched.
  tokens_->removeToken(id);
  change([&](MCPState& state) {
    std::erase_if(state.harnesses, [&](const MCPHarnessRecord& r) { return r.id == id; });
  });
}

// An empty function turns the notices off.
void MCPPolicyStore::setOnChange(std::function<void()> onChange) {
  std::lock_guard guard(onChangeLock_);
  onChange_ = std::move(onChange);
}

} // namespace mcpkit
