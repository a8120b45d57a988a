#pragma once

// What the app's tests share: a complete AppStore environment in memory (defaults, settings with an
// in-memory vault, the virtual main clock, performance marks), a bridge maker that can be swapped,
// a helper that runs the event loop until a condition holds (a hang guard of five minutes, never a
// deadline the work must beat), the wait for an app over an engine to show the engine's folders,
// and one that makes a program a test starts end with the test.

#include "Auth/InMemoryCredentialStore.h"
#include "Bridge/EngineCache.h"
#include "Bridge/LaunchOptions.h"
#include "Shell/AppControllers.h"
#include "Shell/AppStore.h"
#include "Shell/Defaults.h"
#include "Shell/MainClock.h"
#include "Shell/Perf.h"
#include "Shell/SettingsStore.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace brisvane::testsupport {

/// A Date header for a Unix time ("Sat, 19 Dec 2026 18:31:05 +0000"), for mail a test delivers.
inline std::string dateHeader(std::time_t at) {
  std::tm utc{};
  ::gmtime_r(&at, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

/// Runs the event loop until `done` holds; false after five minutes. A hang guard only: on two
/// busy cores a peer test's steps can take longer than a minute of real time without anything
/// being wrong. A test asserts that its peers are up before it waits on them, so that a peer that
/// could not start ends the test at once rather than every later wait at this guard.
/// Between looks it sleeps until an event comes: a loop that only polls takes a whole core from
/// the peers it waits on (the web engine's processes, a server). The tick wakes it at least every
/// 10 ms for a condition that another thread changes without posting anything.
inline bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  QTimer tick;
  tick.start(10);
  while (!done()) {
    if (timer.elapsed() > 300000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

/// Whether the app, started over an engine, has left its demo mailbox and shows the engine's
/// folders (waiting for it as spinUntil does). A test asserts it before it acts on the app, so that
/// an engine that never comes up ends the test at once.
inline bool engineReady(AppStore& store) {
  return spinUntil([&] { return !store.state().isDemo && !store.engineCache().summaries.empty(); });
}

/// Makes a program the test starts (a peer, a client, a display server) end with the test program,
/// as the servers of tests/support do (ChildProcess.h): when this process ends in any way, a
/// crash or a kill included, the kernel sends the program SIGTERM.
inline void endsWithTest(QProcess& process) {
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
  });
}

/// The widget under `root` with the identifier that is on screen: a part made anew leaves its old
/// one there, hidden, until it is deleted. None when no such widget shows.
template <class W = QWidget> W* shownChild(QWidget& root, const QString& name) {
  for (W* widget : root.findChildren<W*>(name))
    if (widget->isVisibleTo(&root)) return widget;
  return nullptr;
}

/// The label a screen reader hears for `object`: what its accessible interface gives as its name.
inline QString spokenName(QObject* object) {
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(object);
  return spoken != nullptr ? spoken->text(QAccessible::Name) : QString();
}

struct StoreFixture {
  MemoryDefaults defaults;
  std::shared_ptr<zarodido::InMemoryCredentialStore> vault = std::make_shared<zarodido::InMemoryCredentialStore>();
  std::unique_ptr<SettingsStore> settings;
  ManualMainClock clock;
  Perf perf;
  QStringList announced;
  AppEnvironment environment;

  /// A demo-mode environment (no engine) unless the options say otherwise.
  explicit StoreFixture(LaunchOptions options = demoOptions()) {
    auto store = vault;
    settings = std::make_unique<SettingsStore>(defaults, [store] { return store; });
    environment.defaults = &defaults;
    environment.settings = settings.get();
    environment.clock = &clock;
    environment.perf = &perf;
    environment.options = options;
    environment.announce = [this](const QString& text) { announced << text; };
  }

  static LaunchOptions demoOptions() {
    LaunchOptions options;
    options.demo = true;
    options.dataDir = "/nonexistent/brisvane-test";
    return options;
  }

  std::unique_ptr<AppStore> make() { return std::make_unique<AppStore>(environment); }
};

} // namespace brisvane::testsupport
