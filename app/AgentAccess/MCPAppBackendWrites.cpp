// The writing half of the app's mail backend: read and star marks, labels, drafts and sends.

#include "AgentAccess/MCPAppBackend.h"

#include "AgentAccess/MCPAppBackendSteps.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Contracts/Demo/Seed.h"
#include "Contracts/Demo/SeedText.h"
#include "MCPKit/MCPToolError.h"
#include "Operations/ComposerState.h"
#include "Operations/HeldSendTask.h"
#include "Operations/Operations.h"
#include "Reader/AttachmentHandling.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/MailboxController.h"
#include "Shell/SettingsStore.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace brisvane {
using namespace zarodido;
using namespace agentsteps;
using mcpkit::MCPOutgoing;
using mcpkit::MCPSendDelivery;
using mcpkit::MCPToolError;
namespace fs = std::filesystem;

namespace {

/// One send of a stored draft, shared by every request that asks for it while it is under way.
struct DraftSend {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<MCPSendDelivery> delivery;
  std::exception_ptr error;
};

} // namespace

struct MCPAppBackend::DraftSends {
  std::mutex lock;
  std::map<int64_t, std::shared_ptr<DraftSend>> underway;
};

struct MCPDraftHandles {
  struct Known {
    /// The app's account key; empty when the row was not listed yet (then any account's drafts
    /// are looked through: Message-IDs are unique).
    std::string accountKey;
    std::string messageID;
  };
  std::map<int64_t, Known> known;
};

