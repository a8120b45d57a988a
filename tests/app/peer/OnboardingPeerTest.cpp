// Account setup against real servers, driven on the offscreen platform by accessibility
// identifiers: a password account at "other" with its servers typed in, checked by the real engine
// against Dovecot and the SMTP test server (tests/support/EngineHarness.h), whose mail then shows
// in the list; a wrong password; an outgoing server that stalls at its sign-in; and browser sign-in against the scripted OAuth server of the auth
// tests (tests/support/OAuthServerHarness.h), with a test browser that follows the redirects.

#include "Auth/OAuthClient.h"
#include "Auth/OAuthClientConfiguration.h"
#include "Bridge/AccountCheck.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "Kit/Buttons.h"
#include "Kit/FormControls.h"
#include "MainWindow/SidebarRow.h"
#include "MainWindow/SidebarView.h"
#include "Operations/Operations.h"
#include "Shell/ComposeRequest.h"
#include "Onboarding/OnboardingView.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Text/Base64.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/peer/ComposerSend.h"
#include "app/support/AppTestSupport.h"
#include "support/EngineHarness.h"
#include "support/OAuthServerHarness.h"
#include "support/SMTPServerHarness.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;
using Step = OnboardingFlow::Step;


/// Drives one OnboardingView by the identifiers of its controls.
class Screen {
public:
  // Keeps a reference to the view, so the view has to outlive this object. The tests pass the page
  // that their fixture owns, and it is reset after the test body has ended.
  explicit Screen(OnboardingView& view) : view_(view) {}
  // Several children may carry the same identifier, so hidden ones are passed over and the first
  // one visible within the view is returned. Null means "not on the page now", which the tests use
  // both ways: to see which step is showing and to check that a control is absent.
  template <class T = QWidget> T* find(const QString& id) {
    for (T* w : view_.findChildren<T*>(id)) {
      if (w->isVisibleTo(&view_)) return w;
    }
    return nullptr;
  }
  // Replaces what the field holds: everything is selected and deleted before the text goes in key
  // by key, so the edit signals fire as they do for a user. An ASSERT here returns from this
  // helper alone; callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void type(const QString& id, const QString& text) {
    auto* edit = find<QLineEdit>(id);
    ASSERT_TRUE(edit) << id.toStdString();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    QApplication::processEvents();
  }
  // Selects by the visible label. A label that no item carries leaves a non-editable QComboBox on
  // its old choice, so the text has to match the picker's exactly.
  void choose(const QString& id, const QString& label) {
    auto* picker = find<QComboBox>(id);
    ASSERT_TRUE(picker) << id.toStdString();
    picker->setCurrentText(label);
    QApplication::processEvents();
  }
  // QAbstractButton::click() does nothing on a disabled button, so the enabled state is asserted
  // first; otherwise the test would fail later and far from the cause. Events are processed
  // afterwards, so that the next find() sees the page the click led to.
  void click(const QString& id) {
    auto* button = find<QAbstractButton>(id);
    ASSERT_TRUE(button) << id.toStdString();
    ASSERT_TRUE(button->isEnabled()) << id.toStdString();
    button->click();
    QApplication::processEvents();
  }
  QString text(const QString& id) {
    auto* label = find<QLabel>(id);
    return label ? label->text() : QString("<none>");
  }

private:
  OnboardingView& view_;
};

// The servers are started once for the suite, while engine, store and page are new for each test.
// What one test delivers or sends therefore stays on the servers for the next, and tests look for
// their own subjects or text rather than counting everything.
class OnboardingPeerTest : public ::testing::Test {
protected:
  // The tests of this suite sign in as u1 to u5, hence five.
  static void SetUpTestSuite() { servers_ = new EngineServers(5); }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  // The order matters: makeBridge has to be replaced before make() builds the store, so that the
  // store talks to this harness's engine, which the tests also inspect directly.
  OnboardingPeerTest() {
    harness = std::make_unique<EngineHarness>(*servers_);
    harness->engine->start();
    LaunchOptions options;
    options.dataDir = "/unused";
    options.isolated = true;
    fixture = std::make_unique<StoreFixture>(options);
    auto bridge = bridgeOver(*harness);
    fixture->environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
    store = fixture->make();
  }
  // Taken down from the user's side inwards: the page's connector and onFinish use the store, and
  // the store works over the engine, so the engine is stopped when neither is left to call it.
  ~OnboardingPeerTest() override {
    view.reset();
    store.reset();
    harness->engine->stop();
  }

