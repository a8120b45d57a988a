#pragma once

// Stand-ins for the tests of the engine's operations (for fault injection; the operations' peer
// tests run against Dovecot and the SMTP test server): a small in-memory IMAP server with
// mailboxes, UIDs, flags, UIDVALIDITY, MOVE / UIDPLUS switches and a substring header search as
// real servers do it, recording every command; a scripted submission server whose sends can be
// accepted, refused before the commit point or lost after it; a store with hooks on the outbox
// writes; and a fixture that builds a DefaultMailEngine over them with the engine's clock and every
// timed wait on one ManualClock. Header-only.

#include "Auth/InMemoryCredentialStore.h"
#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/DefaultMailEngine.h"
#include "Engine/EngineCore.h"
#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Push/PushUnit.h"
#include "Engine/Read/ReadUnit.h"
#include "Engine/Send/SendUnit.h"
#include "Engine/Sync/SyncUnit.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/DefaultPlainTextSanitizer.h"
#include "Storage/SQLiteMailStore.h"
#include "Support/Concurrency/Broadcaster.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/Sleeper.h"
#include "Support/Text/Unicode.h"
#include "support/EngineFakes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zarodido::testsupport {

/// One message of a mailbox of the in-memory server.
struct MailboxMessage {
  /// The raw value of its Message-ID header, as a header search sees it ("<id@host>").
  std::string messageIDHeader;
  MessageFlags flags;
  std::vector<uint8_t> raw;
};

struct Mailbox {
  uint32_t uidValidity = 1;
  uint32_t uidNext = 1;
  std::map<uint32_t, MailboxMessage> messages;
};

/// An IMAP server in memory. Every operation of its sessions first runs `hook` with the
/// operation's name ("select", "uidSearch", "fetchSummaries", "storeFlags", "move", "copy",
/// "append", "expunge", "createFolder", ...); the hook may throw (fault injection) or wait. Then
/// the operation is applied and logged ("select INBOX", "storeFlags 1:3 add 1", "move 4 Archive",
/// "expunge 4", "append Sent"). Thread-safe.
class MailboxServer {
public:
  using Hook = std::function<void(const std::string& operation)>;

  MailboxServer() {
    for (const char* path : {"INBOX", "Sent", "Drafts", "Trash"}) mailboxes_[path] = Mailbox{};
  }

  void setCapabilities(std::set<std::string> capabilities) {
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(capabilities);
  }
  IMAPCapabilities capabilities() const {
    std::lock_guard lock(mutex_);
    return IMAPCapabilities(capabilities_);
  }
  void setHook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  void addMailbox(const std::string& path) {
    std::lock_guard lock(mutex_);
    mailboxes_.try_emplace(path);
  }
  void removeMailbox(const std::string& path) {
    std::lock_guard lock(mutex_);
    mailboxes_.erase(path);
  }
  void setUIDValidity(const std::string& path, uint32_t value) {
    std::lock_guard lock(mutex_);
    mailboxes_.at(path).uidValidity = value;
  }
  /// Renumbers every message of the mailbox, as a server does that rebuilt it with a new
  /// UIDVALIDITY.
  void rebuild(const std::string& path, uint32_t uidValidity) {
    std::lock_guard lock(mutex_);
    Mailbox& box = mailboxes_.at(path);
    std::map<uint32_t, MailboxMessage> renumbered;
    for (auto& [uid, message] : box.messages) renumbered[uid + 100] = std::move(message);
    box.messages = std::move(renumbered);
    box.uidNext = box.messages.empty() ? 1 : box.messages.rbegin()->first + 1;
    box.uidValidity = uidValidity;
  }
  /// Stores a message with that Message-ID header text and flags; answers its UID.
  IMAPUID deliver(const std::string& path, const std::string& messageIDHeader,
                  MessageFlags flags = MessageFlags()) {
    std::lock_guard lock(mutex_);
    return IMAPUID(addLocked(path, MailboxMessage{messageIDHeader, std::move(flags), {}}));
  }
  /// Removes the mailbox's messages with that Message-ID header text (another client's doing).
  void discard(const std::string& path, const std::string& messageIDHeader) {
    std::lock_guard lock(mutex_);
    std::erase_if(mailboxes_.at(path).messages, [&](const auto& entry) {
      return entry.second.messageIDHeader == messageIDHeader;
    });
  }
  std::map<uint32_t, MailboxMessage> messages(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = mailboxes_.find(path);
    return found == mailboxes_.end() ? std::map<uint32_t, MailboxMessage>{}
                                     : found->second.messages;
  }
  Mailbox mailbox(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return mailboxes_.at(path);
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  /// The log entries that start with prefix.
  std::vector<std::string> logged(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& entry : log()) {
      if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
    }
    return found;
  }
  void clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

