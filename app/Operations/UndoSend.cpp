// The held send's settlement from the engine's reports, the Undo of a send and the reopening of
// the withdrawn draft.

#include "Operations/Operations.h"
#include "Bridge/EngineCache.h"

#include "Bridge/EngineBridge.h"
#include "Contracts/EngineEvent.h"
#include "Operations/PrivateFiles.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Support/Text/Unicode.h"

#include <QUrl>


namespace brisvane {
using namespace zarodido;
namespace fs = std::filesystem;

namespace {

// Settles a waiting send from the outbox contents instead of a SendResult. An item that is still
// listed and not delivered leaves the waiter in place for a later event.
QCoro::Task<> checkOutboxTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, OutboxItemID item,
                              AccountID account) {
  std::vector<OutboxItem> items;
  try {
    auto outboxItems = onEngine([engine, account] { return engine->outbox(account); });
    items = co_await outboxItems;
  } catch (...) {
    // An unreadable outbox proves nothing about the item, so the waiter stays.
    co_return;
  }
  if (!store) co_return;
  const auto found = std::find_if(items.begin(), items.end(), [&](const OutboxItem& i) { return i.id == item; });
  // A missing item counts as sent, which holds only because undoSend drops the waiter before it
  // asks for the withdrawal.
  const bool left = found == items.end() || found->sendPhase == SendPhase::delivered;
  if (left) store->operations().settleSend(item, SendSettlement::sent);
}

// Asks the engine to take the item back and reports the answer. An error takes the same path as a
// refusal.
QCoro::Task<> undoTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, OutboxItemID item, DraftID draft,
                       AccountID account, std::function<void(bool)> done) {
  bool withdrawn = false;
  try {
    auto withdrawal = onEngine([engine, item] { return engine->cancelSend(item); });
    withdrawn = co_await withdrawal;
  } catch (...) {
    withdrawn = false;
  }
  // Called before the store is checked, so the caller hears the answer even when the store is
  // gone.
  if (done) done(withdrawn);
  if (!store) co_return;
  if (withdrawn) {
    store->operations().reopenUndone(draft, account);
  } else {
    store->flash("Too late to undo: the message was already sent");
  }
}

// Looks up the withdrawn draft and opens it in the composer. A failed listing leaves drafts empty
// and so ends in the same message as a draft that is not found.
QCoro::Task<> reopenTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, DraftID draft,
                         AccountID account) {
  std::vector<DraftRecord> drafts;
  try {
    auto accountDrafts = onEngine([engine, account] { return engine->drafts(account); });
    drafts = co_await accountDrafts;
  } catch (...) {
  }
  if (!store) co_return;
  const auto found = std::find_if(drafts.begin(), drafts.end(), [&](const DraftRecord& r) { return r.id == draft; });
  if (found == drafts.end()) {
    store->flash("Sending cancelled. The message is in Drafts.");
    co_return;
  }
  store->operations().reopenDraft(*found);
  // Without a composer opener, reopenDraft has already shown its own message, which this one would
  // replace or repeat.
  if (WindowOpeners::compose()) store->flash("Sending cancelled");
}

// Accepts 1 to 128 ASCII letters, digits, "-" and "_", so the name stays a single path component:
// "draft-12" passes, while "../x" and "a.b" fail on the dot.
bool safeFolderName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

} // namespace

// Registers the callback of a queued send and schedules one outbox check, in case no engine event
// has settled it by then. The waiter is stored first, because checkOutbox ignores items without
// one.
void Operations::awaitSendResult(const OutboxItemID& item, const AccountID& account, double checkAfter,
                                 std::shared_ptr<SendSettlementOnce> once) {
  sendWaiters_[item.rawValue()] = SendWaiter{account, std::move(once)};
  QPointer<AppStore> weak(&store_);
  store_.clock().schedule(checkAfter, [weak, item, account] {
    if (weak) weak->operations().checkOutbox(item, account);
  });
}

void Operations::checkOutbox(const OutboxItemID& item, const AccountID& account) {
  // The timer may fire after the send was settled or undone; then there is no waiter and the
  // outbox is not read.
  if (!sendWaiters_.count(item.rawValue()) || !store_.bridge()) return;
  checkOutboxTask(QPointer<AppStore>(&store_), store_.bridge()->engine(), item, account);
}

// Events, the timer's check and outbox changes all end here. The first one removes the waiter, so
// later reports for the same item do nothing.
void Operations::settleSend(const OutboxItemID& item, SendSettlement outcome) {
  auto found = sendWaiters_.find(item.rawValue());
  if (found == sendWaiters_.end()) return;
  // The shared pointer is copied and the entry erased before settling, so the callback finds the
  // map already updated and may change it itself.
  auto once = found->second.once;
  sendWaiters_.erase(found);
  once->settle(outcome);
}

