// The one copy of each draft in the account's Drafts folder: an upload replaces every message of
// the folder that carries the draft's Message-ID (checked against each candidate's header, since
// the server's header search matches substrings) with the draft as now stored; deleting the copy
// after a discard or a send is done once, best effort.

#include "Engine/Outbox/DefaultOutboxUnit.h"

#include "Engine/Sync/SyncUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Outbox/OutboxFailurePolicy.h"

#include "Contracts/UIDSet.h"

#include <algorithm>

namespace zarodido {

namespace {

/// Removes the selected Drafts folder's copies of messageID: flags them deleted and expunges
/// exactly them (UIDPLUS), or, without UIDPLUS, expunges only when no other message of the folder
/// is flagged deleted (so nothing the user flagged elsewhere goes with them).
void removeCopies(IMAPSession& session, const IMAPCapabilities& capabilities,
                  const InternetMessageID& messageID) {
  const std::vector<IMAPUID> copies = engine::exactMessageIDMatches(session, messageID);
  if (copies.empty()) return;
  const UIDSet set = UIDSet::fromUIDs(copies);
  session.storeFlags(set, FlagOperation::add, MessageFlags(MessageFlags::System::deleted, {}), true);
  if (capabilities.supportsUIDPlus()) {
    session.expunge(set);
    return;
  }
  const std::vector<IMAPUID> deleted = session.uidSearch(IMAPSearchCriteria::deleted());
  const bool onlyCopies = std::all_of(deleted.begin(), deleted.end(), [&](const IMAPUID& uid) {
    return std::find(copies.begin(), copies.end(), uid) != copies.end();
  });
  if (onlyCopies) session.expunge(std::nullopt);
}

const MessageFlags draftCopyFlags(MessageFlags::System{MessageFlags::System::seen,
                                                       MessageFlags::System::draft},
                                  {});

} // namespace

void DefaultOutboxUnit::executeSaveDraft(const OutboxItem& item, const DraftID& draftID) {
  if (!engine::orFallback(false, [&] { return store().markInFlight(item.id); })) return;
  const std::optional<DraftRecord> draft = engine::orFallback<std::optional<DraftRecord>>(
      std::nullopt, [&] { return store().draft(draftID); });
  const auto runtime = findRuntime(item.accountID);
  if (!draft || !runtime) {
    // Discarded or sent meanwhile: nothing is left to upload.
    engine::quietly([&] { store().complete(item.id); });
    return;
  }
  std::optional<FolderRecord> draftsFolder;
  try {
    const std::vector<FolderRecord> folders =
        engine::converted([&] { return store().folders(item.accountID); });
    draftsFolder = engine::firstWithRole(folders, FolderRole::drafts);
    if (!draftsFolder) {
      engine::converted([&] { store().complete(item.id); }); // the draft stays local only
      return;
    }
    const BuiltMessage built =
        engine::converted([&] { return deps().builder->build(draft->message, deps().mimeLimits); });
    withIMAP(item.accountID, IMAPLane::fetch,
             [&](IMAPSession& session, const IMAPCapabilities& capabilities) {
               session.select(draftsFolder->path, false);
               removeCopies(session, capabilities, draft->message.messageID);
               session.append(built.data, draftsFolder->path, draftCopyFlags, std::nullopt);
             });
    engine::converted([&] { store().complete(item.id); });
  } catch (...) {
    failDraftUpload(item, MailError::wrapping(std::current_exception()));
    return;
  }
  if (!core().isStopped()) {
    // The new copy becomes a local row through a sync of the Drafts folder; not waited for.
    const AccountID accountID = item.accountID;
    const FolderID folderID = draftsFolder->id;
    core().spawnAccountTask(runtime, [accountID, folderID](EngineCore& engine) {
      try {
        engine.sync().syncAndWait(accountID, SyncScope::folder(folderID));
      } catch (...) {
      }
    });
  }
  emit(EngineEvent::outboxChanged(item.accountID));
}

void DefaultOutboxUnit::failDraftUpload(const OutboxItem& item, const MailError& error) {
  using Action = OutboxFailureDecision::Action;
  const Date now = deps().now();
  // A draft copy has no server message to lose, and a rate limit only backs it off.
  const OutboxFailureDecision decision = OutboxFailurePolicy::decide(
      error, item.attemptCount + 1, tuning(), OutboxFailureRules{false, false});
  const Date due = now.addingTimeInterval(decision.wait);
  switch (decision.action) {
  case Action::retry:
  case Action::wait:
  case Action::pause:
    engine::quietly([&] { store().fail(item.id, error, due, decision.countsAttempt); });
    break;
  case Action::waitForSignIn:
    engine::quietly([&] { store().fail(item.id, error, now, false); });
    if (auto runtime = findRuntime(item.accountID)) {
      Uninterruptible bookkeeping;
      syncUnit().handleSyncFailure(runtime, error);
    }
    break;
  case Action::putBack:
    engine::quietly([&] { store().release(item.id, now); });
    break;
  case Action::messageGone:
  case Action::failForGood:
  case Action::settleUncertain:
    engine::quietly([&] { store().fail(item.id, error, std::nullopt, true); });
    break;
  }
  emit(EngineEvent::outboxChanged(item.accountID));
}

void DefaultOutboxUnit::deleteServerDraftCopy(const AccountID& accountID,
                                              const InternetMessageID& messageID) {
  const std::optional<FolderRecord> drafts =
      engine::storedRoleFolder(store(), accountID, FolderRole::drafts);
  if (!drafts) return;
  if (!core().networkReachable()) return;
  try {
    withIMAP(accountID, IMAPLane::fetch,
             [&](IMAPSession& session, const IMAPCapabilities& capabilities) {
               session.select(drafts->path, false);
               removeCopies(session, capabilities, messageID);
             });
  } catch (...) {
    // best effort: nothing is retried or reported
  }
}

} // namespace zarodido
