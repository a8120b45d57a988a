/*
 * Drafts a reply to an email, from a fixed template in canned mode and through the AI features
 * otherwise, and hands it on as a compose request. draftReply() takes a token from beginDraft()
 * and starts a coroutine that carries it along; a result counts only while that token is current.
 * finish() ends a draft that has a text, and watchDraft() ends one whose job stopped without it.
 * The store can be destroyed during a wait, so the coroutines hold it by QPointer and test it
 * after each co_await.
 */
#include "AI/PromptDrafting.h"

#include "AI/AIFeatures.h"
#include "AI/AIJob.h"
#include "AI/AIRuntime.h"
#include "AI/PromptView.h"
#include "Bridge/EngineDriver.h"
#include "Operations/MainAwait.h"
#include "Operations/Operations.h"
#include "Shell/AppStore.h"
#include "Shell/PromptController.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>

namespace brisvane {
using namespace zarodido;

namespace {

/// Opens the draft, when its token is still the current one.
void finish(const QPointer<AppStore>& store, int64_t token, const Email& email, const std::string& text,
            const PromptDrafting::Open& open) {
  // With an old token the pane belongs to a newer draft, so nothing is touched.
  if (!store || !store->prompt().isCurrent(token)) return;
  store->prompt().draftEnded();
  store->prompt().closePrompt();
  if (open) open(PromptDrafting::replyRequest(email, text, store->state().promptFrom));
}

/// Gives the pane back once the shared draft job stops without a draft (failed or stopped).
void watchDraft(const QPointer<AppStore>& store, int64_t token, AIJob& job) {
  auto settle = [store, token, &job] {
    if (job.phase() == AIJob::Phase::running) return false;
    if (store && store->prompt().isCurrent(token)) store->prompt().draftEnded();
    return true;
  };
  // The job may have stopped already, in which case no further signal can be counted on.
  if (settle()) return;
  // The callback needs the handle of its own connection, which exists only after connect()
  // returns; sharing it lets the callback disconnect itself.
  auto watch = std::make_shared<QMetaObject::Connection>();
  *watch = QObject::connect(&job, &AIJob::changed, store.data(), [watch, settle] {
    if (settle()) QObject::disconnect(*watch);
  });
}

// Parameters are taken by value because the coroutine outlives the call that started it.
QCoro::Task<> cannedTask(QPointer<AppStore> store, int64_t token, Email email, PromptDrafting::Open open) {
  if (!store) co_return;
  {
    ClockPause pause{store->clock(), Operations::cannedDraftDelay};
    co_await pause;
  }
  if (!store) co_return;
  finish(store, token, email, PromptDrafting::cannedReply(email, store->myName(email.acct)), open);
}

QCoro::Task<> aiTask(QPointer<AppStore> store, int64_t token, Email email, std::string instruction,
                     PromptDrafting::Open open) {
  if (!store) co_return;
  auto loaded = store->driver().detailPatch(email.id, BodyFetchPolicy::ifMissing, false);
  auto patch = co_await loaded;
  if (!store) co_return;
  if (patch) store->driver().applyDetails({{email.id, *patch}});
  // Checked after the details are applied, so a loaded body is kept even if the draft was dropped
  // meanwhile.
  if (!store->prompt().isCurrent(token)) co_return;
  // Takes the store's version, with the details just applied; if the email is no longer listed,
  // the copy from the call is used.
  for (const Email& each : store->state().emails)
    if (each.id == email.id) {
      email = each;
      break;
    }
  AIFeatures* features = AIFeatures::current();
  if (features == nullptr) {
    store->prompt().draftEnded();
    co_return;
  }
  features->draftReply(email, instruction, [store, token, email, open](std::string text) {
    finish(store, token, email, text, open);
  });
  // Must follow draftReply(): watchDraft() takes a job that is not running for a finished one and
  // would end the draft at once.
  watchDraft(store, token, features->draftJob());
}

} // namespace

void PromptDrafting::draftReply(AppStore& store, const Email& email, Open open) {
  if (store.state().writing) return;
  const int64_t token = store.prompt().beginDraft();
  if (AIRuntime::isCanned()) {
    cannedTask(QPointer<AppStore>(&store), token, email, std::move(open));
    return;
  }
  aiTask(QPointer<AppStore>(&store), token, email, replyInstruction(store.settings().aiDraftTone()), std::move(open));
}

std::string PromptDrafting::replyInstruction(const std::string& storedTone) {
  return "Write a reply to the latest message in a " + text::lowercased(PromptView::effectiveTone(storedTone)) +
         " tone.";
}

std::string PromptDrafting::cannedReply(const Email& email, const std::string& userName) {
  std::string first = email.from;
  std::size_t start = 0;
  while (start < email.from.size() && email.from[start] == ' ') ++start;
  // The greeting uses the sender's first word: "  Support Team" has start 2 and the next space at
  // 9, giving "Support". With no further space, substr stops at the end of the text.
  if (start < email.from.size()) first = email.from.substr(start, email.from.find(' ', start) - start);
  return "Hi " + first + ",\n\nThank you for your message about " + (email.subject.empty() ? "this" : email.subject) +
         ". I will look into it and get back to you shortly.\n\nBest regards," + (userName.empty() ? "" : "\n" + userName);
}

ComposeRequest PromptDrafting::replyRequest(const Email& email, const std::string& text,
                                            const std::optional<std::string>& fromAccount) {
  ComposeRequest request;
  request.kind = ComposeKind::reply;
  request.emailID = std::to_string(email.id);
  request.prefilledText = text;
  request.fromAccount = fromAccount;
  return request;
}

} // namespace brisvane
