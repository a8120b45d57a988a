#pragma once

// What the reader pane asks of operations that other parts of the app own (the composer's draft
// and send operations, the driver's body retry). Each hook is optional; an absent one makes the
// reader's control do what the operation does without an engine (nothing, or a toast). Set once
// by their owners; main thread only.

#include "Shell/ComposeRequest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brisvane {

class AppStore;
struct FileChip;

struct ReaderHooks {
  /// Sends the stored draft with that app email id (with its own toasts).
  std::function<void(AppStore&, int64_t draftID)> sendDraft;
  /// The request that reopens the stored draft, delivered on the main thread (none: cannot).
  std::function<void(AppStore&, int64_t draftID, std::function<void(std::optional<ComposeRequest>)>)> editDraftRequest;
  /// Deletes the stored draft shown in the conversation.
  std::function<void(AppStore&, int64_t draftID, int64_t conversation)> deleteDraft;
  /// Hands a quick reply to the send pipeline; true when it was taken.
  std::function<bool(AppStore&, const std::string& to, const std::string& toAddress, const std::string& subject,
                     const std::string& body, const std::vector<FileChip>& files)>
      sendReply;
  /// Asks the engine again for a body that did not download.
  std::function<void(AppStore&, int64_t emailID)> retryBody;

  static ReaderHooks& shared();
};

} // namespace brisvane
