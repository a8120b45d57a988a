/*
 * Holds the state of one message being written and converts it from and to a compose request. The
 * constructor fills the state from the request, the mail row it answers and the settings, and
 * keeps a copy as pristine; hasChanges compares the two. Later changes pass through setCmp, which
 * tells listeners and crash recovery, and recovery gets a request to rebuild the draft from by way
 * of recoverySnapshot. send and discard act through the store, along one path with the engine and
 * another without. The store is held weakly, so methods that need it check for it first.
 */
#include "Compose/ComposerDraft.h"

#include "Compose/ComposeRecovery.h"
#include "Compose/EmailAddress.h"
#include "Kit/MailText.h"
#include "MIME/ReplyQuote.h"
#include "Operations/AliasStore.h"
#include "Operations/Operations.h"
#include "RichText/OutgoingOutbox.h"
#include "RichText/QuotedHTML.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <filesystem>
#include <set>

namespace brisvane {
using namespace zarodido;

namespace {

// None also when the row has left the store since the composer was opened.
std::optional<Email> rowWithID(const AppStore& store, std::optional<int64_t> id) {
  if (!id) return std::nullopt;
  for (const auto& email : store.state().emails) {
    if (email.id == *id) return email;
  }
  return std::nullopt;
}

// Only addresses, for comparing lists: each Recipient gets a random id when it is made, so two
// equal lists would differ if compared whole.
std::vector<std::string> emails(const std::vector<Recipient>& recipients) {
  std::vector<std::string> out;
  for (const auto& r : recipients) out.push_back(r.email);
  return out;
}

} // namespace

std::optional<Recipient> ComposerDraft::person(const std::string& input) {
  const std::string text = text::trimmingWhiteSpaceAndLineBreaks(input);
  if (text.empty()) return std::nullopt;
  const auto open = text.rfind('<');
  const auto close = text.rfind('>');
  if (open == std::string::npos || close == std::string::npos || open > close) {
    return Recipient{QUuid::createUuid(), text, text};
  }
  const std::string address = text::trimmingWhiteSpace(text.substr(open + 1, close - open - 1));
  std::string name = text::trimmingWhiteSpace(text.substr(0, open));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  if (address.empty()) return std::nullopt;
  return Recipient{QUuid::createUuid(), name.empty() ? address : name, address};
}

// Works out what the row gives for this kind first, then lets the arguments replace it. An absent
// argument keeps the row's value, while an empty `to` list clears the recipients. Used for a fresh
// draft and again by switchKind.
ComposerState ComposerDraft::build(AppStore& store, ComposeKind kind, const std::optional<Email>& row,
                                   const std::string& body, const std::optional<std::vector<FileChip>>& files,
                                   const std::optional<std::vector<Recipient>>& to,
                                   const std::optional<std::string>& subject, std::optional<int64_t> messageIndex) {
  const AccountDef account = row ? store.account(row->acct) : store.account(store.composeAccountKey());
  ComposerState s;
  s.kind = kind;
  for (RecipientField field : allRecipientFields) {
    s.lists[field] = {};
    s.inputs[field] = "";
  }
  s.from = account.email;
  s.body = body;
  if (row) s.emailId = row->id;
  std::vector<FileChip> forwarded;
  if (row && !row->thread.empty() && kind != ComposeKind::new_) {
    const auto& thread = row->thread;
    // Without a usable index the newest message is answered and the whole thread is considered.
    // Index 1 in a thread of four gives answered = 1 and considered = 2, that is messages 0 and 1.
    // An index out of range is treated as absent.
    std::size_t answered = thread.size() - 1;
    std::size_t considered = thread.size();
    if (messageIndex && *messageIndex >= 0 && *messageIndex < static_cast<int64_t>(thread.size())) {
      answered = static_cast<std::size_t>(*messageIndex);
      considered = answered + 1;
    }
    const ThreadMsg& m = thread[answered];
    // Sent by the user: from any address of theirs, an alias included (a row loaded before the
    // alias was added does not say so itself).
    const Defaults& defaults = store.settings().defaults();
    const auto mine = [&](const ThreadMsg& message) {
      return AliasStore::isUserMessage(defaults, message, store.state().accounts);
    };
    // m is the message that gets quoted, t the one whose sender gets the reply. They differ when
    // the user wrote m, since a reply should not go back to its own author.
    const ThreadMsg* t = &m;
    if (mine(m)) {
      t = nullptr;
      // Goes back from the answered message to the nearest one by somebody else. In the thread
      // Ann, user, Bob with index 1, it passes the user's message and stops at Ann; Bob wrote
      // later and is not reached.
      for (std::size_t i = considered; i-- > 0;) {
        if (!mine(thread[i])) {
          t = &thread[i];
          break;
        }
      }
      // Nobody else wrote up to that point, so the newest message by another person in the whole
      // thread is taken: in the thread user, Ann with index 0, that is Ann.
      if (t == nullptr) {
        for (std::size_t i = thread.size(); i-- > 0;) {
          if (!mine(thread[i])) {
            t = &thread[i];
            break;
          }
        }
      }
      // The user wrote every message, so the reply goes to the user's own address.
      if (t == nullptr) t = &m;
    }
    s.quote = m;
    // The subject field shows it as mail text, in the order it was written; the reply goes out so.
    const std::string subject = plainMailLine(row->subject);
    s.subject = kind == ComposeKind::forward ? ReplyQuote::forwardSubject(subject) : ReplyQuote::replySubject(subject);
    std::vector<Recipient> replyTo;
    // A Reply-To takes the place of the sender and may name several people.
    if (!t->replyTo.empty()) {
      for (const auto& address : t->replyTo)
        replyTo.push_back(Recipient{QUuid::createUuid(), address.name.value_or(address.email), address.email});
    } else {
      replyTo.push_back(Recipient{QUuid::createUuid(), t->from, t->email});
    }
    if (kind == ComposeKind::reply || kind == ComposeKind::replyAll) s.lists[RecipientField::to] = replyTo;
    if (kind == ComposeKind::replyAll) {
      // Lower-cased addresses that must not be copied: the user's own with all aliases, then those
      // already addressed. Each copy added below joins the set, so nobody is listed twice.
      std::set<std::string> seen{text::lowercased(account.email)};
      for (const auto& each : store.state().accounts) {
        for (const auto& identity : AliasStore::identities(defaults, each))
          seen.insert(text::lowercased(identity.address));
      }
      // Entered even when the reply goes to a Reply-To instead, so that the sender does not come
      // back as a copy.
      seen.insert(text::lowercased(t->email));
      for (const auto& r : replyTo) seen.insert(text::lowercased(r.email));
      std::vector<MailAddress> candidates = m.to;
      candidates.insert(candidates.end(), m.cc.begin(), m.cc.end());
      // The plain recipient list is used only when the message has neither To nor Cc addresses.
      if (m.to.empty() && m.cc.empty()) {
        for (const auto& recipient : m.recipients) candidates.push_back(MailAddress(recipient));
      }
      std::vector<Recipient> cc;
      for (const auto& candidate : candidates) {
        if (candidate.email.empty()) continue;
        // insert tests and records in one step: second is false for an address that was already
        // there.
        if (!seen.insert(text::lowercased(candidate.email)).second) continue;
        cc.push_back(Recipient{QUuid::createUuid(), candidate.name.value_or(candidate.email), candidate.email});
      }
      // Then come the senders of the whole thread, later messages included, so that people who
      // wrote but were not addressed by this message are copied too.
      for (const auto& message : thread) {
        if (!seen.insert(text::lowercased(message.email)).second) continue;
        cc.push_back(Recipient{QUuid::createUuid(), message.from, message.email});
      }
      s.lists[RecipientField::cc] = cc;
      s.showCc = !cc.empty();
    }
    if (kind == ComposeKind::forward) {
      // These chips have no path, as their content belongs to the forwarded message.
      // recoverySnapshot leaves such chips out, and this loop makes them again from the row.
      for (const auto& attachment : m.attach)
        forwarded.push_back(FileChip{QUuid::createUuid(), attachment.name, attachment.size, std::nullopt});
      s.files = forwarded;
    }
    s.showQuote = kind == ComposeKind::forward;
  }
  if (to) s.lists[RecipientField::to] = *to;
  if (subject) s.subject = *subject;
  if (files) {
    // A forward keeps the attachments of its message, ahead of the files that were given.
    s.files = kind == ComposeKind::forward ? forwarded : std::vector<FileChip>{};
    s.files.insert(s.files.end(), files->begin(), files->end());
  }
  return s;
}

ComposerDraft::ComposerDraft(const ComposeRequest& request, AppStore& store, QObject* parent)
    : QObject(parent), requestID(request.id), recovered(request.recovered.value_or(false)), store_(&store) {
  std::optional<Email> row;
  if (request.emailID) {
    for (const auto& email : store.state().emails) {
      // Compared as text, so an id that is not a number simply matches no row.
      if (std::to_string(email.id) == *request.emailID) {
        row = email;
        break;
      }
    }
  }
  std::optional<std::vector<FileChip>> chips;
  // Without paths the chips stay absent rather than empty.
  if (!request.attachmentPaths.empty()) {
    chips.emplace();
    for (const auto& path : request.attachmentPaths) {
      std::error_code error;
      if (std::filesystem::exists(path, error)) {
        auto made = Operations::chips({std::filesystem::path(path)});
        chips->insert(chips->end(), made.begin(), made.end());
      } else {
        // A file that no longer exists still shows by its name, with no size and no path.
        chips->push_back(FileChip{QUuid::createUuid(), std::filesystem::path(path).filename().string(), "", std::nullopt});
      }
    }
  }
  std::optional<std::vector<Recipient>> to;
  if (!request.to.empty()) {
    // Present even if no entry turns out usable: the recipient taken from the row is then replaced
    // by nobody.
    to.emplace();
    for (const auto& entry : request.to) {
      if (auto recipient = person(entry)) to->push_back(*recipient);
    }
  }
  ComposerState s = build(store, request.kind, row, request.prefilledText, chips, to, request.subject, request.messageIndex);
  auto people = [](const std::vector<std::string>& entries) {
    std::vector<Recipient> out;
    for (const auto& entry : entries) {
      if (auto recipient = person(entry)) out.push_back(*recipient);
    }
    return out;
  };
  // Unlike To, copies replace those of a reply to all only if at least one entry could be read.
  if (auto cc = people(request.cc); !cc.empty()) {
    s.lists[RecipientField::cc] = cc;
    s.showCc = true;
  }
  if (auto bcc = people(request.bcc); !bcc.empty()) {
    s.lists[RecipientField::bcc] = bcc;
    s.showBcc = true;
  }
  s.editingDraftID = request.editingDraftID;
  s.restoredDraftID = request.restoredDraftID;
  s.engineDraftID = request.engineDraftID;
  if (request.prefilledHTML) {
    auto [html, quote] = QuotedHTML::split(*request.prefilledHTML);
    s.initialHTML = html;
    s.carriedQuote = quote;
  }
  // A quote given on its own wins over the one split from the HTML.
  if (request.carriedQuote) s.carriedQuote = request.carriedQuote;
  s.plainTextOnly = request.kind == ComposeKind::new_ && !request.prefilledHTML && store.settings().newFormat() == "plain";
  s.requestReceipt = store.settings().requestReadReceipts();
  cmp_ = s;
  // Taken before the sender is chosen below; hasChanges does not compare senders.
  pristine = s;
  const Defaults& defaults = store.settings().defaults();
  const AccountDef* fromAccount = nullptr;
  if (request.fromAccount) {
    for (const auto& account : store.state().accounts) {
      if (account.key == *request.fromAccount) {
        fromAccount = &account;
        break;
      }
    }
  }
  // The requested address counts only if it is one of this account's identities, compared without
  // regard to case. Otherwise the account's main address stays.
  if (fromAccount != nullptr) {
    cmp_.from = fromAccount->email;
    if (request.fromAddress) {
      for (const auto& identity : AliasStore::identities(defaults, *fromAccount)) {
        if (text::lowercased(identity.address) == text::lowercased(*request.fromAddress)) {
          cmp_.from = identity.address;
          break;
        }
      }
    }
  } else if (request.kind != ComposeKind::new_ && row && !row->thread.empty()) {
    // The identity the answered message was sent to: the message the composer quotes and
    // addresses (an older one of the conversation, when the user picked it), not the newest.
    const ThreadMsg& answered = cmp_.quote ? *cmp_.quote : row->thread.back();
    cmp_.from = AliasStore::replyAddress(defaults, answered, store.state().accounts, cmp_.from);
  }
  // Comes last, when the state that a snapshot reads is complete.
  if (store.engineRuns()) trackRecovery();
}

// The new state is in place before anyone is told, because listeners such as the window title read
// it back from here.
void ComposerDraft::setCmp(ComposerState state) {
  cmp_ = std::move(state);
  Q_EMIT changed();
  ComposeRecovery::shared().changed(requestID);
}

// The change is made on a copy, so several fields set together cause one signal, and listeners do
// not see a half-made state.
void ComposerDraft::edit(const std::function<void(ComposerState&)>& change) {
  ComposerState copy = cmp_;
  change(copy);
  setCmp(std::move(copy));
}

// Compares what the user can lose: subject, text, file names, the receipt choice and recipient
// addresses. A different sender, kind or display name alone does not count.
bool ComposerDraft::hasChanges() const {
  if (cmp_.subject != pristine.subject || cmp_.body != pristine.body) return true;
  auto names = [](const std::vector<FileChip>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    return out;
  };
  if (names(cmp_.files) != names(pristine.files)) return true;
  if (cmp_.requestReceipt != pristine.requestReceipt) return true;
  for (RecipientField field : allRecipientFields) {
    if (emails(cmp_.list(field)) != emails(pristine.list(field))) return true;
    // Text typed but not yet turned into a recipient counts as a change, even if it is no valid
    // address.
    if (!text::trimmingWhiteSpaceAndLineBreaks(cmp_.input(field)).empty()) return true;
  }
  return false;
}

std::string ComposerDraft::sourceSubject() const {
  if (!store_) return "";
  const auto row = rowWithID(*store_, cmp_.emailId);
  return row ? row->subject : "";
}

// Builds the state anew from the row, with the recipients of the new kind, and carries over the
// text, the files and the sender.
void ComposerDraft::switchKind(ComposeKind kind) {
  if (kind == cmp_.kind || !store_) return;
  const auto row = rowWithID(*store_, cmp_.emailId);
  std::optional<std::string> subject;
  // Without the row no subject can be derived, so the present one is passed on.
  if (!row) subject = cmp_.subject;
  std::optional<int64_t> index;
  // Finds the quoted message by its id, since its place may have moved as the thread changed. If
  // it is not found, build answers the newest message.
  if (cmp_.quote && row) {
    for (std::size_t i = 0; i < row->thread.size(); ++i) {
      if (row->thread[i].id == cmp_.quote->id) {
        index = static_cast<int64_t>(i);
        break;
      }
    }
  }
  // Read before setCmp replaces the state, because build goes back to the address of the account.
  const std::string from = cmp_.from;
  setCmp(build(*store_, kind, row, cmp_.body, cmp_.files, std::nullopt, subject, index));
  edit([&](ComposerState& s) { s.from = from; });
}

// Takes the text as it is, without checking the address or whether the field already has it.
void ComposerDraft::addRecipient(RecipientField field, const std::string& input) {
  const std::string text = text::trimmingWhiteSpaceAndLineBreaks(input);
  if (text.empty()) return;
  edit([&](ComposerState& s) { s.lists[field].push_back(Recipient{QUuid::createUuid(), text, text}); });
}

void ComposerDraft::addRecipient(RecipientField field, const EmailAddress::Mailbox& mailbox) {
  const std::string address = text::trimmingWhiteSpaceAndLineBreaks(mailbox.address);
  if (address.empty()) return;
  edit([&](ComposerState& s) {
    s.lists[field].push_back(Recipient{QUuid::createUuid(), mailbox.name.empty() ? address : mailbox.name, address});
  });
}

void ComposerDraft::addRecipients(RecipientField field, const std::vector<EmailAddress::Mailbox>& mailboxes) {
  std::set<std::string> present;
  for (const auto& chip : cmp_.list(field)) present.insert(text::lowercased(chip.email));
  std::vector<Recipient> added;
  for (const auto& mailbox : mailboxes) {
    const std::string text = text::trimmingWhiteSpaceAndLineBreaks(mailbox.address);
    if (text.empty() || !present.insert(text::lowercased(text)).second) continue;
    added.push_back(Recipient{QUuid::createUuid(), mailbox.name.empty() ? text : mailbox.name, text});
  }
  // Nothing new means no signal and no word to recovery.
  if (added.empty()) return;
  edit([&](ComposerState& s) {
    auto& list = s.lists[field];
    list.insert(list.end(), added.begin(), added.end());
  });
}

void ComposerDraft::addContact(RecipientField field, const Contact& contact) {
  edit([&](ComposerState& s) {
    s.lists[field].push_back(Recipient{QUuid::createUuid(), contact.name.empty() ? contact.address : contact.name, contact.address});
  });
}

// Goes by id, since the same address can stand in a field twice.
void ComposerDraft::removeRecipient(RecipientField field, const QUuid& id) {
  edit([&](ComposerState& s) {
    auto& list = s.lists[field];
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Recipient& r) { return r.id == id; }), list.end());
  });
}

