#pragma once

// The one place where an engine error becomes what the user reads and what they can do about it:
// a sentence fixed by the context the error surfaced in, one action (Retry, Sign in, Open outbox,
// Details) and the error's own description, which the Details action shows. The engine driver's
// toasts (list loads, opened messages, message changes, sends, syncs), the reader's body failures
// and the folder changes all ask here; none of them words an error itself.
//
// Pure functions of their arguments: no state, no I/O, any thread. Never throw (an error that is
// not a MailError is converted with MailError::wrapping first, so it reads as a network failure
// of kind other, "the server couldn't be reached").

#include "Contracts/MailError.h"

#include <exception>
#include <string>
#include <string_view>

namespace brisvane {

/// Where an error surfaced; each has its own sentence table (presentError).
enum class ErrorContext {
  /// Loading or patching the message list from the engine.
  loadList,
  /// Loading an opened conversation in full (bodies fetched when missing).
  openMessage,
  /// One message's body in the reader; the sentence is the reader's failure text.
  downloadBody,
  /// Marking or starring one message.
  updateMessage,
  /// Marking or starring several messages at once.
  updateMessages,
  /// Archiving, deleting or moving a message.
  moveMessage,
  /// Putting moved messages back (the Undo of a move).
  undoMove,
  /// A send that failed for good.
  sendMessage,
  /// A send that failed and that the outbox will try again.
  sendWillRetry,
  /// A sync step that failed; the engine retries on its own schedule.
  sync,
  /// Creating, renaming or deleting a folder on the server.
  changeFolder,
};

/// What the user can do about an error.
enum class ErrorAction {
  none,
  /// Run the same operation again (the caller supplies it).
  retry,
  /// Open the account settings to sign in again.
  signIn,
  /// Show the outbox, where the failed send waits.
  openOutbox,
  /// Show the error's own description.
  details,
};

struct ErrorPresentation {
  /// The sentence for the user; never empty.
  std::string sentence;
  ErrorAction action = ErrorAction::none;
  /// The error's own description (MailError::errorDescription); empty only for cancellation.
  std::string details;

  friend bool operator==(const ErrorPresentation&, const ErrorPresentation&) = default;
};

/// The sentence, action and details for `error` in `context`.
///
/// Sentences: loadList "Could not load mail"; openMessage "Offline: this message is not downloaded
/// yet" for offline, else "Could not load the message"; downloadBody "This message didn't
/// download" with "because the server couldn't be reached" (network), "because the server
/// refused the sign-in" (auth), "because you're offline" (offline), nothing more otherwise;
/// updateMessage / updateMessages "Could not update the message(s)"; moveMessage "Could not move
/// the message"; undoMove "Could not undo"; sendMessage "Message could not be sent" and
/// sendWillRetry "Send failed, will retry", both "Message may have been sent" when the network
/// lost the outcome; sync "Sync problem, will retry"; changeFolder the folder table (network and
/// rate limits "Couldn't reach the server. Try again in a moment.", auth, offline, a refused
/// command with the server's reason, invalid input with its own sentence, a folder that is gone,
/// anything else "The folder couldn't be changed.").
///
/// Actions: auth → signIn; a send → openOutbox; a network failure, offline or a rate limit where
/// repeating helps (loading, opening, bodies, syncs, folder changes) → retry; cancellation → none;
/// anything else → details.
ErrorPresentation presentError(const zarodido::MailError& error, ErrorContext context);
/// The same for whatever was thrown (converted with MailError::wrapping).
ErrorPresentation presentError(const std::exception_ptr& error, ErrorContext context);

/// The button title of an action: "Retry", "Sign in", "Open outbox", "Details"; "" for none.
std::string_view actionTitle(ErrorAction action);

} // namespace brisvane
