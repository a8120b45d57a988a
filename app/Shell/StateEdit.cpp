/*
 * Reports the opening and closing of an edit to its store; a moved-from edit has no store, so one
 * edit closes once.
 */
#include "Shell/StateEdit.h"

#include "Shell/AppStore.h"

namespace brisvane {

StateEdit::StateEdit(AppStore& store, AppState& state) : store_(&store), state_(&state) { store.editOpened(); }

StateEdit::StateEdit(StateEdit&& other) noexcept : store_(other.store_), state_(other.state_) {
  other.store_ = nullptr;
}

StateEdit::~StateEdit() {
  if (store_ != nullptr) store_->editClosed();
}

void StateEdit::mark(uint32_t fields) {
  // Rises with every mark of the mails, including a touch that writes nothing.
  if (fields & AppFields::Emails) ++state_->emailsVersion;
  store_->markChanged(fields);
}

} // namespace brisvane
