// The front of sending: a stored draft becomes a durable send item that falls due after the undo
// window, shown at once as a local-only row in Sent; while the store still lets it go, the send
// can be withdrawn and turned back into a draft (the app's Undo, and at launch when the user
// keeps held sends as drafts).

#include "Engine/Send/DefaultSendUnit.h"

#include "Engine/Outbox/OutboxUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/EngineText.h"
#include "Storage/Threading.h"

#include <cmath>

namespace zarodido {

// Queues a draft for submission at most once at a time and undoes that while the store still
// agrees. Overlapping calls to send share one flight through the pendingSends_ map, and the
// leading call runs enqueueSend, which checks, validates, stores the item and then shows the Sent
// row. releaseExpiredHolds later frees items whose time has come. Withdrawal, by cancelSend or
// settleHeldSendsAtLaunch, first wins the store's cancel and only then calls keepAsDraft, which
// takes the row away and puts the draft back. State shared between threads is touched inside
// isolated, while store calls are made outside it.
std::unique_ptr<SendUnit> SendUnit::make(EngineCore& core) {
  return std::make_unique<DefaultSendUnit>(core);
}

// An exact, case-sensitive match on the key. It is asked twice: when queuing, to set the send's
// last field, and again in saveSentCopy before an append, so both places must agree or a Sent copy
// is doubled or missing.
bool DefaultSendUnit::providerFilesSentMail(std::string_view providerKey) {
  return providerKey == "gmail" || providerKey == "outlook";
}

namespace {

/// The snippet of the optimistic Sent row, in characters.
constexpr int64_t snippetLimit = 200;

MailError maySendTwice() {
  return MailError::protocolViolation(
      ProtocolIssueKind::invalidInput,
      "an earlier send of this message may already have reached the server; send it again or "
      "discard it in the outbox first");
}

} // namespace

// The first caller for a draft registers a flight and does the work; later callers find that
// flight and wait on it. The map is guarded by isolated and the outcome by the flight's own lock,
// and the two are not held together.
OutboxItemID DefaultSendUnit::send(const DraftID& draftID, double undoWindow) {
  std::shared_ptr<SendFlight> flight;
  const bool leads = isolated([&](const Held& held) {
    auto found = pendingSends_(held).find(draftID);
    if (found != pendingSends_(held).end()) {
      flight = found->second;
      return false;
    }
    flight = std::make_shared<SendFlight>();
    pendingSends_(held).emplace(draftID, flight);
    return true;
  });
  if (!leads) {
    // Overlapping sends of one draft make one item: this one answers what the first answers.
    assertMayBlock("DefaultSendUnit::send");
    std::unique_lock lock(flight->lock);
    // The predicate covers both a spurious wake-up and a leader that finished before the wait
    // began. False means this waiter was asked to stop; only its own wait ends, and the leader
    // goes on queuing.
    if (!flight->finishedSignal.wait(lock, currentStopToken(), [&] { return flight->finished; }))
      throw MailError::cancelled();
    if (flight->error) std::rethrow_exception(flight->error);
    return *flight->result;
  }
  std::optional<OutboxItemID> result;
  std::exception_ptr error;
  // Any exception is caught here so that the cleanup below still runs; otherwise the map entry
  // would stay and later sends of the draft would wait on a flight that never finishes.
  try {
    result = enqueueSend(draftID, undoWindow);
  } catch (...) {
    error = std::current_exception();
  }
  // Erased before the outcome is published. A call arriving from now on starts a new flight, and
  // enqueueSend then answers the item already queued. Waiters keep the old flight alive through
  // their shared pointer.
  isolated([&](const Held& held) { pendingSends_(held).erase(draftID); });
  {
    std::lock_guard lock(flight->lock);
    flight->finished = true;
    flight->result = result;
    flight->error = error;
  }
  flight->finishedSignal.notify_all();
  if (error) std::rethrow_exception(error);
  return *result;
}

// The order matters: everything that can refuse the send (missing draft, earlier send, no
// recipients, failed build) comes before the first write, so a refused send leaves the outbox as
// it was.
OutboxItemID DefaultSendUnit::enqueueSend(const DraftID& draftID, double undoWindow) {
  const std::optional<DraftRecord> draft =
      engine::converted([&] { return store().draft(draftID); });
  if (!draft) throw MailError::storage(StorageFailureKind::notFound, "draft not found");
  const std::shared_ptr<AccountRuntime> runtime = this->runtime(draft->accountID);
  const AccountID accountID = draft->accountID;

  const std::vector<OutboxItem> existing = engine::orFallback<std::vector<OutboxItem>>(
      {}, [&] { return store().items(accountID); });
  // A repeated send answers the existing item's id; the new undo window and any later edits of the
  // draft are not applied to it. This loop runs before the uncertainty check, so a queued or
  // in-flight send of the same draft gives an id, not an error.
  for (const OutboxItem& item : existing) {
    const auto* pending = item.operation.as<OutboxOperation::Send>();
    if (pending && pending->send.draftID == draftID &&
        (item.state == OutboxState::queued || item.state == OutboxState::inFlight))
      return item.id;
  }
  // A send of this message that may have reached the server is settled by the user (send again
  // or discard in the outbox), never by a second submission from the same draft.
  const OutboxSend probe{draft->message, draftID, false};
  for (const OutboxItem& item : existing) {
    const auto* earlier = item.operation.as<OutboxOperation::Send>();
    if (earlier && engine::mayHaveReachedServer(item) && engine::sameMessage(probe, earlier->send))
      throw maySendTwice();
  }

  OutgoingMessage message = draft->message;
  if (message.allRecipients().empty())
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "no recipients");
  // Only this copy gets the sending time; the stored draft is not changed.
  message.date = deps().now();
  engine::converted([&] { deps().builder->build(message, deps().mimeLimits); }); // validates only
  const Date now = deps().now();

