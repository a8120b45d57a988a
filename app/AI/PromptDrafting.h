#pragma once

// A reply draft from a "Waiting on you" card: written by the AI in the user's chosen tone (or, in
// canned mode, a fixed polite reply after 0.9 s) and opened as a reply in a compose window. It
// shares the prompt pane's one draft at a time: nothing starts while a draft is being written,
// every request takes a new draft token, and a result is used only while its token is current
// (the pane's stop, or a newer draft, makes it stale). Main thread only.

#include "Contracts/Email.h"
#include "Shell/ComposeRequest.h"

#include <functional>
#include <optional>
#include <string>

namespace brisvane {

class AppStore;

struct PromptDrafting {
  using Open = std::function<void(ComposeRequest)>;

  /// Starts a reply draft to `email` and returns at once; `open` gets the compose request when
  /// the draft arrives with its token still current. Ignored while a draft is being written. On
  /// the AI path the message's detail is loaded first (a failure shows the loader's notice and
  /// the draft goes on with the message as the list holds it); a failed run opens nothing and
  /// gives the pane back (its failure row shows the draft job's sentence).
  static void draftReply(AppStore& store, const zarodido::Email& email, Open open);

  /// The instruction the AI gets for a reply in the stored tone (mapped as the Tone chip shows it).
  static std::string replyInstruction(const std::string& storedTone);
  /// The canned reply: a greeting with the sender's first name, a sentence about the subject
  /// ("this" without one) and "Best regards," with the user's name below when there is one.
  static std::string cannedReply(const zarodido::Email& email, const std::string& userName);
  /// The compose request of a finished reply draft.
  static ComposeRequest replyRequest(const zarodido::Email& email, const std::string& text,
                                     const std::optional<std::string>& fromAccount);
};

} // namespace brisvane
