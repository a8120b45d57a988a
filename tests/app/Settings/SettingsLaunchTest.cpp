// What the settings promise outside the window: a mail link on the command line opens a composer
// with its fields filled, and a second launch hands its link to the running instance and ends;
// the composer opens with the signature of its From address (the account's, or an alias's own)
// and swaps it when From changes; the Agents tab shows the Agent access screen when the app has
// one.

#include "Compose/ComposeServices.h"
#include "Compose/ComposeWindow.h"
#include "Compose/ComposerView.h"
#include "Compose/RecipientTokenField.h"
#include "MainWindow/AccountMarkers.h"
#include "Shell/WindowHooks.h"
#include "Operations/AliasStore.h"
#include "Settings/SettingsView.h"
#include "app/Operations/SendTestEngine.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::spinUntil;

struct FreshFolder : ::testing::Test {
  std::filesystem::path dataDir;
  std::unique_ptr<testsupport::StoreFixture> fixture = testsupport::fixtureInFreshFolder("brisvane-settings", dataDir);
  std::unique_ptr<AppStore> store = fixture->make();
  void TearDown() override {
    store.reset();
    std::filesystem::remove_all(dataDir);
  }
};

struct MailtoLaunch : FreshFolder {
  void TearDown() override {
    ComposeServices::shutdown();
    FreshFolder::TearDown();
  }
};

/// The compose window whose request goes to `address`, if one is open.
ComposeWindow* composerTo(const std::string& address) {
  for (ComposeWindow* window : ComposeWindow::all())
    if (window->request().to == std::vector<std::string>{address}) return window;
  return nullptr;
}

TEST_F(MailtoLaunch, ALinkOnTheCommandLineAndOneFromASecondLaunchOpenComposers) {
  ComposeServices::start(*store, {"Brisvane", "--demo", "mailto:a@example.com?subject=Hi"});
  ComposeWindow* first = composerTo("a@example.com");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->request().subject, "Hi");
  auto* subject = first->findChild<QLineEdit*>("compose.subject");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(subject->text(), "Hi");

  // The second launch, as the desktop starts it for a clicked link: it finds this instance's
  // socket for the same data folder, passes the link and ends without a window of its own.
  QProcess second;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.remove("DBUS_SESSION_BUS_ADDRESS");
  second.setProcessEnvironment(environment);
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(BRISVANE_PROGRAM, {"--data-dir", QString::fromStdString(dataDir.string()),
                                  "mailto:b@example.com?subject=Later%20today"});
  ASSERT_TRUE(second.waitForStarted(60000));
  // Waiting on the process would block this instance's event loop, which must accept the link.
  ASSERT_TRUE(spinUntil([&] { return composerTo("b@example.com") != nullptr; }));
  EXPECT_EQ(composerTo("b@example.com")->request().subject, "Later today");
  // It may have ended while the event loop spun above (then waiting on it reports false).
  ASSERT_TRUE(second.state() == QProcess::NotRunning || second.waitForFinished(60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(ComposeWindow::all().size(), 2u);
}

TEST_F(FreshFolder, TheComposerPicksTheSignatureOfItsFromAddressAndSwapsIt) {
  auto engine = testsupport::attachSendEngine(
      *store, {testsupport::sendAccountSummary("a1", "me@one.test"), testsupport::sendAccountSummary("a2", "me@two.test")},
      dataDir);
  Defaults& defaults = fixture->defaults;
  AliasStore::setAccountSignature(defaults, "me@one.test", "<div>One desk</div>");
  AliasStore::setAccountSignature(defaults, "me@two.test", "<div>Two desk</div>");
  AliasStore::save(defaults, "me@one.test",
                   {SendAlias("s1", "Sales", "sales@one.test", "<div>Sales desk</div>"),
                    SendAlias("s2", "Help", "help@one.test", "")});
  ComposeRequest request;
  request.fromAccount = "a2";
  QWidget host;
  auto* view = new ComposerView(request, *store, [] {}, &host);
  host.show();
  auto text = [&] { return view->controller().plainText(); };
  EXPECT_NE(text().find("Two desk"), std::string::npos) << text();

  auto* from = view->findChild<QComboBox*>("compose.from");
  ASSERT_NE(from, nullptr);
  auto choose = [&](const std::string& address) {
    const int index = from->findData(QString::fromStdString(address));
    ASSERT_GE(index, 0) << address;
    from->setCurrentIndex(index);
    Q_EMIT from->activated(index);
    QCoreApplication::processEvents();
  };
  struct Step {
    std::string from, shown;
  };
  // An alias with its own signature; one without falls back to its account's.
  for (const Step& step : {Step{"sales@one.test", "Sales desk"}, Step{"help@one.test", "One desk"},
                           Step{"me@two.test", "Two desk"}, Step{"me@one.test", "One desk"}}) {
    SCOPED_TRACE(step.from);
    choose(step.from);
    EXPECT_EQ(view->draft().cmp().from, step.from);
    const std::string shown = text();
    EXPECT_NE(shown.find(step.shown), std::string::npos) << shown;
    for (const char* other : {"Sales desk", "One desk", "Two desk"}) {
      if (step.shown != other) {
        EXPECT_EQ(shown.find(other), std::string::npos) << other << " in " << shown;
      }
    }
  }
}

TEST(SettingsAgentsTab, TheAgentsTabShowsTheAppsAgentAccessScreen) {
  testsupport::StoreFixture fixture;
  auto store = fixture.make();
  AccountMarkers markers(fixture.defaults);
  testsupport::ScopedHook marked(AccountMarkers::shared(), &markers);
  {
    testsupport::ScopedHook none(WindowHooks::shared().makeAgentAccess, nullptr);
    SettingsView window(*store, *fixture.settings, nullptr, nullptr);
    EXPECT_TRUE(window.findChild<QAbstractButton*>("settings.tab.agents")->isHidden())
        << "no agent access in this build: no tab";
  }
  testsupport::ScopedHook screen(WindowHooks::shared().makeAgentAccess,
                                 std::function<QWidget*(QWidget*)>([](QWidget* parent) -> QWidget* {
                                   auto* made = new QLabel("Agent access", parent);
                                   made->setObjectName("agentAccess.test");
                                   return made;
                                 }));
  SettingsView window(*store, *fixture.settings, nullptr, nullptr);
  auto* tab = window.findChild<QAbstractButton*>("settings.tab.agents");
  ASSERT_NE(tab, nullptr);
  EXPECT_FALSE(tab->isHidden());
  tab->click();
  EXPECT_EQ(window.viewState().tab, SettingsTab::agents);
  auto* shown = window.findChild<QLabel*>("agentAccess.test");
  ASSERT_NE(shown, nullptr);
  EXPECT_FALSE(shown->isHidden());
  for (QWidget* scroll : window.findChildren<QWidget*>("settings.scroll"))
    EXPECT_TRUE(scroll->isHidden()) << "the screen scrolls by itself";
}

} // namespace
} // namespace brisvane
