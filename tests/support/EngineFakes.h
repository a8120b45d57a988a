#pragma once

// Stand-ins for the engine's unit tests, for fault injection only (the engine's peer tests run
// against Dovecot and the SMTP test server): a scripted IMAP/SMTP server behind a connection
// factory, a store whose operations can be made to fail or wait, a credential store and provider
// that count and fail on demand, and a fixture that builds a DefaultMailEngine over them with the
// engine's waits on a ManualClock. Header-only.

#include "Auth/InMemoryCredentialStore.h"
#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/DefaultMailEngine.h"
#include "Engine/EngineCore.h"
#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Push/PushUnit.h"
#include "Engine/Read/ReadUnit.h"
#include "Engine/Send/SendUnit.h"
#include "Engine/Sync/SyncUnit.h"
#include "Platform/Reachability/ManualReachability.h"
#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/DefaultPlainTextSanitizer.h"
#include "MIME/DefaultMIMEParser.h"
#include "MIME/DefaultMessageBuilder.h"
#include "Storage/SQLiteMailStore.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/LockLevels.h"
#include "Support/Concurrency/Sleeper.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarodido::testsupport {

/// A one-shot signal a test thread and an engine thread meet at. wait() wakes when the current
/// task is cancelled (throwing CancellationError), so a blocked engine body can be stopped.
class Signal {
public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, currentStopToken(), [&] { return opened_; }))
      throw CancellationError();
  }
  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool opened_ = false;
};

/// What the scripted IMAP server does. Every session operation first calls `hook` with its name
/// ("connect", "authenticate", "capabilities", "listFolders", "select", "fetchMessage", ...); the
/// hook may throw (fault injection) or wait. Guarded by its own mutex; counters are atomic.
class FakeIMAPServer {
public:
  using Hook = std::function<void(const std::string& operation)>;
  using Authenticator = std::function<void(const std::string& username, const Credentials&)>;

  IMAPCapabilities greetingCapabilities{std::set<std::string>{"IMAP4REV1", "IDLE"}};
  IMAPCapabilities capabilities{std::set<std::string>{"IMAP4REV1", "IDLE", "UIDPLUS"}};

