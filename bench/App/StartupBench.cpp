// The app's start as the user meets it, and what it holds in memory.
//
// Start: the real Brisvane program of this tree, run as a child process on the offscreen platform
// with a data folder that is empty (a first launch: a fresh folder each run) or holds one account
// with 10,000 or 100,000 messages (stored by the store's own code, with the password in the run's
// own vault, as the app leaves them). The account's servers are a loopback port that is bound and
// never listened on, so every connection is refused and nothing leaves the machine. The program's
// system-log lines come back through a preloaded library (bench/LogCapture); the figures are the
// milliseconds from the spawn to "perf windowPaint" (the first window painted) and to
// "perf firstPaint ... rows=<n>" (the first list from the engine painted), taken on this side's
// clock, beside the program's own figures from its start time (10 ms ticks) and the program's own
// CPU time (all its threads) at each mark: CPU holds on a loaded machine where wall time does not. Warm: after one
// unmeasured launch, five launches one after another. Cold: three launches, each after the page
// cache is dropped (`sync; echo 3 > /proc/sys/vm/drop_caches`, as root), or, where that is refused,
// after the data folder's files and the program were evicted with posix_fadvise(DONTNEED) — the
// label says which. Medians (and the slowest run) are reported. Pin the run to quiet cores.
// BRISVANE_STARTUP_PROGRAM names another build of the program to start instead, and
// BRISVANE_STARTUP_HOME a folder that keeps the homes and data folders from run to run (to
// compare two builds on the same mail, one run after the other, or to start the program by hand).
//
// Memory, in this process (the app's main view over a real engine, as the other app benchmarks):
// the resident set (RSS and PSS) of this process plus the PSS of its web engine processes, with the
// window idle, with one HTML message open, and after 200 HTML messages were opened one after
// another (each until its body is on screen). Run it alone (--benchmark_filter=ResidentMemory) so
// that the figures hold only what the app holds; the engine's in-memory store of 10,000 messages
// with 250 bodies of 50 KB is part of them. Beside each figure: the message web views alive (shown
// or parked) and the bodies in the render cache.

#include "Auth/KeychainCredentialStore.h"
#include "Body/HTMLRenderCache.h"
#include "Body/MessageWebEngine.h"
#include "Body/MessageWebView.h"
#include "Bridge/LaunchOptions.h"
#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/Sync/SyncUnit.h"
#include "Platform/Secrets/SecretStoreSelection.h"
#include "Reader/ReaderView.h"
#include "Shell/ReaderPane.h"
#include "StoredApp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
using namespace brisvane;
using namespace brisvane::appbench;
using namespace zarodido;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double maximum(const std::vector<double>& values) {
  return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

/// A loopback TCP port bound for the life of the process and never listened on: connecting to it
/// is refused at once, and no other program can take it meanwhile.
uint16_t closedLoopbackPort() {
  static const uint16_t port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    return ntohs(address.sin_port);
  }();
  return port;
}

/// Sets environment variables for its life and puts the old values back after.
class ScopedEnvironment {
public:
  ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      old_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : old_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

private:
  std::map<std::string, std::optional<std::string>> old_;
};