  /// The first-run page with the app's connector, as the main window makes it.
  OnboardingView& showPage() {
    OnboardingFlow::Inputs inputs;
    inputs.connector = OnboardingFlow::engineConnector(*store);
    // The page does not add accounts to the app itself: it hands over the connected ones when the
    // user finishes, and this puts them in the store. The name typed on the last step travels this
    // way.
    inputs.onFinish = [this](const std::vector<AppStore::ConnectedAccount>& accounts) { store->addAccounts(accounts); };
    inputs.onDone = [this] { finished = true; };
    // Provider discovery always answers "nothing found", so no lookup leaves the machine and the
    // server fields have to be filled in by hand. The flow runs on the fixture's clock, which is
    // why the tests advance it to get past timed steps.
    view = std::make_unique<OnboardingView>(std::move(inputs), fixture->clock, [](const std::string&) {
      return std::optional<ProviderDiscoveryResult>();
    });
    view->resize(900, 1000);
    view->show();
    QApplication::processEvents();
    return *view;
  }

  /// Address, "other", the test servers typed in (the outgoing one on smtpPort when given), the
  /// user name, the password and the account name when given; Connect.
  void enterAccount(Screen& screen, const std::string& user, const std::string& password,
                    std::optional<uint16_t> smtpPort = std::nullopt, const QString& name = {}) {
    // The first account starts at the welcome step. A second one, begun with "add another" on the
    // same page, may start past it, so the click depends on the step being there.
    if (screen.find("onboarding.step.welcome")) screen.click("onboarding.primary");
    ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.emailField", QString::fromStdString(user + "@example.test")));
    ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.provider.other"));
    ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
    ASSERT_TRUE(screen.find("onboarding.step.signin"));
    const auto imap = servers_->imapEndpoint();
    const auto smtp = servers_->smtpEndpoint();
    ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.server.imap.server", QString::fromStdString(imap.host)));
    ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.server.imap.port", QString::number(imap.port)));
    ASSERT_NO_FATAL_FAILURE(screen.choose("onboarding.security.imap", "SSL/TLS"));
    ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.server.usernameSameAsEmail", QString::fromStdString(user)));
    ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.server.smtp.server", QString::fromStdString(smtp.host)));
    // A test can point the outgoing side at a server of its own by port; the host stays that of
    // the suite's SMTP server.
    ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.server.smtp.port", QString::number(smtpPort.value_or(smtp.port))));
    ASSERT_NO_FATAL_FAILURE(screen.choose("onboarding.security.smtp", "STARTTLS"));
    if (!name.isEmpty()) screen.type("onboarding.nameField", name);
    ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.passwordField", QString::fromStdString(password)));
    // Starts the check and returns without waiting for it, so the caller can look at the checking
    // step while it is still under way.
    ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  }

  static EngineServers* servers_;
  std::unique_ptr<EngineHarness> harness;
  std::unique_ptr<StoreFixture> fixture;
  std::unique_ptr<AppStore> store;
  std::unique_ptr<OnboardingView> view;
  bool finished = false;
};

EngineServers* OnboardingPeerTest::servers_ = nullptr;

TEST_F(OnboardingPeerTest, APasswordAccountAtOtherIsCheckedByTheEngineAndItsMailShows) {
  servers_->deliver("u1", plainMessage("Welcome aboard", "welcome-1@example.test"));
  Screen screen(showPage());
  ASSERT_NO_FATAL_FAILURE(enterAccount(screen, "u1", "u1-pw"));
  ASSERT_TRUE(screen.find("onboarding.step.checking"));
  EXPECT_EQ(screen.text("onboarding.check.0.label"), "Reaching 127.0.0.1");
  EXPECT_EQ(screen.text("onboarding.check.1.label"), "Signing in");
  EXPECT_EQ(screen.text("onboarding.check.2.label"), "Checking 127.0.0.1");
  fixture->clock.advance(0.3);
  EXPECT_EQ(view->flow().checkIdx, 1) << "the engine now signs in";
  // The lines are numbered 0 to 2, so a checkIdx of 3 means all of them are done. Waiting for
  // failure too ends the wait at once when the check goes wrong, and the next assertion then
  // prints the reason instead of a timeout.
  ASSERT_TRUE(spinUntil([&] { return view->flow().checkIdx == 3 || view->flow().failed; }));
  ASSERT_FALSE(view->flow().failed) << view->flow().failDetail.value_or("");
  // The page rests on the finished checks for a moment before it moves to the done step; this lets
  // that moment pass.
  fixture->clock.advance(0.4);
  QApplication::processEvents();
  ASSERT_TRUE(screen.find("onboarding.step.done"));
  EXPECT_EQ(screen.text("onboarding.done.title"), "Other (IMAP) is connected");
  // The name is given here, after the check has already passed, so it has to be carried into the
  // account that onFinish hands over. Another test gives it on the sign-in step instead.
  ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.nameField", "Test mail"));
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  EXPECT_TRUE(finished);
  // The engine lists the account; its rows reach the list.
  ASSERT_TRUE(spinUntil([&] {
    // Each poll moves the app's clock a little as well, since the list's timed work waits on that
    // clock while the engine delivers in real time.
    fixture->clock.advance(0.2);
    for (const auto& e : store->visible())
      if (e.subject == "Welcome aboard") return true;
    return false;
  }));
  ASSERT_EQ(store->state().accounts.size(), 1u);
  EXPECT_EQ(store->state().accounts[0].email, "u1@example.test");
  EXPECT_EQ(store->state().accounts[0].name, "Test mail") << "the typed name reached the app's account";
}