  void setHook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  void setAuthenticator(Authenticator authenticator) {
    std::lock_guard lock(mutex_);
    authenticator_ = std::move(authenticator);
  }
  void setFolders(std::vector<IMAPFolder> folders) {
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
  }
  std::vector<IMAPFolder> folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
  }
  void setMessage(IMAPUID uid, std::string raw) {
    std::lock_guard lock(mutex_);
    messages_[uid] = std::move(raw);
  }
  /// The permanent flags SELECT reports (none: not reported).
  void setPermanentFlags(std::optional<std::vector<std::string>> flags) {
    std::lock_guard lock(mutex_);
    permanentFlags_ = std::move(flags);
  }
  void setUIDValidity(uint32_t value) {
    std::lock_guard lock(mutex_);
    uidValidity_ = value;
  }

  /// Every operation sessions ran (after their hook), in order: "select INBOX", "createFolder x".
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::size_t count(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), entry));
  }

  /// Sends one event into every running IDLE stream, or ends them with error.
  void notifyIdlers(IMAPIdleEvent event) {
    for (const auto& sender : idlers()) sender.yield(event);
  }
  void failIdlers(const MailError& error) {
    for (const auto& sender : idlers()) sender.finish(std::make_exception_ptr(error));
  }
  std::size_t idlingCount() {
    std::size_t count = 0;
    for (const auto& sender : idlers()) count += sender.isTerminated() ? 0 : 1;
    return count;
  }

  std::atomic<int> sessionsMade{0};
  std::atomic<int> logouts{0};

  // ---- Scripted mailboxes: for a path with a mailbox, sessions answer STATUS, SELECT, UID
  // SEARCH and the FETCH variants from it (other paths keep the fixed answers above). ----

  struct MailboxMessage {
    MessageFlags flags;
    Date internalDate;
    std::string raw;
    uint64_t modSeq = 1;
    /// Still-encoded bodies of parts that fetchPart serves, by part ID.
    std::map<std::string, std::string> parts;
  };
  struct Mailbox {
    uint32_t uidValidity = 7;
    uint32_t uidNext = 1;
    uint64_t highestModSeq = 1;
    std::map<uint32_t, MailboxMessage> messages;
    /// Expunged UIDs with the mod-sequence of their removal (for VANISHED).
    std::vector<std::pair<uint32_t, uint64_t>> expunged;
    /// SELECT and STATUS of the path fail with this error.
    std::optional<MailError> refusal;
    /// A SINCE or ALL search answers "too large".
    bool searchTooLarge = false;
    /// By UID, the summary items whose answer for that message is too long to read in a request
    /// naming several UIDs, and (tooLongAlone) even in one naming it alone: such a request fails
    /// with responseTooLarge "FETCH answer too large" and keeps the session, as the IMAP client
    /// does once it has read the answer through.
    std::map<uint32_t, SummaryFetchOptions> tooLong;
    std::map<uint32_t, SummaryFetchOptions> tooLongAlone;
    /// fetchReadableSummaries leaves such answers out and counts them, as the IMAP client does;
    /// otherwise it is the interface's default (no summaries from a refused request).
    bool readsThrough = false;
    /// By UID, the failure every fetch of that message's whole body or a part meets (a BYE
    /// disconnects the session, as on a real connection).
    std::map<uint32_t, MailError> bodyFailures;
    /// How many messages more than it holds the server counts in SELECT and STATUS (a server
    /// whose count is off from what it lists).
    int64_t existsSkew = 0;
  };

  /// Adds (or replaces) an empty mailbox at path.
  void addMailbox(const std::string& path, uint32_t uidValidity = 7) {
    std::lock_guard lock(mutex_);
    Mailbox mailbox;
    mailbox.uidValidity = uidValidity;
    mailboxes_[path] = std::move(mailbox);
  }
  /// Appends a message at the next UID (a new mod-sequence); returns the UID.
  IMAPUID append(const std::string& path, std::string raw, Date internalDate,
                 MessageFlags flags = MessageFlags(),
                 std::map<std::string, std::string> parts = {}) {
    std::lock_guard lock(mutex_);
    Mailbox& mailbox = mailboxes_.at(path);
    const uint32_t uid = mailbox.uidNext++;
    mailbox.messages[uid] =
        MailboxMessage{std::move(flags), internalDate, std::move(raw), ++mailbox.highestModSeq,
                       std::move(parts)};
    return IMAPUID(uid);
  }
  /// Changes a message's flags (a new mod-sequence).
  void setFlags(const std::string& path, uint32_t uid, MessageFlags flags) {
    std::lock_guard lock(mutex_);
    Mailbox& mailbox = mailboxes_.at(path);
    MailboxMessage& message = mailbox.messages.at(uid);
    message.flags = std::move(flags);
    message.modSeq = ++mailbox.highestModSeq;
  }
  /// Removes a message (a new mod-sequence, remembered for VANISHED).
  void expungeMessage(const std::string& path, uint32_t uid) {
    std::lock_guard lock(mutex_);
    Mailbox& mailbox = mailboxes_.at(path);
    mailbox.messages.erase(uid);
    mailbox.expunged.emplace_back(uid, ++mailbox.highestModSeq);
  }
  void editMailbox(const std::string& path, const std::function<void(Mailbox&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(mailboxes_.at(path));
  }
  std::optional<Mailbox> mailbox(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = mailboxes_.find(path);
    return found == mailboxes_.end() ? std::nullopt : std::optional<Mailbox>(found->second);
  }
  bool hasMailbox(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return mailboxes_.contains(path);
  }
  bool offersCondstore() const {
    return capabilities.supportsCondstore();
  }

  // ---- used by FakeIMAPSession ----
  void run(const std::string& operation, const std::string& detail = "") {
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(operation);
    std::lock_guard lock(mutex_);
    log_.push_back(detail.empty() ? operation : operation + " " + detail);
  }
  void authenticate(const std::string& username, const Credentials& credentials) {
    Authenticator authenticator;
    {
      std::lock_guard lock(mutex_);
      authenticator = authenticator_;
    }
    if (authenticator) authenticator(username, credentials);
  }
  FolderStatus status() const {
    std::lock_guard lock(mutex_);
    FolderStatus status;
    status.uidValidity = UIDValidity(uidValidity_);
    status.uidNext = IMAPUID(100);
    status.exists = 0;
    status.permanentFlags = permanentFlags_;
    return status;
  }
  std::optional<std::string> message(IMAPUID uid) const {
    std::lock_guard lock(mutex_);
    auto found = messages_.find(uid);
    return found == messages_.end() ? std::nullopt : std::optional(found->second);
  }
  void addIdler(ChannelSender<IMAPIdleEvent> sender) {
    std::lock_guard lock(mutex_);
    idlers_.push_back(std::move(sender));
  }
  void editFolders(const std::function<void(std::vector<IMAPFolder>&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(folders_);
  }

private:
  std::vector<ChannelSender<IMAPIdleEvent>> idlers() {
    std::lock_guard lock(mutex_);
    return idlers_;
  }

  mutable std::mutex mutex_;
  Hook hook_;
  Authenticator authenticator_;
  std::vector<IMAPFolder> folders_{
      IMAPFolder{"INBOX", "/", {}, FolderRole::inbox},
      IMAPFolder{"Sent", "/", {"sent"}, FolderRole::sent},
  };
  std::map<IMAPUID, std::string> messages_;
  std::optional<std::vector<std::string>> permanentFlags_;
  uint32_t uidValidity_ = 7;
  std::vector<std::string> log_;
  std::vector<ChannelSender<IMAPIdleEvent>> idlers_;
  std::map<std::string, Mailbox> mailboxes_;
};

/// The answers of a scripted mailbox (FakeIMAPServer::Mailbox), as an IMAP server gives them.
namespace fakemailbox {

inline FolderStatus statusOf(const FakeIMAPServer::Mailbox& mailbox, bool condstore) {
  FolderStatus status;
  status.uidValidity = UIDValidity(mailbox.uidValidity);
  status.uidNext = IMAPUID(mailbox.uidNext);
  if (condstore) status.highestModSeq = ModSeq(mailbox.highestModSeq);
  status.exists = static_cast<int64_t>(mailbox.messages.size()) + mailbox.existsSkew;
  return status;
}

inline bool matches(const IMAPSearchCriteria& criteria, uint32_t uid,
                    const FakeIMAPServer::MailboxMessage& message, uint32_t highestUID) {
  switch (criteria.criteriaCase()) {
  case IMAPSearchCriteria::Case::since: {
    // The UTC calendar day, as the IMAP client words it.
    const auto day = [](Date date) { return std::floor(date.unixSeconds() / 86400); };
    return day(message.internalDate) >= day(criteria.as<IMAPSearchCriteria::Since>()->date);
  }
  case IMAPSearchCriteria::Case::uids: {
    const UIDRange& range = criteria.as<IMAPSearchCriteria::UIDs>()->range;
    // "n:*" always holds the highest UID, as on a real server.
    if (!range.upper) return uid >= range.lower.rawValue() || uid == highestUID;
    const uint32_t low = std::min(range.lower.rawValue(), range.upper->rawValue());
    const uint32_t high = std::max(range.lower.rawValue(), range.upper->rawValue());
    return uid >= low && uid <= high;
  }
  case IMAPSearchCriteria::Case::text: {
    std::string haystack = message.raw;
    std::string needle = criteria.as<IMAPSearchCriteria::Text>()->text;
    for (std::string* text : {&haystack, &needle})
      std::transform(text->begin(), text->end(), text->begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return haystack.find(needle) != std::string::npos;
  }
  case IMAPSearchCriteria::Case::all:
    return true;
  case IMAPSearchCriteria::Case::unseen:
    return !message.flags.system.contains(MessageFlags::System::seen) &&
           !message.flags.system.contains(MessageFlags::System::deleted);
  case IMAPSearchCriteria::Case::deleted:
    return message.flags.system.contains(MessageFlags::System::deleted);
  case IMAPSearchCriteria::Case::messageID:
    return false;
  }
  return false;
}

inline std::string describe(const IMAPSearchCriteria& criteria) {
  switch (criteria.criteriaCase()) {
  case IMAPSearchCriteria::Case::since:
    return "since";
  case IMAPSearchCriteria::Case::uids:
    return "uids " + criteria.as<IMAPSearchCriteria::UIDs>()->range.imapString();
  case IMAPSearchCriteria::Case::text:
    return "text " + criteria.as<IMAPSearchCriteria::Text>()->text;
  case IMAPSearchCriteria::Case::all:
    return "all";
  case IMAPSearchCriteria::Case::unseen:
    return "unseen";
  case IMAPSearchCriteria::Case::deleted:
    return "deleted";
  case IMAPSearchCriteria::Case::messageID:
    return "messageID";
  }
  return "";
}

inline IMAPMessageSummary summaryOf(uint32_t uid, const FakeIMAPServer::MailboxMessage& message,
                                    SummaryFetchOptions options, bool condstore) {
  static const DefaultMIMEParser parser;
  IMAPMessageSummary summary;
  summary.uid = IMAPUID(uid);
  if (options.contains(SummaryFetchOptions::flags)) summary.flags = message.flags;
  if (options.contains(SummaryFetchOptions::internalDate))
    summary.internalDate = message.internalDate;
  if (options.contains(SummaryFetchOptions::size))
    summary.size = static_cast<int64_t>(message.raw.size());
  const std::vector<uint8_t> bytes(message.raw.begin(), message.raw.end());
  if (options.contains(SummaryFetchOptions::headers)) {
    const std::size_t end = message.raw.find("\r\n\r\n");
    const std::string block =
        end == std::string::npos ? message.raw : message.raw.substr(0, end + 4);
    summary.headers = parser.parseHeaders(std::vector<uint8_t>(block.begin(), block.end()),
                                          MIMELimits::standard());
  }
  if (options.contains(SummaryFetchOptions::bodyStructure))
    summary.bodyStructure = parser.parse(bytes, MIMELimits::standard()).structure;
  if (options.contains(SummaryFetchOptions::modSeq) && condstore)
    summary.modSeq = ModSeq(message.modSeq);
  return summary;
}

} // namespace fakemailbox

/// One session of the scripted server, with the state rules of IMAPSession.
class FakeIMAPSession final : public IMAPSession {
public:
  explicit FakeIMAPSession(std::shared_ptr<FakeIMAPServer> server) : server_(std::move(server)) {
    ++server_->sessionsMade;
  }

  IMAPSessionState state() noexcept override { return state_.load(); }
  /// Lets a test make the session look dropped or logged out.
  void forceState(IMAPSessionState state) { state_ = state; }

  IMAPCapabilities connect() override {
    guarded("connect", [&] { state_ = IMAPSessionState::connected; });
    return server_->greetingCapabilities;
  }
  void authenticate(const std::string& username, const Credentials& credentials) override {
    guarded("authenticate", [&] {
      server_->authenticate(username, credentials);
      state_ = IMAPSessionState::authenticated;
    });
  }
  IMAPCapabilities capabilities() override {
    guarded("capabilities", [] {});
    return server_->capabilities;
  }
  std::vector<IMAPFolder> listFolders() override {
    guarded("listFolders", [] {});
    return server_->folders();
  }
  FolderStatus status(const std::string& path) override {
    guarded("status", [&] { refuseIfScripted(path); }, path);
    if (auto mailbox = server_->mailbox(path))
      return fakemailbox::statusOf(*mailbox, server_->offersCondstore());
    return server_->status();
  }
  FolderStatus select(const std::string& path, bool readOnly) override {
    guarded(readOnly ? "examine" : "select", [&] {
      refuseIfScripted(path);
      state_ = IMAPSessionState::selected;
      selected_ = path;
    }, path);
    if (auto mailbox = server_->mailbox(path))
      return fakemailbox::statusOf(*mailbox, server_->offersCondstore());
    return server_->status();
  }
  std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria& criteria) override {
    auto mailbox = server_->mailbox(selected_);
    guarded("uidSearch", [&] {
      const auto kind = criteria.criteriaCase();
      if (mailbox && mailbox->searchTooLarge &&
          (kind == IMAPSearchCriteria::Case::since || kind == IMAPSearchCriteria::Case::all))
        throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                           "search result too large");
    }, mailbox ? fakemailbox::describe(criteria) : "");
    std::vector<IMAPUID> uids;
    if (!mailbox) return uids;
    const uint32_t highest = mailbox->messages.empty() ? 0 : mailbox->messages.rbegin()->first;
    for (const auto& [uid, message] : mailbox->messages) {
      if (fakemailbox::matches(criteria, uid, message, highest)) uids.emplace_back(uid);
    }
    return uids;
  }
  std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet& uids,
                                                 SummaryFetchOptions options) override {
    return summariesOf(uids, options, nullptr);
  }
  ReadableSummaries fetchReadableSummaries(const UIDSet& uids,
                                           SummaryFetchOptions options) override {
    auto mailbox = server_->mailbox(selected_);
    if (!mailbox || !mailbox->readsThrough)
      return IMAPSession::fetchReadableSummaries(uids, options);
    ReadableSummaries readable;
    readable.summaries = summariesOf(uids, options, &readable.passedOver);
    return readable;
  }
  IMAPFlagDelta fetchChanges(ModSeq since, UIDValidity known) override {
    auto mailbox = server_->mailbox(selected_);
    if (!mailbox || !server_->offersCondstore())
      throw MailError::unsupportedCapability("CONDSTORE");
    guarded("fetchChanges", [&] {
      if (UIDValidity(mailbox->uidValidity) != known)
        throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                           "UIDVALIDITY changed");
    }, since.description());
    IMAPFlagDelta delta;
    for (const auto& [uid, message] : mailbox->messages) {
      if (message.modSeq > since.rawValue())
        delta.updates.push_back(
            IMAPFlagDelta::Update{IMAPUID(uid), message.flags, ModSeq(message.modSeq)});
    }
    if (server_->capabilities.supportsQResync()) {
      for (const auto& [uid, modSeq] : mailbox->expunged) {
        if (modSeq > since.rawValue()) delta.vanished.emplace_back(uid);
      }
    }
    delta.highestModSeq = ModSeq(mailbox->highestModSeq);
    return delta;
  }
  std::vector<uint8_t> fetchMessage(IMAPUID uid, int64_t maxBytes) override {
    const auto scripted = server_->mailbox(selected_);
    guarded("fetchMessage", [&] {
      if (!scripted) return;
      if (auto failure = scripted->bodyFailures.find(uid.rawValue());
          failure != scripted->bodyFailures.end())
        throw failure->second;
    }, uid.description());
    std::optional<std::string> raw;
    if (auto mailbox = server_->mailbox(selected_)) {
      if (auto found = mailbox->messages.find(uid.rawValue()); found != mailbox->messages.end())
        raw = found->second.raw;
    } else {
      raw = server_->message(uid);
    }
    if (!raw) throw MailError::protocolViolation(ProtocolIssueKind::messageGone, "gone");
    if (static_cast<int64_t>(raw->size()) > maxBytes)
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "body exceeds limit");
    return std::vector<uint8_t>(raw->begin(), raw->end());
  }
  std::vector<uint8_t> fetchPart(IMAPUID uid, const PartID& partID, int64_t maxBytes) override {
    auto mailbox = server_->mailbox(selected_);
    if (!mailbox) throw unsupported();
    guarded("fetchPart", [&] {
      if (auto failure = mailbox->bodyFailures.find(uid.rawValue());
          failure != mailbox->bodyFailures.end())
        throw failure->second;
    }, uid.description() + " " + partID.rawValue());
    auto message = mailbox->messages.find(uid.rawValue());
    if (message == mailbox->messages.end())
      throw MailError::protocolViolation(ProtocolIssueKind::messageGone, "gone");
    auto part = message->second.parts.find(partID.rawValue());
    if (part == message->second.parts.end())
      throw MailError::protocolViolation(ProtocolIssueKind::missingRequiredData, "no section");
    if (static_cast<int64_t>(part->second.size()) > maxBytes)
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "body exceeds limit");
    return std::vector<uint8_t>(part->second.begin(), part->second.end());
  }
  void storeFlags(const UIDSet& uids, FlagOperation operation, const MessageFlags& flags,
                  bool) override {
    std::string keywords;
    for (const std::string& keyword : flags.keywords) keywords += keyword;
    guarded("storeFlags", [] {},
            uids.ranges.at(0).lower.description() + " " + std::string(toString(operation)) + " " +
                keywords);
  }
  std::optional<IMAPUIDMapping> move(const UIDSet&, const std::string&) override {
    throw unsupported();
  }
  std::optional<IMAPUIDMapping> copy(const UIDSet&, const std::string&) override {
    throw unsupported();
  }
  std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>&, const std::string&,
                                       const MessageFlags&, std::optional<Date>) override {
    throw unsupported();
  }
  void createFolder(const std::string& path) override {
    guarded(
        "createFolder",
        [&] {
          server_->editFolders([&](auto& folders) {
            folders.push_back(IMAPFolder{path, "/", {}, FolderRole::custom});
          });
        },
        path);
  }
  void renameFolder(const std::string& path, const std::string& to) override {
    guarded("renameFolder", [&] {
      server_->editFolders([&](auto& folders) {
        for (IMAPFolder& folder : folders) {
          if (folder.path == path) folder.path = to;
          else if (folder.path.starts_with(path + "/"))
            folder.path = to + folder.path.substr(path.size());
        }
      });
    }, path + " " + to);
  }
  void deleteFolder(const std::string& path) override {
    guarded("deleteFolder", [&] {
      server_->editFolders([&](auto& folders) {
        std::erase_if(folders, [&](const IMAPFolder& folder) { return folder.path == path; });
      });
    }, path);
  }
  void expunge(const std::optional<UIDSet>&) override { throw unsupported(); }
  void noop() override { guarded("noop", [] {}); }
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override {
    auto channel = Channel<IMAPIdleEvent>::make(ChannelBuffering::newest(1000));
    // The idler is registered before the operation shows in the log: a test that waits for
    // "idle" and then fails or notifies the idlers must reach this one.
    server_->addIdler(ChannelSender<IMAPIdleEvent>(channel));
    try {
      guarded("idle", [] {});
    } catch (...) {
      channel->finish(std::current_exception());
    }
    return channel;
  }
  void logout() noexcept override {
    ++server_->logouts;
    state_ = IMAPSessionState::loggedOut;
  }

