// Drafts of the list as compose requests and as engine drafts, and the app's own list kept up to
// date while the app runs without the engine (the demo mailbox).

#include "Operations/Operations.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Contracts/Demo/SeedText.h"
#include "RichText/SignatureStore.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Support/Text/Unicode.h"

namespace brisvane {
using namespace zarodido;

namespace {

std::string joinParagraphs(const std::vector<std::string>& paragraphs, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) out += separator;
    out += paragraphs[i];
  }
  return out;
}

/// The kind badge of a locally added attachment: the name's last "."-piece (empty pieces
/// dropped; "FILE" without any), its first four characters upper-cased.
std::string kindLabel(const std::string& name) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    std::string piece = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (pieces.empty()) return "FILE";
  return text::uppercased(text::prefixCharacters(pieces.back(), 4));
}

std::vector<Attachment> attachmentsOf(const std::vector<FileChip>& files) {
  std::vector<Attachment> out;
  for (const auto& chip : files) out.emplace_back(chip.name, chip.size, kindLabel(chip.name));
  return out;
}

QCoro::Task<std::optional<ComposeRequest>> editRequestTask(QPointer<AppStore> store, int64_t id) {
  if (!store) co_return std::nullopt;
  if (store->engineRuns()) {
    auto fullPatch = store->driver().detailPatch(id, BodyFetchPolicy::ifMissing, false);
    auto patch = co_await fullPatch;
    if (!store) co_return std::nullopt;
    if (patch) store->driver().applyDetails({{id, std::move(*patch)}});
  }
  std::optional<Email> email;
  for (const auto& e : store->state().emails) {
    if (e.id == id) email = e;
  }
  if (!email || email->folder != "drafts") co_return std::nullopt;
  ComposeRequest request = store->operations().draftRequest(*email);
  if (store->engineRuns()) {
    auto engine = store->bridge()->engine();
    const MessageID messageID = store->bridge()->adapter().messageID(id);
    try {
      auto rawHTML = onEngine([engine, messageID] { return engine->rawHTMLBody(messageID); });
      const std::optional<std::string> html = co_await rawHTML;
      if (html && Operations::worthKeeping(*html)) request.prefilledHTML = html;
    } catch (...) {
    }
    if (!store) co_return std::nullopt;
  }
  if (!email->attach.empty()) {
    auto copying = store->operations().draftAttachmentCopies(id);
    auto copies = co_await copying;
    if (!store) co_return std::nullopt;
    if (!copies) {
      store->flash("Couldn't load this draft's attachments");
      co_return std::nullopt;
    }
    for (const auto& path : *copies) request.attachmentPaths.push_back(path.string());
  }
  co_return request;
}

QCoro::Task<> deliverTask(QPointer<AppStore> store, int64_t id, std::function<void(std::optional<ComposeRequest>)> deliver) {
  if (!store) co_return;
  auto draftRequest = store->operations().editDraftRequest(id);
  auto request = co_await draftRequest;
  if (store && deliver) deliver(request);
}

QCoro::Task<> openInEditorTask(QPointer<AppStore> store, int64_t id) {
  if (!store) co_return;
  auto draftRequest = store->operations().editDraftRequest(id);
  auto request = co_await draftRequest;
  if (!store || !request || !WindowOpeners::compose()) co_return;
  WindowOpeners::compose()(*request);
}

