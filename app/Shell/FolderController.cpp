/*
 * Lists, checks and changes the user's own folders, which are identified by a box key that folders
 * of several accounts can share. The const queries work from the folder summaries in the app state
 * and the account summaries in the engine cache. The three changes resolve keys to folders or ids
 * first, then start a coroutine that runs the engine call off to the side, reloads the driver,
 * moves the open box and flashes the result. These coroutines can outlive the store, so they hold
 * it through a QPointer and test that again after waiting, before touching it.
 */
#include "Shell/FolderController.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Engine/FolderNaming.h"
#include "Shell/EngineCall.h"
#include "Support/Text/Unicode.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>

namespace brisvane {
using zarodido::FolderRole;
using zarodido::FolderSummary;

namespace {

// An empty delimiter counts as none. Searching for an empty string matches at the start position
// without advancing, so the loop in components would never end.
std::optional<std::string> usableDelimiter(const FolderSummary& f) {
  if (f.delimiter && !f.delimiter->empty()) return f.delimiter;
  return std::nullopt;
}

// Splits the path at the folder's own delimiter: "Work/2024" with "/" gives "Work" and "2024".
// Without a usable delimiter the whole path is one component, so the result holds at least one
// entry.
std::vector<std::string> components(const FolderSummary& f) {
  auto d = usableDelimiter(f);
  if (!d) return {f.path};
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = f.path.find(*d, start);
    if (at == std::string::npos) {
      out.push_back(f.path.substr(start));
      return out;
    }
    out.push_back(f.path.substr(start, at - start));
    start = at + d->size();
  }
}

// Secondary strength ignores case but still tells accented letters apart. The collator is built on
// the first call and kept, so a later change of the default locale has no effect on it. If ICU
// can't supply one, the plain case-insensitive comparison takes over.
int compareLocalized(const std::string& a, const std::string& b) {
  static std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (made) made->setStrength(icu::Collator::SECONDARY);
    return made;
  }();
  if (!collator) {
    auto order = zarodido::text::compareIgnoringCase(a, b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  // Each comparison gets a fresh status, because ICU functions do nothing when handed a status
  // that already holds a failure.
  UErrorCode error = U_ZERO_ERROR;
  const auto result = collator->compareUTF8(a, b, error);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

// Names of the direct children under a prefix, which includes its trailing delimiter. With "Work/"
// and "/", the paths "Work", "Work/A" and "Work/A/B" yield just "A": the first lacks the prefix
// and the rest of the last still contains a delimiter. An empty prefix gives the top level.
std::vector<std::string> siblingsBelow(const std::vector<FolderSummary>& folders, const std::string& prefix,
                                       const std::optional<std::string>& delimiter,
                                       const std::optional<std::string>& except) {
  std::vector<std::string> out;
  const std::size_t n = zarodido::text::characterCount(prefix);
  for (const auto& g : folders) {
    // A rename passes the folder's own path here, so that it doesn't collide with itself.
    if (except && g.path == *except) continue;
    // The length test drops a path equal to the prefix, which would otherwise add an empty sibling
    // name.
    if (g.path.rfind(prefix, 0) != 0 || zarodido::text::characterCount(g.path) <= n) continue;
    const std::string rest(g.path.substr(zarodido::text::prefixCharacters(g.path, n).size()));
    if (!delimiter || rest.find(*delimiter) == std::string::npos) out.push_back(rest);
  }
  return out;
}

// Parameters are taken by value because the coroutine frame keeps them across its waits, when the
// caller's strings may be gone. An engine failure reaches done as a sentence, success as nullopt.
QCoro::Task<> createTask(QPointer<AppStore> store, std::string name, zarodido::AccountID account,
                         std::optional<zarodido::FolderID> parent, AppStore::FolderAnswer done) {
  auto engine = store->sharedBridge()->engine();
  FolderSummary created;
  try {
    auto createdFolder = onEngine([engine, account, name, parent] { return engine->createFolder(account, name, parent); });
    created = co_await createdFolder;
  } catch (...) {
    done(FolderController::folderError(std::current_exception()));
    co_return;
  }
  if (!store) co_return;
  // The reload comes before goBox, so the folder summaries can already include the new folder when
  // its box opens.
  auto reloaded = store->driver().exclusiveReload(false);
  co_await reloaded;
  if (!store) co_return;
  // The bridge is looked up again instead of reusing the earlier one, as it may have gone away
  // during the waits.
  if (store->sharedBridge()) store->goBox(store->sharedBridge()->adapter().boxKey(created));
  store->flash("Folder \u201C" + created.name + "\u201D created");
  done(std::nullopt);
}

// Renames the folders behind one key one after the other, since each account has its own folder of
// that name. The first failure is reported through done and ends the run, leaving the remaining
// folders as they were.
QCoro::Task<> renameTask(QPointer<AppStore> store, std::string key, std::string to,
                         std::vector<FolderSummary> folders, AppStore::FolderAnswer done) {
  auto bridge = store->sharedBridge();
  std::optional<std::string> newKey;
  for (const auto& folder : folders) {
    auto engine = bridge->engine();
    const auto id = folder.id;
    try {
      auto renamedFolder = onEngine([engine, id, to] { return engine->renameFolder(id, to); });
      FolderSummary renamed = co_await renamedFolder;
      // With several folders the key of the last one renamed is kept; it decides where the open
      // box goes.
      newKey = bridge->adapter().boxKey(renamed);
    } catch (...) {
      done(FolderController::folderError(std::current_exception()));
      co_return;
    }
    if (!store) co_return;
  }
  auto reloaded = store->driver().exclusiveReload(false);
  co_await reloaded;
  if (!store) co_return;
  // When the key stays the same, the open box is still valid and nothing has to move.
  if (newKey && *newKey != key) {
    const std::string delimiter = folders.empty() ? "" : folders.front().delimiter.value_or("");
    const std::string box = store->state().box;
    if (box == key) {
      store->goBox(*newKey);
    } else if (!delimiter.empty() && box.rfind(key + delimiter, 0) == 0) {
      // A box below the renamed folder keeps its tail. With key "Work", new key "Jobs" and open
      // box "Work/2024", the first four characters are cut, "/2024" remains and "Jobs/2024" opens.
      const std::string rest(box.substr(zarodido::text::prefixCharacters(box, zarodido::text::characterCount(key)).size()));
      store->goBox(*newKey + rest);
    }
  }
  store->flash("Folder renamed to \u201C" + zarodido::text::trimmingWhiteSpaceAndLineBreaks(to) + "\u201D");
  done(std::nullopt);
}

// Deletes the folders behind one key in turn. A failure stops the loop, reloads so the list shows
// what is really left, and offers the error with a way to run the deletion again.
QCoro::Task<> deleteTask(QPointer<AppStore> store, std::string key, std::vector<FolderSummary> folders,
                         std::function<void()> done) {
  auto bridge = store->sharedBridge();
  // Name and delimiter come from the summaries passed in, so the closing message can still name
  // the folder after it has left the state.
  const std::string name = folders.empty() ? key : folders.front().name;
  const std::string delimiter = folders.empty() ? "" : folders.front().delimiter.value_or("");
  const std::string box = store->state().box;
  // The delimiter is part of the comparison, so deleting "Work" affects "Work/2024" but not
  // "Workshop".
  const bool affected = box == key || (!delimiter.empty() && box.rfind(key + delimiter, 0) == 0);
  for (const auto& folder : folders) {
    auto engine = bridge->engine();
    const auto id = folder.id;
    // The failure is carried out of the handler in this variable because C++ doesn't allow
    // co_await inside a catch block, and the reload below has to wait.
    std::optional<ErrorPresentation> failure;
    try {
      auto deletion = onEngine([engine, id] { engine->deleteFolder(id); });
      co_await deletion;
    } catch (...) {
      failure = presentError(std::current_exception(), ErrorContext::changeFolder);
    }
    if (failure) {
      if (!store) co_return;
      auto reloaded = store->driver().exclusiveReload(false);
      co_await reloaded;
      if (!store) co_return;
      QPointer<AppStore> weak = store;
      // The action starts from the key and not from the folders held here, so deleteFolder looks
      // them up afresh and leaves out those no longer in the summaries.
      store->flashError(*failure, [weak, key] {
        if (weak) weak->deleteFolder(key);
      }, 6.0);
      if (done) done();
      co_return;
    }
    if (!store) co_return;
  }
  // The open box moves to the inbox before the reload, so the reload doesn't run with a deleted
  // folder still open.
  if (affected) store->goBox("inbox");
  auto reloaded = store->driver().exclusiveReload(false);
  co_await reloaded;
  if (!store) co_return;
  store->flash("Folder \u201C" + name + "\u201D deleted");
  if (done) done();
}

} // namespace

std::string FolderController::accountKeyOf(const zarodido::AccountID& id) const {
  const auto& bridge = store_.sharedBridge();
  return bridge ? bridge->adapter().accountKey(id) : id.rawValue();
}

// Builds the sidebar rows in three steps: pick the custom folders of the chosen account scope,
// sort them so children follow their parent, then emit one row for each box key with its
// indentation.
std::vector<AppStore::FolderRowInfo> FolderController::folderTree() const {
  const AppState& s = store_.state();
  if (!store_.bridge()) return {};
  std::vector<FolderSummary> scope;
  for (const auto& f : s.folderSummaries) {
    if (f.role == FolderRole::custom && (s.acct == "all" || accountKeyOf(f.accountID) == s.acct))
      scope.push_back(f);
  }
  auto sorted = scope;
  // Paths are compared component by component, not as whole strings. In byte order "Work-old"
  // would fall between "Work" and "Work/A", because "-" sorts before "/"; by components "Work" and
  // its children stay together. When one path is the start of the other, the shorter comes first,
  // which puts a parent above its children.
  std::stable_sort(sorted.begin(), sorted.end(), [](const FolderSummary& a, const FolderSummary& b) {
    const auto ca = components(a);
    const auto cb = components(b);
    for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i) {
      if (ca[i] == cb[i]) continue;
      return compareLocalized(ca[i], cb[i]) < 0;
    }
    return ca.size() < cb.size();
  });
  std::vector<AppStore::FolderRowInfo> rows;
  std::set<std::string> seen;
  for (const auto& f : sorted) {
    const std::string key = store_.bridge()->adapter().boxKey(f);
    // Folders of several accounts with the same key share a row, and the first in sort order
    // supplies its name and depth.
    if (!seen.insert(key).second) continue;
    int depth = 0;
    // Depth counts the ancestors that are themselves in the scope. "A/B/C" gets 2 when "A" and
    // "A/B" are both listed, but 1 when "A/B" is missing, so no indentation level is left empty.
    for (const auto& g : scope) {
      auto d = usableDelimiter(g);
      if (g.accountID == f.accountID && g.id != f.id && d && f.path.rfind(g.path + *d, 0) == 0) ++depth;
    }
    rows.push_back({key, f.name, depth});
  }
  return rows;
}

std::vector<FolderSummary> FolderController::customFolders(const std::string& key) const {
  const AppState& s = store_.state();
  if (!store_.bridge()) return {};
  std::vector<FolderSummary> out;
  for (const auto& f : s.folderSummaries) {
    if (f.role == FolderRole::custom && store_.bridge()->adapter().boxKey(f) == key) out.push_back(f);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> FolderController::folderAccounts() const {
  const AppState& s = store_.state();
  if (!store_.bridge()) return {};
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& summary : store_.engineCache().summaries) {
    const std::string key = accountKeyOf(summary.config.id);
    // The email address stands in as the name until a matching account in the state supplies its
    // own.
    std::string name = summary.config.email;
    for (const auto& a : s.accounts) {
      if (a.key == key) {
        name = a.name;
        break;
      }
    }
    out.emplace_back(key, name);
  }
  return out;
}

bool FolderController::folderChangesOffline(const std::vector<std::string>& accountKeys) const {
  // Without this test an empty list would count as offline, since all_of is true for an empty
  // range.
  if (accountKeys.empty()) return false;
  const auto& trouble = store_.state().syncTrouble;
  // One account that isn't offline is enough to allow changes.
  return std::all_of(accountKeys.begin(), accountKeys.end(), [&](const std::string& key) {
    auto found = trouble.find(key);
    return found != trouble.end() && found->second == SyncTrouble::offline;
  });
}

bool FolderController::folderChangesOfflineForKey(const std::string& key) const {
  if (!store_.sharedBridge()) return false;
  std::vector<std::string> keys;
  for (const auto& f : customFolders(key)) keys.push_back(accountKeyOf(f.accountID));
  return folderChangesOffline(keys);
}

// Adds up the message totals of each matching folder and its subfolders, separately for each
// account. The set of paths makes sure a folder counts once even if the subtree names it twice.
int64_t FolderController::messagesInFolderTree(const std::string& key) const {
  int64_t total = 0;
  for (const auto& f : customFolders(key)) {
    std::vector<FolderSummary> account;
    std::vector<std::string> paths;
    // Folders of any role go in here, so the subtree is worked out from the account's complete
    // list of paths.
    for (const auto& g : store_.state().folderSummaries) {
      if (g.accountID == f.accountID) {
        account.push_back(g);
        paths.push_back(g.path);
      }
    }
    const auto subtree = zarodido::FolderNaming::subtree(f.path, f.delimiter, paths);
    const std::set<std::string> set(subtree.begin(), subtree.end());
    for (const auto& g : account) {
      if (set.count(g.path)) total += g.totalCount;
    }
  }
  return total;
}

std::optional<std::string> FolderController::mostCommonDelimiter(const std::vector<FolderSummary>& folders) {
  std::map<std::string, int> counts;
  for (const auto& f : folders) {
    if (auto d = usableDelimiter(f)) ++counts[*d];
  }
  std::optional<std::string> best;
  int bestCount = 0;
  for (const auto& [d, count] : counts) {
    // The strict comparison settles ties by map order: with two folders using "." and two using
    // "/", "." wins. If no folder has a usable delimiter the result stays empty.
    if (count > bestCount) {
      best = d;
      bestCount = count;
    }
  }
  return best;
}

// Checks a name against its future siblings, using the summaries at hand and no engine call. A
// parent path that matches no folder of the account is treated like none, so the name is checked
// at the top level.
std::optional<std::string> FolderController::newFolderProblem(const std::string& name, const std::string& accountKey,
                                                              const std::optional<std::string>& parentPath) const {
  const AppState& s = store_.state();
  const zarodido::AccountSummary* account = nullptr;
  for (const auto& summary : store_.engineCache().summaries) {
    if (accountKeyOf(summary.config.id) == accountKey) {
      account = &summary;
      break;
    }
  }
  if (account == nullptr) return std::string("Choose an account.");
  std::vector<FolderSummary> folders;
  std::vector<std::string> paths;
  for (const auto& f : s.folderSummaries) {
    if (f.accountID == account->config.id) {
      folders.push_back(f);
      paths.push_back(f.path);
    }
  }
  std::optional<std::string> delimiter;
  std::string prefix;
  const FolderSummary* parent = nullptr;
  if (parentPath) {
    for (const auto& f : folders) {
      if (f.path == *parentPath) {
        // This points into the local vector, which must not grow from here on.
        parent = &f;
        break;
      }
    }
  }
  if (parent != nullptr) {
    delimiter = usableDelimiter(*parent);
    if (!delimiter) return std::string("This account doesn't support folders inside folders.");
    prefix = parent->path + *delimiter;
  } else {
    // There is no parent to ask at the top level, so the delimiter is inferred from the account's
    // other folders.
    delimiter = mostCommonDelimiter(folders);
    prefix = zarodido::FolderNaming::topLevelPrefix(paths, delimiter);
  }
  return zarodido::FolderNaming::problem(name, delimiter, siblingsBelow(folders, prefix, delimiter, std::nullopt));
}

std::optional<std::string> FolderController::renameProblem(const std::string& name, const std::string& key) const {
  for (const auto& f : customFolders(key)) {
    std::vector<FolderSummary> account;
    for (const auto& g : store_.state().folderSummaries) {
      if (g.accountID == f.accountID) account.push_back(g);
    }
    // The parent prefix is what remains of the path without the name. "Work/2024" has 9 characters
    // and "2024" has 4, so 5 are kept: "Work/". A name longer than the path gives 0, which avoids
    // an unsigned wraparound.
    const std::size_t keep = zarodido::text::characterCount(f.path) >= zarodido::text::characterCount(f.name)
                                 ? zarodido::text::characterCount(f.path) - zarodido::text::characterCount(f.name)
                                 : 0;
    const std::string prefix(zarodido::text::prefixCharacters(f.path, keep));
    auto problem = zarodido::FolderNaming::problem(name, f.delimiter,
                                                   siblingsBelow(account, prefix, usableDelimiter(f), f.path));
    // The name must suit each account that has the folder, so the first objection is returned.
    if (problem) return problem;
  }
  return std::nullopt;
}

// Turns the account key and parent path into engine ids. It doesn't run newFolderProblem; callers
// that want the name checked ask for that first. Without a bridge or a matching account, done is
// called before this method returns.
void FolderController::createFolder(const std::string& name, const std::string& accountKey,
                                    const std::optional<std::string>& parentPath, AppStore::FolderAnswer done) {
  const AppState& s = store_.state();
  if (!store_.bridge()) {
    done(std::string("Choose an account."));
    return;
  }
  const zarodido::AccountSummary* account = nullptr;
  for (const auto& summary : store_.engineCache().summaries) {
    if (accountKeyOf(summary.config.id) == accountKey) {
      account = &summary;
      break;
    }
  }
  if (account == nullptr) {
    done(std::string("Choose an account."));
    return;
  }
  std::optional<zarodido::FolderID> parent;
  if (parentPath) {
    for (const auto& f : s.folderSummaries) {
      if (f.accountID == account->config.id && f.path == *parentPath) {
        parent = f.id;
        break;
      }
    }
  }
  createTask(QPointer<AppStore>(&store_), name, account->config.id, parent, std::move(done));
}

void FolderController::renameFolder(const std::string& key, const std::string& to, AppStore::FolderAnswer done) {
  if (!store_.sharedBridge()) {
    done(std::nullopt);
    return;
  }
  // The folders are resolved now and passed as copies, so a reload during the task can't change
  // which ones get renamed.
  renameTask(QPointer<AppStore>(&store_), key, to, customFolders(key), std::move(done));
}

void FolderController::deleteFolder(const std::string& key, std::function<void()> done) {
  if (!store_.sharedBridge()) {
    if (done) done();
    return;
  }
  deleteTask(QPointer<AppStore>(&store_), key, customFolders(key), std::move(done));
}

// Keeps just the sentence of the presentation, since a FolderAnswer has no room for an action or
// details.
std::string FolderController::folderError(const std::exception_ptr& error) {
  return presentError(error, ErrorContext::changeFolder).sentence;
}

} // namespace brisvane
