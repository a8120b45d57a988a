// The error presenter: every context with the errors that read or act differently there, one row
// each; then the toast's button for each action (Retry runs the caller's retry, Details shows the
// error's own description, an action that cannot be done here falls back to Details).

#include "Shell/ErrorPresenter.h"
#include "Shell/ToastController.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using zarodido::MailError;
using zarodido::NetworkFailureKind;
using zarodido::ProtocolIssueKind;
using zarodido::StorageFailureKind;
using zarodido::TLSFailureKind;
using A = ErrorAction;
using C = ErrorContext;

// One expectation of the table: `error` and `context` go into presentError, `sentence` and
// `action` must come back. The details text has no column because the loop works it out from the
// error itself.
struct Row {
  MailError error;
  ErrorContext context;
  std::string sentence;
  ErrorAction action;
};

// The same error is repeated under several contexts because the context can change the action as
// well as the wording: `timeout` offers Retry when loading a list, Details when moving a message
// and the outbox when sending.
TEST(ErrorPresenter, SentenceAndActionForEachContextAndError) {
  const MailError timeout = MailError::network(NetworkFailureKind::timeout, "timed out");
  // A network error like `timeout`, differing only in kind and text. The kind matters when
  // sending: an unknown outcome must read "may have been sent", even under sendWillRetry, where a
  // timeout reads "Send failed, will retry".
  const MailError lost = MailError::network(NetworkFailureKind::outcomeUnknown, "connection lost after DATA");
  const MailError auth = MailError::auth(true, "AUTHENTICATE failed");
  const MailError tls = MailError::tls(TLSFailureKind::certificateExpired, "expired");
  const MailError gone = MailError::storage(StorageFailureKind::notFound, "folder not found");
  const MailError disk = MailError::storage(StorageFailureKind::diskFull, "no space");
  // For a rejected folder command the sentence quotes the server's words after the colon, without
  // the bracketed code and outer spaces: "CREATE: [ALREADYEXISTS] Mailbox exists" gives "Mailbox
  // exists". When nothing is left, as with "DELETE: [CANNOT]", or there is no colon, the sentence
  // ends at "refused the change." An invalidInput text is shown whole, while a malformedResponse
  // text stays out of the sentence.
  const std::vector<Row> rows = {
      {timeout, C::loadList, "Could not load mail", A::retry},
      {auth, C::loadList, "Could not load mail", A::signIn},
      {disk, C::loadList, "Could not load mail", A::details},
      {MailError::offline(), C::openMessage, "Offline: this message is not downloaded yet", A::retry},
      {timeout, C::openMessage, "Could not load the message", A::retry},
      {tls, C::openMessage, "Could not load the message", A::details},
      {timeout, C::downloadBody, "This message didn't download because the server couldn't be reached.", A::retry},
      {auth, C::downloadBody, "This message didn't download because the server refused the sign-in.", A::signIn},
      {MailError::offline(), C::downloadBody, "This message didn't download because you're offline.", A::retry},
      {tls, C::downloadBody, "This message didn't download.", A::details},
      {MailError::rateLimited(30), C::downloadBody, "This message didn't download.", A::retry},
      {timeout, C::updateMessage, "Could not update the message", A::details},
      {gone, C::updateMessages, "Could not update the messages", A::details},
      {timeout, C::moveMessage, "Could not move the message", A::details},
      {auth, C::moveMessage, "Could not move the message", A::signIn},
      {gone, C::undoMove, "Could not undo", A::details},
      {lost, C::sendMessage, "Message may have been sent", A::openOutbox},
      {lost, C::sendWillRetry, "Message may have been sent", A::openOutbox},
      {timeout, C::sendWillRetry, "Send failed, will retry", A::openOutbox},
      {timeout, C::sendMessage, "Message could not be sent", A::openOutbox},
      {auth, C::sendMessage, "Message could not be sent", A::signIn},
      {timeout, C::sync, "Sync problem, will retry", A::retry},
      {tls, C::sync, "Sync problem, will retry", A::details},
      {MailError::cancelled(), C::sync, "Sync problem, will retry", A::none},
      // The folder changes' sentences.
      {MailError::protocolViolation(ProtocolIssueKind::commandRejected, "CREATE: [ALREADYEXISTS] Mailbox exists"),
       C::changeFolder, "The server refused the change: Mailbox exists", A::details},
      {MailError::protocolViolation(ProtocolIssueKind::commandRejected, "RENAME:  plain reason "), C::changeFolder,
       "The server refused the change: plain reason", A::details},
      {MailError::protocolViolation(ProtocolIssueKind::commandRejected, "DELETE: [CANNOT]"), C::changeFolder,
       "The server refused the change.", A::details},
      {MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no colon here"), C::changeFolder,
       "The server refused the change.", A::details},
      {MailError::protocolViolation(ProtocolIssueKind::invalidInput, "Standard folders can't be renamed or deleted."),
       C::changeFolder, "Standard folders can't be renamed or deleted.", A::details},
      {MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "junk"), C::changeFolder,
       "The folder couldn't be changed.", A::details},
      {gone, C::changeFolder, "That folder is no longer there.", A::details},
      {disk, C::changeFolder, "The folder couldn't be changed.", A::details},
      {MailError::offline(), C::changeFolder, "You're offline. Folder changes need a connection.", A::retry},
      {MailError::rateLimited(), C::changeFolder, "Couldn't reach the server. Try again in a moment.", A::retry},
      {timeout, C::changeFolder, "Couldn't reach the server. Try again in a moment.", A::retry},
      {auth, C::changeFolder, "The server didn't accept the sign-in. Check the account in Settings.", A::signIn},
      {MailError::cancelled(), C::changeFolder, "The folder couldn't be changed.", A::none},
  };
  for (const auto& row : rows) {
    const ErrorPresentation shown = presentError(row.error, row.context);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(shown.sentence, row.sentence) << row.error.what();
    // The expected sentence is printed too, since the error alone does not tell which context's
    // row failed.
    EXPECT_EQ(shown.action, row.action) << row.sentence << " / " << row.error.what();
    // A cancelled error carries no details, matching its action `none`; for the rest the details
    // are the error's own description. The `else` pairs with this `if` although there are no
    // braces, because gtest's macros are built not to capture a following `else`.
    if (row.error.errorCase() == MailError::Case::cancelled) EXPECT_EQ(shown.details, "");
    else EXPECT_EQ(shown.details, row.error.errorDescription());
  }
}