// Two accounts connected without a name: each is its address (in the app's accounts, the sidebar
// and the From of what it sends), never the provider's label, so the two rows stay apart.
TEST_F(OnboardingPeerTest, AccountsWithoutANameAreTheirAddressesNeverTheProvidersLabel) {
  Screen screen(showPage());
  for (const std::string user : {"u3", "u4"}) {
    // The page stays open between the two accounts, and the one click on the primary button after
    // the loop hands both of them over together.
    if (user == "u4") screen.click("onboarding.addAnother");
    ASSERT_NO_FATAL_FAILURE(enterAccount(screen, user, user + "-pw"));
    fixture->clock.advance(0.3);
    ASSERT_TRUE(spinUntil([&] { return view->flow().checkIdx == 3 || view->flow().failed; })) << user;
    ASSERT_FALSE(view->flow().failed) << view->flow().failDetail.value_or("");
    fixture->clock.advance(0.4);
    QApplication::processEvents();
    ASSERT_TRUE(screen.find("onboarding.step.done")) << user;
  }
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  // The app's accounts and the engine's summaries fill separately. Both have to hold two entries
  // before the checks below, which compare the one with the other.
  ASSERT_TRUE(spinUntil([&] {
    fixture->clock.advance(0.2);
    return store->state().accounts.size() == 2 && store->engineCache().summaries.size() == 2;
  }));
  SidebarView sidebar(*store, *fixture->settings);
  for (const auto& account : store->state().accounts) {
    SCOPED_TRACE(account.email);
    EXPECT_EQ(account.name, account.email);
    auto* row = sidebar.findChild<SidebarRow*>(QString::fromStdString("sidebar.account." + account.key));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->spec().title, account.email);
    const auto sending = store->operations().sendAccount(account.email);
    ASSERT_TRUE(sending.has_value());
    // The address stands in as the account's label, but it is not stored as a sender name: that
    // stays unset, as does the identity's name, so nothing is put before the address in From.
    EXPECT_EQ(sending->summary.config.senderName, std::nullopt);
    ASSERT_TRUE(sending->identity.has_value());
    EXPECT_EQ(sending->identity->name, std::nullopt) << "sent with the bare address";
  }
}