  // ---- used by MailboxSession ----

  void run(const std::string& operation) {
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(operation);
  }
  void record(const std::string& entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(entry);
  }
  template <class Body> auto locked(Body&& body) {
    std::lock_guard lock(mutex_);
    return body(mailboxes_, capabilities_);
  }
  uint32_t addLocked(const std::string& path, MailboxMessage message) {
    Mailbox& box = mailboxes_.at(path);
    const uint32_t uid = box.uidNext++;
    box.messages[uid] = std::move(message);
    return uid;
  }

private:
  mutable std::mutex mutex_;
  Hook hook_;
  std::set<std::string> capabilities_{"IMAP4REV1", "UIDPLUS", "MOVE"};
  std::map<std::string, Mailbox> mailboxes_;
  std::vector<std::string> log_;
};

/// The Message-ID header text of a raw message ("" without one).
inline std::string messageIDHeaderOf(const std::vector<uint8_t>& raw) {
  const std::string text(raw.begin(), raw.end());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    const std::string line =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.empty()) break;
    if (line.size() > 11 && text::asciiEqualsIgnoringCase(line.substr(0, 11), "Message-ID:"))
      return std::string(text::trimmingWhiteSpace(line.substr(11)));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return "";
}

class MailboxSession final : public IMAPSession {
public:
  explicit MailboxSession(std::shared_ptr<MailboxServer> server) : server_(std::move(server)) {}