  // Uploads of the draft still waiting are withdrawn; one already in flight is left to finish.
  const std::vector<OutboxItem> items = engine::converted([&] { return store().items(accountID); });
  for (const OutboxItem& item : items) {
    const auto* upload = item.operation.as<OutboxOperation::SaveDraft>();
    if (upload && upload->draftID == draftID && item.state == OutboxState::queued)
      engine::converted([&] { store().cancel(item.id); });
  }
  const std::string providerKey =
      isolated([&](const Held& held) { return runtime->config(held).providerKey; });
  const OutboxSend send{message, draftID, !providerFilesSentMail(providerKey)};
  // A negative, infinite or NaN window means no delay. With 10 the item falls due ten seconds
  // after now; with -5 or NaN it is due at now.
  const Date notBefore =
      std::isfinite(undoWindow) && undoWindow >= 0 ? now.addingTimeInterval(undoWindow) : now;
  const std::optional<OutboxItem> item = engine::converted(
      [&] { return store().enqueue(accountID, OutboxOperation::send(send), notBefore, now); });
  if (!item) throw MailError::storage(StorageFailureKind::constraintViolation, "send was not queued");
  // Comes after the enqueue so that no row appears for a send that was not stored. The missing UID
  // marks the row as local, which is what removeOptimisticSentRow looks for.
  insertOptimisticSentRow(runtime, message, std::nullopt);
  engine::announceOutboxChange(core(), accountID, true);
  return item->id;
}

// Called without a UID when a send is queued, and with the server's UID from attemptSentAppend
// once the copy has been appended. Failures end here because in both cases the row is secondary to
// work already done.
void DefaultSendUnit::insertOptimisticSentRow(const std::shared_ptr<AccountRuntime>& runtime,
                                              const OutgoingMessage& message,
                                              const std::optional<IMAPUID>& uid) {
  const AccountID accountID = isolated([&](const Held& held) { return runtime->config(held).id; });
  try {
    const std::optional<FolderRecord> sent =
        engine::firstWithRole(store().folders(accountID), FolderRole::sent);
    if (!sent) return; // the account shows no optimistic row
    const std::string snippet = EngineText::snippet(message.textBody, snippetLimit);
    MessageIndexFields fields;
    fields.accountID = accountID;
    fields.folderID = sent->id;
    fields.uid = uid;
    fields.threading.messageID = message.messageID;
    if (message.inReplyTo) fields.threading.inReplyTo = {*message.inReplyTo};
    fields.threading.references = message.references;
    fields.threading.normalizedSubject = Threading::normalizeSubject(message.subject);
    fields.subject = message.subject;
    fields.from = {message.from};
    fields.to = message.to;
    fields.cc = message.cc;
    fields.date = message.date;
    fields.flags = MessageFlags(MessageFlags::System::seen, {});
    // Counts the bytes of the plain text only, not the HTML, the attachments or the encoded
    // message.
    fields.size = static_cast<int64_t>(message.textBody.size());
    fields.hasAttachments =
        std::any_of(message.attachments.begin(), message.attachments.end(),
                    [](const OutgoingAttachment& attachment) { return !attachment.isInline; });
    fields.snippet = snippet;
    const std::vector<MessageUpsertResult> results = store().upsertMessages({fields});
    // When the upsert matched a row that already existed, its stored body is left alone.
    if (results.empty() || !results.front().wasInserted) return;
    StoredBody body;
    body.messageID = results.front().id;
    body.text = message.textBody;
    body.html = message.htmlBody;
    body.fetchedAt = deps().now();
    body.snippet = snippet;
    body.indexText = message.textBody;
    engine::quietly([&] { store().saveBody(body); });
  } catch (...) {
    // the send stands without its optimistic row
  }
}

