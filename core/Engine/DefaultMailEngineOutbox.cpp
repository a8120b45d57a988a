// The outbox, drafts, sending and the local-first message actions: the engine's entry points
// that the rest of the engine calls (waking and draining an account's outbox, settling held sends
// at start, releasing sends parked until sign-in) and the MailEngine operations of that area.
//
// The operation outbox itself (its worker, execution, retries, sending and sent copies) is not
// built here yet: the entry points do nothing, the listings answer from the store, and the
// operations that change mail throw unsupportedCapability.

#include "Engine/DefaultMailEngine.h"

#include "Engine/EngineSupport.h"

namespace zarodido {

namespace {

[[noreturn]] void notAvailable(const char* what) { throw MailError::unsupportedCapability(what); }

} // namespace

void DefaultMailEngine::kickOutbox(const AccountID&) {}

void DefaultMailEngine::drainOutbox(const AccountID&, std::optional<double>) {}

void DefaultMailEngine::settleHeldSendsAtLaunch() {}

void DefaultMailEngine::retryAuthFailedSends(const AccountID&) {}

std::vector<SentCopyStatus> DefaultMailEngine::pendingSentCopies(const std::optional<AccountID>&) {
  return {};
}

DraftRecord DefaultMailEngine::compose(const ComposeKind&, const std::optional<AccountID>&) {
  notAvailable("compose");
}

void DefaultMailEngine::saveDraft(const DraftRecord&) { notAvailable("saving drafts"); }

void DefaultMailEngine::discardDraft(const DraftID&) { notAvailable("discarding drafts"); }

std::vector<DraftRecord> DefaultMailEngine::drafts(const std::optional<AccountID>& account) {
  return engine::converted([&] { return store().drafts(account); });
}

OutboxItemID DefaultMailEngine::send(const DraftID&, double) { notAvailable("sending"); }

bool DefaultMailEngine::cancelSend(const OutboxItemID&) { return false; }

void DefaultMailEngine::markRead(const std::vector<MessageID>&, bool) {
  notAvailable("message actions");
}

void DefaultMailEngine::setStarred(const std::vector<MessageID>&, bool) {
  notAvailable("message actions");
}

void DefaultMailEngine::move(const std::vector<MessageID>&, const FolderID&) {
  notAvailable("message actions");
}

void DefaultMailEngine::archive(const std::vector<MessageID>&) { notAvailable("message actions"); }

void DefaultMailEngine::delete_(const std::vector<MessageID>&) { notAvailable("message actions"); }

std::vector<OutboxItem> DefaultMailEngine::outbox(const std::optional<AccountID>& account) {
  return engine::converted([&] { return store().items(account); });
}

void DefaultMailEngine::retryOutboxItem(const OutboxItemID&) { notAvailable("outbox retries"); }

void DefaultMailEngine::discardOutboxItem(const OutboxItemID&) { notAvailable("outbox discards"); }

} // namespace zarodido
