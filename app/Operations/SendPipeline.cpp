// The send pipeline: a composer's state saved by the engine as a draft record and, unless the call
// only saves, sent with what is left of the undo window; one failure step with its toast.

#include "Operations/Operations.h"
#include "Bridge/EngineCache.h"

#include "Bridge/EngineBridge.h"
#include "Desktop/SendAliasResolver.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Operations/AliasStore.h"
#include "Operations/DraftIdentity.h"
#include "Operations/HeldSendTask.h"
#include "Operations/SendFailureText.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <set>

namespace brisvane {
using namespace zarodido;

namespace {

struct PipelineInput {
  std::shared_ptr<MailEngine> engine;
  zarodido::ComposeKind composeKind = zarodido::ComposeKind::new_();
  AccountSummary account;
  std::optional<SendIdentity> identity;
  bool aliasEnvelopeAllowed = false;
  ComposerState cmp;
  std::optional<OutgoingMessage> staged;
  std::optional<MessageListRow> sourceRow;
  /// The message answered or forwarded: the one the composer quotes, else the source row's.
  std::optional<MessageID> sourceMessage;
  std::optional<MessageID> editedMessage;
  std::optional<ThreadID> editedThread;
  bool saveOnly = false;
  int64_t undoSeconds = 0;
  std::shared_ptr<SendSettlementOnce> once;
  std::shared_ptr<HeldSend> held;
  double start = 0;
  Operations::Saved saved;
  Operations::Drafted drafted;
};

std::string failureText(const std::exception_ptr& error, bool saveOnly) {
  try {
    std::rethrow_exception(error);
  } catch (const MailError& mailError) {
    return sendFailureText(mailError, saveOnly);
  } catch (...) {
    return saveOnly ? "Could not save the draft" : "Could not send the message";
  }
}

void fail(QPointer<AppStore> store, const PipelineInput& in, const std::exception_ptr& error) {
  in.once->settle(SendSettlement::failed);
  if (in.saveOnly && in.saved) in.saved(std::nullopt);
  if (store) store->flash(failureText(error, in.saveOnly));
}

/// The carried attachments of a forward: file chips without a path named after attachments of
/// the source message. Throws the download's error.
QCoro::Task<> carryForwardAttachments(PipelineInput& in, OutgoingMessage& message) {
  std::set<std::string> names;
  for (const auto& chip : in.cmp.files) {
    if (!chip.path) names.insert(chip.name);
  }
  if (in.cmp.kind != brisvane::ComposeKind::forward || names.empty() || !in.sourceRow || !in.sourceMessage) co_return;
  auto engine = in.engine;
  const ThreadID thread = in.sourceRow->threadID;
  ThreadDetail detail;
  try {
    auto threadDetail = onEngine([engine, thread] { return engine->thread(thread, BodyFetchPolicy::cachedOnly); });
    detail = co_await threadDetail;
  } catch (...) {
    co_return;
  }
  const MessageID sourceID = *in.sourceMessage;
  auto found = std::find_if(detail.messages.begin(), detail.messages.end(),
                            [&](const MessageDetail& m) { return m.id == sourceID; });
  if (found == detail.messages.end()) co_return;
  for (const auto& attachment : found->attachments) {
    if (attachment.isInline || !names.count(attachment.filename)) continue;
    const PartID part = attachment.partID;
    auto download = onEngine([engine, sourceID, part] { return engine->downloadAttachment(sourceID, part); });
    const std::filesystem::path file = co_await download;
    OutgoingAttachment carried;
    carried.filename = attachment.filename;
    carried.mimeType = attachment.mimeType;
    carried.source = OutgoingAttachment::Source::file(
        QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded).toStdString());
    message.attachments.push_back(std::move(carried));
  }
}

/// An edited stored draft continues its thread: its own Message-ID, the earlier ones as
/// In-Reply-To and References.
QCoro::Task<> threadEditedDraft(PipelineInput& in, OutgoingMessage& message) {
  if (!in.editedMessage || !in.editedThread) co_return;
  auto engine = in.engine;
  const ThreadID thread = *in.editedThread;
  ThreadDetail detail;
  try {
    auto threadDetail = onEngine([engine, thread] { return engine->thread(thread, BodyFetchPolicy::cachedOnly); });
    detail = co_await threadDetail;
  } catch (...) {
    co_return;
  }
  const MessageID own = *in.editedMessage;
  auto found = std::find_if(detail.messages.begin(), detail.messages.end(),
                            [&](const MessageDetail& m) { return m.id == own; });
  if (found == detail.messages.end()) co_return;
  if (found->internetMessageID) message.messageID = *found->internetMessageID;
  std::vector<InternetMessageID> earlier;
  for (auto it = detail.messages.begin(); it != found; ++it) {
    if (it->internetMessageID) earlier.push_back(*it->internetMessageID);
  }
  if (!earlier.empty()) {
    message.inReplyTo = earlier.back();
    message.references = earlier;
  }
}

QCoro::Task<> pipelineTask(QPointer<AppStore> store, PipelineInput in) {
  auto engine = in.engine;
  const AccountID accountID = in.account.config.id;
  DraftRecord record;
  try {
    const zarodido::ComposeKind kind = in.composeKind;
    auto composed = onEngine([engine, kind, accountID] {
      try {
        return engine->compose(kind, accountID);
      } catch (const MailError& error) {
        // The message answered left the store meanwhile: the message goes as it is addressed, on
        // its own.
        const auto* storage = error.as<MailError::Storage>();
        if (kind.kind() == zarodido::ComposeKind::Case::new_ || !storage || storage->kind != StorageFailureKind::notFound)
          throw;
        return engine->compose(zarodido::ComposeKind::new_(), accountID);
      }
    });
    record = co_await composed;
  } catch (...) {
    fail(store, in, std::current_exception());
    co_return;
  }
  if (in.cmp.messageID)
    if (auto fixed = InternetMessageID::normalizing(*in.cmp.messageID)) record.message.messageID = *fixed;

  if (in.cmp.engineDraftID) {
    try {
      auto listed = onEngine([engine] { return engine->drafts(std::nullopt); });
      const std::vector<DraftRecord> drafts = co_await listed;
      if (auto discard = DraftIdentity::resolve(DraftID(*in.cmp.engineDraftID), drafts, record)) {
        try {
          const DraftID id = *discard;
          auto discarded = onEngine([engine, id] { engine->discardDraft(id); });
          co_await discarded;
        } catch (...) {
        }
      }
    } catch (...) {
    }
  }

  if (in.cmp.restoredDraftID) {
    try {
      auto listed = onEngine([engine, accountID] { return engine->drafts(accountID); });
      const std::vector<DraftRecord> drafts = co_await listed;
      for (const auto& stored : drafts) {
        if (stored.id.rawValue() != *in.cmp.restoredDraftID) continue;
        const MailAddress from = record.message.from;
        const auto sender = record.message.sender;
        record = stored;
        record.message.from = from;
        record.message.sender = sender;
        record.message.textBody.clear();
        record.message.attachments.clear();
        break;
      }
    } catch (...) {
    }
  }

  Operations::Assembly assembly;
  assembly.cmp = &in.cmp;
  assembly.identity = in.identity;
  assembly.accountEmail = in.account.config.email;
  assembly.aliasEnvelopeAllowed = in.aliasEnvelopeAllowed;
  assembly.staged = &in.staged;
  Operations::assemble(record.message, assembly);

  try {
    auto carried = carryForwardAttachments(in, record.message);
    co_await carried;
  } catch (...) {
    fail(store, in, std::current_exception());
    co_return;
  }
  {
    auto threaded = threadEditedDraft(in, record.message);
    co_await threaded;
  }

  try {
    // The engine uploads the draft's server copy, and sends it, as the built message: one that
    // cannot be built would be reported saved while it never reaches the server.
    const OutgoingMessage toBuild = record.message;
    auto building = onEngine([toBuild] { (void)DefaultMessageBuilder().build(toBuild); });
    co_await building;
  } catch (...) {
    fail(store, in, std::current_exception());
    co_return;
  }

  try {
    record.updatedAt = Date::now();
    const DraftRecord toSave = record;
    auto saving = onEngine([engine, toSave] { engine->saveDraft(toSave); });
    co_await saving;
  } catch (...) {
    fail(store, in, std::current_exception());
    co_return;
  }
  if (in.drafted) in.drafted(record.id);
  if (in.cmp.editingDraftID && store) store->scheduleReload();

  if (in.saveOnly) {
    if (store) store->flash("Draft saved");
    in.once->settle(SendSettlement::sent);
    if (in.saved) in.saved(record);
    co_return;
  }

  HeldSendInput held;
  held.engine = engine;
  held.record = record;
  held.undoSeconds = in.undoSeconds;
  held.start = in.start;
  held.held = in.held;
  held.once = in.once;
  const PipelineInput copy = in;
  held.failed = [store, copy](std::exception_ptr error) { fail(store, copy, error); };
  auto sending = heldSendTask(store, std::move(held));
  co_await sending;
}

} // namespace

