#pragma once

// A real mail engine for peer tests: a private Dovecot (tests/support/DovecotHarness.h) and the
// SMTP test server (tests/support/smtp_server.py), both with a certificate of a throw-away test
// authority, and per test a temporary data folder holding the SQLite store, the attachment folder,
// an in-memory credential store and a DefaultMailEngine built from the real store, connection
// factory, credential provider, parser, builder and sanitizers, trusting only the test authority.
//
// EngineServers starts the servers once per test suite (with numbered users "u1", "u2", ...,
// password "<user>-pw", on both servers); EngineHarness builds one engine over them. The engine's
// timed waits (debounce, polling, back-off) run on a ManualClock: tests move virtual time and
// never sleep for the real intervals. Header-only.

#include "Auth/DefaultCredentialProvider.h"
#include "Auth/DefaultSASLResponseBuilder.h"
#include "Auth/InMemoryCredentialStore.h"
#include "Auth/OAuthProviderTable.h"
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
#include "Net/Connections/NetConnectionFactory.h"
#include "Net/NWByteStreamFactory.h"
#include "Platform/Reachability/ManualReachability.h"
#include "Rendering/DefaultHTMLSanitizer.h"
#include "Rendering/DefaultPlainTextSanitizer.h"
#include "Storage/SQLiteMailStore.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/Deadline.h"
#include "Support/Concurrency/TimerThread.h"
#include "Support/Concurrency/Sleeper.h"
#include "support/DovecotHarness.h"
#include "support/SMTPServerHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace zarodido::testsupport {

/// The peers of the engine's tests: one Dovecot and one SMTP server, sharing a test authority.
class EngineServers {
public:
  /// `users` numbered accounts ("u1" ... "uN"), each with the password "<name>-pw" on both
  /// servers; dovecotExtraConfig is appended to Dovecot's configuration (say, an imap_capability
  /// line that hides IDLE).
  explicit EngineServers(int users = 12, const std::string& dovecotExtraConfig = "")
      : certificates_(folder_.path()),
        identity_(certificates_.issue("engine-peer", "DNS:localhost,IP:127.0.0.1")),
        authorityPEM_(certificates_.authorityPEM()) {
    std::vector<DovecotHarness::User> accounts;
    nlohmann::json smtpUsers = nlohmann::json::object();
    for (int i = 1; i <= users; ++i) {
      const std::string name = "u" + std::to_string(i);
      accounts.push_back({name, name + "-pw"});
      smtpUsers[name] = name + "-pw";
    }
    // sdbox rather than the harness's maildir: maildir's uidlist dot-locks can be left stale when a
    // folder is renamed while another session syncs it (which the engine's background folder sync
    // does right after a create or rename), and the next DELETE then waits minutes for the lock.
    dovecot_ = std::make_unique<DovecotHarness>(
        identity_, accounts,
        "auth_failure_delay = 0\nmail_location = sdbox:~/sdbox\n" + dovecotExtraConfig);
    nlohmann::json config = {
        {"tls", {{"cert", identity_.certificate.string()}, {"key", identity_.key.string()}}},
        {"auth", {{"mechanisms", {"PLAIN", "LOGIN"}}, {"users", smtpUsers}}},
        {"auth_require_tls", true},
    };
    smtpConfig_ = config;
    smtp_ = std::make_unique<SMTPServerHarness>(config);
  }

  /// The SMTP test server's configuration (TLS identity, users, TLS required), for tests that start
  /// another SMTP server with the same users and a scripted reply (see smtp_server.py).
  const nlohmann::json& smtpConfig() const { return smtpConfig_; }
  /// A further certificate of the servers' authority, for subjectAltName (a server that presents
  /// another name than the one the client asks for).
  TestCertificates::Issued issue(const std::string& name, const std::string& subjectAltName) {
    return certificates_.issue(name, subjectAltName);
  }

  DovecotHarness& dovecot() { return *dovecot_; }
  SMTPServerHarness& smtp() { return *smtp_; }
  const std::string& authorityPEM() const { return authorityPEM_; }

  ServerEndpoint imapEndpoint() const {
    return ServerEndpoint{"127.0.0.1", dovecot_->implicitTLSPort(), TransportSecurity::implicitTLS};
  }
  ServerEndpoint smtpEndpoint() const {
    return ServerEndpoint{"127.0.0.1", smtp_->port(), TransportSecurity::startTLS};
  }

