// Read receipts: a request is recorded when the body is fetched, offered when the message is
// shown, and sent only when the user says so, once, over an SMTP connection of its own; the
// message is then flagged "$MDNSent" on the server.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/EngineSupport.h"
#include "Engine/Sync/SyncUnit.h"
#include "MIME/DefaultMessageBuilder.h"
#include "MIME/ReadReceipt.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/Unicode.h"

#include <condition_variable>
#include <mutex>

namespace zarodido {

struct DefaultReadUnit::ReceiptFlight {
  LeafMutex lock;
  std::condition_variable_any finishedSignal;
  bool finished = false;
  std::exception_ptr error;
};

namespace {

std::string requestKey(const MessageID& id) { return "mdn:" + id.description(); }
std::string answerKey(const MessageID& id) { return "mdnanswered:" + id.description(); }

bool hasKeywordIgnoringCase(const MessageFlags& flags, std::string_view keyword) {
  for (const std::string& present : flags.keywords) {
    if (text::asciiEqualsIgnoringCase(present, keyword)) return true;
  }
  return false;
}

} // namespace

std::optional<DefaultReadUnit::SettingEntry>
DefaultReadUnit::receiptRequestRecord(const ParsedHeaders& headers, bool isReport,
                                      const MessageID& id) {
  std::optional<ReceiptRequest> request = ReadReceipt::parse(headers);
  if (!request) return std::nullopt;
  if (isReport) request->automated = true;
  try {
    return SettingEntry{requestKey(id), engine::bytesOf(json::write(json::Value(*request)))};
  } catch (...) {
    return std::nullopt; // without the record the receipt is simply not offered
  }
}

std::optional<ReceiptRequest> DefaultReadUnit::offeredReceipt(const StoredMessage& message) {
  auto stored = engine::settingText(store(), requestKey(message.id));
  if (!stored) return std::nullopt;
  ReceiptRequest request;
  try {
    request = json::decode<ReceiptRequest>(json::parse(*stored));
  } catch (...) {
    return std::nullopt;
  }
  try {
    if (store().settingData(answerKey(message.id))) return std::nullopt;
  } catch (...) {
    // A failed read counts as no answer.
  }
  if (hasKeywordIgnoringCase(message.fields.flags, mdnSentKeyword)) return std::nullopt;
  std::optional<FolderRole> role;
  try {
    if (auto folder = store().folder(message.fields.folderID)) role = folder->role;
  } catch (...) {
    role.reset();
  }
  if (!ReadReceipt::isOffered(request, role, message.fields.from, core().userAddresses()))
    return std::nullopt;
  return request;
}

void DefaultReadUnit::sendReadReceipt(const MessageID& id) {
  // One send per message at a time: a second request waits for the first and shares its outcome,
  // so two clicks (or two windows) never send two receipts.
  std::shared_ptr<ReceiptFlight> flight;
  const bool leads = isolated([&](const Held& held) {
    auto found = receiptSends_(held).find(id);
    if (found != receiptSends_(held).end()) {
      flight = found->second;
      return false;
    }
    flight = std::make_shared<ReceiptFlight>();
    receiptSends_(held).emplace(id, flight);
    return true;
  });
  if (!leads) {
    assertMayBlock("DefaultReadUnit::sendReadReceipt");
    std::unique_lock lock(flight->lock);
    if (!flight->finishedSignal.wait(lock, currentStopToken(), [&] { return flight->finished; }))
      throw MailError::cancelled();
    if (flight->error) std::rethrow_exception(flight->error);
    return;
  }
  std::exception_ptr error;
  try {
    sendReadReceiptOnce(id);
  } catch (...) {
    error = std::current_exception();
  }
  isolated([&](const Held& held) { receiptSends_(held).erase(id); });
  {
    std::lock_guard lock(flight->lock);
    flight->finished = true;
    flight->error = error;
  }
  flight->finishedSignal.notify_all();
  if (error) std::rethrow_exception(error);
}

void DefaultReadUnit::sendReadReceiptOnce(const MessageID& id) {
  const StoredMessage message = requireStored(id);
  const std::optional<ReceiptRequest> request = offeredReceipt(message);
  if (!request)
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "no read receipt to send");
  const std::optional<AccountConfig> config =
      isolated([&](const Held& held) -> std::optional<AccountConfig> {
        auto found = core().runtimes(held).find(message.fields.accountID);
        if (found == core().runtimes(held).end()) return std::nullopt;
        return found->second->config(held);
      });
  if (!config) throw MailError::storage(StorageFailureKind::notFound, "account not found");
  if (deps().reachability && !deps().reachability->isOnline()) throw MailError::offline();

  const MailAddress from(config->senderName, config->email);
  const OutgoingMessage receipt = ReadReceipt::receipt(
      *request, from, message.fields.subject, message.fields.threading.messageID,
      message.fields.threading.references, DefaultMessageBuilder::generateMessageID(from),
      deps().now());
  submitReceipt(*config, receipt);
  try {
    store().setSettingData(engine::bytesOf("sent"), answerKey(id));
  } catch (...) {
    // The receipt went out; a lost record only means the offer may show again.
  }
  markReceiptSentOnServer(message);
}

void DefaultReadUnit::ignoreReadReceipt(const MessageID& id) noexcept {
  try {
    store().setSettingData(engine::bytesOf("ignored"), answerKey(id));
  } catch (...) {
    engine::log().notice("could not record a declined read receipt");
  }
}

void DefaultReadUnit::submitReceipt(const AccountConfig& config, const OutgoingMessage& message) {
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<SMTPSession> session = deps().connectionFactory->makeSMTPSession(
        config.smtp, deps().protocolLimits, deps().timeouts);
    bool signingIn = false;
    bool oauth = false;
    try {
      session->connect();
      const Credentials credentials = deps().credentialProvider->credentials(config, attempt > 1);
      oauth = credentials.isOAuth();
      signingIn = true;
      session->authenticate(config.username, credentials);
      signingIn = false;
      session->send(message);
    } catch (...) {
      session->quit();
      const MailError error = MailError::wrapping(std::current_exception());
      // A refused OAuth token gets one more try with a refreshed one; nothing else is retried.
      if (attempt == 1 && signingIn && oauth && error.errorCase() == MailError::Case::auth)
        continue;
      throw error;
    }
    session->quit();
    return;
  }
}

void DefaultReadUnit::markReceiptSentOnServer(const StoredMessage& message) {
  if (!message.fields.uid) return;
  try {
    const std::optional<FolderRecord> folder = store().folder(message.fields.folderID);
    if (!folder) return;
    withIMAP(message.fields.accountID, IMAPLane::sync,
             [&](IMAPSession& session, const IMAPCapabilities&) {
               const FolderStatus status = session.select(folder->path, false);
               // Another UIDVALIDITY means the UID no longer names this message; the folder is
               // filled again.
               if (folder->cursor.uidValidity && *folder->cursor.uidValidity != status.uidValidity) {
                 syncUnit().resyncChangedFolder(folder->accountID, folder->id);
                 return;
               }
               if (!status.keepsKeyword(std::string(mdnSentKeyword))) return;
               session.storeFlags(UIDSet(*message.fields.uid), FlagOperation::add,
                                  MessageFlags({}, {std::string(mdnSentKeyword)}), true);
             });
  } catch (...) {
    // The receipt counts as sent; other clients may offer it once more.
  }
}

} // namespace zarodido
