// The main window's first-run page and accounts that arrive from elsewhere (another computer's,
// added with "Add here" in the Devices pane): the mail shows at once, whatever the page shows
// (a failed check's "Couldn't connect" included), unless the page is checking an account of its
// own or shows its done step, which end the page themselves.

#include "Onboarding/OnboardingView.h"
#include "Shell/AppStore.h"
#include "Shell/MainWindow.h"
#include "app/Operations/SendTestEngine.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brisvane {
namespace {
using namespace zarodido;
using Step = OnboardingFlow::Step;

TEST(FirstRunRoute, AnAccountThatArrivesOpensTheMailUnlessThePageIsBusyWithItsOwn) {
  std::filesystem::path folder;
  auto fixture = testsupport::fixtureInFreshFolder("brisvane-first-run", folder);
  auto store = fixture->make();
  testsupport::attachSendEngine(*store, {}, folder);
  struct Case {
    const char* name;
    Step step;
    bool failed;
    MainWindow::Route after;
  } cases[] = {
      {"checking its own account", Step::checking, false, MainWindow::Route::onboarding},
      {"on its done step", Step::done, false, MainWindow::Route::onboarding},
      {"after its check failed (Couldn't connect)", Step::checking, true, MainWindow::Route::mail},
      {"on the welcome step", Step::welcome, false, MainWindow::Route::mail},
  };
  int added = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppStateTestAccess::edit(*store, [](AppState& s) { s.accounts.clear(); }, AppStore::Accounts);
    MainWindow window(*store, *fixture->settings);
    window.setRoute(MainWindow::Route::onboarding, "welcome");
    ASSERT_NE(window.onboarding(), nullptr);
    window.onboarding()->flow().step = c.step;
    window.onboarding()->flow().failed = c.failed;
    const std::string address = "shared" + std::to_string(++added) + "@example.test";
    AppStateTestAccess::edit(*store, [&](AppState& s) { s.accounts.push_back(AccountDef{address, address, address}); },
                             AppStore::Accounts);
    EXPECT_EQ(window.route(), c.after);
  }
  store.reset();
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace brisvane