namespace {

/// The agent's view of a stored draft: what the engine will send.
MCPOutgoing outgoingOf(const DraftRecord& record, const std::string& account) {
  MCPOutgoing out;
  out.account = account;
  out.to = addresses(record.message.to);
  out.cc = addresses(record.message.cc);
  out.bcc = addresses(record.message.bcc);
  out.subject = record.message.subject;
  out.body = record.message.textBody;
  for (const OutgoingAttachment& attachment : record.message.attachments)
    if (!attachment.isInline) out.attachments.push_back(mcpkit::MCPOutgoingFile::described(attachment.filename, ""));
  return out;
}

/// The agent's view of a draft row the engine keeps no record of (a draft from the server).
MCPOutgoing outgoingOf(const AppStore& store, const Email& row) {
  MCPOutgoing out;
  out.account = store.account(row.acct).email;
  const ThreadMsg* last = row.thread.empty() ? nullptr : &row.thread.back();
  if (last) out.to = addresses(last->to);
  if (out.to.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = row.from.find(',', start);
      std::string piece = row.from.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.erase(piece.begin());
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.pop_back();
      if (!piece.empty() && piece != "(no recipient)") out.to.push_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (last) out.cc = addresses(last->cc);
  out.subject = row.subject;
  out.body = joined(row.body, "\n\n");
  for (const Attachment& attachment : row.attach)
    out.attachments.push_back(mcpkit::MCPOutgoingFile::described(attachment.name, attachment.size));
  return out;
}

Email draftRow(const QPointer<AppStore>& store, const std::string& handle) {
  Email row = resolve(store, handle);
  if (row.folder != "drafts") throw MCPToolError("That message is not a draft.");
  return row;
}

/// Settles a send: sent and undone are answers, failed is the given sentence.
void settleInto(const MCPMainReply<MCPSendDelivery>& reply, SendSettlement settlement, const std::string& failure) {
  if (settlement == SendSettlement::sent) reply.deliver(MCPSendDelivery::sent);
  else if (settlement == SendSettlement::undone) reply.deliver(MCPSendDelivery::undone);
  else reply.fail(std::make_exception_ptr(MCPToolError(failure)));
}

/// The app's send pipeline for a composer state, with the user's undo window.
void pipelineSend(AppStore& store, const ComposerState& cmp, const MCPMainReply<MCPSendDelivery>& reply,
                  const std::string& failure) {
  const bool started = store.operations().engineSend(
      cmp, std::nullopt, false, [reply, failure](SendSettlement settlement) { settleInto(reply, settlement, failure); });
  if (!started) reply.fail(std::make_exception_ptr(MCPToolError(failure)));
}

/// The demo mailbox has no engine that sends: the message is recorded in Sent, as the app does.
void demoSend(AppStore& store, const MCPOutgoing& message) {
  std::string to;
  for (const std::string& address : message.to) to += (to.empty() ? "" : ", ") + address;
  store.operations().appendSent(message.account, to, message.cc, message.subject, message.body, {});
  store.flash("Message sent");
}

/// The demo mailbox keeps an agent's draft as a row of its own, listed first.
std::string demoDraft(AppStore& store, const MCPOutgoing& message, const AccountDef& account) {
  std::vector<Email> emails = store.state().emails;
  int64_t id = 1;
  for (const Email& e : emails) id = std::max(id, e.id + 1);
  std::vector<std::string> body = SeedText::paras(message.body);
  if (body.empty()) body = {message.body};
  std::vector<Attachment> attach;
  for (const auto& file : message.attachments) {
    const std::size_t dot = file.name.rfind('.');
    std::string kind = file.name.empty() ? "FILE" : dot == std::string::npos ? file.name : file.name.substr(dot + 1);
    kind = text::uppercased(text::prefixCharacters(kind, 4));
    attach.emplace_back(file.name, file.size, kind);
  }
  std::vector<MailAddress> to;
  for (const std::string& address : message.to) to.emplace_back(std::nullopt, address);
  std::vector<MailAddress> cc;
  for (const std::string& address : message.cc) cc.emplace_back(std::nullopt, address);
  ThreadMsg mine(true, std::string(Seed::me), account.email, "Just now", body, {}, {}, to, cc, std::nullopt, false, {},
                 std::nullopt);
  std::string recipients;
  for (const std::string& address : message.to) recipients += (recipients.empty() ? "" : ", ") + address;
  Email row(id, recipients, message.to.empty() ? std::string() : message.to.front(), account.key, "Just now",
            "Just now", false, false, "drafts", message.subject, body, attach, {}, {mine}, std::nullopt, 0, false);
  emails.insert(emails.begin(), std::move(row));
  store.setEmails(std::move(emails));
  return MCPAppBackend::handle(id);
}

/// The Internet Message-ID of a stored row (as stored, without fetching); none when unknown.
QCoro::Task<std::optional<std::string>> storedMessageID(QPointer<AppStore> store, int64_t row) {
  if (!store || !store->engineRuns()) co_return std::nullopt;
  auto engine = store->bridge()->engine();
  const MessageID id = store->bridge()->adapter().messageID(row);
  try {
    auto reading = onEngine([engine, id] { return engine->message(id, BodyFetchPolicy::cachedOnly); });
    const MessageDetail detail = co_await reading;
    if (detail.internetMessageID) co_return detail.internetMessageID->value();
  } catch (...) {
  }
  co_return std::nullopt;
}

/// Notes the draft a handle names, so that the handle can follow it to a later row.
QCoro::Task<> rememberDraft(QPointer<AppStore> store, std::shared_ptr<MCPDraftHandles> handles,
                            int64_t row, std::string accountKey) {
  if (handles->known.contains(row)) co_return;
  auto reading = storedMessageID(store, row);
  const std::optional<std::string> messageID = co_await reading;
  if (messageID) handles->known[row] = {std::move(accountKey), *messageID};
}

QCoro::Task<> saveDraft(QPointer<AppStore> store, ComposerState cmp, std::shared_ptr<MCPDraftHandles> handles,
                        MCPMainReply<std::optional<std::string>> reply) {
  auto saving = store->operations().engineSaveDraftAndFind(cmp);
  const Operations::DraftSaveOutcome outcome = co_await saving;
  if (!outcome.saved) {
    reply.fail(std::make_exception_ptr(MCPToolError("Could not save the draft.")));
  } else if (outcome.emailID) {
    if (store) {
      // The new row is in no list yet (the reload the save asked for may not have come, and
      // Drafts may not be the folder shown): it is loaded now, so that the handle given back is
      // known to every tool at once (send_message right after create_draft).
      auto loading = store->driver().loadEmailForAgent(*outcome.emailID);
      const std::optional<Email> row = co_await loading;
      if (!store) {
        reply.deliver(MCPAppBackend::handle(*outcome.emailID));
        co_return;
      }
      auto remembering = rememberDraft(store, handles, *outcome.emailID, row ? row->acct : std::string());
      co_await remembering;
    }
    reply.deliver(MCPAppBackend::handle(*outcome.emailID));
  } else {
    reply.deliver(std::nullopt);
  }
}

/// The handle of a draft's current row (see MCPAppBackend::currentDraftHandle).
QCoro::Task<> currentDraftStep(QPointer<AppStore> store, std::shared_ptr<MCPDraftHandles> handles,
                               std::string handle, MCPMainReply<std::string> reply) {
  const std::optional<int64_t> row = MCPAppBackend::rowID(handle);
  if (!store || !row || !store->engineRuns()) {
    reply.deliver(handle);
    co_return;
  }
  // Listed rows are current; a row kept only for agents may be a replaced copy.
  const auto& emails = store->state().emails;
  const auto listed = std::find_if(emails.begin(), emails.end(), [&](const Email& e) { return e.id == *row; });
  if (listed != emails.end()) {
    if (listed->folder == "drafts") {
      auto remembering = rememberDraft(store, handles, *row, listed->acct);
      co_await remembering;
    }
    reply.deliver(handle);
    co_return;
  }
  const auto known = handles->known.find(*row);
  if (known == handles->known.end()) {
    reply.deliver(handle);
    co_return;
  }
  const MCPDraftHandles::Known draft = known->second;
  std::vector<int64_t> candidates;
  for (const Email& e : store->state().emails)
    if (e.folder == "drafts" && (draft.accountKey.empty() || e.acct == draft.accountKey)) candidates.push_back(e.id);
  for (const int64_t candidate : candidates) {
    auto reading = storedMessageID(store, candidate);
    const std::optional<std::string> messageID = co_await reading;
    if (!store) break;
    if (messageID == draft.messageID) {
      handles->known[candidate] = draft;
      reply.deliver(MCPAppBackend::handle(candidate));
      co_return;
    }
  }
  reply.deliver(handle);
}

QCoro::Task<> draftContentsStep(QPointer<AppStore> store, std::string handle, MCPMainReply<MCPOutgoing> reply) {
  try {
    const Email row = draftRow(store, handle);
    if (!store->engineRuns()) {
      reply.deliver(outgoingOf(*store, row));
      co_return;
    }
    auto reading = store->operations().engineDraftFor(row.id);
    const std::optional<Operations::EngineDraft> draft = co_await reading;
    if (!store) throw MCPToolError("Message not found.");
    if (draft && draft->record) reply.deliver(outgoingOf(*draft->record, store->account(row.acct).email));
    else reply.deliver(outgoingOf(*store, row));
  } catch (...) {
    reply.fail(std::current_exception());
  }
}

/// Sends a stored draft record unchanged, as the app's own "send a listed draft" does, with the
/// undo countdown.
void heldDraftSend(AppStore& store, const DraftRecord& record, const MCPMainReply<MCPSendDelivery>& reply) {
  const std::string failure = "Could not send the draft.";
  int64_t seconds = store.settings().undoSendSeconds();
  if (seconds < 1) seconds = 0;
  HeldSendInput in;
  in.engine = store.bridge()->engine();
  in.record = record;
  in.undoSeconds = seconds;
  in.start = store.clock().now();
  in.held = std::make_shared<HeldSend>();
  in.once = std::make_shared<SendSettlementOnce>(
      [reply, failure](SendSettlement settlement) { settleInto(reply, settlement, failure); });
  QPointer<AppStore> guard(&store);
  auto once = in.once;
  in.failed = [guard, once](std::exception_ptr) {
    if (guard) guard->flash("Could not send the draft");
    once->settle(SendSettlement::failed);
  };
  if (seconds == 0) store.flash("Sending...");
  else store.flashSendCountdown(static_cast<int>(seconds), heldSendUndo(guard, in.held, in.once));
  heldSendTask(guard, std::move(in));
}

QCoro::Task<> sendDraftStep(QPointer<AppStore> store, std::string handle, MCPMainReply<MCPSendDelivery> reply) {
  try {
    const Email row = draftRow(store, handle);
    if (!store->engineRuns()) {
      const MCPOutgoing message = outgoingOf(*store, row);
      store->mailbox().removeRows({row.id});
      demoSend(*store, message);
      reply.deliver(MCPSendDelivery::sent);
      co_return;
    }
    auto reading = store->operations().engineDraftFor(row.id);
    const std::optional<Operations::EngineDraft> draft = co_await reading;
    if (!store || !draft) throw MCPToolError("Could not send the draft.");
    if (draft->record) {
      if (draft->made) store->scheduleReload();
      heldDraftSend(*store, *draft->record, reply);
      co_return;
    }
    // A draft from the server that the engine keeps no record of: its files are fetched first.
    auto copying = store->operations().draftAttachmentCopies(row.id);
    const std::optional<std::vector<fs::path>> copies = co_await copying;
    if (!copies) throw MCPToolError("Could not load the draft's attachments, so it was not sent.");
    if (!store) throw MCPToolError("Could not send the draft.");
    ComposerState cmp = MCPAppBackend::composer(outgoingOf(*store, row));
    cmp.editingDraftID = row.id;
    cmp.files = Operations::chips(*copies);
    pipelineSend(*store, cmp, reply, "Could not send the draft.");
  } catch (...) {
    reply.fail(std::current_exception());
  }
}

} // namespace

MCPAppBackend::MCPAppBackend(AppStore& store)
    : store_(&store), refreshed_(std::make_shared<agentsteps::RefreshedDetails>()), context_(new QObject(), [](QObject* object) { object->deleteLater(); }),
      main_(std::make_unique<MCPMainThread>(context_.get())), draftSends_(std::make_shared<DraftSends>()),
      draftHandles_(std::make_shared<MCPDraftHandles>()) {}

MCPAppBackend::~MCPAppBackend() = default;

ComposerState MCPAppBackend::composer(const MCPOutgoing& message) {
  ComposerState cmp;
  cmp.kind = ComposeKind::new_;
  for (RecipientField field : allRecipientFields) {
    cmp.lists[field] = {};
    cmp.inputs[field] = "";
  }
  for (const std::string& address : message.to)
    cmp.lists[RecipientField::to].push_back(Recipient{QUuid::createUuid(), address, address});
  for (const std::string& address : message.cc)
    cmp.lists[RecipientField::cc].push_back(Recipient{QUuid::createUuid(), address, address});
  cmp.subject = message.subject;
  cmp.from = message.account;
  cmp.body = message.body;
  std::vector<fs::path> paths;
  for (const auto& file : message.attachments)
    if (file.path) paths.emplace_back(*file.path);
  cmp.files = Operations::chips(paths);
  return cmp;
}

void MCPAppBackend::setRead(const std::string& id, bool read) {
  QPointer<AppStore> store = store_;
  main_->run([store, id, read] {
    const Email row = resolve(store, id);
    store->mailbox().setUnread({row.id}, !read);
    if (store->hasEngine()) store->engineMarkRead({row.id}, read, false);
    return true;
  });
}

void MCPAppBackend::applyLabel(const std::string& id, const std::optional<std::string>& label,
                               std::optional<bool> star) {
  QPointer<AppStore> store = store_;
  auto keepLabel = addLabel;
  main_->run([store, id, label, star, keepLabel] {
    const Email row = resolve(store, id);
    if (label) {
      if (!keepLabel) throw MCPToolError("Could not apply the label.");
      keepLabel(*label, row.id);
    }
    if (star) {
      store->mailbox().setStarred({row.id}, *star);
      if (store->hasEngine()) store->engineSetStarred(row.id, *star);
    }
    return true;
  });
}

std::optional<std::string> MCPAppBackend::createDraft(const MCPOutgoing& draft,
                                                      const std::optional<std::string>& inReplyTo) {
  // Every file is copied now, as the user approved it: a file changed or swapped afterwards is
  // not what goes out. The copy must still be the size the confirmation showed.
  MCPOutgoing message = draft;
  for (auto& file : message.attachments) {
    const std::string unreadable = "The file " + file.name + " couldn't be read.";
    if (!file.path) {
      if (file.temporary) throw MCPToolError(unreadable);
      continue;
    }
    try {
      const fs::path copy = AttachmentCopies::namedCopyFile(*file.path, file.name);
      if (file.bytes > 0 && static_cast<int64_t>(fs::file_size(copy)) != file.bytes) {
        std::error_code ignored;
        fs::remove_all(copy.parent_path(), ignored);
        throw MCPToolError(unreadable);
      }
      file.path = copy.string();
    } catch (const MCPToolError&) {
      throw;
    } catch (...) {
      throw MCPToolError(unreadable);
    }
  }
  QPointer<AppStore> store = store_;
  auto handles = draftHandles_;
  return main_->call<std::optional<std::string>>(
      [store, message, inReplyTo, handles](const MCPMainReply<std::optional<std::string>>& reply) {
        const std::optional<AccountDef> account = store ? accountFor(*store, message.account) : std::nullopt;
        if (!account) throw MCPToolError("Unknown account.");
        if (!store->engineRuns()) {
          reply.deliver(demoDraft(*store, message, *account));
          return;
        }
        ComposerState cmp = composer(message);
        if (inReplyTo) {
          if (const std::optional<int64_t> id = rowID(*inReplyTo)) {
            if (store->driver().emailForAgent(*id)) {
              cmp.kind = ComposeKind::reply;
              cmp.emailId = *id;
            }
          }
        }
        saveDraft(store, cmp, handles, reply);
      });
}

std::string MCPAppBackend::currentDraftHandle(const std::string& handle) {
  QPointer<AppStore> store = store_;
  auto handles = draftHandles_;
  return main_->call<std::string>([store, handles, handle](const MCPMainReply<std::string>& reply) {
    currentDraftStep(store, handles, handle, reply);
  });
}

MCPOutgoing MCPAppBackend::draftContents(const std::string& draftID) {
  const std::string id = currentDraftHandle(draftID);
  refresh(id);
  QPointer<AppStore> store = store_;
  return main_->call<MCPOutgoing>([store, id](const MCPMainReply<MCPOutgoing>& reply) {
    draftContentsStep(store, id, reply);
  });
}

MCPSendDelivery MCPAppBackend::sendDraft(const std::string& draftID) {
  const std::string id = currentDraftHandle(draftID);
  const std::optional<int64_t> row = rowID(id);
  std::shared_ptr<DraftSend> send;
  bool joined = false;
  if (row) {
    std::lock_guard hold(draftSends_->lock);
    auto& entry = draftSends_->underway[*row];
    joined = entry != nullptr;
    if (!entry) entry = std::make_shared<DraftSend>();
    send = entry;
  }
  if (joined) {
    // The same draft is being sent for another request: one draft goes out once.
    std::unique_lock hold(send->lock);
    send->done.wait(hold, [&] { return send->finished; });
    if (send->error) std::rethrow_exception(send->error);
    return *send->delivery;
  }
  // The entry ends when the send settles, not when this caller stops waiting: a retry during the
  // undo window joins the send under way.
  MCPMainReply<MCPSendDelivery> reply;
  if (row) {
    std::shared_ptr<DraftSends> sends = draftSends_;
    const int64_t key = *row;
    reply.whenDone([sends, key, send](const std::optional<MCPSendDelivery>& delivery, std::exception_ptr error) {
      {
        std::lock_guard hold(sends->lock);
        sends->underway.erase(key);
      }
      std::lock_guard hold(send->lock);
      send->finished = true;
      send->delivery = delivery;
      send->error = error;
      send->done.notify_all();
    });
  }
  try {
    refresh(id);
  } catch (...) {
    reply.fail(std::current_exception());
    throw;
  }
  QPointer<AppStore> store = store_;
  // Once sending starts it is the user's confirmed send: its outcome is waited for even when the
  // agent goes away meanwhile, so the activity log says what happened.
  zarodido::Uninterruptible sending;
  return main_->call<MCPSendDelivery>(
      [store, id](const MCPMainReply<MCPSendDelivery>& answer) { sendDraftStep(store, id, answer); }, reply);
}

MCPSendDelivery MCPAppBackend::sendNew(const MCPOutgoing& message) {
  QPointer<AppStore> store = store_;
  zarodido::Uninterruptible sending;
  return main_->call<MCPSendDelivery>([store, message](const MCPMainReply<MCPSendDelivery>& reply) {
    if (!store) throw MCPToolError("Could not send the message.");
    if (!store->engineRuns()) {
      demoSend(*store, message);
      reply.deliver(MCPSendDelivery::sent);
      return;
    }
    pipelineSend(*store, composer(message), reply, "Could not send the message.");
  });
}

} // namespace brisvane