QCoro::Task<std::optional<Operations::EngineDraft>> engineDraftTask(QPointer<AppStore> store, int64_t id) {
  using Result = std::optional<Operations::EngineDraft>;
  if (!store) co_return std::nullopt;
  if (store->engineRuns()) {
    auto fullPatch = store->driver().detailPatch(id, BodyFetchPolicy::ifMissing, false);
    auto patch = co_await fullPatch;
    if (!store) co_return std::nullopt;
    if (patch) store->driver().applyDetails({{id, std::move(*patch)}});
  }
  if (!store->engineRuns()) co_return std::nullopt;
  // A row an agent was given counts as well as a listed one: an agent may send the draft it has
  // just saved before any list shows it.
  const std::optional<MessageListRow> found = store->engineCache().rowOf(id);
  if (!found) co_return std::nullopt;
  const MessageListRow row = *found;
  const std::optional<Email> email = store->driver().emailForAgent(id);
  if (!email || email->folder != "drafts") co_return std::nullopt;
  auto engine = store->bridge()->engine();
  const MessageID messageID = row.id;
  auto reading = onEngine([engine, messageID] { return engine->message(messageID, BodyFetchPolicy::ifMissing); });
  const MessageDetail detail = co_await reading;
  if (detail.internetMessageID) {
    const AccountID account = row.accountID;
    auto listing = onEngine([engine, account] { return engine->drafts(account); });
    const std::vector<DraftRecord> drafts = co_await listing;
    for (const auto& record : drafts) {
      if (record.message.messageID.value() == detail.internetMessageID->value())
        co_return Result(Operations::EngineDraft{false, record, false});
    }
  }
  if (!detail.attachments.empty()) co_return Result(Operations::EngineDraft{true, std::nullopt, false});
  const AccountID account = row.accountID;
  auto composing = onEngine([engine, account] { return engine->compose(zarodido::ComposeKind::new_(), account); });
  DraftRecord record = co_await composing;
  record.message.to = detail.to;
  record.message.cc = detail.cc;
  record.message.subject = detail.subject;
  record.message.textBody = detail.body ? detail.body->plainText : std::string();
  if (detail.internetMessageID) record.message.messageID = *detail.internetMessageID;
  try {
    auto raw = onEngine([engine, messageID] { return engine->rawHTMLBody(messageID); });
    const auto html = co_await raw;
    if (html && Operations::worthKeeping(*html)) record.message.htmlBody = html;
  } catch (...) {
  }
  try {
    const ThreadID thread = row.threadID;
    auto storedConversation = onEngine([engine, thread] { return engine->thread(thread, BodyFetchPolicy::cachedOnly); });
    const ThreadDetail conversation = co_await storedConversation;
    auto own = std::find_if(conversation.messages.begin(), conversation.messages.end(),
                            [&](const MessageDetail& m) { return m.id == messageID; });
    if (own != conversation.messages.end()) {
      std::vector<InternetMessageID> earlier;
      for (auto it = conversation.messages.begin(); it != own; ++it) {
        if (it->internetMessageID) earlier.push_back(*it->internetMessageID);
      }
      if (!earlier.empty()) {
        record.message.references = earlier;
        record.message.inReplyTo = earlier.back();
      }
    }
  } catch (...) {
  }
  record.updatedAt = Date::now();
  const DraftRecord toSave = record;
  auto saving = onEngine([engine, toSave] { engine->saveDraft(toSave); });
  co_await saving;
  co_return Result(Operations::EngineDraft{false, record, true});
}

} // namespace

bool Operations::worthKeeping(const std::string& html) { return !SignatureStore::isBlank(html); }