/// The child's home: its own $HOME and XDG folders, so that its defaults, its vault's key and its
/// caches stay apart from the machine's; and the data folders. Removed when the process ends.
struct StartupHome {
  /// With BRISVANE_STARTUP_HOME, that folder: kept after the run, and its data folders used again
  /// by later runs (the same mail for two builds, or for starting the program by hand).
  const char* const kept = std::getenv("BRISVANE_STARTUP_HOME");
  const bool keep = kept != nullptr && *kept != 0;
  fs::path root = [this] {
    if (keep) return fs::absolute(fs::path(kept));
    std::string pattern = (fs::temp_directory_path() / "brisvane-startup-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    return fs::path(pattern);
  }();
  fs::path home = root / "home";
  fs::path config = root / "config";
  fs::path data = root / "share";
  fs::path cache = root / "cache";
  fs::path runtime = root / "runtime";
  fs::path log = root / "program.log";

  StartupHome() {
    for (const auto& folder : {home, config, data, cache, runtime}) fs::create_directories(folder);
    ::chmod(runtime.c_str(), 0700);
  }
  ~StartupHome() {
    if (keep) return;
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::map<std::string, std::optional<std::string>> variables() const {
    // No session bus: the vault is the sealed file store on every run, the same the data folder's
    // preparation chose.
    return {{"HOME", home.string()},
            {"XDG_CONFIG_HOME", config.string()},
            {"XDG_DATA_HOME", data.string()},
            {"XDG_CACHE_HOME", cache.string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  }

  fs::path folder(int messages) const { return root / ("data-" + std::to_string(messages)); }

  /// A data folder with one account (servers on the closed loopback port, its password in the
  /// vault) and `messages` messages, as a previous run of the app would have left it.
  void prepare(int messages) const {
    const fs::path folder = this->folder(messages);
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    ScopedEnvironment environment(variables());
    const LaunchOptions options = LaunchOptions::parse({"--data-dir", folder.string()}, LaunchOptions::processEnvironment(),
                                                       home, root);
    AddAccountRequest request;
    request.displayName = "Ann";
    request.email = "ann@example.test";
    request.providerKey = "custom";
    request.username = "ann";
    request.authKind = ProviderAuth::password;
    request.imap = ServerEndpoint{"127.0.0.1", closedLoopbackPort(), TransportSecurity::implicitTLS};
    request.smtp = ServerEndpoint{"127.0.0.1", closedLoopbackPort(), TransportSecurity::startTLS};
    request.syncWindow = SyncWindow::everything;
    const AccountConfig account = AccountsUnit::accountConfig(request, AccountID::generate(), Date::now());
    {
      SQLiteMailStore store(StoreLocation::file(folder / "mail.sqlite"));
      store.saveAccount(account);
      // The scripted server's folders, as in the in-process benchmarks.
      zarodido::testsupport::FakeIMAPServer imap;
      imap.addMailbox("Archive");
      store.reconcileFolders(account.id, SyncUnit::upserts(imap.folders()));
      storeMessages(store, {account}, messages);
    }
    const fs::path keyFile = options.secretKeyFile();
    fs::create_directories(keyFile.parent_path());
    ::chmod(keyFile.parent_path().c_str(), 0700);
    KeychainCredentialStore vault(openSecretStore({folder, keyFile}), options.vaultService());
    vault.setCredentials(Credentials::password("secret"), account.id);
  }
};

StartupHome& startupHome() {
  static StartupHome home;
  return home;
}

/// The program started: this tree's, or the one BRISVANE_STARTUP_PROGRAM names.
std::string startupProgram() {
  const char* other = std::getenv("BRISVANE_STARTUP_PROGRAM");
  return other != nullptr && *other != 0 ? std::string(other) : std::string(BRISVANE_APP_PROGRAM);
}

/// What one launch showed; -1 for what it never reported.
struct Launch {
  double windowMs = -1;
  double rowsMs = -1;
  double windowAppMs = -1;
  double rowsAppMs = -1;
  double windowCpuMs = -1;
  double rowsCpuMs = -1;
  int64_t rows = -1;
  std::string error;
};

/// The number after `key` in `line`, if the line holds it.
std::optional<double> numberAfter(const std::string& line, const std::string& key) {
  const auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(line.c_str() + at + key.size(), nullptr);
}

/// Ends the program (SIGTERM, the app's own quit; SIGKILL if it has not ended within 10 s), then
/// what it started and left behind in its process group (its own), and collects it. The program
/// stays a zombie until then, so the group's id cannot be anyone else's.
void stopProgram(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) break;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

/// Starts the program on `folder` and reads its log until the first window painted and, when
/// `wantRows`, the first list with rows painted (a hang guard of 60 s); then ends it.
Launch launchOnce(const fs::path& folder, bool wantRows) {
  Launch launch;
  const StartupHome& home = startupHome();
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    launch.error = "pipe";
    return launch;
  }
  // Above 3, so that the child's dup2 onto 3 always makes a fresh descriptor without close-on-exec.
  const int readEnd = ::fcntl(pipeFds[0], F_DUPFD_CLOEXEC, 10);
  const int writeEnd = ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : home.variables()) {
    if (value) variables[name] = *value;
    else variables.erase(name);
  }
  variables.erase("MAIL_DATA_DIR");
  variables.erase("MAIL_DEMO");
  variables["QT_QPA_PLATFORM"] = "offscreen";
  variables["LD_PRELOAD"] = BRISVANE_SYSLOG_CAPTURE;
  variables["BRISVANE_SYSLOG_FD"] = "3";
  if (::geteuid() == 0) variables["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
  std::vector<std::string> environmentText;
  for (const auto& [name, value] : variables) environmentText.push_back(name + "=" + value);
  std::vector<char*> environment;
  for (auto& text : environmentText) environment.push_back(text.data());
  environment.push_back(nullptr);

  std::string program = startupProgram();
  std::string flag = "--data-dir";
  std::string folderText = folder.string();
  char* arguments[] = {program.data(), flag.data(), folderText.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, home.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(writeEnd);
  if (spawned != 0) {
    ::close(readEnd);
    launch.error = std::string("cannot start the program: ") + std::strerror(spawned);
    return launch;
  }

  auto since = [&start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  std::string pending;
  bool done = false;
  while (!done) {
    if (since() > 60000) {
      launch.error = "no first paint within 60 s";
      break;
    }
    pollfd poller{readEnd, POLLIN, 0};
    if (::poll(&poller, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
    if (got <= 0) {
      launch.error = "the program ended before its first paint (see " + home.log.string() + ")";
      break;
    }
    const double now = since();
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (launch.windowMs < 0) {
        if (auto ms = numberAfter(line, "perf windowPaint ms=")) {
          launch.windowMs = now;
          launch.windowAppMs = *ms;
          launch.windowCpuMs = numberAfter(line, " cpu_ms=").value_or(-1);
        }
      }
      if (launch.rowsMs < 0) {
        if (auto ms = numberAfter(line, "perf firstPaint ms=")) {
          launch.rowsMs = now;
          launch.rowsAppMs = *ms;
          launch.rowsCpuMs = numberAfter(line, " cpu_ms=").value_or(-1);
          launch.rows = static_cast<int64_t>(numberAfter(line, " rows=").value_or(-1));
        }
      }
    }
    done = launch.windowMs >= 0 && (!wantRows || launch.rowsMs >= 0);
  }
  ::close(readEnd);
  stopProgram(pid);
  return launch;
}

/// Evicts every regular file under `folder` and the program from the page cache.
void adviseOut(const fs::path& folder) {
  std::vector<fs::path> files{startupProgram()};
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file(error)) files.push_back(entry.path());
  for (const auto& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

/// Empties the page cache: all of it where allowed, else the data folder's files and the program.
/// Returns how.
std::string dropPageCache(const fs::path& folder) {
  ::sync();
  {
    std::ofstream drop("/proc/sys/vm/drop_caches");
    if (drop << "3" << std::flush) {
      drop.close();
      if (!drop.fail()) return "drop_caches";
    }
  }
  adviseOut(folder);
  return "fadvise(data folder, program)";
}

/// Start to the first painted window and to the first painted rows, as a process: args are the
/// messages in the data folder (0: an empty folder, fresh each run) and cold (1) or warm (0).
void BM_ProcessStartup(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  const bool cold = state.range(1) != 0;
  StartupHome& home = startupHome();
  const fs::path folder = home.folder(messages);
  auto freshFolder = [&] {
    if (messages != 0) return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
  };
  if (messages != 0 && !fs::exists(folder / "mail.sqlite")) home.prepare(messages);
  const bool wantRows = messages != 0;
  std::string how = "warm";
  for (auto _ : state) {
    // The first launch on a folder (and of the program after a build) is neither.
    freshFolder();
    const Launch first = launchOnce(folder, wantRows);
    if (!first.error.empty()) {
      state.SkipWithError(first.error.c_str());
      return;
    }
    std::vector<double> window, rows, windowApp, rowsApp, windowCpu, rowsCpu;
    int64_t rowCount = first.rows;
    for (int run = 0; run < (cold ? 3 : 5); ++run) {
      freshFolder();
      if (cold) how = "cold: " + dropPageCache(folder);
      const Launch launch = launchOnce(folder, wantRows);
      if (!launch.error.empty()) {
        state.SkipWithError(launch.error.c_str());
        return;
      }
      window.push_back(launch.windowMs);
      windowApp.push_back(launch.windowAppMs);
      windowCpu.push_back(launch.windowCpuMs);
      if (wantRows) {
        rows.push_back(launch.rowsMs);
        rowsApp.push_back(launch.rowsAppMs);
        rowsCpu.push_back(launch.rowsCpuMs);
        rowCount = launch.rows;
      }
    }
    state.SetIterationTime(median(wantRows ? rows : window) / 1000);
    state.counters["window_ms"] = median(window);
    state.counters["windowMax_ms"] = maximum(window);
    state.counters["windowApp_ms"] = median(windowApp);
    state.counters["windowCpu_ms"] = median(windowCpu);
    if (wantRows) {
      state.counters["rows_ms"] = median(rows);
      state.counters["rowsMax_ms"] = maximum(rows);
      state.counters["rowsApp_ms"] = median(rowsApp);
      state.counters["rowsCpu_ms"] = median(rowsCpu);
      state.counters["rowsCpuMax_ms"] = maximum(rowsCpu);
      state.counters["rows"] = static_cast<double>(rowCount);
    }
  }
  state.SetLabel(how);
}
BENCHMARK(BM_ProcessStartup)
    ->ArgNames({"messages", "cold"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({10'000, 1})
    ->Args({10'000, 0})
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// A number of kilobytes from a /proc file's "<key>: <n> kB" line, in megabytes; 0 when absent.
double procMegabytes(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  return 0;
}

/// Every process descended from `root` (the web engine's helpers and theirs).
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t next = todo.back();
    todo.pop_back();
    for (pid_t child : children[next]) {
      out.push_back(child);
      todo.push_back(child);
    }
  }
  return out;
}

/// This process's RSS and PSS, and the PSS of its helper processes, as counters named `prefix`_*.
void recordMemory(benchmark::State& state, const std::string& prefix) {
  double helpers = 0;
  int count = 0;
  for (pid_t pid : descendants(::getpid())) {
    helpers += procMegabytes("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss");
    ++count;
  }
  const double pss = procMegabytes("/proc/self/smaps_rollup", "Pss");
  state.counters[prefix + "_rss_MB"] = procMegabytes("/proc/self/status", "VmRSS");
  state.counters[prefix + "_pss_MB"] = pss;
  state.counters[prefix + "_webPss_MB"] = helpers;
  state.counters[prefix + "_webProcesses"] = count;
  state.counters[prefix + "_totalPss_MB"] = pss + helpers;
  // What holds it: the message web views alive (shown or parked, each with its page) and the
  // bodies in the render cache.
  int views = 0;
  for (QWidget* widget : QApplication::allWidgets())
    if (qobject_cast<MessageWebView*>(widget) != nullptr) ++views;
  state.counters[prefix + "_webViews"] = views;
  state.counters[prefix + "_renderCache"] = static_cast<double>(HTMLRenderCache::size());
}

/// Resident memory of the app idle, with one HTML message open, and after opening 200.
void BM_ResidentMemory(benchmark::State& state) {
  StoredEngine engine(1, 10'000, 250);
  // The real reader (with its web view for HTML), as the app installs it; put back after.
  const auto previousReader = ReaderPane::factory();
  ReaderView::install();
  for (auto _ : state) {
    ShownApp app(engine);
    int bodiesShown = 0;
    app.fixture.perf.observer = [&](const std::string& name, double, const std::string&) {
      if (name == "messageBody") ++bodiesShown;
    };
    const auto visible = app.store->visible();
    settle(1000);
    recordMemory(state, "idle");
    int notShown = 0;
    const auto start = Clock::now();
    // BRISVANE_BENCH_OPENS shortens the run (under a heap profiler); the figures keep their names.
    const char* opens = std::getenv("BRISVANE_BENCH_OPENS");
    const std::size_t count = opens != nullptr ? std::strtoul(opens, nullptr, 10) : 200;
    for (std::size_t i = 0; i < count && i < visible.size(); ++i) {
      const int before = bodiesShown;
      app.store->open(visible[i]);
      QElapsedTimer guard;
      guard.start();
      while (bodiesShown == before && guard.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
      if (bodiesShown == before) ++notShown;
      if (i == 0) {
        settle(1000);
        recordMemory(state, "one");
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    settle(1000);
    recordMemory(state, "after200");
    state.counters["notShown"] = notShown;
    app.fixture.perf.observer = nullptr;
  }
  ReaderPane::factory() = previousReader;
  // The views the pool kept go now, as at the app's quit: their pages before the profile.
  MessageWebEngine::shared().release();
  settle(200);
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
