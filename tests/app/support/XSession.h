#pragma once

// A test's own X session: Xvfb on a display number it picks itself, and the programs the test runs
// on it, each stopped (and waited for) when the test ends.

#include "app/support/AppTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

namespace brisvane::testsupport {

/// A program of the test's X session; stopped (and waited for) when it goes.
struct SessionProgram {
  QProcess process;
  SessionProgram() { endsWithTest(process); }
  ~SessionProgram() { stop(); }
  void stop() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(30000)) process.kill();
    process.waitForFinished();
  }
};

/// Starts Xvfb with one screen of `screen` ("1280x800x24") in `server` and puts its display
/// (":N") in `display`; fails the calling test when it does not come up.
inline void startXvfb(SessionProgram& server, const QString& screen, QString& display) {
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb is not installed (scripts/install-deps installs it)";
  // The server picks a free number and writes it on its output.
  server.process.start(xvfb, {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
  ASSERT_TRUE(server.process.waitForStarted());
  ASSERT_TRUE(spinUntil([&] { return server.process.canReadLine() || server.process.state() == QProcess::NotRunning; }));
  const QString number = QString::fromLatin1(server.process.readLine()).trimmed();
  ASSERT_FALSE(number.isEmpty()) << server.process.readAllStandardError().toStdString();
  display = ":" + number;
}

} // namespace brisvane::testsupport