private:
  static MailError unsupported() { return MailError::unsupportedCapability("not scripted"); }

  // The summaries of the wanted messages; an answer too long to read (tooLong, tooLongAlone)
  // fails the call, or with passedOver is left out and counted.
  std::vector<IMAPMessageSummary> summariesOf(const UIDSet& uids, SummaryFetchOptions options,
                                              int64_t* passedOver) {
    auto mailbox = server_->mailbox(selected_);
    guarded("fetchSummaries", [] {},
            mailbox ? uids.imapString() + " " + std::to_string(options.rawValue) : "");
    std::vector<IMAPMessageSummary> summaries;
    if (!mailbox) return summaries;
    const bool alone = uids.ranges.size() == 1 && uids.ranges.front().upper &&
                       *uids.ranges.front().upper == uids.ranges.front().lower;
    for (const auto& [uid, message] : mailbox->messages) {
      bool wanted = false;
      for (const UIDRange& range : uids.ranges) {
        const uint32_t high = range.upper ? range.upper->rawValue() : UINT32_MAX;
        if (uid >= range.lower.rawValue() && uid <= high) wanted = true;
      }
      if (!wanted) continue;
      auto tooLong = [&](const std::map<uint32_t, SummaryFetchOptions>& items) {
        auto found = items.find(uid);
        return found != items.end() && !found->second.intersection(options).isEmpty();
      };
      if (tooLong(mailbox->tooLongAlone) || (!alone && tooLong(mailbox->tooLong))) {
        if (passedOver == nullptr)
          throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                             "FETCH answer too large");
        ++*passedOver;
        continue;
      }
      summaries.push_back(
          fakemailbox::summaryOf(uid, message, options, server_->offersCondstore()));
    }
    return summaries;
  }

  // Runs an operation through the server's hook; a failure that leaves a real connection
  // unusable leaves this session disconnected too.
  template <class Body>
  void guarded(const std::string& operation, Body body, const std::string& detail = "") {
    try {
      checkCancellation();
      server_->run(operation, detail);
      body();
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      const auto* violation = error.as<MailError::ProtocolViolation>();
      const bool keeps =
          error.errorCase() == MailError::Case::auth ||
          error.errorCase() == MailError::Case::storage ||
          error.errorCase() == MailError::Case::rateLimited ||
          error.errorCase() == MailError::Case::unsupportedCapability ||
          (violation && (violation->kind == ProtocolIssueKind::commandRejected ||
                         violation->kind == ProtocolIssueKind::missingRequiredData ||
                         violation->kind == ProtocolIssueKind::messageGone ||
                         violation->kind == ProtocolIssueKind::invalidInput));
      if (!keeps) state_ = IMAPSessionState::disconnected;
      throw error;
    }
  }

  void refuseIfScripted(const std::string& path) {
    if (auto mailbox = server_->mailbox(path); mailbox && mailbox->refusal) throw *mailbox->refusal;
  }

  std::shared_ptr<FakeIMAPServer> server_;
  std::atomic<IMAPSessionState> state_{IMAPSessionState::disconnected};
  /// The selected path (touched only by the session's one user at a time).
  std::string selected_;
};