  IMAPSessionState state() noexcept override { return state_; }
  IMAPCapabilities connect() override {
    step("connect");
    state_ = IMAPSessionState::connected;
    return server_->capabilities();
  }
  void authenticate(const std::string&, const Credentials&) override {
    step("authenticate");
    state_ = IMAPSessionState::authenticated;
  }
  IMAPCapabilities capabilities() override { return server_->capabilities(); }
  std::vector<IMAPFolder> listFolders() override {
    step("listFolders");
    return server_->locked([](auto& boxes, auto&) {
      std::vector<IMAPFolder> folders;
      for (const auto& [path, box] : boxes)
        folders.push_back(IMAPFolder{path, "/", {}, FolderRole::custom});
      return folders;
    });
  }
  FolderStatus status(const std::string& path) override {
    step("status");
    return statusOf(path);
  }
  FolderStatus select(const std::string& path, bool readOnly) override {
    step(readOnly ? "examine" : "select");
    FolderStatus status = statusOf(path);
    selected_ = path;
    state_ = IMAPSessionState::selected;
    server_->record(std::string(readOnly ? "examine " : "select ") + path);
    return status;
  }
  std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria& criteria) override {
    step("uidSearch");
    std::vector<IMAPUID> found;
    server_->locked([&](auto& boxes, auto&) {
      const auto& messages = boxes.at(selected_).messages;
      const uint32_t last = messages.empty() ? 0 : messages.rbegin()->first;
      for (const auto& [uid, message] : messages) {
        if (matches(criteria, uid, last, message)) found.push_back(IMAPUID(uid));
      }
      return 0;
    });
    server_->record("uidSearch " + searched(criteria));
    return found;
  }
  /// How the log names a search: the Message-ID sought, else the criterion ("uids 4:*").
  static std::string searched(const IMAPSearchCriteria& criteria) {
    switch (criteria.criteriaCase()) {
    case IMAPSearchCriteria::Case::messageID:
      return criteria.as<IMAPSearchCriteria::MessageIDHeader>()->messageID.value();
    case IMAPSearchCriteria::Case::uids:
      return "uids " + criteria.as<IMAPSearchCriteria::UIDs>()->range.imapString();
    case IMAPSearchCriteria::Case::text: return "text";
    case IMAPSearchCriteria::Case::unseen: return "unseen";
    case IMAPSearchCriteria::Case::deleted: return "deleted";
    case IMAPSearchCriteria::Case::all: return "all";
    case IMAPSearchCriteria::Case::since: return "since";
    }
    return "";
  }
  /// Whether the message answers the search; `last` is the mailbox's highest UID, what "*"
  /// stands for in a range (either end may be the greater). A UID range answered with nothing
  /// would tell the engine's expunge check that the server dropped every message of the range.
  /// The server keeps no arrival dates: a date search finds nothing.
  static bool matches(const IMAPSearchCriteria& criteria, uint32_t uid, uint32_t last,
                      const MailboxMessage& message) {
    switch (criteria.criteriaCase()) {
    case IMAPSearchCriteria::Case::messageID:
      // A header search matches substrings, ignoring case, as IMAP servers do.
      return text::containsIgnoringCase(
          message.messageIDHeader,
          criteria.as<IMAPSearchCriteria::MessageIDHeader>()->messageID.headerForm());
    case IMAPSearchCriteria::Case::uids: {
      const UIDRange& range = criteria.as<IMAPSearchCriteria::UIDs>()->range;
      const uint32_t lower = range.lower.rawValue();
      const uint32_t upper = range.upper ? range.upper->rawValue() : last;
      return std::min(lower, upper) <= uid && uid <= std::max(lower, upper);
    }
    case IMAPSearchCriteria::Case::text: {
      const std::string& wanted = criteria.as<IMAPSearchCriteria::Text>()->text;
      return text::containsIgnoringCase(message.messageIDHeader, wanted) ||
             text::containsIgnoringCase(std::string(message.raw.begin(), message.raw.end()),
                                        wanted);
    }
    case IMAPSearchCriteria::Case::unseen:
      return !message.flags.isSeen();
    case IMAPSearchCriteria::Case::deleted:
      return message.flags.isDeleted();
    case IMAPSearchCriteria::Case::all:
      return true;
    case IMAPSearchCriteria::Case::since:
      return false;
    }
    return false;
  }
  std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet& uids, SummaryFetchOptions) override {
    step("fetchSummaries");
    std::vector<IMAPMessageSummary> summaries;
    server_->locked([&](auto& boxes, auto&) {
      for (const auto& [uid, message] : boxes.at(selected_).messages) {
        if (!contains(uids, uid)) continue;
        IMAPMessageSummary summary;
        summary.uid = IMAPUID(uid);
        summary.flags = message.flags;
        ParsedHeaders headers;
        const std::string first =
            message.messageIDHeader.substr(0, message.messageIDHeader.find(' '));
        headers.messageID = InternetMessageID::normalizing(first);
        summary.headers = headers;
        summaries.push_back(summary);
      }
      return 0;
    });
    server_->record("fetchSummaries " + uids.imapString());
    return summaries;
  }
  IMAPFlagDelta fetchChanges(ModSeq, UIDValidity) override {
    throw MailError::unsupportedCapability("CONDSTORE");
  }
  std::vector<uint8_t> fetchMessage(IMAPUID uid, int64_t) override {
    step("fetchMessage");
    return server_->locked([&](auto& boxes, auto&) {
      auto& messages = boxes.at(selected_).messages;
      auto found = messages.find(uid.rawValue());
      if (found == messages.end())
        throw MailError::protocolViolation(ProtocolIssueKind::messageGone, "gone");
      return found->second.raw;
    });
  }
  std::vector<uint8_t> fetchPart(IMAPUID, const PartID&, int64_t) override {
    throw MailError::unsupportedCapability("not scripted");
  }
  void storeFlags(const UIDSet& uids, FlagOperation operation, const MessageFlags& flags,
                  bool) override {
    step("storeFlags");
    server_->locked([&](auto& boxes, auto&) {
      for (auto& [uid, message] : boxes.at(selected_).messages) {
        if (contains(uids, uid)) message.flags = message.flags.applying(operation, flags);
      }
      return 0;
    });
    server_->record("storeFlags " + uids.imapString() + " " + std::string(toString(operation)) +
                    " " + std::to_string(flags.system.rawValue));
  }
  std::optional<IMAPUIDMapping> move(const UIDSet& uids, const std::string& to) override {
    step("move");
    return transfer(uids, to, true);
  }
  std::optional<IMAPUIDMapping> copy(const UIDSet& uids, const std::string& to) override {
    step("copy");
    return transfer(uids, to, false);
  }
  std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>& message, const std::string& to,
                                       const MessageFlags& flags, std::optional<Date>) override {
    step("append");
    auto mapping = server_->locked([&](auto& boxes, auto& caps) -> std::optional<IMAPUIDMapping> {
      if (!boxes.contains(to))
        throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no such mailbox");
      const uint32_t uid =
          server_->addLocked(to, MailboxMessage{messageIDHeaderOf(message), flags, message});
      if (!caps.contains("UIDPLUS")) return std::nullopt;
      return IMAPUIDMapping{UIDValidity(boxes.at(to).uidValidity), {}, {IMAPUID(uid)}};
    });
    server_->record("append " + to);
    return mapping;
  }
  void createFolder(const std::string& path) override {
    step("createFolder");
    server_->addMailbox(path);
    server_->record("createFolder " + path);
  }
  void renameFolder(const std::string&, const std::string&) override {
    throw MailError::unsupportedCapability("not scripted");
  }
  void deleteFolder(const std::string&) override {
    throw MailError::unsupportedCapability("not scripted");
  }
  void expunge(const std::optional<UIDSet>& uids) override {
    step("expunge");
    server_->locked([&](auto& boxes, auto& caps) {
      if (uids && !caps.contains("UIDPLUS")) throw MailError::unsupportedCapability("UIDPLUS");
      std::erase_if(boxes.at(selected_).messages, [&](const auto& entry) {
        return entry.second.flags.isDeleted() && (!uids || contains(*uids, entry.first));
      });
      return 0;
    });
    server_->record("expunge " + (uids ? uids->imapString() : std::string("all")));
  }
  void noop() override { step("noop"); }
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override {
    return Channel<IMAPIdleEvent>::make(ChannelBuffering::newest(10));
  }
  void logout() noexcept override { state_ = IMAPSessionState::loggedOut; }

