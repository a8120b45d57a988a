#pragma once

// A test that leaves something of the process behind for good (the app's quit step, another
// display) runs in a process of its own: this test program again, with only that test selected.
// The test it runs is a disabled one (its name starts with DISABLED_), so that a run of the whole
// program, and CTest, reach it only this way.

#include "app/support/AppTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace brisvane::testsupport {

/// Runs `test` ("Suite.DISABLED_Name") of this program in a child with `environment` and fails the
/// calling test, with the child's output, unless the child ran it and passed. The child waits on its
/// own events; the long guard only ends a child that hangs.
inline void expectPassesInOwnProcess(const QString& test,
                                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess child;
  endsWithTest(child);
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForStarted()) << "could not start " << test.toStdString();
  const bool finished = child.waitForFinished(15 * 60 * 1000);
  if (!finished) {
    child.kill();
    child.waitForFinished();
  }
  const std::string output = child.readAll().toStdString();
  ASSERT_TRUE(finished) << test.toStdString() << " hung:\n" << output;
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace brisvane::testsupport