/// A scripted SMTP server: counts sign-ins and sends; `authenticator` may refuse.
class FakeSMTPServer {
public:
  /// Runs at every connect (throw to make the server unreachable).
  std::function<void()> connector;
  std::function<void(const Credentials&)> authenticator;
  std::function<void()> beforeSend;
  std::atomic<int> logins{0};
  std::atomic<int> quits{0};

  void recordSend(const OutgoingMessage& message) {
    std::lock_guard lock(mutex_);
    sent_.push_back(message);
  }
  std::vector<OutgoingMessage> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<OutgoingMessage> sent_;
};

class FakeSMTPSession final : public SMTPSession {
public:
  explicit FakeSMTPSession(std::shared_ptr<FakeSMTPServer> server) : server_(std::move(server)) {}
  SMTPServerInfo connect() override {
    if (server_->connector) server_->connector();
    return SMTPServerInfo{};
  }
  void authenticate(const std::string&, const Credentials& credentials) override {
    ++server_->logins;
    if (server_->authenticator) server_->authenticator(credentials);
  }
  using SMTPSession::send;
  SMTPSendReceipt send(const OutgoingMessage& message) override {
    if (server_->beforeSend) server_->beforeSend();
    server_->recordSend(message);
    return SMTPSendReceipt{};
  }
  void quit() noexcept override { ++server_->quits; }

private:
  std::shared_ptr<FakeSMTPServer> server_;
};