std::vector<Contact> ComposerDraft::suggestions(const std::string& typed) {
  if (!store_) return {};
  // Built on the first call and kept, so mail that arrives later does not add to the suggestions
  // of this composer.
  if (!contactIndex_) contactIndex_.emplace(store_->state().emails, store_->state().accounts, Date::now());
  std::set<std::string> excluding;
  for (RecipientField field : allRecipientFields) {
    for (const auto& recipient : cmp_.list(field)) excluding.insert(recipient.email);
  }
  return contactIndex_->suggestions(typed, excluding, 6);
}

void ComposerDraft::discard() {
  if (!store_) return;
  if (store_->engineRuns()) store_->operations().engineDiscardDraft(cmp_.engineDraftID);
  if (cmp_.editingDraftID) {
    for (const auto& email : store_->state().emails) {
      if (email.id == *cmp_.editingDraftID && email.folder == "drafts") {
        // The move carries its own message, so the return keeps the general one from being shown
        // as well.
        store_->move("trash", "Draft moved to Trash", *cmp_.editingDraftID, nullptr);
        return;
      }
    }
  }
  store_->flash("Draft discarded");
}

// True means the send has started, or is done where no engine runs. `settled` is passed on to the
// engine alone; without the engine it is not called, so the return value is the whole answer.
bool ComposerDraft::send(std::function<void(SendSettlement)> settled) {
  if (!store_) return false;
  // Works on a copy, so edits that happen during the calls below do not alter what is sent.
  const ComposerState s = cmp_;
  if (s.list(RecipientField::to).empty() && text::trimmingWhiteSpaceAndLineBreaks(s.input(RecipientField::to)).empty()) {
    store_->flash("Add at least one recipient");
    return false;
  }
  const std::string body = text::trimmingWhiteSpaceAndLineBreaks(s.body);
  if (store_->engineRuns()) {
    // The composer may be gone when the engine reports back. The recovery file is dealt with
    // through the copied id; only the note of the draft id needs a living draft.
    QPointer<ComposerDraft> self(this);
    const bool started = store_->operations().engineSend(
        s, OutgoingOutbox::shared().lastStaged(), false, std::move(settled), nullptr,
        [self, id = requestID](DraftID draft) {
          // The engine holds the message now: a held recovery file may go (a composer that
          // tracks again after a failure keeps its own).
          if (!ComposeRecovery::shared().tracks(id)) ComposeRecovery::shared().discard(id);
          if (self) self->edit([&](ComposerState& state) { state.engineDraftID = draft.rawValue(); });
        },
        requestID);
    if (!started) {
      store_->flash("Could not send the message");
      return false;
    }
    // With an undo delay set, no message is shown from here.
    if (store_->settings().undoSendSeconds() <= 0) store_->flash(s.kind == ComposeKind::new_ ? "Sending..." : "Sending reply...");
    return true;
  }
  auto& operations = store_->operations();
  // A forward, or a message that answers no row, is filed as a sent message of its own; a reply is
  // added to the conversation it answers.
  if (!s.emailId || s.kind == ComposeKind::forward) {
    std::string to;
    for (const auto& r : s.list(RecipientField::to)) to += (to.empty() ? "" : ", ") + r.email;
    operations.appendSent(s.from, to, emails(s.list(RecipientField::cc)), s.subject, body, s.files);
  } else {
    operations.appendMine(*s.emailId, body, s.files);
  }
  store_->flash(s.kind == ComposeKind::new_ ? "Message sent" : s.kind == ComposeKind::forward ? "Forwarded" : "Reply sent");
  operations.removeEditedDraft(s.editingDraftID);
  return true;
}