// A SendResult settles its own item directly. An outbox change names just the account, so each
// send waiting on that account is checked against the outbox.
void Operations::engineEvent(const EngineEvent& event) {
  if (const auto* result = event.as<SendResult>()) {
    switch (result->outcome.kind()) {
    case SendResult::Outcome::Case::sent:
      settleSend(result->outboxItemID, SendSettlement::sent);
      break;
    case SendResult::Outcome::Case::failed:
      // A send the outbox will try again is still on its way; one it gave up on failed.
      settleSend(result->outboxItemID,
                 result->outcome.as<SendResult::Outcome::Failed>()->willRetry ? SendSettlement::sent
                                                                              : SendSettlement::failed);
      break;
    case SendResult::Outcome::Case::cancelled:
      settleSend(result->outboxItemID, SendSettlement::undone);
      break;
    }
    return;
  }
  if (const auto* changed = event.as<EngineEvent::OutboxChanged>()) {
    // The ids are collected first, because a check can end in settleSend, which erases from the
    // map and would invalidate a running iteration.
    std::vector<OutboxItemID> waiting;
    for (const auto& [id, waiter] : sendWaiters_) {
      if (waiter.account == changed->accountID) waiting.emplace_back(id);
    }
    for (const auto& id : waiting) checkOutbox(id, changed->accountID);
  }
}

void Operations::undoSend(OutboxItemID item, DraftID draft, AccountID account, std::function<void(bool)> done) {
  // From here the withdrawal's answer settles the send. The withdrawal takes the item out of the
  // outbox before it answers, so an outbox check racing it would find the item gone and call a
  // withdrawn message sent.
  sendWaiters_.erase(item.rawValue());
  // The waiter is already gone at this point, so done is the one way the caller learns that
  // nothing was withdrawn.
  if (!store_.bridge()) {
    if (done) done(false);
    return;
  }
  undoTask(QPointer<AppStore>(&store_), store_.bridge()->engine(), item, draft, account, std::move(done));
}

void Operations::reopenUndone(DraftID draft, AccountID account) {
  if (!store_.bridge()) return;
  store_.scheduleReload();
  reopenTask(QPointer<AppStore>(&store_), store_.bridge()->engine(), draft, account);
}

void Operations::reopenDraft(const DraftRecord& record) {
  if (!WindowOpeners::compose()) {
    store_.flash("Sending cancelled. The message is in Drafts.");
    return;
  }
  WindowOpeners::compose()(composeRequest(record));
}

// Turns a stored draft back into composer input. Recipients become text, "Ann <address>" with a
// name and the bare address without one, and inline attachments are left out of the file list.
ComposeRequest Operations::composeRequest(const DraftRecord& record) const {
  const OutgoingMessage& m = record.message;
  auto labels = [](const std::vector<MailAddress>& addresses) {
    std::vector<std::string> out;
    for (const auto& address : addresses)
      out.push_back(address.name ? *address.name + " <" + address.email + ">" : address.email);
    return out;
  };
  ComposeRequest request;
  request.kind = brisvane::ComposeKind::new_;
  request.prefilledText = m.textBody;
  request.prefilledHTML = m.htmlBody;
  request.subject = m.subject;
  request.to = labels(m.to);
  request.cc = labels(m.cc);
  request.bcc = labels(m.bcc);
  std::vector<OutgoingAttachment> files;
  for (const auto& attachment : m.attachments) {
    if (!attachment.isInline) files.push_back(attachment);
  }
  request.attachmentPaths = attachmentPaths(files, record.id);
  request.fromAddress = m.from.email;
  // The engine's account id leads to its summary, and the address, compared without case, leads to
  // the shell's account. Without a match fromAccount stays unset, while fromAddress still carries
  // the sender.
  for (const auto& summary : store_.engineCache().summaries) {
    if (summary.config.id != record.accountID) continue;
    for (const auto& account : store_.state().accounts) {
      if (text::lowercased(account.email) == text::lowercased(summary.config.email)) {
        request.fromAccount = account.key;
        break;
      }
    }
    break;
  }
  // Lets the send pipeline find the stored record again and continue it instead of starting a
  // second draft.
  request.restoredDraftID = record.id.rawValue();
  return request;
}

fs::path Operations::undoFolder() const { return store_.options().dataDir / "Brisvane-undo"; }

// Gives the composer a local path for each attachment: file sources keep theirs, in-memory ones
// are written to a folder named after the draft. One that cannot be written is skipped, so the
// result may be shorter than the input.
std::vector<std::string> Operations::attachmentPaths(const std::vector<OutgoingAttachment>& attachments,
                                                     const DraftID& draft) const {
  std::vector<std::string> paths;
  for (const auto& attachment : attachments) {
    if (const auto* file = attachment.source.asFile()) {
      paths.push_back(QUrl(QString::fromStdString(file->url)).toLocalFile().toStdString());
      continue;
    }
    // Only the last path component is kept: "a/b.pdf" becomes "b.pdf", and "docs/" becomes empty
    // and is skipped. Together with the folder name check this keeps the copy inside undoFolder.
    const std::string name = fs::path(attachment.filename).filename().string();
    if (name.empty() || name == "." || name == ".." || !safeFolderName(draft.rawValue())) continue;
    // The copies live in the user's private data folder (never a shared temporary folder).
    const fs::path folder = undoFolder() / draft.rawValue();
    if (!PrivateFiles::makeFolder(folder)) continue;
    // Read as data without a check, since file sources were handled above; a source has to be one
    // or the other.
    const auto& bytes = attachment.source.asData()->bytes;
    if (!PrivateFiles::write(folder / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
      continue;
    paths.push_back((folder / name).string());
  }
  return paths;
}

} // namespace brisvane