private:
  static bool contains(const UIDSet& set, uint32_t uid) {
    for (const UIDRange& range : set.ranges) {
      const uint32_t upper = range.upper ? range.upper->rawValue() : UINT32_MAX;
      if (uid >= range.lower.rawValue() && uid <= upper) return true;
    }
    return false;
  }
  FolderStatus statusOf(const std::string& path) {
    return server_->locked([&](auto& boxes, auto&) {
      auto found = boxes.find(path);
      if (found == boxes.end())
        throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no such mailbox");
      FolderStatus status;
      status.uidValidity = UIDValidity(found->second.uidValidity);
      status.uidNext = IMAPUID(found->second.uidNext);
      status.exists = static_cast<int64_t>(found->second.messages.size());
      return status;
    });
  }
  // A failure that leaves a real connection unusable leaves this session disconnected too.
  void step(const std::string& operation) {
    try {
      checkCancellation();
      server_->run(operation);
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      const auto* violation = error.as<MailError::ProtocolViolation>();
      const bool keeps = error.errorCase() == MailError::Case::storage ||
                         error.errorCase() == MailError::Case::unsupportedCapability ||
                         (violation && violation->kind != ProtocolIssueKind::serverClosed &&
                          violation->kind != ProtocolIssueKind::malformedResponse &&
                          violation->kind != ProtocolIssueKind::unexpectedResponse);
      if (!keeps) state_ = IMAPSessionState::disconnected;
      throw error;
    }
  }
  std::optional<IMAPUIDMapping> transfer(const UIDSet& uids, const std::string& to, bool moving) {
    auto mapping = server_->locked([&](auto& boxes, auto& caps) -> std::optional<IMAPUIDMapping> {
      if (moving && !caps.contains("MOVE") && !caps.contains("UIDPLUS"))
        throw MailError::unsupportedCapability("MOVE");
      if (!boxes.contains(to))
        throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no such mailbox");
      IMAPUIDMapping result{UIDValidity(boxes.at(to).uidValidity), {}, {}};
      auto& source = boxes.at(selected_).messages;
      std::vector<uint32_t> taken;
      for (const auto& [uid, message] : source) {
        if (!contains(uids, uid)) continue;
        const uint32_t newUID = server_->addLocked(to, message);
        result.sourceUIDs.push_back(IMAPUID(uid));
        result.destinationUIDs.push_back(IMAPUID(newUID));
        taken.push_back(uid);
      }
      if (moving) {
        for (uint32_t uid : taken) source.erase(uid);
      }
      if (!caps.contains("UIDPLUS") || result.sourceUIDs.empty()) return std::nullopt;
      return result;
    });
    server_->record(std::string(moving ? "move " : "copy ") + uids.imapString() + " " + to);
    return mapping;
  }

  std::shared_ptr<MailboxServer> server_;
  std::atomic<IMAPSessionState> state_{IMAPSessionState::disconnected};
  std::string selected_;
};

