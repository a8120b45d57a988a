#pragma once

// The engine driver's event presenter: each engine event, in the order the engine emitted it,
// becomes the list work it asks for and what the user is told.
//
// Every event first goes to the event hook (the new-mail notifications) and to the operations
// (sends waiting for their result). The list work is the list loader's patches: new mail's rows go
// in, changed flags and removed or moved messages patch their rows, changed folder counts are
// checked, a changed outbox reloads the drafts; none of them reloads every box (ListLoader).
// New mail is told in a toast ("N new messages"); a failed send
// and a failed sync step are told through ErrorPresenter ("Message may have been sent", "Send
// failed, will retry", "Message could not be sent", "Sync problem, will retry", each with its
// action); a sync error that is a failed copy to the Sent folder raises the sent-copy notice
// instead, and no sync toast shows while an account must sign in again. A draft the server
// refused to store is told once, with the server's reason behind Details (the list loader hands
// over the outbox it read). New mail and folder
// changes forget the DMARC verdicts that did not pass. Main thread only.

#include "Contracts/EngineEvent.h"
#include "Contracts/OutboxItem.h"

#include <set>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;
class EngineDriver;

class EventPresenter {
public:
  EventPresenter(AppStore& store, EngineDriver& driver) : store_(store), driver_(driver) {}

  /// Handles one event (see the file comment).
  void present(const zarodido::EngineEvent& event);
  /// Tells each draft upload in the outbox that the server refused for good, once; `quietly`
  /// (the first load) only notes them, as the run that saved them told them.
  void tellRefusedDrafts(const std::vector<zarodido::OutboxItem>& outbox, bool quietly);

private:
  /// Toasts for the event; list work is the caller's.
  void tell(const zarodido::EngineEvent& event);
  AppStore& store_;
  EngineDriver& driver_;
  /// The outbox items of refused draft uploads already told.
  std::set<std::string> toldDraftRefusals_;
};

} // namespace brisvane