// The request from which the constructor can rebuild this draft, or none when there is nothing
// worth keeping. A recovered draft is still given while unchanged, since nothing else may hold its
// text yet.
std::optional<ComposeRequest> ComposerDraft::recoverySnapshot(const QUuid& id, const std::vector<AccountDef>& accounts,
                                                              const std::vector<Email>& rows) const {
  if (settled) return std::nullopt;
  if (!hasChanges() && !recovered) return std::nullopt;
  const ComposerState& s = cmp_;
  const std::string from = text::lowercased(s.from);
  std::optional<std::string> fromAccount;
  if (store_) {
    for (const auto& account : accounts) {
      // Aliases count as well. The account has to be found because the constructor reads
      // fromAddress only together with a known account; without it the chosen sender would not be
      // restored.
      bool owns = text::lowercased(account.email) == from;
      for (const auto& identity : AliasStore::identities(store_->settings().defaults(), account))
        owns = owns || text::lowercased(identity.address) == from;
      if (owns) {
        fromAccount = account.key;
        break;
      }
    }
  }
  std::optional<Email> source;
  if (s.emailId) {
    for (const auto& email : rows) {
      if (email.id == *s.emailId) {
        source = email;
        break;
      }
    }
  }
  std::optional<int64_t> index;
  // Records which message of the thread is quoted, so that the rebuilt draft quotes the same one
  // and not the newest.
  if (s.quote && source) {
    for (std::size_t i = 0; i < source->thread.size(); ++i) {
      if (source->thread[i].id == s.quote->id) {
        index = static_cast<int64_t>(i);
        break;
      }
    }
  }
  auto people = [&](RecipientField field) {
    std::vector<std::string> out;
    for (const auto& chip : s.list(field))
      out.push_back(chip.name.empty() || chip.name == chip.email ? chip.email : chip.name + " <" + chip.email + ">");
    // Valid addresses still in the input line are kept as recipients; pieces that are not valid
    // are left out.
    for (const auto& piece : EmailAddress::entries(s.input(field))) {
      if (!EmailAddress::isValid(piece)) continue;
      const auto typed = EmailAddress::mailbox(piece);
      out.push_back(typed.name.empty() ? typed.address : typed.name + " <" + typed.address + ">");
    }
    return out;
  };
  ComposeRequest request;
  request.id = id;
  request.kind = s.kind;
  if (s.emailId) request.emailID = std::to_string(*s.emailId);
  request.prefilledText = s.body;
  for (const auto& chip : s.files) {
    if (chip.path) request.attachmentPaths.push_back(*chip.path);
  }
  request.to = people(RecipientField::to);
  request.cc = people(RecipientField::cc);
  request.bcc = people(RecipientField::bcc);
  request.subject = s.subject;
  request.messageIndex = index;
  request.fromAccount = fromAccount;
  request.editingDraftID = s.editingDraftID;
  request.carriedQuote = s.carriedQuote;
  request.fromAddress = s.from;
  request.restoredDraftID = s.restoredDraftID;
  request.engineDraftID = s.engineDraftID;
  // The rebuilt content becomes its own pristine copy. Without this mark hasChanges would find
  // nothing, and closing would drop it unsaved.
  request.recovered = true;
  return request;
}

void ComposerDraft::trackRecovery() {
  // Recovery may ask after the draft or the store has gone, and then gets none.
  QPointer<ComposerDraft> self(this);
  ComposeRecovery::shared().track(requestID, [self]() -> std::optional<ComposeRequest> {
    if (!self || !self->store_) return std::nullopt;
    return self->recoverySnapshot(self->requestID, self->store_->state().accounts, self->store_->state().emails);
  });
}

} // namespace brisvane
