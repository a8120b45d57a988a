#pragma once

// Everything the reader pane shows, as one value: the pane rebuilds exactly when this value
// changes (equality, field by field), never on a hand-made key that can leave a field out. The
// selected message is held whole, so a change of any of its fields (its DMARC verdict, a body,
// an attachment, a thread entry) rebuilds the pane, while a quick reply being typed, which the
// pane does not draw from the state, does not. Main thread only.

#include "Contracts/Email.h"
#include "Desktop/WorkflowDigest.h"
#include "Shell/AppState.h"
#include "Shell/ErrorPresenter.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace brisvane {

class AppStore;

struct ReaderContent {
  ReaderMode mode = ReaderMode::read;
  ThreadViewMode view = ThreadViewMode::messages;
  std::optional<int64_t> summaryFor;
  /// The demo mailbox is shown (the remote-content notice differs).
  bool demo = false;
  /// The read-receipt setting is "never" (no receipt notice is offered).
  bool receiptsNever = false;
  /// The digest shown in the message's place, with the address of its account.
  std::optional<zarodido::WorkflowDigest> digest;
  std::string digestAccount;
  /// The message shown, none when the pane is empty.
  std::optional<zarodido::Email> email;
  /// The conversation the user opened (AppState::selConversation), which the message shown
  /// belongs to: the same conversation may come to be shown under another row.
  std::optional<int64_t> conversation;
  /// A detail load of the message runs.
  bool loading = false;
  /// Its sender is blocked (the toolbar's Block / Unblock).
  bool senderBlocked = false;
  /// Body failures of the message and of its conversation's entries, by email id.
  std::map<int64_t, ErrorPresentation> failures;
  /// The expanded entries of this conversation.
  std::set<std::string> expanded;
  /// Its place in the visible list ("3 of 40"): position from 1, 0 when it is not listed.
  std::size_t position = 0;
  std::size_t listed = 0;

  /// What the pane shows for the store's state now.
  static ReaderContent of(AppStore& store);

  friend bool operator==(const ReaderContent&, const ReaderContent&) = default;
};

} // namespace brisvane