  /// An add-account request for user (address "<user>@example.test") with its password, or
  /// another password.
  AddAccountRequest request(const std::string& user,
                            std::optional<std::string> password = std::nullopt) const {
    AddAccountRequest request;
    request.displayName = "Test " + user;
    request.email = user + "@example.test";
    request.providerKey = "custom";
    request.username = user;
    request.imap = imapEndpoint();
    request.smtp = smtpEndpoint();
    request.authKind = ProviderAuth::password;
    request.syncWindow = SyncWindow::everything;
    request.credentials = Credentials::password(password.value_or(user + "-pw"));
    return request;
  }

  /// Stores message in the user's mailbox as delivered mail, without any IMAP session.
  void deliver(const std::string& user, const std::string& message,
               const std::string& mailbox = "INBOX") {
    dovecot_->deliver(user, mailbox, message);
  }

private:
  TempFolder folder_;
  TestCertificates certificates_;
  TestCertificates::Issued identity_;
  std::string authorityPEM_;
  std::unique_ptr<DovecotHarness> dovecot_;
  std::unique_ptr<SMTPServerHarness> smtp_;
  nlohmann::json smtpConfig_;
};

/// The servers of a suite whose cases run against differently configured Dovecots (one hiding
/// MOVE, say), each started on first use: a process that runs one case, as the test runner does,
/// starts only the one that case needs. Keyed by Dovecot's extra configuration; the suite lets
/// them go at its end (clear()).
class ServersOnFirstUse {
public:
  /// The servers of the running test, started at its first call. Cases name their users alike
  /// (u1, u2…, within a table and across tables), so a case run in one process after another
  /// gets servers of its own, as it does run alone: it never meets the folders and messages an
  /// earlier case left under the same user. The previous case's servers stop then.
  EngineServers& get(int users, const std::string& dovecotExtraConfig = "") {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string running =
        test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
    if (running != running_) {
      servers_.clear();
      running_ = running;
    }
    std::unique_ptr<EngineServers>& servers = servers_[dovecotExtraConfig];
    if (!servers) servers = std::make_unique<EngineServers>(users, dovecotExtraConfig);
    return *servers;
  }
  void clear() { servers_.clear(); }

private:
  std::string running_;
  std::map<std::string, std::unique_ptr<EngineServers>> servers_;
};

/// Every line the engine's sessions send, for tests that wait for a command to go out (an IDLE,
/// a LOGIN). Thread-safe.
class EngineTraceLog final : public ProtocolTracing {
public:
  /// Sees every line, both ways, as it passes (set before the engine starts; must not throw).
  std::function<void(ProtocolTraceDirection, const std::string&)> observer;

  void trace(ProtocolTraceDirection direction, const std::string& line) noexcept override {
    if (observer) observer(direction, line);
    if (direction != ProtocolTraceDirection::clientToServer) return;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(line);
    }
    changed_.notify_all();
  }

  /// How many sent lines hold " " + command (after the tag: "IDLE", "LOGOUT", "RENAME ").
  std::size_t count(const std::string& command) const {
    std::lock_guard lock(mutex_);
    return countLocked(command);
  }

  /// Blocks until at least `times` lines of command went out. Returns false after 60 s (a hang
  /// guard for a broken engine, not a deadline the work must beat).
  bool waitFor(const std::string& command, std::size_t times = 1) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return countLocked(command) >= times; });
  }

private:
  std::size_t countLocked(const std::string& command) const {
    std::size_t found = 0;
    for (const std::string& line : sent_) {
      if (line.find(" " + command) != std::string::npos) ++found;
    }
    return found;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> sent_;
};