/// A submission server whose next sends follow a script. Each entry says what one send does:
/// accept it (refusing the listed recipients), fail before the commit point (nothing delivered),
/// or lose the connection after the commit point (delivered, outcome unknown to the client). With
/// the script empty, sends are accepted. Authentication and connection can be made to fail.
/// Thread-safe.
class SubmissionServer {
public:
  struct Step {
    enum class Kind { accept, failBeforeCommit, loseAfterCommit };
    Kind kind = Kind::accept;
    std::optional<MailError> error;
    std::vector<std::string> refused;
    static Step accept(std::vector<std::string> refused = {}) {
      return Step{Kind::accept, std::nullopt, std::move(refused)};
    }
    static Step fail(MailError error) { return Step{Kind::failBeforeCommit, std::move(error), {}}; }
    static Step loseAfterCommit() { return Step{Kind::loseAfterCommit, std::nullopt, {}}; }
  };

  void script(std::vector<Step> steps) {
    std::lock_guard lock(mutex_);
    for (Step& step : steps) script_.push_back(std::move(step));
  }
  /// Thrown by every authentication while set.
  void failAuthentication(std::optional<MailError> error) {
    std::lock_guard lock(mutex_);
    authFailure_ = std::move(error);
  }
  /// Runs before each send (may wait or throw).
  void setBeforeSend(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeSend_ = std::move(hook);
  }
  /// The messages the server received in full, in order.
  std::vector<OutgoingMessage> delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  std::atomic<int> sessions{0};
  std::atomic<int> quits{0};
  std::atomic<int> authentications{0};
  std::atomic<int> commitActions{0};

  // ---- used by ScriptedSubmissionSession ----
  void authenticate() {
    ++authentications;
    std::lock_guard lock(mutex_);
    if (authFailure_) throw *authFailure_;
  }
  Step next() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = beforeSend_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (script_.empty()) return Step::accept();
    Step step = std::move(script_.front());
    script_.pop_front();
    return step;
  }
  void deliver(const OutgoingMessage& message) {
    std::lock_guard lock(mutex_);
    delivered_.push_back(message);
  }

private:
  mutable std::mutex mutex_;
  std::deque<Step> script_;
  std::optional<MailError> authFailure_;
  std::function<void()> beforeSend_;
  std::vector<OutgoingMessage> delivered_;
};

class ScriptedSubmissionSession final : public SMTPSession {
public:
  ScriptedSubmissionSession(std::shared_ptr<SubmissionServer> server,
                            std::shared_ptr<const MessageBuilder> builder)
      : server_(std::move(server)), builder_(std::move(builder)) {
    ++server_->sessions;
  }
  SMTPServerInfo connect() override { return SMTPServerInfo{}; }
  void authenticate(const std::string&, const Credentials&) override { server_->authenticate(); }
  using SMTPSession::send;
  SMTPSendReceipt send(const OutgoingMessage& message) override {
    return send(message, [] {});
  }
  SMTPSendReceipt send(const OutgoingMessage& message, const CommitAction& beforeCommit) override {
    const BuiltMessage built = builder_->build(message, MIMELimits::standard());
    const SubmissionServer::Step step = server_->next();
    if (step.kind == SubmissionServer::Step::Kind::failBeforeCommit) throw *step.error;
    ++server_->commitActions;
    beforeCommit(); // a throwing action aborts before the end of data: nothing is delivered
    server_->deliver(message);
    if (step.kind == SubmissionServer::Step::Kind::loseAfterCommit)
      throw MailError::network(NetworkFailureKind::outcomeUnknown,
                               "connection ended before the server's final reply; the message may "
                               "have been delivered");
    SMTPSendReceipt receipt;
    receipt.messageID = message.messageID;
    for (const MailAddress& recipient : message.allRecipients()) {
      if (std::find(step.refused.begin(), step.refused.end(), recipient.email) !=
          step.refused.end())
        receipt.rejectedRecipients.push_back({recipient.email, 550, "no such user"});
      else
        receipt.acceptedRecipients.push_back(recipient.email);
    }
    receipt.serverReply = "250 2.0.0 queued";
    receipt.transmitted = built;
    return receipt;
  }
  void quit() noexcept override { ++server_->quits; }

private:
  std::shared_ptr<SubmissionServer> server_;
  std::shared_ptr<const MessageBuilder> builder_;
};