std::optional<Operations::SendAccount> Operations::sendAccount(const std::string& from) const {
  const AppState& s = store_.state();
  const auto& summaries = store_.engineCache().summaries;
  if (summaries.empty()) return std::nullopt;
  const std::string fromKey = text::lowercased(from);
  const auto owner = AliasStore::owner(store_.settings().defaults(), fromKey, s.accounts);
  const std::string accountAddress = text::lowercased(owner ? owner->email : fromKey);
  const AccountSummary* chosen = nullptr;
  for (const auto& summary : summaries) {
    if (text::lowercased(summary.config.email) == accountAddress) {
      chosen = &summary;
      break;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  SendAccount result{*chosen, std::nullopt};
  for (const auto& account : s.accounts) {
    if (text::lowercased(account.email) != text::lowercased(chosen->config.email)) continue;
    // The account's own identity too, named as the engine's record of the account says sent mail
    // is (a name the user gave for that purpose), never after the account's label ("Personal",
    // "Work"); an alias without a name of its own takes that name too. An account named by its
    // address sends without a name.
    const auto aliases = AliasStore::load(store_.settings().defaults(), account.email);
    for (auto& identity : SendAliasResolver::identities(chosen->config.senderName, account.email, aliases)) {
      if (text::lowercased(identity.address) != fromKey) continue;
      if (identity.isPrimary && identity.name &&
          text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(*identity.name)) == fromKey)
        identity.name.reset();
      result.identity = std::move(identity);
      break;
    }
    break;
  }
  return result;
}

bool Operations::engineSend(const ComposerState& cmp, std::optional<OutgoingMessage> staged, bool saveOnly,
                            Settled settled, Saved saved, Drafted drafted, std::optional<QUuid> composer) {
  if (!store_.engineRuns()) return false;
  const EngineCache& cache = store_.engineCache();
  auto account = sendAccount(cmp.from);
  // A draft of an address no account owns is kept under the first account; a send never goes
  // out through an account the user did not pick.
  if (!account && saveOnly && !cache.summaries.empty()) account = SendAccount{cache.summaries.front(), std::nullopt};
  if (!account) return false;
  if (composer) {
    if (sendsInFlight_.count(*composer)) return false;
    sendsInFlight_.insert(*composer);
  }

  PipelineInput in;
  in.engine = store_.bridge()->engine();
  in.account = account->summary;
  in.identity = account->identity;
  in.aliasEnvelopeAllowed = AliasStore::aliasEnvelopeAllowed(store_.settings().defaults(), account->summary.config.email);
  in.cmp = cmp;
  in.staged = std::move(staged);
  if (cmp.emailId) in.sourceRow = cache.rowOf(*cmp.emailId);
  if (cmp.editingDraftID) {
    in.editedMessage = store_.bridge()->adapter().messageID(*cmp.editingDraftID);
    if (auto row = cache.rows.find(*cmp.editingDraftID); row != cache.rows.end()) in.editedThread = row->second.threadID;
  }
  if (cmp.emailId && cmp.kind != brisvane::ComposeKind::new_) {
    // The message answered is the stored message of the row id, whether a list shows it or it was
    // read from the store: the engine takes the reply's headers, threading and quote from it. A
    // conversation's row stands for its newest message; the user may have answered an older one
    // (its own Reply in the thread), which the composer quotes and addresses: that one is sent.
    in.sourceMessage = store_.bridge()->adapter().messageID(*cmp.emailId);
    if (cmp.quote && cmp.quote->emailID) in.sourceMessage = store_.bridge()->adapter().messageID(*cmp.quote->emailID);
    const MessageID source = *in.sourceMessage;
    switch (cmp.kind) {
    case brisvane::ComposeKind::reply:
      in.composeKind = zarodido::ComposeKind::reply(source);
      break;
    case brisvane::ComposeKind::replyAll:
      in.composeKind = zarodido::ComposeKind::replyAll(source);
      break;
    case brisvane::ComposeKind::forward:
      in.composeKind = zarodido::ComposeKind::forward(source);
      break;
    case brisvane::ComposeKind::new_:
      break;
    }
  }
  in.saveOnly = saveOnly;
  in.undoSeconds = saveOnly ? 0 : std::max<int64_t>(0, store_.settings().undoSendSeconds());
  if (in.undoSeconds < 1) in.undoSeconds = 0;
  QPointer<AppStore> weak(&store_);
  in.once = std::make_shared<SendSettlementOnce>(
      [weak, composer, settled, saveOnly](SendSettlement outcome) {
        if (composer && weak) weak->operations().sendsInFlight_.erase(*composer);
        // A successful save-only call reports through `saved`, never through `settled`.
        if (saveOnly && outcome != SendSettlement::failed) return;
        if (outcome == SendSettlement::sent && composer && weak && weak->hooks().composedSent)
          weak->hooks().composedSent(composer->toString().toStdString());
        if (settled) settled(outcome);
      });
  in.held = std::make_shared<HeldSend>();
  in.start = store_.clock().now();
  in.saved = std::move(saved);
  in.drafted = std::move(drafted);
  if (in.undoSeconds > 0) store_.flashSendCountdown(static_cast<int>(in.undoSeconds), heldSendUndo(weak, in.held, in.once));
  pipelineTask(weak, std::move(in));
  return true;
}

} // namespace brisvane