void DefaultSendUnit::removeOptimisticSentRow(const AccountID& accountID,
                                              const InternetMessageID& messageID) {
  std::vector<MessageID> ids;
  try {
    const std::optional<FolderRecord> sent =
        engine::firstWithRole(store().folders(accountID), FolderRole::sent);
    if (!sent) return;
    // One Message-ID can have rows in several folders, so the folder is checked too; a draft's row
    // with the same ID is not taken.
    for (const StoredMessage& row : store().messages(accountID, messageID)) {
      // Rows with a UID are copies the server holds; they stay.
      if (row.fields.folderID == sent->id && !row.fields.uid) ids.push_back(row.id);
    }
  } catch (...) {
    return;
  }
  if (ids.empty()) return;
  engine::quietly([&] { store().removeMessages(ids); });
  emit(EngineEvent::messagesRemoved(accountID, ids));
}

void DefaultSendUnit::releaseExpiredHolds(const AccountID& accountID) {
  const auto items = engine::orFallback<std::optional<std::vector<OutboxItem>>>(
      std::nullopt, [&] { return store().items(accountID); });
  if (!items) return;
  const Date now = deps().now();
  for (const OutboxItem& item : *items) {
    // The comparison includes equality, so an item due exactly now is released. Sends in other
    // phases, such as those awaiting sign-in, are left as they are.
    if (item.state == OutboxState::queued && item.sendPhase == SendPhase::held &&
        item.operation.kind() == OutboxOperation::Kind::send && item.notBefore <= now)
      engine::quietly([&] { store().releaseHold(item.id); });
  }
}

// Answers true only when the item was withdrawn; an unknown id, an item that is not a send, a
// possibly delivered send and a refused cancel all answer false.
bool DefaultSendUnit::cancelSend(const OutboxItemID& id) {
  const std::vector<OutboxItem> items =
      engine::converted([&] { return store().items(std::nullopt); });
  const auto found = std::find_if(items.begin(), items.end(),
                                  [&](const OutboxItem& item) { return item.id == id; });
  if (found == items.end()) return false;
  const auto* send = found->operation.as<OutboxOperation::Send>();
  if (!send) return false;
  // Undo must not turn a message the server may already have back into a draft that could then
  // be sent a second time (the store still lets a failed "may have been sent" item go).
  if (engine::mayHaveReachedServer(*found)) return false;
  // The list read above may be out of date by now, so the store's cancel has the last word against
  // executeSend's markInFlight. Nothing local is undone unless it succeeds.
  if (!engine::converted([&] { return store().cancel(id); })) return false;
  keepAsDraft(*found, send->send);
  return true;
}

// Both callers have already cancelled the item in the store; called earlier, this could bring back
// a draft whose message is still going out.
void DefaultSendUnit::keepAsDraft(const OutboxItem& item, const OutboxSend& send) {
  removeOptimisticSentRow(item.accountID, send.message.messageID);
  const Date now = deps().now();
  std::optional<DraftRecord> draft;
  if (send.draftID) {
    draft = engine::orFallback<std::optional<DraftRecord>>(
        std::nullopt, [&] { return store().draft(*send.draftID); });
  }
  const DraftID draftID = send.draftID.value_or(DraftID::generate());
  // A draft that still exists is kept as it stands, including edits made after the send. Only a
  // missing one is rebuilt from the queued message, under its old id or a fresh one if the send
  // had none.
  if (!draft) {
    const DraftRecord restored{draftID, item.accountID, send.message, std::nullopt, now};
    engine::quietly([&] { store().saveDraft(restored); });
  }
  const bool hasRuntime =
      isolated([&](const Held& held) { return core().runtimes(held).contains(item.accountID); });
  if (hasRuntime) {
    // Queues a new upload of the draft, since enqueueSend withdrew the waiting ones. Without a
    // runtime for the account the draft stays local.
    engine::quietly(
        [&] { store().enqueue(item.accountID, OutboxOperation::saveDraft(draftID), now, now); });
    outboxUnit().kickOutbox(item.accountID);
  }
  engine::announceOutboxChange(core(), item.accountID, false);
}

bool DefaultSendUnit::settleHeldSendsAtLaunch() {
  // The exchange reads and sets the flag in one isolated step, so just one call gets past it, even
  // when several overlap.
  if (isolated([&](const Held& held) { return std::exchange(heldSendsSettled_(held), true); }))
    return false;
  if (tuning().heldSendsOnLaunch != HeldSendLaunchPolicy::keepAsDraft) return true;
  const auto items = engine::orFallback<std::optional<std::vector<OutboxItem>>>(
      std::nullopt, [&] { return store().items(std::nullopt); });
  if (!items) return true;
  for (const OutboxItem& item : *items) {
    const auto* send = item.operation.as<OutboxOperation::Send>();
    if (!send || item.state != OutboxState::queued || item.sendPhase != SendPhase::held) continue;
    // An item the store does not let go is skipped whole: no draft is restored and no cancelled
    // result is announced for it.
    if (!engine::orFallback(false, [&] { return store().cancel(item.id); })) continue;
    keepAsDraft(item, send->send);
    emit(EngineEvent::sendResult(SendResult{item.id, item.accountID, send->send.message.messageID,
                                            SendResult::Outcome::cancelled()}));
  }
  return true;
}

} // namespace zarodido
