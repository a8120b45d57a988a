#pragma once

// The real program on a data folder of its own over the test's Dovecot: the user's folders
// (home, configuration, data, runtime, and the test's authority, which the program's trust is
// pointed at), and one run of the program that the test ends as a desktop session does, at
// logout (SIGTERM) or at once (SIGKILL).

#include "Bridge/LaunchOptions.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace brisvane::testsupport {

struct ProgramFolder {
  QTemporaryDir folder;
  std::filesystem::path path() const { return folder.path().toStdString(); }
  std::filesystem::path dataDir() const { return path() / "data"; }
  explicit ProgramFolder(zarodido::testsupport::EngineServers& servers) {
    namespace fs = std::filesystem;
    for (const char* sub : {"home", "config/ZuzeDiz/isolated", "share", "run"}) fs::create_directories(path() / sub);
    for (const char* sub : {"run", "config/ZuzeDiz", "config/ZuzeDiz/isolated"})
      fs::permissions(path() / sub, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(path() / "authority.pem") << servers.authorityPEM();
  }
  /// The program's launch options on a folder (with XDG_CONFIG_HOME set as environment() sets it).
  static LaunchOptions options(const std::filesystem::path& at) {
    return LaunchOptions::parse({"--data-dir", (at / "data").string()}, LaunchOptions::processEnvironment(),
                                at / "home", std::filesystem::current_path());
  }
  LaunchOptions options() const { return options(path()); }
  QProcessEnvironment environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("SSL_CERT_FILE", QString::fromStdString((path() / "authority.pem").string()));
    environment.insert("HOME", QString::fromStdString((path() / "home").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((path() / "config").string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((path() / "share").string()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((path() / "run").string()));
    // No desktop keyring: the secrets go to the sealed file store, as the app's launch here keeps them.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    return environment;
  }
};

/// How a run of the program is ended.
enum class ProgramEnd { sigterm, sigkill };

/// One run of the program on the folder; `ready` says when to end it. Ended by SIGTERM, the run's
/// outcome is whether it then ended by itself with status 0; by SIGKILL, whether it was running.
inline ::testing::AssertionResult runProgram(const ProgramFolder& folder, const std::function<bool()>& ready,
                                             ProgramEnd end = ProgramEnd::sigterm) {
  QProcess program;
  endsWithTest(program);
  program.setProcessEnvironment(folder.environment());
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(BRISVANE_PROGRAM, {"--data-dir", QString::fromStdString(folder.dataDir().string())});
  if (!program.waitForStarted(60000)) return ::testing::AssertionFailure() << "the program did not start";
  const bool readied = spinUntil([&] { return program.state() != QProcess::Running || ready(); });
  if (program.state() != QProcess::Running)
    return ::testing::AssertionFailure() << "the program ended by itself, status " << program.exitCode();
  if (!readied) return ::testing::AssertionFailure() << "the program never got ready to be ended";
  if (end == ProgramEnd::sigkill) {
    program.kill();
    if (!program.waitForFinished(10 * 60'000)) return ::testing::AssertionFailure() << "SIGKILL did not end the program";
    return ::testing::AssertionSuccess();
  }
  program.terminate();
  // A hang guard only: the quit waits on no server, however slow the machine.
  if (!program.waitForFinished(10 * 60'000)) return ::testing::AssertionFailure() << "SIGTERM did not end the program";
  if (program.exitStatus() != QProcess::NormalExit) return ::testing::AssertionFailure() << "the program crashed";
  if (program.exitCode() != 0) return ::testing::AssertionFailure() << "the program exited with " << program.exitCode();
  return ::testing::AssertionSuccess();
}

} // namespace brisvane::testsupport