class MailboxConnectionFactory final : public ConnectionFactory {
public:
  MailboxConnectionFactory(std::shared_ptr<MailboxServer> imap,
                           std::shared_ptr<SubmissionServer> smtp,
                           std::shared_ptr<const MessageBuilder> builder)
      : imap_(std::move(imap)), smtp_(std::move(smtp)), builder_(std::move(builder)) {}
  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint&, const ProtocolLimits&,
                                               const ConnectionTimeouts&) const override {
    return std::make_unique<MailboxSession>(imap_);
  }
  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint&, const ProtocolLimits&,
                                               const ConnectionTimeouts&) const override {
    return std::make_unique<ScriptedSubmissionSession>(smtp_, builder_);
  }

private:
  std::shared_ptr<MailboxServer> imap_;
  std::shared_ptr<SubmissionServer> smtp_;
  std::shared_ptr<const MessageBuilder> builder_;
};

/// Reports the device online or offline as set, and never announces a change: the engine then
/// starts no push task and no catch-up sync (its start saw the device offline), while its outbox
/// passes and operations ask isOnline() and see the value set here.
class QuietReachability final : public ReachabilityProviding {
public:
  bool isOnline() override { return online.load(); }
  std::shared_ptr<Channel<bool>> updates() override {
    return Channel<bool>::make(ChannelBuffering::newest(1));
  }
  std::atomic<bool> online{false};
};

/// The SQLite store (in memory unless placed elsewhere) with a hook before the outbox and message
/// writes the operations make, at the outbox reads ("items"), after a claim as well as before it
/// ("markedInFlight") and at the actions' one-transaction write ("mutateLocally"); the hook may
/// throw (fault injection) or wait.
class OutboxHookedStore final : public SQLiteMailStore {
public:
  using Hook = std::function<void(const std::string& operation)>;
  explicit OutboxHookedStore(StoreLocation location = StoreLocation::inMemory())
      : SQLiteMailStore(std::move(location)) {}

  void setHook(Hook hook) {
    std::lock_guard lock(hookMutex_);
    hook_ = std::move(hook);
  }

  using SQLiteMailStore::fail;
  using SQLiteMailStore::recordProgress;
  std::vector<OutboxItem> items(const std::optional<AccountID>& accountID) override {
    hook("items");
    return SQLiteMailStore::items(accountID);
  }
  bool markInFlight(const OutboxItemID& id) override {
    hook("markInFlight");
    const bool claimed = SQLiteMailStore::markInFlight(id);
    hook("markedInFlight");
    return claimed;
  }
  LocalMutationOutcome mutateLocally(const AccountID& accountID, const LocalMutation& mutation,
                                     const std::vector<OutboxOperation>& operations, Date notBefore,
                                     Date now,
                                     const std::vector<OutboxItemID>& withdrawing) override {
    hook("mutateLocally");
    return SQLiteMailStore::mutateLocally(accountID, mutation, operations, notBefore, now,
                                          withdrawing);
  }
  bool recordProgress(const OutboxItemID& id, const MailError& marker,
                      const std::optional<SendPhase>& phase) override {
    hook("recordProgress");
    return SQLiteMailStore::recordProgress(id, marker, phase);
  }
  void complete(const OutboxItemID& id) override {
    hook("complete");
    SQLiteMailStore::complete(id);
  }
  void fail(const OutboxItemID& id, const MailError& error, const std::optional<Date>& retryAt,
            bool countsAttempt, const std::optional<SendPhase>& phase) override {
    hook("fail");
    SQLiteMailStore::fail(id, error, retryAt, countsAttempt, phase);
  }
  bool cancel(const OutboxItemID& id) override {
    hook("cancel");
    return SQLiteMailStore::cancel(id);
  }
  OutboxHandOver handOver(const OutboxItemID& withdrawn,
                          const std::vector<OutboxItemID>& withdrawing) override {
    hook("handOver");
    return SQLiteMailStore::handOver(withdrawn, withdrawing);
  }
  std::vector<FolderRecord> folders(const AccountID& accountID) override {
    hook("folders");
    return SQLiteMailStore::folders(accountID);
  }
  std::optional<StoredMessage> message(const MessageID& id) override {
    hook("message");
    {
      std::lock_guard lock(hookMutex_);
      if (hidden_.contains(id)) return std::nullopt;
    }
    return SQLiteMailStore::message(id);
  }
  /// Rows that message() reads as gone while the outbox items naming them stay (a removal of
  /// the rows would take those items with it).
  void hideMessages(std::set<MessageID> ids) {
    std::lock_guard lock(hookMutex_);
    hidden_ = std::move(ids);
  }
  std::optional<DraftRecord> draft(const DraftID& id) override {
    hook("draft");
    return SQLiteMailStore::draft(id);
  }
  std::optional<FolderRecord> folder(const FolderID& id) override {
    hook("folder");
    return SQLiteMailStore::folder(id);
  }
  void bindServerLocation(const MessageID& id, const FolderID& folder,
                          const std::optional<IMAPUID>& uid) override {
    hook("bindServerLocation");
    SQLiteMailStore::bindServerLocation(id, folder, uid);
  }
  void setSettingData(const std::optional<std::vector<uint8_t>>& data,
                      std::string_view key) override {
    hook("setSettingData");
    SQLiteMailStore::setSettingData(data, key);
  }

private:
  void hook(const std::string& operation) {
    Hook hook;
    {
      std::lock_guard lock(hookMutex_);
      hook = hook_;
    }
    if (hook) hook(operation);
  }
  std::mutex hookMutex_;
  Hook hook_;
  std::set<MessageID> hidden_;
};