class FakeConnectionFactory final : public ConnectionFactory {
public:
  /// Makes an SMTP session in place of the fake server's (say, a real client over a scripted
  /// stream), given the time-outs the engine asked for.
  using SMTPMaker = std::function<std::unique_ptr<SMTPSession>(const ConnectionTimeouts&)>;

  FakeConnectionFactory(std::shared_ptr<FakeIMAPServer> imap, std::shared_ptr<FakeSMTPServer> smtp)
      : imap_(std::move(imap)), smtp_(std::move(smtp)) {}
  std::unique_ptr<IMAPSession> makeIMAPSession(const ServerEndpoint& endpoint, const ProtocolLimits&,
                                               const ConnectionTimeouts& timeouts) const override {
    std::lock_guard lock(mutex_);
    imapTimeouts_.push_back(timeouts);
    imapEndpoints_.push_back(endpoint);
    return std::make_unique<FakeIMAPSession>(imap_);
  }
  std::unique_ptr<SMTPSession> makeSMTPSession(const ServerEndpoint& endpoint, const ProtocolLimits&,
                                               const ConnectionTimeouts& timeouts) const override {
    SMTPMaker maker;
    {
      std::lock_guard lock(mutex_);
      smtpTimeouts_.push_back(timeouts);
      smtpEndpoints_.push_back(endpoint);
      maker = smtpMaker_;
    }
    return maker ? maker(timeouts) : std::make_unique<FakeSMTPSession>(smtp_);
  }

