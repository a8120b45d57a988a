// The quick reply of the reader and sending a listed draft without the composer.

#include "Operations/Operations.h"

#include "Bridge/EngineBridge.h"
#include "Operations/AliasStore.h"
#include "Operations/HeldSendTask.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QFileInfo>

#include <cmath>
#include <fmt/format.h>

namespace brisvane {
using namespace zarodido;

namespace {

// Rethrows the stored exception to learn its type: a MailError gets the bridge's sentence with its
// account-setup phrase swapped, anything else a fixed text.
std::string quickReplyFailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MailError& mailError) {
    std::string text = EngineBridge::describe(mailError, false, "");
    const std::string from = "add the account";
    for (std::string::size_type at = 0; (at = text.find(from, at)) != std::string::npos;) {
      text.replace(at, from.size(), "send the message");
      // 16 is the length of "send the message", so the search goes on after the inserted text.
      at += 16;
    }
    return text;
  } catch (...) {
    return "Could not send the draft";
  }
}

// Sends a listed draft directly, or hands it to the editor when it needs one or has no recipient.
// The store may be destroyed while the task is suspended, so it is checked again once the draft
// has arrived.
QCoro::Task<> sendDraftTask(QPointer<AppStore> store, std::shared_ptr<MailEngine> engine, int64_t emailID) {
  if (!store) co_return;
  std::optional<Operations::EngineDraft> draft;
  try {
    auto engineDraft = store->operations().engineDraftFor(emailID);
    draft = co_await engineDraft;
  } catch (...) {
    if (store) store->flash("Could not send the draft");
    co_return;
  }
  if (!store || !draft) co_return;
  if (draft->needsEditor) {
    store->operations().openDraftInEditor(emailID);
    co_return;
  }
  // Dereferenced without a check: engineDraftFor must set record whenever needsEditor is false.
  const DraftRecord record = *draft->record;
  if (draft->made) store->scheduleReload();
  if (record.message.to.empty() && record.message.cc.empty() && record.message.bcc.empty()) {
    store->flash("Add a recipient before sending");
    store->operations().openDraftInEditor(emailID);
    co_return;
  }
  int64_t seconds = store->settings().undoSendSeconds();
  if (seconds < 1) seconds = 0;
  HeldSendInput in;
  in.engine = engine;
  in.record = record;
  in.undoSeconds = seconds;
  in.start = store->clock().now();
  in.held = std::make_shared<HeldSend>();
  in.once = std::make_shared<SendSettlementOnce>(nullptr);
  in.failed = [store](std::exception_ptr error) {
    if (store) store->flash(quickReplyFailureText(error));
  };
  // The Undo action shares held and once with the task, so it has to be built before in is moved
  // away below.
  if (seconds == 0) store->flash("Sending...");
  else store->flashSendCountdown(static_cast<int>(seconds), heldSendUndo(store, in.held, in.once));
  auto sending = heldSendTask(store, std::move(in));
  co_await sending;
}

} // namespace

// Builds a reply to the selected message and hands it to engineSend. True means the pipeline was
// started, not that the message was sent; later failures reach the user as a toast.
bool Operations::quickReply(const std::string& toName, const std::string& toAddress, const std::string& subject,
                            const std::string& body, const std::vector<FileChip>& files) {
  const auto selected = store_.selected();
  if (!selected || !store_.engineRuns()) return false;
  ComposerState cmp;
  cmp.kind = brisvane::ComposeKind::reply;
  for (RecipientField field : allRecipientFields) {
    cmp.lists[field] = {};
    cmp.inputs[field] = "";
  }
  cmp.lists[RecipientField::to] = {Recipient{QUuid::createUuid(), toName, toAddress}};
  cmp.subject = subject;
  // The fallback sender: it stands when the thread is empty and is also handed to replyAddress.
  cmp.from = store_.account(selected->acct).email;
  // From the identity the answered (newest) message was sent to, as the composer's reply does.
  if (!selected->thread.empty())
    cmp.from = AliasStore::replyAddress(store_.settings().defaults(), selected->thread.back(), store_.state().accounts,
                                        cmp.from);
  cmp.body = body;
  cmp.files = files;
  // Together with the kind reply, this id makes engineSend compose from the stored message.
  cmp.emailId = selected->id;
  return engineSend(cmp, std::nullopt, false);
}

std::vector<FileChip> Operations::chips(const std::vector<std::filesystem::path>& files) {
  std::vector<FileChip> out;
  for (const auto& file : files) {
    const QFileInfo info(QString::fromStdString(file.string()));
    const int64_t bytes = info.exists() ? info.size() : 0;
    std::string size;
    // Decimal units: 1500000 bytes give "1.5 MB", exactly 1000000 still "1000 KB", and 300 bytes
    // or a missing file "1 KB", since the rounded 0 is raised to 1.
    if (bytes > 1000000) size = fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1000000.0);
    else size = std::to_string(std::max<int64_t>(1, std::llround(static_cast<double>(bytes) / 1000.0))) + " KB";
    out.push_back(FileChip{QUuid::createUuid(), file.filename().string(), size, file.string()});
  }
  return out;
}

void Operations::sendDraft(int64_t emailID) {
  if (!store_.engineRuns()) {
    openDraftInEditor(emailID);
    return;
  }
  // The returned task is not awaited and outlives this call, so it gets a QPointer that turns null
  // if the store goes away.
  sendDraftTask(QPointer<AppStore>(&store_), store_.bridge()->engine(), emailID);
}

} // namespace brisvane