/// Every event of an engine's stream, kept as it arrives. Reads first wait until every event
/// emitted before them has arrived (a marker event sent through the same stream comes back).
/// Thread-safe.
class EventLog {
public:
  explicit EventLog(DefaultMailEngine& engine) : engine_(engine), stream_(engine.events()) {
    reader_ = std::thread([this] {
      try {
        while (auto event = stream_->next()) {
          {
            std::lock_guard lock(mutex_);
            events_.push_back(*event);
          }
          changed_.notify_all();
        }
      } catch (...) {
      }
    });
  }
  ~EventLog() {
    stream_->cancel();
    reader_.join();
  }
  std::vector<EngineEvent> events() {
    flush();
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// The events of one case, in order.
  template <class T> std::vector<T> of() {
    std::vector<T> found;
    for (const EngineEvent& event : events()) {
      if (const T* payload = event.as<T>()) found.push_back(*payload);
    }
    return found;
  }
  /// Waits until an event of case T satisfies accept (60 s at most: a hang guard, not a deadline
  /// the work must beat); answers it.
  template <class T, class Accept> std::optional<T> await(Accept accept) {
    std::unique_lock lock(mutex_);
    std::optional<T> found;
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const EngineEvent& event : events_) {
        if (const T* payload = event.as<T>(); payload && accept(*payload)) {
          found = *payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  void clear() {
    flush();
    std::lock_guard lock(mutex_);
    events_.clear();
  }

private:
  void flush() {
    const EngineEvent marker =
        EngineEvent::foldersChanged(AccountID("event-log-marker-" + std::to_string(++markers_)));
    engine_.core().emit(marker);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(events_.begin(), events_.end(), marker) != events_.end();
    });
    std::erase_if(events_, [](const EngineEvent& event) {
      const auto* folders = event.as<EngineEvent::FoldersChanged>();
      return folders && folders->accountID.rawValue().rfind("event-log-marker-", 0) == 0;
    });
  }

  DefaultMailEngine& engine_;
  std::shared_ptr<Channel<EngineEvent>> stream_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EngineEvent> events_;
  std::atomic<int> markers_{0};
  std::thread reader_;
};

/// A DefaultMailEngine over the in-memory servers and store: the engine clock and every timed
/// wait on one ManualClock, jitter off, no Sent-folder wait between looks. The engine is started
/// seeing the device offline (so no push task or catch-up sync runs), then the device reports
/// online to the operations.
class OutboxFixture {
public:
  explicit OutboxFixture(std::function<void(EngineTuning&)> adjust = {}) {
    std::filesystem::create_directories(attachments);
    EngineTuning tuning;
    tuning.applyJitter = false;
    tuning.sentVerifyDelay = 0;
    auto sleeper = std::make_shared<ClockSleeper>(clock);
    tuning.sleep = [sleeper](double seconds) { sleeper->sleep(seconds); };
    if (adjust) adjust(tuning);
    auto builder = std::make_shared<DefaultMessageBuilder>();
    EngineDependencies dependencies(
        store, credentialStore, provider,
        std::make_shared<MailboxConnectionFactory>(imap, smtp, builder),
        std::make_shared<DefaultMIMEParser>(), builder,
        std::make_shared<DefaultPlainTextSanitizer>(), std::make_shared<DefaultHTMLSanitizer>(),
        nullptr, nullptr, reachability, [clock = clock] { return clock->now(); }, attachments,
        ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
        ConnectionTimeouts{10, 10, 1500, 10, 20}, MIMELimits::standard());
    engine = DefaultMailEngine::make(std::move(dependencies), std::move(tuning));
  }
  ~OutboxFixture() {
    engine->stop();
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  /// Stores an account with the server's folders, as a previous run would have.
  AccountConfig storedAccount(const std::string& user, const std::string& providerKey = "custom") {
    AddAccountRequest fields;
    fields.displayName = user;
    fields.email = user + "@example.test";
    fields.providerKey = providerKey;
    fields.username = user;
    fields.imap = ServerEndpoint{"imap.example.test", 993, TransportSecurity::implicitTLS};
    fields.smtp = ServerEndpoint{"smtp.example.test", 587, TransportSecurity::startTLS};
    fields.syncWindow = SyncWindow::everything;
    fields.credentials = Credentials::password("secret");
    const AccountConfig config =
        AccountsUnit::accountConfig(fields, AccountID::generate(), clock->now());
    store->saveAccount(config);
    refreshFolders(config.id);
    return config;
  }
  /// Reconciles the store with the server's mailboxes (with each one's current UIDVALIDITY).
  void refreshFolders(const AccountID& accountID) {
    MailboxSession session(imap);
    session.connect();
    auto result = store->reconcileFolders(accountID, SyncUnit::upserts(session.listFolders()));
    for (const FolderRecord& folder : result.folders) {
      FolderSyncCursor cursor = folder.cursor;
      cursor.uidValidity = UIDValidity(imap->mailbox(folder.path).uidValidity);
      store->updateCursor(cursor, folder.id);
    }
  }
  /// Starts the engine, lets the operations see the device online and waits until the outbox
  /// runs that the start began have ended (so that a test that takes the device offline next
  /// knows that no pass is under way).
  void start() {
    engine->start();
    reachability->online = true;
    for (const AccountConfig& config : store->accounts()) drain(config.id);
  }

  FolderRecord folder(const AccountID& accountID, const std::string& path) {
    for (const FolderRecord& folder : store->folders(accountID)) {
      if (folder.path == path) return folder;
    }
    throw std::runtime_error("no folder " + path);
  }
  /// A stored copy of a server message: the server's UID, flags and Message-ID.
  MessageID storedMessage(const AccountID& accountID, const std::string& path, IMAPUID uid,
                          const std::string& messageID, MessageFlags flags = MessageFlags()) {
    MessageIndexFields fields;
    fields.accountID = accountID;
    fields.folderID = folder(accountID, path).id;
    fields.uid = uid;
    fields.threading.messageID = InternetMessageID(messageID);
    fields.subject = "Subject of " + messageID;
    fields.from = {MailAddress(std::optional<std::string>("Ann"), "ann@example.test")};
    fields.date = clock->now();
    fields.flags = std::move(flags);
    return store->upsertMessages({fields}).front().id;
  }
  /// A message delivered to the server and stored locally, as a sync would have left it.
  MessageID syncedMessage(const AccountID& accountID, const std::string& path,
                          const std::string& messageID, MessageFlags flags = MessageFlags()) {
    const IMAPUID uid = imap->deliver(path, "<" + messageID + ">", flags);
    return storedMessage(accountID, path, uid, messageID, flags);
  }
  /// Runs the account's outbox until its current run ended.
  void drain(const AccountID& accountID) {
    engine->core().outbox().drainOutbox(accountID, std::nullopt);
  }
  std::vector<OutboxItem> items(const AccountID& accountID) { return store->items(accountID); }
  /// Moves the clock on and waits for the account's outbox run that the timer starts.
  void advanceAndDrain(const AccountID& accountID, double seconds) {
    clock->advance(seconds);
    drain(accountID);
  }

  std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "engine-ops-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    return std::filesystem::path(pattern);
  }();
  std::filesystem::path attachments = root / "attachments";
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(Date::fromUnixSeconds(1'700'000'000));
  std::shared_ptr<OutboxHookedStore> store = std::make_shared<OutboxHookedStore>();
  std::shared_ptr<FailingCredentialStore> credentialStore =
      std::make_shared<FailingCredentialStore>();
  std::shared_ptr<ScriptedCredentialProvider> provider =
      std::make_shared<ScriptedCredentialProvider>();
  std::shared_ptr<MailboxServer> imap = std::make_shared<MailboxServer>();
  std::shared_ptr<SubmissionServer> smtp = std::make_shared<SubmissionServer>();
  std::shared_ptr<QuietReachability> reachability = std::make_shared<QuietReachability>();
  std::shared_ptr<DefaultMailEngine> engine;
};

} // namespace zarodido::testsupport
