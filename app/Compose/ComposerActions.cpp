// The composer's save and send actions.

#include "Compose/ComposerView.h"

#include "Compose/ComposeRecovery.h"
#include "Compose/EmailAddress.h"
#include "Operations/Operations.h"
#include "RichText/OutgoingOutbox.h"
#include "RichText/RichTextDocument.h"
#include "RichText/RichTextEditor.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QTimer>

namespace brisvane {
using namespace zarodido;

bool ComposerView::engineInUse() const { return store_ && store_->engineRuns(); }

// Copies the editor's text into the draft state. Saving and sending read the body from there, so
// this comes before stage and before the state is handed on.
void ComposerView::storeBody() {
  const std::string body = rt_.textView ? rt_.plainText() : std::string();
  draft_->edit([&](ComposerState& s) { s.body = body; });
}

// Puts the state and the formatted document into the shared outbox and reads back the result.
// ComposerDraft::send fetches the staged message from the outbox itself, which is why finishSend
// can ignore what this returns.
std::optional<OutgoingMessage> ComposerView::stage() {
  const SignatureImageMode mode = signatureImageMode(store_ ? store_->settings().signatureImageMode() : "cid");
  if (editor_) {
    editor_->finishOpening();
    OutgoingOutbox::shared().stage(draft_->cmp(), *editor_->document(), mode);
  } else {
    RichTextDocument empty;
    OutgoingOutbox::shared().stage(draft_->cmp(), empty, mode);
  }
  return OutgoingOutbox::shared().lastStaged();
}

void ComposerView::commitTyped(RecipientField field, bool keepLeftovers) {
  for (const auto& piece : EmailAddress::entries(draft_->cmp().input(field))) {
    if (EmailAddress::isValid(piece)) draft_->addRecipient(field, EmailAddress::mailbox(piece));
  }
  if (!keepLeftovers) return;
  std::string kept;
  for (const auto& piece : EmailAddress::entries(draft_->cmp().input(field))) {
    if (!EmailAddress::isValid(piece)) kept += (kept.empty() ? "" : " ") + piece;
  }
  draft_->edit([&](ComposerState& s) { s.inputs[field] = kept; });
}

void ComposerView::saveDraftIfChanged() {
  if (!draft_ || draft_->settled || ComposeRecovery::shared().quitting) return;
  auto& recovery = ComposeRecovery::shared();
  const QUuid id = draft_->requestID;
  // A recovered draft starts out equal to its own pristine copy, so hasChanges alone would take it
  // for untouched and its content would be lost.
  if (!draft_->hasChanges() && !draft_->recovered) {
    draft_->settled = true;
    recovery.finish(id);
    return;
  }
  // Without the engine the draft is stored by the time the call returns, so its recovery file can
  // go at once.
  if (!engineInUse()) {
    draft_->settled = true;
    if (store_) {
      store_->operations().updateEditedDraft(draft_->cmp());
      store_->flash("Draft saved");
    }
    recovery.finish(id);
    return;
  }
  for (RecipientField field : allRecipientFields) commitTyped(field, false);
  storeBody();
  auto staged = stage();
  // The file stays until the engine has stored the draft: a failed save leaves it for the next
  // launch to offer back.
  recovery.hold(id);
  // From here on a second close saves nothing and recoverySnapshot answers none.
  draft_->settled = true;
  // The answer may come after the composer has gone, so the callback holds only the id.
  const bool started = store_->operations().engineSend(
      draft_->cmp(), staged, true, nullptr, [id](std::optional<DraftRecord> record) {
        if (record) ComposeRecovery::shared().discard(id);
      });
  if (!started) store_->flash("Could not save the draft");
}

// Saves while the composer stays open: addresses that are not valid remain in their fields, and
// the draft is not settled.
void ComposerView::saveNow() {
  if (draft_->settled) return;
  for (RecipientField field : allRecipientFields) commitTyped(field, true);
  storeBody();
  if (!engineInUse()) {
    if (store_) {
      store_->operations().updateEditedDraft(draft_->cmp());
      store_->flash("Draft saved");
    }
    draft_->pristine = draft_->cmp();
    return;
  }
  auto staged = stage();
  QPointer<ComposerDraft> draft(draft_.get());
  // The user can go on typing while the engine stores the draft. The copy that was handed over
  // becomes pristine, so later edits still count as changes.
  const ComposerState saving = draft_->cmp();
  const bool started = store_->operations().engineSend(
      saving, staged, true, nullptr,
      [draft, saving](std::optional<DraftRecord> record) {
        // The message counts as saved (and its recovery file may go) only once the engine stored it.
        if (record && draft) draft->pristine = saving;
      },
      [draft](DraftID id) {
        // Notes which stored draft belongs to this composer. hasChanges does not compare this id,
        // so the edit leaves a saved draft unchanged.
        if (draft) draft->edit([&](ComposerState& s) { s.engineDraftID = id.rawValue(); });
      });
  if (!started) store_->flash("Could not save the draft");
}

// Turns typed addresses into recipients first, then checks in order for a recipient, leftover
// text, a usable sender and a subject. The first check that fails ends the attempt and leaves the
// composer open.
void ComposerView::sendNow() {
  if (draft_->settled) return;
  for (RecipientField field : allRecipientFields) commitTyped(field, true);
  const ComposerState& s = draft_->cmp();
  std::optional<std::string> problem;
  // Looks for the first piece, in field order, that has a problem to report, for use in the
  // messages below. Two spaces in a row give an empty piece, which is skipped.
  for (RecipientField field : allRecipientFields) {
    if (problem) break;
    std::string input = s.input(field);
    std::size_t start = 0;
    while (!problem) {
      const std::size_t space = input.find(' ', start);
      const std::string piece = input.substr(start, space == std::string::npos ? std::string::npos : space - start);
      if (!EmailAddress::trimmed(piece).empty()) problem = EmailAddress::problem(piece);
      if (space == std::string::npos) break;
      start = space + 1;
    }
  }
  if (s.list(RecipientField::to).empty()) {
    store_->flash(problem.value_or("Add a valid recipient address"));
    return;
  }
  // Text left in any recipient line (To included) is not sent to anybody: say so and stop.
  for (RecipientField field : allRecipientFields) {
    if (!text::trimmingWhiteSpaceAndLineBreaks(s.input(field)).empty()) {
      store_->flash(problem.value_or("Fix the highlighted address"));
      return;
    }
  }
  if (engineInUse() && !store_->operations().sendAccount(s.from)) {
    store_->flash(s.from.empty() ? std::string("Choose the address to send from")
                                 : s.from + " is not one of your addresses. Choose the address to send from.");
    return;
  }
  if (text::trimmingWhiteSpaceAndLineBreaks(s.subject).empty()) confirmNoSubject();
  else finishSend();
}

void ComposerView::confirmNoSubject() {
  // No question to ask counts as a refusal: without askNoSubject a message with an empty subject
  // is not sent.
  if (!askNoSubject || !askNoSubject(window_ ? window_.data() : window())) return;
  QPointer<ComposerView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->finishSend();
  });
}

