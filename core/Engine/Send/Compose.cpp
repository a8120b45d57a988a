// Compose and local drafts: a new message, a reply, a reply to all or a forward stored as a draft
// with its own Message-ID (kept by every save, so that its server copy is found again); saving
// queues one upload of the draft's server copy; discarding withdraws the queued uploads and, when
// online, removes the server copy and its local rows.

#include "Engine/Send/DefaultSendUnit.h"

#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Read/ReadUnit.h"

#include "Engine/EngineSupport.h"
#include "MIME/ReplyQuote.h"
#include "Support/Text/UUID.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace {

/// The domain of generated Message-IDs whose sender address has none: one reserved name.
constexpr std::string_view fallbackMessageIDDomain = "message-id.invalid";

/// The quoted text of a reply or forward: whole bodies up to 4 MiB of input, a million characters.
const PlainTextOptions sourceTextOptions{1'000'000, false, false, 4'194'304, 128};

/// Addresses without repeats (by lower-cased address), the first occurrence kept as it is.
std::vector<MailAddress> unique(const std::vector<MailAddress>& addresses) {
  std::set<std::string> seen;
  std::vector<MailAddress> kept;
  for (const MailAddress& address : addresses) {
    if (seen.insert(text::lowercased(address.email)).second) kept.push_back(address);
  }
  return kept;
}

} // namespace

DraftRecord DefaultSendUnit::compose(const ComposeKind& kind,
                                     const std::optional<AccountID>& account) {
  std::optional<StoredMessage> source;
  if (const auto* reply = kind.as<ComposeKind::Reply>())
    source = readUnit().requireStored(reply->to);
  if (const auto* replyAll = kind.as<ComposeKind::ReplyAll>())
    source = readUnit().requireStored(replyAll->to);
  if (const auto* forward = kind.as<ComposeKind::Forward>())
    source = readUnit().requireStored(forward->of);

  AccountID accountID;
  if (source) {
    accountID = source->fields.accountID;
  } else if (account) {
    accountID = *account;
  } else {
    const std::vector<AccountID> order = core().accountOrder();
    if (order.empty())
      throw MailError::storage(StorageFailureKind::notFound, "no account configured");
    accountID = order.front();
  }
  const AccountConfig config = isolated([&](const Held& held) {
    return core().runtimeLocked(held, accountID)->config(held);
  });

  OutgoingMessage message;
  message.from = MailAddress(config.senderName, config.email);
  const Date now = deps().now();
  message.date = now;
  const std::string& address = message.from.email;
  const std::size_t at = address.rfind('@');
  const std::string domain = at == std::string::npos || at + 1 == address.size()
                                 ? std::string(fallbackMessageIDDomain)
                                 : text::lowercased(std::string_view(address).substr(at + 1));
  const std::optional<InternetMessageID> messageID = InternetMessageID::normalizing(
      text::asciiLowercased(UUID::random().uuidString()) + "@" + domain);
  if (!messageID)
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                       "cannot generate Message-ID");
  message.messageID = *messageID;

  DraftRecord record{DraftID::generate(), accountID, message, std::nullopt, now};
  if (!source) {
    engine::converted([&] { store().saveDraft(record); });
    return record;
  }

  // The text answered or forwarded: the stored body (fetched first when online and never
  // fetched), else the snippet.
  std::optional<StoredBody> body;
  auto readBody = [&] {
    body = engine::orFallback<std::optional<StoredBody>>(
        std::nullopt, [&] { return store().body(source->id); });
  };
  if (source->bodyState != BodyState::notFetched || !source->fields.uid) {
    readBody();
  } else {
    if (core().networkReachable()) {
      try {
        readUnit().fetchAndStoreBody(source->id, std::nullopt);
      } catch (...) {
        // quoted from what is stored
      }
    }
    readBody();
  }
  const std::string sourceText = body ? readUnit().sanitizedText(*body, sourceTextOptions).text
                                      : source->fields.snippet.value_or("");
  const MessageIndexFields& fields = source->fields;
  const std::optional<MailAddress> sender =
      fields.from.empty() ? std::nullopt : std::optional<MailAddress>(fields.from.front());

  if (kind.kind() == ComposeKind::Case::forward) {
    message.subject = ReplyQuote::forwardSubject(fields.subject);
    // The date as a reader writes it (the reply's attribution's form) and the copied people too:
    // the block is read by people, not parsed.
    message.textBody = "\n\n" +
                       ReplyQuote::forwardedHeader(sender, fields.date, fields.subject, fields.to,
                                                   fields.cc, tuning().timeZone) +
                       "\n" + sourceText;
  } else {
    const std::set<std::string> own = core().userAddresses();
    const std::vector<MailAddress>& candidates = fields.replyTo.empty() ? fields.from : fields.replyTo;
    const bool allOwn = std::all_of(candidates.begin(), candidates.end(), [&](const MailAddress& a) {
      return own.contains(text::lowercased(a.email));
    });
    // Answering one's own message goes to its recipients.
    message.to = unique(candidates.empty() || allOwn ? fields.to : candidates);
    if (kind.kind() == ComposeKind::Case::replyAll) {
      std::set<std::string> addressed;
      for (const MailAddress& to : message.to) addressed.insert(text::lowercased(to.email));
      std::vector<MailAddress> others;
      for (const auto* list : {&fields.from, &fields.to, &fields.cc}) {
        for (const MailAddress& participant : *list) {
          const std::string key = text::lowercased(participant.email);
          if (!own.contains(key) && !addressed.contains(key)) others.push_back(participant);
        }
      }
      message.cc = unique(others);
    }
    message.subject = ReplyQuote::replySubject(fields.subject);
    message.inReplyTo = fields.threading.messageID;
    ParsedHeaders parent;
    parent.from = fields.from;
    parent.subject = fields.subject;
    parent.messageID = fields.threading.messageID;
    parent.inReplyTo = fields.threading.inReplyTo;
    parent.references = fields.threading.references;
    message.references = ReplyQuote::references(parent, 20);
    message.textBody =
        "\n\n" + ReplyQuote::quotedReply(sourceText, sender, fields.date, tuning().timeZone);
  }
  record.message = message;
  record.sourceMessageID = source->id;
  engine::converted([&] { store().saveDraft(record); });
  return record;
}

