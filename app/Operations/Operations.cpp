/*
 * Routes the reader's draft and send controls to the Operations object of whichever AppStore the
 * hook call passes in. Constructing an Operations installs the hooks.
 */
#include "Operations/Operations.h"

#include "Shell/AppStore.h"
#include "Shell/ReaderHooks.h"

namespace brisvane {

namespace {

/// The reader's controls reach the draft and send operations through its hooks.
void installReaderHooks() {
  // The lambdas capture nothing, so installing them again for a second Operations merely replaces
  // them with equal ones, and none holds a pointer to a destroyed object.
  auto& hooks = ReaderHooks::shared();
  hooks.sendDraft = [](AppStore& store, int64_t draftID) { store.operations().sendDraft(draftID); };
  hooks.deleteDraft = [](AppStore& store, int64_t draftID, int64_t conversation) {
    store.operations().deleteDraft(draftID, conversation);
  };
  hooks.editDraftRequest = [](AppStore& store, int64_t draftID,
                              std::function<void(std::optional<ComposeRequest>)> deliver) {
    store.operations().deliverEditDraftRequest(draftID, std::move(deliver));
  };
  // Passes on quickReply's result, so the caller learns whether the send pipeline took the reply.
  hooks.sendReply = [](AppStore& store, const std::string& to, const std::string& toAddress, const std::string& subject,
                       const std::string& body, const std::vector<FileChip>& files) {
    return store.operations().quickReply(to, toAddress, subject, body, files);
  };
}

} // namespace

Operations::Operations(AppStore& store) : store_(store) { installReaderHooks(); }

Operations::~Operations() = default;

} // namespace brisvane
