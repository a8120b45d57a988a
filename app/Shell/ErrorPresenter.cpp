/*
 * Turns a mail error and the operation it interrupted into a sentence, an action and details for
 * the user. The sentence and the action are chosen separately: sentenceFor() goes by context first
 * and looks at the error only where the wording depends on it, while actionFor() tests the error
 * first. Folder changes and body downloads have their own sentence helpers.
 */
#include "Shell/ErrorPresenter.h"

#include <optional>

namespace brisvane {
using zarodido::MailError;
using zarodido::NetworkFailureKind;
using zarodido::ProtocolIssueKind;
using zarodido::StorageFailureKind;

namespace {

using Case = MailError::Case;

// True when a network failure leaves it unknown whether the server acted. The send sentences then
// say "may have been sent", since a flat failure could lead the user to send the same message
// twice.
bool outcomeLost(const MailError& error) {
  const auto* network = error.as<MailError::Network>();
  return network != nullptr && network->kind == NetworkFailureKind::outcomeUnknown;
}

/// Failures that may clear by themselves, so that doing the same again can help.
bool passing(const MailError& error) {
  const Case c = error.errorCase();
  return c == Case::network || c == Case::offline || c == Case::rateLimited;
}

std::string trimmedSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // Both ends are inclusive, hence the + 1: " ab " has first 1 and last 2, giving length 2 and
  // "ab".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// The server's reason in a rejected command's detail ("CREATE: [ALREADYEXISTS] Mailbox exists"
/// gives "Mailbox exists"): after the first ":", trimmed, without a leading bracketed code.
std::optional<std::string> serverReason(const std::string& detail) {
  // Only the first colon splits, so "MOVE: quota: full" gives "quota: full". Without a colon there
  // is no reason to show.
  const auto colon = detail.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string rest = trimmedSpaces(detail.substr(colon + 1));
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    // A bracket that never closes isn't treated as a code, and the text is kept whole.
    if (close != std::string::npos) {
      rest = rest.substr(close + 1);
      const auto text = rest.find_first_not_of(" \t\r\n");
      rest = text == std::string::npos ? "" : rest.substr(text);
    }
  }
  // A detail such as "CREATE: [X]" has nothing left after its code; answering none lets
  // folderSentence() fall back to its sentence without a reason.
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::string folderSentence(const MailError& error) {
  switch (error.errorCase()) {
  case Case::network:
  case Case::rateLimited: return "Couldn't reach the server. Try again in a moment.";
  case Case::auth: return "The server didn't accept the sign-in. Check the account in Settings.";
  case Case::offline: return "You're offline. Folder changes need a connection.";
  case Case::storage:
    // The dereference relies on the case label: as<>() gives the Storage payload because
    // errorCase() has just named it.
    if (error.as<MailError::Storage>()->kind == StorageFailureKind::notFound) return "That folder is no longer there.";
    return "The folder couldn't be changed.";
  case Case::protocolViolation: {
    const auto* issue = error.as<MailError::ProtocolViolation>();
    // This detail reaches the user unchanged, so it must already read as a sentence; a rejected
    // command's detail goes through serverReason() first.
    if (issue->kind == ProtocolIssueKind::invalidInput) return issue->detail;
    if (issue->kind == ProtocolIssueKind::commandRejected) {
      const auto reason = serverReason(issue->detail);
      return reason ? "The server refused the change: " + *reason : "The server refused the change.";
    }
    return "The folder couldn't be changed.";
  }
  default: return "The folder couldn't be changed.";
  }
}

std::string bodySentence(const MailError& error) {
  switch (error.errorCase()) {
  case Case::network: return "This message didn't download because the server couldn't be reached.";
  case Case::auth: return "This message didn't download because the server refused the sign-in.";
  case Case::offline: return "This message didn't download because you're offline.";
  default: return "This message didn't download.";
  }
}

std::string sentenceFor(const MailError& error, ErrorContext context) {
  switch (context) {
  case ErrorContext::loadList: return "Could not load mail";
  case ErrorContext::openMessage:
    return error.errorCase() == Case::offline ? "Offline: this message is not downloaded yet" : "Could not load the message";
  case ErrorContext::downloadBody: return bodySentence(error);
  case ErrorContext::updateMessage: return "Could not update the message";
  case ErrorContext::updateMessages: return "Could not update the messages";
  case ErrorContext::moveMessage: return "Could not move the message";
  case ErrorContext::undoMove: return "Could not undo";
  case ErrorContext::sendMessage:
    return outcomeLost(error) ? "Message may have been sent" : "Message could not be sent";
  case ErrorContext::sendWillRetry:
    return outcomeLost(error) ? "Message may have been sent" : "Send failed, will retry";
  case ErrorContext::sync: return "Sync problem, will retry";
  case ErrorContext::changeFolder: return folderSentence(error);
  }
  // Reached only by a context that has no case above.
  return "Something went wrong";
}

/// Contexts whose operation the caller can simply run again.
bool repeatable(ErrorContext context) {
  switch (context) {
  case ErrorContext::loadList:
  case ErrorContext::openMessage:
  case ErrorContext::downloadBody:
  case ErrorContext::sync:
  case ErrorContext::changeFolder: return true;
  default: return false;
  }
}

ErrorAction actionFor(const MailError& error, ErrorContext context) {
  // The order matters. Cancellation wins over everything, so a cancelled send offers no action,
  // and a refused sign-in during a send offers signing in instead of the outbox.
  if (error.errorCase() == Case::cancelled) return ErrorAction::none;
  if (error.errorCase() == Case::auth) return ErrorAction::signIn;
  if (context == ErrorContext::sendMessage || context == ErrorContext::sendWillRetry) return ErrorAction::openOutbox;
  // Both conditions must hold: a network failure offers a retry for a sync, but only details for a
  // move, which repeatable() doesn't list.
  if (passing(error) && repeatable(context)) return ErrorAction::retry;
  return ErrorAction::details;
}

} // namespace

ErrorPresentation presentError(const MailError& error, ErrorContext context) {
  ErrorPresentation out;
  out.sentence = sentenceFor(error, context);
  out.action = actionFor(error, context);
  // A cancelled error still gets its context's sentence, but its details stay empty, matching the
  // action none.
  if (error.errorCase() != Case::cancelled) out.details = error.errorDescription();
  return out;
}

ErrorPresentation presentError(const std::exception_ptr& error, ErrorContext context) {
  // Wrapping first puts an exception of another type through the same rules as a MailError.
  return presentError(MailError::wrapping(error), context);
}

std::string_view actionTitle(ErrorAction action) {
  switch (action) {
  case ErrorAction::retry: return "Retry";
  case ErrorAction::signIn: return "Sign in";
  case ErrorAction::openOutbox: return "Open outbox";
  case ErrorAction::details: return "Details";
  case ErrorAction::none: return "";
  }
  return "";
}

} // namespace brisvane
