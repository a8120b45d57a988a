#include "app/support/AppTestSupport.h"
#include "Body/MessageWebModule.h"
#include "Shell/EngineCall.h"
#include "support/PrivateDesktop.h"
#include "support/SetUpFailures.h"
#include "support/SourceTree.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stop_token>

namespace {

/// Each test starts as a new program does, with the app's stop token not fired: a test that quit
/// the app fired it, and the engine calls of the next would end before they began.
class FreshStopToken final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    brisvane::appStopSource() = std::stop_source();
  }
};

} // namespace

int main(int argc, char** argv) {
  zarodido::testsupport::useSourceFolder(BRISVANE_SOURCE_ROOT);
  // No test reads or writes the user's own settings, desktop files or keyring.
  const zarodido::testsupport::PrivateDesktop desktop;
  std::signal(SIGPIPE, SIG_IGN);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  brisvane::MessageWebModule::prepareApplication(BRISVANE_MODULE_DIR);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  zarodido::testsupport::reportSetUpFailuresAsFailures();
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStopToken);
  const int status = RUN_ALL_TESTS();
  // As the app does at quit: engine calls a test left running end before the application and the
  // program's statics go, so none of them touches what exit has freed. Bounded, so that a call a
  // test left blocked cannot hang the program.
  brisvane::enginePool().waitForDone(10000);
  return status;
}