  void setSMTPMaker(SMTPMaker maker) {
    std::lock_guard lock(mutex_);
    smtpMaker_ = std::move(maker);
  }
  /// The time-outs of every session made so far, in order.
  std::vector<ConnectionTimeouts> imapTimeouts() const {
    std::lock_guard lock(mutex_);
    return imapTimeouts_;
  }
  std::vector<ConnectionTimeouts> smtpTimeouts() const {
    std::lock_guard lock(mutex_);
    return smtpTimeouts_;
  }
  /// The servers of every session made so far, in order.
  std::vector<ServerEndpoint> imapEndpoints() const {
    std::lock_guard lock(mutex_);
    return imapEndpoints_;
  }
  std::vector<ServerEndpoint> smtpEndpoints() const {
    std::lock_guard lock(mutex_);
    return smtpEndpoints_;
  }

private:
  std::shared_ptr<FakeIMAPServer> imap_;
  std::shared_ptr<FakeSMTPServer> smtp_;
  mutable std::mutex mutex_;
  SMTPMaker smtpMaker_;
  mutable std::vector<ConnectionTimeouts> imapTimeouts_;
  mutable std::vector<ConnectionTimeouts> smtpTimeouts_;
  mutable std::vector<ServerEndpoint> imapEndpoints_;
  mutable std::vector<ServerEndpoint> smtpEndpoints_;
};

/// The credential provider's answers, by whether a refresh was forced; counts both kinds.
class ScriptedCredentialProvider final : public CredentialProviding {
public:
  Credentials stored = Credentials::password("secret");
  std::optional<Credentials> refreshed;
  std::atomic<int> plainCalls{0};
  std::atomic<int> forcedCalls{0};
  std::atomic<int> changes{0};

  Credentials credentials(const AccountConfig&, bool forceRefresh) override {
    ++(forceRefresh ? forcedCalls : plainCalls);
    return forceRefresh && refreshed ? *refreshed : stored;
  }
  void credentialsDidChange(const AccountID&) noexcept override { ++changes; }
};

/// An in-memory credential store whose operations can be made to fail.
class FailingCredentialStore final : public CredentialStore {
public:
  std::atomic<bool> failWrites{false};
  std::atomic<bool> failDeletes{false};

