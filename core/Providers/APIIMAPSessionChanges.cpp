// The API IMAP session: flag changes, transfers, appends, expunge and folder changes.

#include "Providers/APIIMAPSession.h"

#include "Providers/APIFlags.h"

#include <algorithm>

namespace zarodido {

namespace {

// The mapping of a transfer from the source pairs and the backend's answer, recorded in the
// state: moved messages keep their flags, date and size under the destination's next UIDs.
std::optional<IMAPUIDMapping> recordTransfer(APIAccountState& state, const std::string& source,
                                             const std::string& destination, bool isMove,
                                             const std::vector<std::pair<IMAPUID, std::string>>& pairs,
                                             const std::map<std::string, std::string>& answer) {
  // Walks the source pairs in order and builds two lists that stay aligned by index, so
  // sourceUIDs[i] became destinationUIDs[i]. With pairs (5, "a") and (7, "b") and an answer
  // holding just a -> x, the mapping names 5 and the UID of x, and 7 keeps its place in the
  // source.
  std::vector<IMAPUID> sourceUIDs;
  std::vector<IMAPUID> destinationUIDs;
  for (const auto& [uid, oldID] : pairs) {
    auto moved = answer.find(oldID);
    if (moved == answer.end())
      continue;
    const std::string& newID = moved->second;
    // Read before the removal below, because the flags, date and size for the destination come
    // from this source entry.
    const std::optional<APIMessageEntry> entry = state.entry(source, uid);
    // The destination may already know the new identifier; its existing entry and UID are then
    // kept and reported.
    if (!state.uidForID(destination, newID))
      state.upsert(destination, newID, entry ? entry->flags : std::nullopt,
                   entry ? entry->date : std::nullopt, entry ? entry->size : std::nullopt);
    // A move within one folder must not remove the message it has just recorded, and a source that
    // no longer holds the identifier needs no removal.
    if (isMove && destination != source && state.uidForID(source, oldID))
      state.remove(source, oldID);
    if (auto destinationUID = state.uidForID(destination, newID)) {
      sourceUIDs.push_back(uid);
      destinationUIDs.push_back(*destinationUID);
    }
  }
  // Without a single destination UID, or without a map to supply the UIDVALIDITY, there is nothing
  // a caller could use, so no mapping is given.
  auto map = state.folders.find(destination);
  if (destinationUIDs.empty() || map == state.folders.end())
    return std::nullopt;
  IMAPUIDMapping mapping;
  mapping.destinationUIDValidity = UIDValidity(map->second.uidValidity);
  mapping.sourceUIDs = std::move(sourceUIDs);
  mapping.destinationUIDs = std::move(destinationUIDs);
  return mapping;
}

// Keeps the order of the pairs and drops the UIDs, since the backend works with provider
// identifiers alone.
std::vector<std::string> providerIDs(const std::vector<std::pair<IMAPUID, std::string>>& pairs) {
  std::vector<std::string> ids;
  ids.reserve(pairs.size());
  for (const auto& [uid, id] : pairs)
    ids.push_back(id);
  return ids;
}

} // namespace

// Works in three steps: learn the flags the state lacks, send each message's difference to the
// provider, then record the result. The difference is taken against the recorded flags, so those
// have to be filled in first.
void APIIMAPSession::storeFlags(const UIDSet& uids, FlagOperation operation,
                                const MessageFlags& flags, bool /*silent*/) {
  exclusive([&] {
    const std::string path = requireSelected();
    auto box = requireBox();
    const auto pairs = box->read([&](const APIAccountState& state) { return state.ids(path, uids); });
    if (pairs.empty()) {
      box->persist();
      return;
    }

    // Unknown flags would count as an empty set further down. Removing seen from a message that is
    // seen at the provider would then show no difference, and no request would be sent.
    const std::vector<std::string> unknown = box->read([&](const APIAccountState& state) {
      std::vector<std::string> ids;
      for (const auto& [uid, id] : pairs) {
        const auto entry = state.entry(path, uid);
        if (!entry || !entry->flags)
          ids.push_back(id);
      }
      return ids;
    });
    if (!unknown.empty()) {
      const auto metas = backend_->metadata(unknown, false);
      box->mutate([&](APIAccountState& state) {
        for (const auto& [id, meta] : metas) {
          std::optional<MessageFlags> recorded = meta.flags;
          // Flags from a backend count just for seen, flagged and draft, so they are merged with
          // the recorded ones instead of replacing them.
          if (recorded)
            recorded = state.providerFlagsMerged(path, id, *recorded);
          state.upsert(path, id, std::move(recorded), std::nullopt, std::nullopt);
        }
      });
    }

    // The callback can run for several messages at once, so it reaches the state through read and
    // mutate and keeps its other values local.
    backend_->client()->concurrentMap(pairs, [&](const std::pair<IMAPUID, std::string>& pair) {
      const auto& [uid, id] = pair;
      const MessageFlags current = box->read([&](const APIAccountState& state) {
        const auto entry = state.entry(path, uid);
        return entry && entry->flags ? *entry->flags : MessageFlags();
      });
      const MessageFlags updated = APIFlags::apply(operation, flags, current);
      // The XOR leaves the bits that differ and the mask drops those the provider does not hold.
      // Going from seen+flagged to seen+draft gives flagged+draft: draft is set, flagged is
      // cleared, and seen is not sent. A change to answered or deleted alone gives 0 and no
      // request.
      const int64_t changed =
          (updated.system.rawValue ^ current.system.rawValue) & APIAccountState::providerFlagMask;
      if (changed != 0)
        backend_->updateFlags(id, MessageFlags::System(updated.system.rawValue & changed),
                              MessageFlags::System(current.system.rawValue & changed), *box);
      // Recorded after updateFlags has returned, so a refused change is not written here as if it
      // had succeeded.
      box->mutate([&](APIAccountState& state) {
        state.setProviderFlags(id, updated);
        state.upsert(path, id, updated, std::nullopt, std::nullopt);
      });
      return std::optional<bool>(true);
    });
    box->persist();
  });
}

// Shared body of move and copy, which hold the gate around it; it does not take the gate itself.
std::optional<IMAPUIDMapping> APIIMAPSession::transfer(const UIDSet& uids, const std::string& to,
                                                       bool isMove) {
  const std::string source = requireSelected();
  auto box = requireBox();
  // Both folders are resolved before the state or the provider is touched, so an unlisted
  // destination fails with nothing changed.
  const APIBackendFolder from = folder(source);
  const APIBackendFolder destination = folder(to);
  const auto pairs = box->read([&](const APIAccountState& state) { return state.ids(source, uids); });
  if (pairs.empty())
    return std::nullopt;
  // recordTransfer looks the destination up in the state for its UIDs and UIDVALIDITY, so the
  // folder is entered before the transfer starts.
  box->mutate([&](APIAccountState& state) { state.ensureFolder(to, destination.providerID); });
  const std::vector<std::string> ids = providerIDs(pairs);
  std::map<std::string, std::string> answer;
  try {
    answer = isMove ? backend_->move(ids, from, destination, *box)
                    : backend_->copy(ids, from, destination, *box);
  } catch (const APIPartialTransfer& partial) {
    // Messages already transferred must be recorded even though the call fails. If two of three
    // moved, those two leave the source in the state and the third stays, and the caller then gets
    // the underlying error.
    box->mutate([&](APIAccountState& state) {
      recordTransfer(state, source, to, isMove, pairs, partial.moved);
    });
    box->persist();
    throw partial.error;
  }
  auto mapping = box->mutate([&](APIAccountState& state) {
    return recordTransfer(state, source, to, isMove, pairs, answer);
  });
  box->persist();
  return mapping;
}

std::optional<IMAPUIDMapping> APIIMAPSession::move(const UIDSet& uids, const std::string& to) {
  return exclusive([&] { return transfer(uids, to, true); });
}

std::optional<IMAPUIDMapping> APIIMAPSession::copy(const UIDSet& uids, const std::string& to) {
  return exclusive([&] { return transfer(uids, to, false); });
}

std::optional<IMAPUIDMapping> APIIMAPSession::append(const std::vector<uint8_t>& message,
                                                     const std::string& to,
                                                     const MessageFlags& flags,
                                                     std::optional<Date> internalDate) {
  return exclusive([&] {
    auto box = requireBox();
    const APIBackendFolder target = folder(to);
    // The provider stores the message before the state changes, so a failed append records
    // nothing.
    const APIAppendOutcome outcome = backend_->append(message, target, flags, internalDate);
    const Date received = internalDate.value_or(now());
    auto mapping = box->mutate([&](APIAccountState& state) -> std::optional<IMAPUIDMapping> {
      state.ensureFolder(to, target.providerID);
      // The message is stored but has no known identifier, so no UID can be assigned yet; the
      // caller gets no mapping, which does not mean failure.
      if (!outcome.id)
        return std::nullopt;
      // Flags the provider did not take are left unknown, so the next summary asks for them.
      const auto uid =
          state.upsert(to, *outcome.id, outcome.flagsStored ? std::optional(flags) : std::nullopt,
                       received, static_cast<int64_t>(message.size()));
      auto map = state.folders.find(to);
      if (!uid || map == state.folders.end())
        return std::nullopt;
      IMAPUIDMapping result;
      result.destinationUIDValidity = UIDValidity(map->second.uidValidity);
      // sourceUIDs stays empty, because an appended message has no source UID.
      result.destinationUIDs = {*uid};
      return result;
    });
    box->persist();
    return mapping;
  });
}

void APIIMAPSession::expunge(const std::optional<UIDSet>& uids) {
  exclusive([&] {
    const std::string path = requireSelected();
    auto box = requireBox();
    const APIBackendFolder target = folder(path);
    // Without a set, the range is open from UID 1, the lowest UID IMAP allows, and so covers the
    // whole folder.
    const UIDSet set = uids.value_or(UIDSet({UIDRange::from(IMAPUID(1))}));
    const auto pairs = box->read([&](const APIAccountState& state) {
      std::vector<std::pair<IMAPUID, std::string>> deleted;
      for (auto& [uid, id] : state.ids(path, set)) {
        const auto entry = state.entry(path, uid);
        // A message whose flags are unknown is not treated as deleted, since the deletion cannot
        // be undone.
        if (entry && entry->flags && entry->flags->isDeleted())
          deleted.emplace_back(uid, std::move(id));
      }
      return deleted;
    });
    if (pairs.empty())
      return;
    const std::vector<std::string> ids = providerIDs(pairs);
    backend_->deletePermanently(ids, target, *box);
    // Entries go after the provider has deleted the messages; if that call throws, this removal is
    // skipped and they can be expunged again.
    box->mutate([&](APIAccountState& state) {
      for (const std::string& id : ids)
        state.remove(path, id);
    });
    box->persist();
  });
}

void APIIMAPSession::createFolder(const std::string& path) {
  exclusive([&] {
    // Called for its check alone: it throws when the session is not authenticated.
    requireBox();
    const auto existing = reloadFolders();
    for (const APIBackendFolder& folder : existing)
      if (folder.path == path)
        return;
    backend_->createFolder(path, existing);
    // The cached list lacks the new folder, so it is emptied.
    folderCache_.clear();
  });
}

// Needs the gate held, since it changes the selection and the folder cache.
void APIIMAPSession::dropFolderState(const std::string& path, APIAccountMailbox& box) {
  box.mutate([&](APIAccountState& state) { state.dropFolders(path); });
  box.persist();
  // The added slash limits the match to real subfolders: dropping "Work" clears a selection of
  // "Work/2024" but not of "Workshop".
  if (selected_ && (*selected_ == path || selected_->starts_with(path + "/"))) {
    selected_.reset();
    moveState(IMAPSessionState::selected, IMAPSessionState::authenticated);
  }
  folderCache_.clear();
}

void APIIMAPSession::renameFolder(const std::string& path, const std::string& to) {
  exclusive([&] {
    auto box = requireBox();
    const auto existing = reloadFolders();
    // Returns an iterator into existing, which therefore has to stay unchanged while target is in
    // use.
    const auto named = [&](const std::string& name) {
      return std::find_if(existing.begin(), existing.end(),
                          [&](const APIBackendFolder& folder) { return folder.path == name; });
    };
    const auto target = named(path);
    if (target == existing.end())
      throw apierrors::noFolderNamed(path);
    // Renaming a folder to its own current path is refused here too, because the list still
    // contains it.
    if (named(to) != existing.end())
      throw MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                         "a folder named " + to + " already exists");
    backend_->renameFolder(*target, to, existing);
    // Reached once the provider has accepted the rename; an error before this keeps the old state,
    // selection and cache.
    dropFolderState(path, *box);
  });
}

void APIIMAPSession::deleteFolder(const std::string& path) {
  exclusive([&] {
    auto box = requireBox();
    const auto existing = reloadFolders();
    // When no path matches, the loop simply ends, which makes deleting a missing folder succeed.
    for (const APIBackendFolder& folder : existing) {
      if (folder.path == path) {
        backend_->deleteFolder(folder);
        dropFolderState(path, *box);
        return;
      }
    }
  });
}

} // namespace zarodido