/// The next value of stream for which accept holds; fails the test (returns none) when the stream
/// ends or nothing matching arrives within 60 s (a hang guard only).
template <class T, class Accept>
std::optional<T> nextMatching(Channel<T>& stream, Accept accept) {
  try {
    return withDeadline(TimerThread::shared(), 60, [] {}, [&]() -> std::optional<T> {
      while (auto value = stream.next()) {
        if (accept(*value)) return value;
      }
      return std::nullopt;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// A refresher for accounts that never refresh (password accounts): every refresh fails.
class RefusingTokenRefresher final : public TokenRefresher {
public:
  OAuthTokens refresh(const std::string&, const OAuthProviderConfig&) override {
    throw MailError::auth(true, "no refresh in this test");
  }
};

/// A TCP relay on 127.0.0.1 in front of a server port that can stop relaying: while frozen, the
/// connections stay open and nothing passes in either direction, which looks to the client like a
/// server that has stopped answering. It can also cut a connection after a given number of the
/// server's bytes, wherever they fall (inside a literal, a TLS record), as a lost connection
/// would. One thread of its own; stopped and joined by the destructor.
class StallingProxy {
public:
  explicit StallingProxy(uint16_t targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("proxy cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~StallingProxy() {
    stopping_ = true;
    poke();
    thread_.join();
    for (const Pair& pair : pairs_) {
      ::close(pair.client);
      ::close(pair.server);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  uint16_t port() const { return port_; }
  /// Stops (or resumes) relaying on every connection, present and future.
  void freeze(bool frozen) {
    frozen_ = frozen;
    poke();
  }
  /// Cuts once: the first connection accepted from now on whose server has sent `bytes` bytes
  /// gets exactly those, then both its sides are closed. Connections after the cut are relayed
  /// whole.
  void cutAfterServerBytes(uint64_t bytes) {
    cutAt_ = bytes;
    cutArmed_ = true;
  }
  /// The connections cut so far.
  int cuts() const { return cuts_; }
  /// The client connections taken so far (frozen or not).
  int accepted() const { return accepted_; }

private:
  void poke() {
    const char byte = 1;
    (void)::write(wake_[1], &byte, 1);
  }

  int connectTarget() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(targetPort_);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  struct Pair {
    int client = -1;
    int server = -1;
    uint64_t fromServer = 0; // bytes relayed from the server
    bool cutting = false;    // accepted while a cut was armed
  };

  // Relays what one side has, at most `most` bytes (counted into relayed); false when that side
  // or the other is gone.
  static bool relay(int from, int to, uint64_t most = UINT64_MAX, uint64_t* relayed = nullptr) {
    char buffer[16384];
    const ssize_t got = ::recv(from, buffer, std::min<uint64_t>(sizeof buffer, most), MSG_DONTWAIT);
    if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (relayed) *relayed += static_cast<uint64_t>(got);
    ssize_t sent = 0;
    while (sent < got) {
      const ssize_t wrote =
          ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
      if (wrote <= 0) return false;
      sent += wrote;
    }
    return true;
  }

  void run() {
    while (!stopping_) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      const bool frozen = frozen_;
      const std::size_t polled = frozen ? 0 : pairs_.size();
      if (!frozen) {
        for (const Pair& pair : pairs_) {
          fds.push_back({pair.client, POLLIN, 0});
          fds.push_back({pair.server, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          const int server = connectTarget();
          if (server >= 0) {
            pairs_.push_back(Pair{client, server, 0, cutArmed_.load()});
            ++accepted_;
          } else {
            ::close(client);
          }
        }
      }
      if (frozen) continue;
      std::vector<Pair> alive;
      for (std::size_t i = 0; i < polled; ++i) {
        Pair pair = pairs_[i];
        const short fromClient = fds[2 + 2 * i].revents;
        const short fromServer = fds[3 + 2 * i].revents;
        const bool cutting = pair.cutting && cutArmed_;
        bool open = true;
        if (fromClient != 0) open = relay(pair.client, pair.server);
        if (open && fromServer != 0)
          open = relay(pair.server, pair.client, cutting ? cutAt_ - pair.fromServer : UINT64_MAX,
                       &pair.fromServer);
        if (open && cutting && pair.fromServer >= cutAt_) {
          open = false;
          cutArmed_ = false;
          ++cuts_;
        }
        if (open) {
          alive.push_back(pair);
        } else {
          ::close(pair.client);
          ::close(pair.server);
        }
      }
      // Connections accepted in this round were not polled yet; keep them.
      for (std::size_t i = polled; i < pairs_.size(); ++i) alive.push_back(pairs_[i]);
      pairs_ = std::move(alive);
    }
  }

  uint16_t targetPort_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> frozen_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cutArmed_{false};
  std::atomic<uint64_t> cutAt_{0};
  std::atomic<int> cuts_{0};
  std::atomic<int> accepted_{0};
  std::vector<Pair> pairs_; // touched only by the relay thread (and the destructor)
  std::thread thread_;
};

/// Waits until the earliest wait on clock ends `seconds` from the clock's now (a debounce or a
/// back-off the engine just started), so that advancing by `seconds` ends exactly that wait.
/// False after 60 s (a hang guard only).
inline bool awaitDeadlineIn(const ManualClock& clock, double seconds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (auto next = clock.nextDeadline();
        next && std::abs(next->timeIntervalSinceReferenceDate -
                         clock.now().timeIntervalSinceReferenceDate - seconds) < 1e-6)
      return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

/// Waits until the account has no work of its own running or pending: no sync run, debounced
/// sync, outbox worker, offline download or resync of a changed folder, and every other task of
/// the account ended (its push loop aside). False after 60 s (a hang guard only).
inline bool accountSettles(DefaultMailEngine& engine, const AccountID& id) {
  const auto runtime = engine.core().runtime(id);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const bool quiet = engine.core().isolated([&](const ActorMutex::Held& held) {
      if (runtime->syncRun(held) || !runtime->syncRuns(held).empty() ||
          runtime->debounceTask(held) || runtime->outboxTask(held) || runtime->offlineTask(held) ||
          !runtime->validityResyncs(held).empty())
        return false;
      for (const TaskHandle& task : runtime->tasks(held)) {
        if (!task.isDone()) return false;
      }
      return true;
    });
    if (quiet) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

/// The number of threads of this process (from /proc/self/task).
inline std::size_t processThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

/// Waits until the process has at most `count` threads: a thread whose task has ended may still
/// be on its way out. False after 60 s (a hang guard for threads that never end).
inline bool settlesToThreadCount(std::size_t count) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (processThreadCount() > count) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// One engine over EngineServers, with its own data folder.
class EngineHarness {
  // First, so that it is removed last.
  TempFolder folder_;

public:
  /// The default time-outs are short enough for a failing test to end; tests that show that
  /// only cancellation ends a wait pass long ones.
  /// With virtualTime false the engine waits on the real clock (for benchmarks). With virtualNow
  /// the engine's clock (its `now`, which dates outbox items and undo windows) is the ManualClock
  /// too, not the system's.
  /// wrapStreams, when given, wraps the factory of the engine's byte streams (fault injection
  /// inside TLS).
  /// With virtualSessionTime the IMAP sessions' deadlines and IDLE intervals run on the
  /// ManualClock too (the byte streams' own read time-outs stay real). dataFolderAt, when given,
  /// is where the data folder is made (a file system of the test's own) in place of the
  /// harness's temporary folder.
  using StreamWrapper = std::function<std::shared_ptr<const ByteStreamFactory>(
      std::shared_ptr<const ByteStreamFactory>)>;
  explicit EngineHarness(EngineServers& servers, EngineTuning tuning = EngineTuning(),
                         ConnectionTimeouts timeouts = ConnectionTimeouts{10, 20, 1500, 20, 40},
                         bool virtualTime = true, bool virtualNow = false,
                         const StreamWrapper& wrapStreams = {}, bool virtualSessionTime = false,
                         const std::filesystem::path& dataFolderAt = {})
      : servers_(servers) {
    dataFolder = dataFolderAt.empty() ? folder_.path() / "data" : dataFolderAt;
    attachmentFolder = dataFolder / "attachments";
    std::filesystem::create_directories(attachmentFolder);
    store = std::make_shared<SQLiteMailStore>(StoreLocation::file(dataFolder / "mail.sqlite"));
    credentialStore = std::make_shared<InMemoryCredentialStore>();
    credentialProvider = std::make_shared<DefaultCredentialProvider>(
        credentialStore, std::make_shared<RefusingTokenRefresher>(),
        std::make_shared<StaticOAuthProviderRegistry>(std::vector<OAuthProviderConfig>{}));
    auto streams = std::make_shared<NWByteStreamFactory>();
    streams->testRoots = {servers.authorityPEM()};
    auto parser = std::make_shared<DefaultMIMEParser>();
    auto builder = std::make_shared<DefaultMessageBuilder>();
    std::shared_ptr<const ByteStreamFactory> engineStreams = streams;
    if (wrapStreams) engineStreams = wrapStreams(engineStreams);
    clock = std::make_shared<ManualClock>(Date::now());
    if (virtualSessionTime) sessionTimers = std::make_unique<TimerThread>(clock);
    connections = std::make_shared<NetConnectionFactory>(
        engineStreams, parser, builder, std::make_shared<DefaultSASLResponseBuilder>(),
        MIMELimits::standard(), "localhost", trace, sessionTimers.get());
    reachability = std::make_shared<ManualReachability>(true);
    if (virtualTime) {
      auto sleeper = std::make_shared<ClockSleeper>(clock);
      tuning.sleep = [sleeper](double seconds) { sleeper->sleep(seconds); };
    }
    tuning.applyJitter = false;
    parser_ = parser;
    builder_ = builder;
    tuning_ = std::move(tuning);
    timeouts_ = timeouts;
    virtualNow_ = virtualNow;
    engine = makeEngine();
  }

  /// A restart over the same data folder, as a quit and a new launch: the engine stops, the store
  /// closes, and a new store and engine open the same files (the credentials, a keyring, stay).
  /// The new engine is not started. `beforeRelaunch` runs once this harness has let the first
  /// engine and store go, before the new store opens the folder: a test waits there for what else
  /// still holds them (the folder is locked while its store is open).
  void restart(const std::function<void()>& beforeRelaunch = {}) {
    engine->stop();
    engine.reset();
    store.reset();
    if (beforeRelaunch) beforeRelaunch();
    const std::filesystem::path file = dataFolder / "mail.sqlite";
    store = makeStore ? makeStore(file) : std::make_shared<SQLiteMailStore>(StoreLocation::file(file));
    engine = makeEngine();
  }

  /// When set, how restart opens the store at the given file (a store of the test's own kind).
  std::function<std::shared_ptr<SQLiteMailStore>(const std::filesystem::path&)> makeStore;

  /// Stops the engine (its threads end before the data folder goes).
  ~EngineHarness() {
    if (engine) engine->stop();
    engine.reset();
  }

  EngineServers& servers() { return servers_; }

  std::filesystem::path dataFolder;
  std::filesystem::path attachmentFolder;
  std::shared_ptr<SQLiteMailStore> store;
  std::shared_ptr<InMemoryCredentialStore> credentialStore;
  std::shared_ptr<DefaultCredentialProvider> credentialProvider;
  /// The IMAP sessions' timer thread with virtualSessionTime (null otherwise); it outlives them.
  std::unique_ptr<TimerThread> sessionTimers;
  std::shared_ptr<NetConnectionFactory> connections;
  /// What the engine's sessions sent.
  std::shared_ptr<EngineTraceLog> trace = std::make_shared<EngineTraceLog>();
  std::shared_ptr<ManualReachability> reachability;
  /// The engine's virtual time: its sleeps end when this clock is advanced past them.
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<DefaultMailEngine> engine;

private:
  std::shared_ptr<DefaultMailEngine> makeEngine() {
    EngineDependencies dependencies(
        store, credentialStore, credentialProvider, connections, parser_, builder_,
        std::make_shared<DefaultPlainTextSanitizer>(), std::make_shared<DefaultHTMLSanitizer>(),
        nullptr, nullptr, reachability,
        virtualNow_ ? std::function<Date()>([clock = clock] { return clock->now(); })
                    : std::function<Date()>([] { return Date::now(); }),
        attachmentFolder,
        ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
        timeouts_, MIMELimits::standard());
    return DefaultMailEngine::make(std::move(dependencies), tuning_);
  }

  EngineServers& servers_;
  std::shared_ptr<DefaultMIMEParser> parser_;
  std::shared_ptr<DefaultMessageBuilder> builder_;
  EngineTuning tuning_;
  ConnectionTimeouts timeouts_;
  bool virtualNow_ = false;
};

/// The engine's defaults without the body work a sync pass starts on its own (the prefetch of new
/// and newest inbox mail and the offline download), for tests that read a message's body state.
inline EngineTuning noBackgroundBodies(EngineTuning tuning = EngineTuning()) {
  tuning.prefetchBodyCount = 0;
  tuning.offlineBodies = false;
  return tuning;
}

/// A list query over every message of the account, limit rows a page.
inline MessageQuery accountQuery(const AccountID& id, int64_t limit) {
  MessageQuery query;
  query.scope = MessageQuery::Scope::account(id);
  query.limit = limit;
  return query;
}

/// A small plain message from ann@example.test, with an optional extra header block.
inline std::string plainMessage(const std::string& subject, const std::string& messageID,
                                const std::string& extraHeaders = "",
                                const std::string& body = "Hello there.") {
  return "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + messageID + ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n" +
         extraHeaders + "\r\n" + body + "\r\n";
}

} // namespace zarodido::testsupport