void DefaultSendUnit::saveDraft(const DraftRecord& draft) {
  runtime(draft.accountID); // "unknown account" before anything is stored
  DraftRecord record = draft;
  record.updatedAt = deps().now();
  const Date notBefore = deps().now();
  const Date now = deps().now();
  // The draft and its upload are written together: a process killed between two writes would
  // leave a stored draft that never reaches the server. Repeated saves fold into the queued
  // upload of the draft.
  engine::converted([&] { store().saveDraftQueuingUpload(record, notBefore, now); });
  emit(EngineEvent::outboxChanged(record.accountID));
  outboxUnit().kickOutbox(record.accountID);
}

std::vector<DraftRecord> DefaultSendUnit::drafts(const std::optional<AccountID>& account) {
  return engine::converted([&] { return store().drafts(account); });
}

void DefaultSendUnit::discardDraft(const DraftID& id) {
  const std::optional<DraftRecord> draft = engine::converted([&] { return store().draft(id); });
  if (!draft) return;
  const std::vector<OutboxItem> items =
      engine::converted([&] { return store().items(draft->accountID); });
  for (const OutboxItem& item : items) {
    const auto* upload = item.operation.as<OutboxOperation::SaveDraft>();
    if (upload && upload->draftID == id && item.state != OutboxState::inFlight)
      engine::converted([&] { store().cancel(item.id); }); // one in flight finishes
  }
  engine::converted([&] { store().deleteDraft(id); });
  emit(EngineEvent::outboxChanged(draft->accountID));
  if (!core().networkReachable()) return;
  const auto runtime = findRuntime(draft->accountID);
  if (!runtime) return; // no account to reach the server copy with
  const AccountID accountID = draft->accountID;
  const InternetMessageID messageID = draft->message.messageID;
  core().spawnAccountTask(runtime, [this, accountID, messageID](EngineCore& engine) {
    engine.outbox().deleteServerDraftCopy(accountID, messageID);
    removeLocalDraftRows(accountID, messageID);
  });
}

void DefaultSendUnit::removeLocalDraftRows(const AccountID& accountID,
                                           const InternetMessageID& messageID) {
  const std::optional<FolderRecord> drafts =
      engine::storedRoleFolder(store(), accountID, FolderRole::drafts);
  if (!drafts) return;
  const auto rows = engine::orFallback<std::optional<std::vector<StoredMessage>>>(
      std::nullopt, [&] { return store().messages(accountID, messageID); });
  if (!rows) return;
  std::vector<MessageID> ids;
  for (const StoredMessage& row : *rows) {
    if (row.fields.folderID == drafts->id) ids.push_back(row.id);
  }
  if (ids.empty()) return;
  engine::quietly([&] { store().removeMessages(ids); });
  emit(EngineEvent::messagesRemoved(accountID, ids));
}

} // namespace zarodido
