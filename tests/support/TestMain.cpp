#include "support/PrivateDesktop.h"
#include "support/SetUpFailures.h"
#include "support/SourceTree.h"

#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  zarodido::testsupport::useSourceFolder(BRISVANE_SOURCE_ROOT);
  // No test reads or writes the user's own settings, desktop files or keyring.
  const zarodido::testsupport::PrivateDesktop desktop;
  // A peer that closes its end must surface as an error from send, never kill the test run.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  zarodido::testsupport::reportSetUpFailuresAsFailures();
  return RUN_ALL_TESTS();
}