  std::optional<Credentials> credentials(const AccountID& id) override {
    return inner_.credentials(id);
  }
  void setCredentials(const Credentials& credentials, const AccountID& id) override {
    if (failWrites) throw MailError::storage(StorageFailureKind::ioError, "keyring refused");
    inner_.setCredentials(credentials, id);
  }
  bool replaceCredentials(const Credentials& expected, const Credentials& replacement,
                          const AccountID& id) override {
    return inner_.replaceCredentials(expected, replacement, id);
  }
  void deleteCredentials(const AccountID& id) override {
    if (failDeletes) throw MailError::storage(StorageFailureKind::ioError, "keyring locked");
    inner_.deleteCredentials(id);
  }
  std::optional<std::string> secret(const SecretKey& key) override { return inner_.secret(key); }
  void setSecret(const std::string& secret, const SecretKey& key) override {
    if (failWrites) throw MailError::storage(StorageFailureKind::ioError, "keyring refused");
    inner_.setSecret(secret, key);
  }
  void deleteSecret(const SecretKey& key) override { inner_.deleteSecret(key); }

private:
  InMemoryCredentialStore inner_;
};

/// The SQLite store with a hook before some operations: the hook may throw (fault injection) or
/// wait. The hooked operations are named after their functions.
class HookedMailStore final : public SQLiteMailStore {
public:
  using Hook = std::function<void(const std::string& operation)>;
  HookedMailStore() : SQLiteMailStore(StoreLocation::inMemory()) {}

  void setHook(Hook hook) {
    std::lock_guard lock(hookMutex_);
    hook_ = std::move(hook);
  }

  void saveAccount(const AccountConfig& config) override {
    hook("saveAccount");
    SQLiteMailStore::saveAccount(config);
  }
  void deleteAccount(const AccountID& id) override {
    hook("deleteAccount");
    SQLiteMailStore::deleteAccount(id);
  }
  std::vector<AccountConfig> accounts() override {
    hook("accounts");
    return SQLiteMailStore::accounts();
  }
  FolderReconcileResult reconcileFolders(const AccountID& accountID,
                                         const std::vector<FolderUpsert>& listed) override {
    hook("reconcileFolders");
    return SQLiteMailStore::reconcileFolders(accountID, listed);
  }
  std::vector<FolderRecord> folders(const AccountID& accountID) override {
    hook("folders");
    return SQLiteMailStore::folders(accountID);
  }
  void recoverInFlight() override {
    hook("recoverInFlight");
    SQLiteMailStore::recoverInFlight();
  }
  std::vector<DraftRecord> drafts(const std::optional<AccountID>& accountID) override {
    hook("drafts");
    return SQLiteMailStore::drafts(accountID);
  }
  int64_t evictBodies(const BodyEvictionPolicy& policy) override {
    hook("evictBodies");
    {
      std::lock_guard lock(hookMutex_);
      evictions.push_back(policy);
    }
    return SQLiteMailStore::evictBodies(policy);
  }
  std::vector<MessageID> pruneMessages(const AccountID& accountID, Date before) override {
    hook("pruneMessages");
    {
      std::lock_guard lock(hookMutex_);
      prunes.push_back(before);
    }
    return SQLiteMailStore::pruneMessages(accountID, before);
  }
  void setSettingData(const std::optional<std::vector<uint8_t>>& data,
                      std::string_view key) override {
    hook("setSettingData");
    SQLiteMailStore::setSettingData(data, key);
  }
  std::vector<MessageUpsertResult>
  storeSummaries(const std::vector<SummaryToStore>& summaries) override {
    hook("storeSummaries");
    return SQLiteMailStore::storeSummaries(summaries);
  }
  using SQLiteMailStore::messages;
  std::vector<StoredMessage> messages(const std::vector<MessageID>& ids) override {
    hook("messages");
    return SQLiteMailStore::messages(ids);
  }
  std::vector<MessageUpsertResult>
  storeSummariesSearchLater(const std::vector<SummaryToStore>& summaries) override {
    hook("storeSummariesSearchLater");
    return SQLiteMailStore::storeSummariesSearchLater(summaries);
  }
  bool writeAwaitingSearchRows(std::size_t limit) override {
    hook("writeAwaitingSearchRows");
    return SQLiteMailStore::writeAwaitingSearchRows(limit);
  }
  std::vector<MessageID> storeFetchedBodies(const std::vector<FetchedBodyToStore>& bodies) override {
    hook("storeFetchedBodies");
    return SQLiteMailStore::storeFetchedBodies(bodies);
  }

  std::vector<BodyEvictionPolicy> evictions;
  std::vector<Date> prunes;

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
};

