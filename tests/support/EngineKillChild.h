#pragma once

// The engine in a child process that a test kills with SIGKILL: the test program runs itself
// again with one child test selected and its orders (a JSON file) named by an environment
// variable; the child builds the engine over the data folder of its orders as the app wires it.
// The parent starts children, waits for their end or for a file they write, and kills them.
// Header-only; for the kill tests of the engine (SendKillPeerTests, MoveKillPeerTests).

#include "Auth/DefaultSASLResponseBuilder.h"
#include "support/EngineHarness.h"
#include "support/EngineOutboxFakes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

namespace zarodido::testsupport {

[[noreturn]] inline void die() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

/// A trace that writes every protocol line to the child's output as it passes, with the time
/// since the child started, its mode and the session's thread: a kill test's failure is read
/// from the children's output. One write per line, so a kill never leaves half of one.
inline std::shared_ptr<EngineTraceLog> childTrace(const std::string& mode) {
  auto trace = std::make_shared<EngineTraceLog>();
  const auto started = std::chrono::steady_clock::now();
  trace->observer = [mode, started](ProtocolTraceDirection direction, const std::string& line) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    const std::string text =
        mode + " " + std::to_string(elapsed.count() / 1000) + "." +
        std::to_string(1000 + elapsed.count() % 1000).substr(1) + " ms t" +
        std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 10000) +
        (direction == ProtocolTraceDirection::clientToServer ? " C: " : " S: ") + line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(2, text.data(), text.size());
  };
  return trace;
}

/// The account's password for every request; nothing is refreshed.
class FixedPassword final : public CredentialProviding {
public:
  explicit FixedPassword(std::string password) : password_(std::move(password)) {}
  Credentials credentials(const AccountConfig&, bool) override {
    return Credentials::password(password_);
  }
  void credentialsDidChange(const AccountID&) noexcept override {}

private:
  std::string password_;
};

inline void writeJSON(const std::filesystem::path& path, const nlohmann::json& value) {
  const std::filesystem::path partial = path.string() + ".partial";
  std::ofstream(partial) << value.dump();
  std::filesystem::rename(partial, path);
}

/// Runs the outbox until no item of the kinds is queued or in flight (retries are due within a
/// second here).
inline void settleOutbox(DefaultMailEngine& engine, MailStore& store, const AccountID& account,
                         const std::vector<OutboxOperation::Kind>& kinds) {
  for (int round = 0; round < 200; ++round) {
    engine.core().outbox().drainOutbox(account, std::nullopt);
    std::optional<Date> next;
    bool busy = false;
    for (const OutboxItem& item : store.items(account)) {
      if (std::find(kinds.begin(), kinds.end(), item.operation.kind()) == kinds.end()) continue;
      if (item.state == OutboxState::inFlight) busy = true;
      if (item.state == OutboxState::queued && (!next || item.notBefore < *next))
        next = item.notBefore;
    }
    if (!next && !busy) return;
    const double wait = next ? next->timeIntervalSince(Date::now()) : 0.05;
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 1.0)));
  }
}

/// The engine of a child over the data folder of its orders, as the app wires it.
inline auto childEngine(std::shared_ptr<MailStore> store, std::shared_ptr<ConnectionFactory> connections,
                 std::shared_ptr<MIMEParser> parser, std::shared_ptr<MessageBuilder> builder,
                 std::shared_ptr<ReachabilityProviding> reachability, const nlohmann::json& orders,
                 const EngineTuning& tuning) {
  const std::filesystem::path data = orders.at("data").get<std::string>();
  EngineDependencies dependencies(
      std::move(store), std::make_shared<InMemoryCredentialStore>(),
      std::make_shared<FixedPassword>(orders.at("password").get<std::string>()),
      std::move(connections), std::move(parser), std::move(builder),
      std::make_shared<DefaultPlainTextSanitizer>(), std::make_shared<DefaultHTMLSanitizer>(),
      nullptr, nullptr, std::move(reachability), [] { return Date::now(); }, data / "attachments",
      ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216},
      ConnectionTimeouts{10, 20, 1500, 20, 40}, MIMELimits::standard());
  return DefaultMailEngine::make(std::move(dependencies), tuning);
}

/// Stores the account of the orders' user (its submission server on smtpPort, when given).
inline AccountID storeAccount(MailStore& store, const nlohmann::json& orders) {
  AddAccountRequest request;
  request.displayName = "Kill test";
  request.email = orders.at("user").get<std::string>() + "@example.test";
  request.providerKey = "custom";
  request.username = orders.at("user").get<std::string>();
  request.imap = ServerEndpoint{"127.0.0.1", orders.at("imapPort").get<uint16_t>(),
                                TransportSecurity::implicitTLS};
  request.smtp = ServerEndpoint{"127.0.0.1", orders.value("smtpPort", uint16_t(1)),
                                TransportSecurity::startTLS};
  request.syncWindow = SyncWindow::everything;
  const AccountConfig config =
      AccountsUnit::accountConfig(request, AccountID::generate(), Date::now());
  store.saveAccount(config);
  return config.id;
}

/// The orders of a child run (named by childVariable), its data folder made; none unless this
/// process is such a child.
inline std::optional<nlohmann::json> childOrders(const char* childVariable) {
  const char* ordersPath = std::getenv(childVariable);
  if (!ordersPath) return std::nullopt;
  nlohmann::json orders;
  std::ifstream(ordersPath) >> orders;
  std::filesystem::create_directories(
      std::filesystem::path(orders.at("data").get<std::string>()) / "attachments");
  return orders;
}

/// Starts this program as a child running the child test (`child`.DISABLED_Run) with its orders,
/// named by childVariable; output to log.
inline pid_t startChild(const char* childVariable, const std::filesystem::path& orders,
                        const std::filesystem::path& log, const std::string& child) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + child + ".DISABLED_Run",
                                   "--gtest_also_run_disabled_tests"};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(childVariable) + "=" + orders.string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) throw std::runtime_error("cannot start the child");
  return pid;
}

/// Waits for the child (killing it after 120 s: a hang guard, not a deadline the work must beat);
/// answers whether it was killed by SIGKILL.
inline bool awaitChild(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child hung";
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

/// Blocks until the file exists or the child ended; false when it ended first.
inline bool awaitFile(const std::filesystem::path& file, pid_t child) {
  for (;;) {
    if (std::filesystem::exists(file)) return true;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

} // namespace zarodido::testsupport
