// The one copy of each draft in the account's Drafts folder: an upload replaces every message of
// the folder that carries the draft's Message-ID (checked against each candidate's header, since
// the server's header search matches substrings) with the draft as now stored; deleting the copy
// after a discard or a send is done once, best effort.

#include "Engine/Outbox/DefaultOutboxUnit.h"

#include "Engine/Sync/SyncUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Outbox/MailboxOp.h"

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

/// A draft copy: a group of one, on the fetch lane, whose server work replaces the draft's copies
/// in Drafts. A draft discarded or sent meanwhile, or an account whose listed folders have no
/// Drafts, leaves nothing to upload (the draft stays local only); a refusal leaves the local
/// draft as it is.
class DraftCopyOp final : public MailboxOp {
public:
  IMAPLane lane() const override { return IMAPLane::fetch; }
  bool groups() const override { return false; }
  /// A draft copy has no server message to lose, and a rate limit only backs it off.
  OutboxFailureRules failureRules() const override { return OutboxFailureRules{false, false}; }

  std::optional<std::pair<ResolvedOp, GroupKey>> resolve(const OutboxItem& item,
                                                         MailboxOpContext& context) const override {
    MailStore& store = context.core.store();
    const auto* upload = item.operation.as<OutboxOperation::SaveDraft>();
    // A draft that could not be read is not one that is gone (see MailboxOp::resolve).
    const std::optional<DraftRecord> draft =
        engine::converted([&] { return store.draft(upload->draftID); });
    std::optional<FolderRecord> drafts;
    if (draft && context.core.findRuntime(item.accountID)) {
      std::optional<std::vector<FolderRecord>> folders =
          engine::orFallback<std::optional<std::vector<FolderRecord>>>(
              std::nullopt, [&] { return store.folders(item.accountID); });
      if (!folders) return std::nullopt; // the next pass tries again
      if (folders->empty()) {
        // The folders were never listed (a new account, or a process killed before its first
        // listing), so whether the account has a Drafts folder is not known yet: the upload stays
        // owed, at no attempt's cost, and the kick that ends the sync pass listing them takes it.
        engine::quietly([&] { store.markInFlight(item.id); });
        engine::quietly([&] { store.release(item.id, context.core.deps().now()); });
        return std::nullopt;
      }
      drafts = engine::firstWithRole(*folders, FolderRole::drafts);
    }
    if (!drafts) {
      engine::quietly([&] { store.complete(item.id); });
      return std::nullopt;
    }
    GroupKey key;
    key.kind = OutboxOperation::Kind::saveDraft;
    key.folder = drafts->id;
    return std::make_pair(
        ResolvedOp{item, MessageID(), *drafts, std::nullopt, draft->message.messageID, draft}, key);
  }

  GroupResult run(IMAPSession& session, const IMAPCapabilities& capabilities, const GroupKey&,
                  const std::vector<ResolvedOp>& group, MailboxOpContext& context) const override {
    const ResolvedOp& op = group.front();
    const EngineDependencies& deps = context.core.deps();
    const BuiltMessage built =
        engine::converted([&] { return deps.builder->build(op.draft->message, deps.mimeLimits); });
    session.select(op.folder.path, false);
    removeCopies(session, capabilities, op.draft->message.messageID);
    session.append(built.data, op.folder.path, draftCopyFlags, std::nullopt);
    return {};
  }

  void settle(const ResolvedOp& op, const GroupKey&, const GroupResult&,
              MailboxOpContext& context) const override {
    EngineCore& core = context.core;
    const auto runtime = core.findRuntime(context.accountID);
    if (!runtime || core.isStopped()) return;
    // The new copy becomes a local row through a sync of the Drafts folder; not waited for.
    core.spawnAccountTask(runtime, [accountID = context.accountID,
                                    folderID = op.folder.id](EngineCore& engine) {
      try {
        engine.sync().syncAndWait(accountID, SyncScope::folder(folderID));
      } catch (...) {
      }
    });
  }

  void revert(const OutboxItem&, const Reversal&, MailboxOpContext&) const override {}
};

} // namespace

const MailboxOp& draftCopyOp() {
  static const DraftCopyOp op;
  return op;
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