/// A DefaultMailEngine over the fakes: an in-memory store, the scripted servers, a manual
/// reachability, the engine clock and every timed wait on one ManualClock, jitter off.
class EngineFixture {
public:
  /// `timeouts` are the engine's session time-outs.
  explicit EngineFixture(std::function<void(EngineTuning&)> adjust = {},
                         ConnectionTimeouts timeouts = ConnectionTimeouts{10, 10, 1500, 10, 20}) {
    std::filesystem::create_directories(attachments);
    EngineTuning tuning;
    tuning.applyJitter = false;
    auto sleeper = std::make_shared<ClockSleeper>(clock);
    tuning.sleep = [sleeper](double seconds) { sleeper->sleep(seconds); };
    if (adjust) adjust(tuning);
    EngineDependencies dependencies(
        store, credentialStore, provider, connections,
        std::make_shared<DefaultMIMEParser>(), std::make_shared<DefaultMessageBuilder>(),
        std::make_shared<DefaultPlainTextSanitizer>(), std::make_shared<DefaultHTMLSanitizer>(),
        nullptr, nullptr, reachability, [clock = clock] { return clock->now(); }, attachments,
        ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
        timeouts, MIMELimits::standard());
    engine = DefaultMailEngine::make(std::move(dependencies), std::move(tuning));
  }
  ~EngineFixture() {
    engine->stop();
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  /// Starts the engine with the network down, so that no push task runs: the lanes and the
  /// summaries are then the only users of the scripted server and the store. The enabled
  /// accounts show offline.
  void startWithoutPush() {
    reachability->set(false);
    engine->start();
  }

  /// Stores an account (as a previous run would have) and returns its configuration.
  AccountConfig storedAccount(const std::string& user, ProviderAuth auth = ProviderAuth::password) {
    AddAccountRequest fields = request(user);
    fields.authKind = auth;
    const AccountConfig config =
        AccountsUnit::accountConfig(fields, AccountID::generate(), clock->now());
    store->saveAccount(config);
    store->reconcileFolders(config.id, SyncUnit::upserts(imap->folders()));
    return config;
  }
  /// storedAccount, saved again as an account of the catalog's provider `providerKey` whose IMAP
  /// host is imapHost (what decides whose authentication results are trusted).
  AccountConfig storedProviderAccount(const std::string& user, const std::string& providerKey,
                                      const std::string& imapHost) {
    AccountConfig config = storedAccount(user);
    config.providerKey = providerKey;
    config.imap.host = imapHost;
    store->saveAccount(config);
    return config;
  }

  AddAccountRequest request(const std::string& user) {
    AddAccountRequest request;
    request.displayName = user;
    request.email = user + "@example.test";
    request.providerKey = "custom";
    request.username = user;
    request.imap = ServerEndpoint{"imap.example.test", 993, TransportSecurity::implicitTLS};
    request.smtp = ServerEndpoint{"smtp.example.test", 587, TransportSecurity::startTLS};
    request.syncWindow = SyncWindow::everything;
    request.credentials = Credentials::password("secret");
    return request;
  }

  std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "engine-unit-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    return std::filesystem::path(pattern);
  }();
  std::filesystem::path attachments = folder / "attachments";
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(Date::fromUnixSeconds(1'700'000'000));
  std::shared_ptr<HookedMailStore> store = std::make_shared<HookedMailStore>();
  std::shared_ptr<FailingCredentialStore> credentialStore =
      std::make_shared<FailingCredentialStore>();
  std::shared_ptr<ScriptedCredentialProvider> provider =
      std::make_shared<ScriptedCredentialProvider>();
  std::shared_ptr<FakeIMAPServer> imap = std::make_shared<FakeIMAPServer>();
  std::shared_ptr<FakeSMTPServer> smtp = std::make_shared<FakeSMTPServer>();
  std::shared_ptr<FakeConnectionFactory> connections =
      std::make_shared<FakeConnectionFactory>(imap, smtp);
  std::shared_ptr<ManualReachability> reachability = std::make_shared<ManualReachability>(true);
  std::shared_ptr<DefaultMailEngine> engine;
};

/// The account's status and push task, read under the engine's mutex (tests read the runtime only
/// this way, as the engine's own threads change it).
inline AccountStatus statusOf(DefaultMailEngine& engine, const AccountID& id) {
  auto runtime = engine.core().runtime(id);
  return engine.core().isolated(
      [&](const ActorMutex::Held& held) { return runtime->status(held); });
}
inline TaskHandle pushTaskOf(DefaultMailEngine& engine, const AccountID& id) {
  auto runtime = engine.core().runtime(id);
  return engine.core().isolated(
      [&](const ActorMutex::Held& held) { return runtime->pushTask(held); });
}

/// Runs `changes` while a publication of the account list is held inside its first store read,
/// then lets it finish; returns how many lists were published from the start of that publication.
inline uint64_t listsPublishedAround(EngineFixture& fixture, const std::function<void()>& changes) {
  std::atomic<uint64_t> before{0};
  Signal building, proceed;
  std::atomic<bool> armed{true};
  // Only this helper's thread is held, and counting starts when it holds: the engine's own
  // threads read folders and publish too (push and outbox workers at start), and a publication
  // they lead would otherwise take the hold or fold this one into theirs.
  static thread_local bool publishingThread = false;
  fixture.store->setHook([&](const std::string& operation) {
    if (!publishingThread || operation != "folders" || !armed.exchange(false)) return;
    before = fixture.engine->core().accounts().accountListsPublished();
    building.open();
    Uninterruptible hold;
    proceed.wait();
  });
  std::thread publishing([&] {
    publishingThread = true;
    // Another thread's running publication takes this request in: ask again until this thread
    // leads one.
    while (armed.load()) {
      fixture.engine->core().accounts().publishAccountList();
      if (armed.load()) std::this_thread::yield();
    }
  });
  building.wait();
  changes();
  proceed.open();
  publishing.join();
  fixture.store->setHook({});
  return fixture.engine->core().accounts().accountListsPublished() - before.load();
}

} // namespace zarodido::testsupport