void ComposerView::finishSend() {
  // Can be reached a turn after the question about the subject, when the draft may have been
  // settled already.
  if (draft_->settled) return;
  storeBody();
  stage();
  auto& recovery = ComposeRecovery::shared();
  const QUuid id = draft_->requestID;
  // With the engine the outcome comes later, so the window is hidden rather than closed and can be
  // shown again with its content if the send fails.
  if (engineInUse() && window_) {
    QPointer<ComposerView> self(this);
    QPointer<QWidget> window = window_;
    const bool started = draft_->send([self, window](SendSettlement outcome) {
      if (outcome == SendSettlement::failed) {
        if (!self) return;
        // Tracking starts again only if the draft had been put aside. settled is cleared before
        // that, since a settled draft gives no snapshot.
        const bool was = self->draft_->settled;
        self->draft_->settled = false;
        if (was) self->draft_->trackRecovery();
        if (window) {
          window->show();
          window->raise();
          window->activateWindow();
        }
        return;
      }
      // The send can outlive the composer (its window closed, the app state gone): the close
      // hook belongs to the composer's owner, which may be gone with it, so only a live composer
      // calls it.
      if (window) window->close();
      else if (self && self->onClose_) self->onClose_();
    });
    if (started) {
      recovery.hold(id);
      // Keeps the close that follows a successful send from saving the message as a draft.
      draft_->settled = true;
      window_->hide();
    }
    return;
  }
  // Nothing waits for an outcome here: the composer is finished as soon as send returns true, and
  // stays open when it returns false.
  if (draft_->send(nullptr)) {
    draft_->settled = true;
    recovery.finish(id);
    if (onClose_) onClose_();
  }
}

void ComposerView::discard() {
  if (!draft_->settled) {
    // Settled before onClose_ runs, so that closing the window does not save what is being thrown
    // away.
    draft_->settled = true;
    ComposeRecovery::shared().finish(draft_->requestID);
  }
  draft_->discard();
  if (onClose_) onClose_();
}

} // namespace brisvane