// Passes an exception_ptr instead of a MailError. A plain runtime_error must come out with the
// same sentence and action as the `timeout` row for downloadBody.
TEST(ErrorPresenter, AnErrorThatIsNotAMailErrorReadsAsAnUnreachableServer) {
  const auto thrown = std::make_exception_ptr(std::runtime_error("socket closed"));
  const ErrorPresentation shown = presentError(thrown, C::downloadBody);
  EXPECT_EQ(shown.sentence, "This message didn't download because the server couldn't be reached.");
  EXPECT_EQ(shown.action, A::retry);
  // Only the presence of details is required here; their wording is left open.
  EXPECT_FALSE(shown.details.empty());
}

TEST(ErrorPresenter, ActionTitles) {
  EXPECT_EQ(actionTitle(A::retry), "Retry");
  EXPECT_EQ(actionTitle(A::signIn), "Sign in");
  EXPECT_EQ(actionTitle(A::openOutbox), "Open outbox");
  EXPECT_EQ(actionTitle(A::details), "Details");
  // No action means no title, which the toast test below relies on for its buttonless case.
  EXPECT_EQ(actionTitle(A::none), "");
}

TEST(ErrorToast, EachActionBecomesTheToastsButton) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  // Looks up the back of the queue on each call, so every check sees the latest toast. It is tied
  // to `store`; the second store further down has to be read directly.
  const auto newest = [&]() -> const ToastEntry& { return store->state().toastQueue.entries.back(); };
  // The button may replace the toast that holds it, so it runs from a copy (as the toast view does).
  const auto press = [](const ToastEntry& entry) {
    auto run = entry.button;
    run();
  };

  int retried = 0;
  // The retry closure is handed over with the toast and should run when the button is pressed; a
  // total of 1 after one press shows it ran exactly once.
  store->flashError(presentError(MailError::offline(), C::loadList), [&] { ++retried; });
  EXPECT_EQ(store->toast(), "Could not load mail");
  ASSERT_EQ(newest().buttonTitle, "Retry");
  EXPECT_FALSE(newest().undoable()) << "an error's button is never an undo";
  press(newest());
  EXPECT_EQ(retried, 1);

  // Retry without a way to retry, and Open outbox without an outbox, show Details instead.
  const MailError refused = MailError::protocolViolation(ProtocolIssueKind::commandRejected, "STORE: [NOPERM] no");
  // The presentation still says Retry here; with a null retry it is flashError that turns the
  // button into Details.
  store->flashError(presentError(MailError::offline(), C::loadList), nullptr);
  EXPECT_EQ(newest().buttonTitle, "Details");
  // This error would lead to the outbox when sending, but no openOutbox hook has been set yet.
  store->flashError(presentError(refused, C::sendMessage), nullptr);
  EXPECT_EQ(newest().buttonTitle, "Details");
  press(newest());
  // Pressing Details puts up the description as the toast's new text, so the button's effect is
  // read from the current toast.
  EXPECT_EQ(store->toast(), refused.errorDescription()) << "Details shows the error's own description";

  bool outbox = false;
  // Set before the second make(), so that `withOutbox` is built with the hook in place. The same
  // refused error then gets "Open outbox" where `store` offered Details.
  fixture.environment.hooks.openOutbox = [&] { outbox = true; };
  auto withOutbox = fixture.make();
  withOutbox->flashError(presentError(refused, C::sendMessage), nullptr);
  ASSERT_EQ(withOutbox->state().toastQueue.entries.back().buttonTitle, "Open outbox");
  press(withOutbox->state().toastQueue.entries.back());
  EXPECT_TRUE(outbox);

  // Sign in needs no caller's retry: the null argument does not turn it into Details.
  store->flashError(presentError(MailError::auth(true, "no"), C::sync), nullptr);
  EXPECT_EQ(newest().buttonTitle, "Sign in");
  press(newest());
  // The button works through state, leaving a request for the "Accounts" settings tab.
  EXPECT_EQ(store->state().settingsTabRequest, std::optional<std::string>("Accounts"));

  store->flashError(presentError(MailError::cancelled(), C::sync), nullptr);
  EXPECT_EQ(newest().buttonTitle, "");
  // Title and callback must both be empty, so a cancelled error leaves nothing to press.
  EXPECT_FALSE(newest().button);
}

} // namespace
} // namespace brisvane
