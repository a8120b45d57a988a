#include "Bridge/EventPresenter.h"

#include "Bridge/EngineDriver.h"
#include "Bridge/ListLoader.h"
#include "Contracts/MailEngineExtras.h"
#include "Operations/Operations.h"
#include "Operations/SendFailureText.h"
#include "Shell/AppStore.h"
#include "Shell/L10n.h"

namespace brisvane {
using namespace zarodido;

void EventPresenter::tell(const EngineEvent& event) {
  switch (event.kind()) {
  case EngineEvent::Case::newMail: {
    const auto* mail = event.as<NewMailEvent>();
    if (mail->totalNew >= 1) store_.flash(L10n::newMessages(mail->totalNew));
    break;
  }
  case EngineEvent::Case::sendResult: {
    const auto& outcome = event.as<SendResult>()->outcome;
    if (outcome.kind() == SendResult::Outcome::Case::sent) {
      store_.flash("Message sent");
    } else if (outcome.kind() == SendResult::Outcome::Case::cancelled) {
      store_.flash("A message that was waiting to send is in Drafts");
    } else {
      const auto* failed = outcome.as<SendResult::Outcome::Failed>();
      if (auto refusal = failed->willRetry ? std::nullopt : sendRefusalText(failed->error, false))
        store_.flash(*refusal); // a refusal the user can act on says why
      else
        store_.flashError(
            presentError(failed->error, failed->willRetry ? ErrorContext::sendWillRetry : ErrorContext::sendMessage));
    }
    break;
  }
  case EngineEvent::Case::syncError: {
    const auto* error = event.as<EngineEvent::SyncError>();
    if (isSentCopyFailure(error->error)) {
      driver_.refreshSentCopyNotices(error->accountID);
    } else if (isUnreadableMessagesReport(error->error)) {
      // It names the folder and how many; the account's status keeps saying so.
      store_.flash(error->error.as<MailError::ProtocolViolation>()->detail);
    } else if (store_.state().reauthAccounts.empty()) {
      QPointer<AppStore> weak(&store_);
      store_.flashError(presentError(error->error, ErrorContext::sync), [weak] {
        if (weak) weak->refreshNow();
      });
    }
    break;
  }
  default: break;
  }
}

void EventPresenter::tellRefusedDrafts(const std::vector<OutboxItem>& outbox, bool quietly) {
  for (const auto& item : outbox) {
    if (item.operation.kind() != OutboxOperation::Kind::saveDraft || item.state != OutboxState::failed ||
        !item.lastError)
      continue;
    if (!toldDraftRefusals_.insert(item.id.rawValue()).second || quietly) continue;
    // The presenter's action and details for the server's answer (Sign in for a refused
    // sign-in, else Details with the server's reason), under the draft's own sentence.
    ErrorPresentation shown = presentError(*item.lastError, ErrorContext::updateMessage);
    shown.sentence = "The server did not keep the draft. It is saved on this computer.";
    store_.flashError(shown);
  }
}

void EventPresenter::present(const EngineEvent& event) {
  if (store_.hooks().publishEvent) store_.hooks().publishEvent(event);
  store_.operations().engineEvent(event);
  ListLoader& lists = driver_.lists();
  switch (event.kind()) {
  case EngineEvent::Case::newMail:
    lists.forgetDMARCMisses();
    lists.patchArrived(*event.as<NewMailEvent>());
    driver_.refreshStandingSearch();
    break;
  case EngineEvent::Case::foldersChanged:
    lists.forgetDMARCMisses();
    lists.checkFolders();
    break;
  case EngineEvent::Case::flagsChanged: lists.patchFlags(event.as<EngineEvent::FlagsChanged>()->messageIDs); break;
  case EngineEvent::Case::messagesRemoved:
    lists.patchRemoved(event.as<EngineEvent::MessagesRemoved>()->messageIDs);
    break;
  case EngineEvent::Case::outboxChanged: lists.reloadBoxes({"drafts"}); break;
  // A first sync's messages are listed before the search finds them: a search shown meanwhile
  // asks again now that it does.
  case EngineEvent::Case::searchRowsStored: driver_.refreshStandingSearch(); break;
  // The account's summary also arrives in the account list, whose feed decides on a reload.
  case EngineEvent::Case::accountChanged:
  case EngineEvent::Case::sendResult:
  case EngineEvent::Case::syncError: break;
  }
  tell(event);
}

} // namespace brisvane