// The account name given at setup ("Personal, Work") is the account's label: the app lists the
// account under it, and a reply from the account reaches the SMTP test server from the bare
// address, with no name before it; the reply's sign-off name is the address too.
TEST_F(OnboardingPeerTest, TheAccountNameIsALabelAndAReplyGoesOutFromTheBareAddress) {
  servers_->deliver("u5", plainMessage("Plans for Friday", "plans-5@example.test"));
  // With no undo period the reply is not held back before it goes out.
  fixture->settings->setUndoSendSeconds(0);
  Screen screen(showPage());
  ASSERT_NO_FATAL_FAILURE(enterAccount(screen, "u5", "u5-pw", std::nullopt, "Personal"));
  fixture->clock.advance(0.3);
  ASSERT_TRUE(spinUntil([&] { return view->flow().checkIdx == 3 || view->flow().failed; }));
  ASSERT_FALSE(view->flow().failed) << view->flow().failDetail.value_or("");
  fixture->clock.advance(0.4);
  QApplication::processEvents();
  ASSERT_TRUE(screen.find("onboarding.step.done"));
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  // Holds a copy of the row, because the list may be rebuilt by later polls and a pointer into it
  // could dangle.
  std::optional<Email> plans;
  ASSERT_TRUE(spinUntil([&] {
    fixture->clock.advance(0.2);
    for (const auto& e : store->visible())
      if (e.subject == "Plans for Friday") plans = e;
    // The mail, the named account and the engine's summary arrive independently, and all three are
    // read below, so the wait covers them together.
    return plans && store->state().accounts.size() == 1 && store->state().accounts[0].name == "Personal" &&
           store->engineCache().summaries.size() == 1;
  }));
  const AccountDef account = store->state().accounts[0];
  EXPECT_EQ(store->engineCache().summaries[0].config.displayName, "Personal");
  EXPECT_EQ(store->engineCache().summaries[0].config.senderName, std::nullopt);
  EXPECT_EQ(store->myName(account.key), "u5@example.test");

  // Opened as the user opens it, so that the reply has the messages it answers.
  store->open(*plans);
  // Opening returns before the messages are loaded. The row is looked up again by id on each poll,
  // because the copy in plans would not show a thread that is filled in later.
  ASSERT_TRUE(spinUntil([&] {
    fixture->clock.advance(0.2);
    for (const auto& e : store->state().emails)
      if (e.id == plans->id && !e.thread.empty()) return true;
    return false;
  }));
  // The process id makes the text particular to this run, so that the reply can be picked out of
  // everything the shared SMTP server has received.
  const std::string text = "See you on Friday " + std::to_string(::getpid());
  ComposeRequest request;
  request.kind = ComposeKind::reply;
  request.emailID = std::to_string(plans->id);
  QWidget host;
  ASSERT_TRUE(testsupport::sendFromComposer(*store, request, text, host, std::nullopt, nullptr,
                                            [&] { fixture->clock.advance(0.5); }))
      << store->toast();
  std::vector<std::string> sent;
  ASSERT_TRUE(spinUntil([&] {
    // Emptied on each poll, since the server's whole list is searched every time and a message
    // must not be counted twice.
    sent.clear();
    for (const auto& message : servers_->smtp().receivedMessages())
      if (message.find(text) != std::string::npos) sent.push_back(message);
    return !sent.empty();
  }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(testsupport::headerValue(sent[0], "From"), "u5@example.test") << sent[0];
  // The whole message is searched, headers and body, so the label is caught in a sign-off as well
  // as in From.
  EXPECT_EQ(sent[0].find("Personal"), std::string::npos) << "the label went out: " << sent[0];
}

TEST_F(OnboardingPeerTest, AWrongPasswordShowsTheServersRefusalWithTryAgainAndEditDetails) {
  Screen screen(showPage());
  ASSERT_NO_FATAL_FAILURE(enterAccount(screen, "u2", "not-the-password"));
  fixture->clock.advance(0.3);
  ASSERT_TRUE(spinUntil([&] { return view->flow().failed || view->flow().checkIdx == 3; }));
  QApplication::processEvents();
  ASSERT_TRUE(view->flow().failed);
  EXPECT_EQ(screen.text("onboarding.failure.detail"), "The server did not accept that password.");
  EXPECT_EQ(screen.text("onboarding.failure.title"), "Other (IMAP) didn\u2019t accept that password");
  EXPECT_EQ(screen.text("onboarding.checking.title"), "Couldn\u2019t connect");
  EXPECT_TRUE(screen.find("onboarding.retry"));
  // Going back keeps what was typed, including the refused password, so correcting that one field
  // is enough for the second try.
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.editDetails"));
  ASSERT_TRUE(screen.find("onboarding.step.signin"));
  EXPECT_EQ(screen.find<QLineEdit>("onboarding.passwordField")->text(), "not-the-password");
  ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.passwordField", "u2-pw"));
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  fixture->clock.advance(0.3);
  // This also shows that the new attempt cleared the earlier failure: if failed were still set,
  // the wait would end at once and the next line would report it.
  ASSERT_TRUE(spinUntil([&] { return view->flow().failed || view->flow().checkIdx == 3; }));
  EXPECT_FALSE(view->flow().failed) << view->flow().failDetail.value_or("");
}

TEST_F(OnboardingPeerTest, AnOutgoingServerThatStallsAtSignInFailsItsOwnLineAfterSigningInIsDone) {
  // Dovecot takes the sign-in; the SMTP test server reads AUTH and never answers. The engine's
  // check would give up at its read deadline; once AUTH has reached the server the test ends the
  // stall sooner by stopping that server, which the engine sees as the connection lost.
  nlohmann::json config = servers_->smtpConfig();
  // Everything else is copied from the suite's SMTP server, so the sign-in stall is the one
  // difference between this server and the one that works.
  config["silent_after_auth"] = true;
  // Held by pointer so that the server can be stopped in the middle of the test.
  auto silent = std::make_unique<SMTPServerHarness>(config);
  Screen screen(showPage());
  ASSERT_NO_FATAL_FAILURE(enterAccount(screen, "u3", "u3-pw", silent->port()));
  fixture->clock.advance(0.3);
  // Waits for AUTH to be seen at the server rather than for a length of time, so the stall is
  // known to be at the sign-in and not at the connection or the greeting.
  ASSERT_TRUE(spinUntil([&] {
    const auto commands = silent->commands();
    return view->flow().failed || std::find(commands.begin(), commands.end(), "AUTH") != commands.end();
  }));
  ASSERT_FALSE(view->flow().failed) << view->flow().failDetail.value_or("");
  EXPECT_EQ(view->flow().checkIdx, 1) << "still checking while the server stalls";
  silent.reset();
  ASSERT_TRUE(spinUntil([&] { return view->flow().failed || view->flow().checkIdx == 3; }));
  QApplication::processEvents();
  ASSERT_TRUE(view->flow().failed);
  EXPECT_EQ(screen.text("onboarding.failure.detail"), outgoingSignInStalledSentence)
      << "the server was reached, greeted and answered EHLO: it stalled at its sign-in";
  EXPECT_EQ(screen.text("onboarding.failure.title"),
            QString::fromStdString("Couldn\u2019t sign in to the outgoing server " + servers_->smtpEndpoint().host))
      << "the step that failed is named";
  EXPECT_EQ(view->flow().checkIdx, 2) << "the outgoing server's line fails, not \"Signing in\"";
  EXPECT_EQ(view->flow().lineState(0), OnboardingFlow::LineState::done);
  EXPECT_EQ(view->flow().lineState(1), OnboardingFlow::LineState::done);
  EXPECT_EQ(view->flow().lineState(2), OnboardingFlow::LineState::failed);
  // This asks the engine's own store rather than the app's: a failed check must leave no
  // half-added account behind.
  EXPECT_TRUE(harness->store->accounts().empty()) << "nothing was added";
}

/// Plays the user's browser: fetches the authorization page and follows the redirects.
class TestBrowser {
public:
  // The OAuth server's certificate comes from a test authority that no system store knows, so it
  // is added as a trust anchor. Plain HTTP is allowed for loopback addresses, so a redirect to a
  // listener on this machine can be followed.
  explicit TestBrowser(const OAuthServer& server) {
    http::ClientOptions options;
    options.allowLoopbackHTTP = true;
    options.extraTrustAnchorsPEM = {server.authorityPEM()};
    client_ = std::make_shared<http::Client>(options);
  }
  void open(std::string url) {
    // A 3xx answer gives the next address and any other status ends the walk: 302 / 100 is 3 and
    // goes on, 200 / 100 is 2 and leaves url empty. Four requests at most, so a redirect loop
    // cannot hang the test. Location is used as it stands and so has to be a full URL.
    for (int hop = 0; hop < 4 && !url.empty(); ++hop) {
      const http::Response answer = client_->send({"GET", url, {}, {}, 0}, 65536);
      url = answer.status / 100 == 3 ? answer.header("Location") : std::string();
    }
  }

private:
  std::shared_ptr<http::Client> client_;
};

// Here the sign-in is real and the rest is not: there is no engine or store, and the connector
// merely records the account it is given. The tests can so check exactly what browser sign-in
// passes on.
class OAuthOnboardingPeerTest : public ::testing::Test {
protected:
  static OAuthServerOptions serverOptions() {
    OAuthServerOptions options;
    options.scope = "https://mail.google.com/ openid email";
    options.idToken = "eyJhbGciOiJub25lIn0." +
                      base64::encodeURL(std::string(R"({"email":"Ann.Tester@gmail.com","email_verified":true})")) +
                      ".sig";
    return options;
  }

  OAuthOnboardingPeerTest() {
    // Starts from an empty configuration and fills in Google alone, with both endpoints on the
    // test server, so no request goes to the real service.
    OAuthClientConfiguration configuration = OAuthClientConfiguration::empty();
    configuration.googleClientID = "test-client";
    configuration.googleAuthorizationEndpoint = server.authorizationEndpoint();
    configuration.googleTokenEndpoint = server.tokenEndpoint();
    http::ClientOptions session = OAuthClient::defaultSessionOptions();
    session.extraTrustAnchorsPEM = {server.authorityPEM()};
    signIn = std::make_shared<OAuthSignIn>(
        configuration, std::make_shared<OAuthClient>(std::make_shared<const http::Client>(session)));
    // Replaces the system browser: the test browser fetches the page and follows its redirects
    // without a user.
    signIn->openBrowser = [this](const std::string& url) { browser.open(url); };
  }

  OnboardingView& show() {
    OnboardingFlow::Inputs inputs;
    // Skips the welcome step, so these tests begin by typing the address.
    inputs.startStep = "email";
    inputs.connector = OnboardingFlow::Connector([this](const AppStore::ConnectedAccount& account, const std::string&,
                                                  std::function<void(std::optional<AddAccountFailure>)> done) {
      // Reports success straight away (no failure in the optional), so any failure these tests see
      // comes from the sign-in itself.
      connected.push_back(account);
      done(std::nullopt);
    });
    inputs.oauth = OnboardingFlow::oauthOver(signIn);
    view = std::make_unique<OnboardingView>(std::move(inputs), clock, [](const std::string&) {
      return std::optional<ProviderDiscoveryResult>();
    });
    view->resize(900, 1000);
    view->show();
    QApplication::processEvents();
    return *view;
  }

  // Declared before browser, because members are initialized in this order and the browser reads
  // the server's authority certificate when it is built.
  OAuthServer server{serverOptions()};
  TestBrowser browser{server};
  std::shared_ptr<OAuthSignIn> signIn;
  ManualMainClock clock;
  // Declared after signIn and clock, so it is destroyed before the two things it uses.
  std::unique_ptr<OnboardingView> view;
  std::vector<AppStore::ConnectedAccount> connected;
};

TEST_F(OAuthOnboardingPeerTest, BrowserSignInHandsTheTokensToTheConnector) {
  Screen screen(show());
  // No provider is picked here, unlike in enterAccount: the gmail.com address alone has to lead to
  // Google's sign-in page.
  ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.emailField", "ann.tester@gmail.com"));
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  ASSERT_TRUE(screen.find("onboarding.step.signin"));
  EXPECT_EQ(screen.text("onboarding.signin.subtitle"), "Sign in with Google in your browser. We never see your Google password.");
  EXPECT_TRUE(screen.find("onboarding.usePassword"));
  EXPECT_FALSE(screen.find("onboarding.passwordField")) << "no password form in browser sign-in";
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  ASSERT_TRUE(screen.find("onboarding.step.checking"));
  EXPECT_EQ(screen.text("onboarding.check.0.label"), "Waiting for Google sign in");
  // The clock is not advanced first, as the password tests do: this first line waits for the
  // browser's answer, not for a timer.
  ASSERT_TRUE(spinUntil([&] { return view->flow().checkIdx == 3 || view->flow().failed; }));
  ASSERT_FALSE(view->flow().failed) << view->flow().failDetail.value_or("");
  ASSERT_EQ(connected.size(), 1u);
  ASSERT_TRUE(connected[0].oauth);
  EXPECT_FALSE(connected[0].oauth->accessToken.empty());
  EXPECT_EQ(connected[0].key, "gmail");
  clock.advance(0.4);
  QApplication::processEvents();
  EXPECT_TRUE(screen.find("onboarding.step.done"));
}

TEST_F(OAuthOnboardingPeerTest, ADeclinedConsentFailsTheFirstLineWithGooglesTexts) {
  Screen screen(show());
  ASSERT_NO_FATAL_FAILURE(screen.type("onboarding.emailField", "ann.tester@gmail.com"));
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  // Has to be set before the click below, which opens the browser. access_denied is the standard
  // OAuth error for a user who refuses consent.
  server.nextAuthorization({{"error", "access_denied"}});
  ASSERT_NO_FATAL_FAILURE(screen.click("onboarding.primary"));
  ASSERT_TRUE(spinUntil([&] { return view->flow().failed || view->flow().checkIdx == 3; }));
  QApplication::processEvents();
  // The flow stops at the line that waits for Google, so the connector is not reached and
  // connected stays empty.
  EXPECT_EQ(view->flow().checkIdx, 0);
  EXPECT_EQ(screen.text("onboarding.failure.title"), "Google access wasn\u2019t allowed");
  EXPECT_TRUE(connected.empty());
}

} // namespace
} // namespace brisvane