ComposeRequest Operations::draftRequest(const Email& email) const {
  const ThreadMsg* own = nullptr;
  for (const auto& message : email.thread) {
    if (message.emailID == email.id) own = &message;
  }
  if (own == nullptr && email.thread.size() == 1) own = &email.thread.front();
  ComposeRequest request;
  request.kind = brisvane::ComposeKind::new_;
  if (own != nullptr) {
    for (const auto& address : own->to) request.to.push_back(address.listLabel());
    for (const auto& address : own->cc) request.cc.push_back(address.listLabel());
  }
  if (request.to.empty() && text::lowercased(email.email) != text::lowercased(store_.account(email.acct).email) &&
      email.from != "Unknown") {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = email.from.find(',', start);
      const std::string piece =
          text::trimmingWhiteSpace(email.from.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!piece.empty() && piece != "(no recipient)") request.to.push_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  request.subject = email.subject == "(no subject)" ? std::string() : email.subject;
  request.prefilledText = joinParagraphs(email.body, "\n\n");
  request.fromAccount = email.acct;
  request.editingDraftID = email.id;
  return request;
}

QCoro::Task<std::optional<ComposeRequest>> Operations::editDraftRequest(int64_t id) {
  return editRequestTask(QPointer<AppStore>(&store_), id);
}

void Operations::openDraftInEditor(int64_t id) { openInEditorTask(QPointer<AppStore>(&store_), id); }

void Operations::deliverEditDraftRequest(int64_t id, std::function<void(std::optional<ComposeRequest>)> deliver) {
  deliverTask(QPointer<AppStore>(&store_), id, std::move(deliver));
}

QCoro::Task<std::optional<Operations::EngineDraft>> Operations::engineDraftFor(int64_t emailID) {
  return engineDraftTask(QPointer<AppStore>(&store_), emailID);
}

void Operations::appendMine(int64_t id, const std::string& text, const std::vector<FileChip>& files) {
  std::vector<Email> emails = store_.state().emails;
  auto email = std::find_if(emails.begin(), emails.end(), [&](const Email& e) { return e.id == id; });
  if (email == emails.end()) return;
  std::vector<std::string> body = SeedText::paras(text);
  if (body.empty()) body = {"(attachment)"};
  ThreadMsg mine(true, store_.myName(email->acct), store_.account(email->acct).email, "Just now", body,
                 attachmentsOf(files), {}, {}, {}, std::nullopt, false, {}, Date::now());
  email->thread.push_back(std::move(mine));
  store_.setEmails(std::move(emails));
}

void Operations::appendSent(const std::string& accountEmail, const std::string& to, const std::vector<std::string>& cc,
                            const std::string& subject, const std::string& text, const std::vector<FileChip>& files) {
  std::string key;
  for (const auto& account : store_.state().accounts) {
    if (account.email == accountEmail) {
      key = account.key;
      break;
    }
  }
  if (key.empty()) key = store_.composeAccountKey();
  std::vector<std::string> body = SeedText::paras(text);
  if (body.empty()) body = {"(no text)"};
  std::vector<MailAddress> toAddresses;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = to.find(',', start);
    const std::string piece = text::trimmingWhiteSpace(to.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) toAddresses.emplace_back(std::nullopt, piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<MailAddress> ccAddresses;
  for (const auto& entry : cc) {
    if (!text::trimmingWhiteSpaceAndLineBreaks(entry).empty()) ccAddresses.emplace_back(std::nullopt, entry);
  }
  const auto attachments = attachmentsOf(files);
  ThreadMsg message(true, store_.myName(key), accountEmail, "Just now", body, attachments, {}, toAddresses,
                    ccAddresses, std::nullopt, false, {}, Date::now());
  std::vector<Email> emails = store_.state().emails;
  int64_t next = 1;
  for (const auto& e : emails) next = std::max(next, e.id + 1);
  Email sent(next, to.empty() ? "(no recipient)" : to, to, key, "Just now", "Just now", false, false, "sent",
             subject.empty() ? "(no subject)" : subject, body, attachments, {}, {message}, std::nullopt, 0, false);
  emails.insert(emails.begin(), std::move(sent));
  store_.setEmails(std::move(emails));
}

void Operations::updateEditedDraft(const ComposerState& cmp) {
  if (!cmp.editingDraftID || store_.engineRuns()) return;
  std::vector<Email> emails = store_.state().emails;
  auto email = std::find_if(emails.begin(), emails.end(), [&](const Email& e) { return e.id == *cmp.editingDraftID; });
  if (email == emails.end()) return;
  email->subject = cmp.subject.empty() ? "(no subject)" : cmp.subject;
  email->body = SeedText::paras(cmp.body);
  const auto& to = cmp.list(RecipientField::to);
  if (!to.empty()) {
    email->email = to.front().email;
    std::string joined;
    for (const auto& recipient : to) joined += (joined.empty() ? "" : ", ") + recipient.email;
    email->from = joined;
  } else {
    email->email.clear();
    email->from = "(no recipient)";
  }
  auto addresses = [](const std::vector<Recipient>& recipients) {
    std::vector<MailAddress> out;
    for (const auto& r : recipients)
      out.emplace_back(r.name == r.email ? std::nullopt : std::optional<std::string>(r.name), r.email);
    return out;
  };
  ThreadMsg mine(true, store_.myName(email->acct), cmp.from, email->time, email->body, {}, {},
                 addresses(to), addresses(cmp.list(RecipientField::cc)), email->id, false, {}, std::nullopt);
  email->thread = {std::move(mine)};
  store_.setEmails(std::move(emails));
}

void Operations::removeEditedDraft(std::optional<int64_t> id) {
  if (!id || store_.engineRuns()) return;
  std::vector<Email> emails = store_.state().emails;
  emails.erase(std::remove_if(emails.begin(), emails.end(), [&](const Email& e) { return e.id == *id; }), emails.end());
  store_.setEmails(std::move(emails));
  if (store_.state().selId == id) store_.setSelId(std::nullopt);
}

} // namespace brisvane
