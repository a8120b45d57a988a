// Unsubscribing against real servers. The one-click POST: the controller's request goes through a
// real loopback CONNECT proxy to a real HTTPS server (TLS with the test authority), exactly one
// POST of "List-Unsubscribe=One-Click", no redirect followed, the sender recorded in the private
// file only after a 2xx; a server that refuses the connection is said to. The mail method: the
// draft the controller publishes opens in a compose window on a real engine, only the user's send
// delivers it to the SMTP test server, and once it has gone the banner says the user is
// unsubscribed.

#include "Compose/ComposeRecovery.h"
#include "Compose/ComposerView.h"
#include "Desktop/URLSessionUnsubscribeClient.h"
#include "Net/PinnedConnectProxy.h"
#include "Operations/Operations.h"
#include "Triage/TicketsAndUnsubscribeServices.h"
#include "Triage/UnsubscribeBar.h"
#include "Triage/UnsubscribeController.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "support/EngineOutboxPeer.h"
#include "support/HTTPSServerHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brisvane {
namespace {

using Phase = UnsubscribeController::Phase;
using zarodido::Email;
using zarodido::PinnedConnectProxy;
using zarodido::UnsubscribeMethod;
using zarodido::testsupport::HTTPSRoute;
using zarodido::testsupport::HTTPSServer;
namespace fs = std::filesystem;

HTTPSRoute answer(int status) {
  HTTPSRoute route;
  route.status = status;
  route.body = "ok";
  return route;
}

// The sender's display name is fixed, and the toast and banner sentences expected below quote it.
// The id goes into the subject, so offer 2 reads "Offer 2". An empty method gives a message that
// offers no way to unsubscribe.
Email offer(int64_t id, const std::string& acct, const std::string& address, const std::string& folder,
            std::optional<UnsubscribeMethod> method) {
  return Email(id, "Deals Weekly", address, acct, "", "", false, false, folder, "Offer " + std::to_string(id), {}, {}, {}, {},
               std::move(method), 0, false);
}

// Each test gets its own server, proxy, store and controller. The controller's opener only notes
// the URL it is given, so no browser starts.
class UnsubscribeOneClickPeerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The redirect leads to a route that answers 200, so a client that followed it would report
    // success and leave a second request in the server's list. The host name given last must be
    // the one url() builds, as TLS checks it against the certificate.
    server_ = std::make_unique<HTTPSServer>(
        std::map<std::string, HTTPSRoute>{{"/one-click", answer(200)},
                                          {"/missing", answer(404)},
                                          {"/moved", HTTPSRoute::redirect("/landing", 302)},
                                          {"/landing", answer(200)}},
        "DNS:unsubscribe.example.test");
    const PinnedConnectProxy::Address loopback = {127, 0, 0, 1};
    // A port of this machine where nothing listens: a server that refuses the connection.
    {
      // The address is zeroed, so the bind asks for port 0 and the kernel picks a free one, which
      // getsockname reads back. The socket never listens, and once it is closed a connection to
      // that port is refused.
      const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof any;
      ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
      ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &size), 0);
      // The port comes back in network byte order, while the URL and the proxy's set need the
      // host's. On a little-endian machine, port 8080 would read as 36895 without the swap.
      closedPort_ = ntohs(any.sin_port);
      ::close(probe);
    }
    // The proxy gets a resolver that knows a single name, a check that admits the loopback address
    // alone, and the ports in use. The set is built here by value, so the server must be running
    // and closedPort_ filled in before this point. The closed port belongs in it because one test
    // aims at it on purpose.
    proxy_ = std::make_unique<PinnedConnectProxy>(
        [loopback](const std::string& host) {
          return host == "unsubscribe.example.test" ? std::vector<PinnedConnectProxy::Address>{loopback}
                                                    : std::vector<PinnedConnectProxy::Address>{};
        },
        [loopback](const PinnedConnectProxy::Address& address) { return address == loopback; },
        std::set<uint16_t>{server_->port(), closedPort_});
    // The process id keeps test processes that run side by side out of each other's folder.
    // Removing a folder that does not exist is no error, so the first run passes here too.
    folder_ = fs::temp_directory_path() / ("brisvane-unsubscribe-peer-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    store_ = fixture_.make();
    zarodido::http::ClientOptions trusting;
    // The server's certificate comes from the test authority, which no system store knows. Without
    // this anchor the handshake would fail before any request was sent.
    trusting.extraTrustAnchorsPEM = {server_->authorityPEM()};
    controller_ = std::make_unique<UnsubscribeController>(
        UnsubscribedSenderStore(folder_ / UnsubscribedSenderStore::fileName), fixture_.defaults,
        [this, trusting] {
          // This runs after SetUp has returned, so the options are captured by value, while the
          // proxy is reached through the fixture.
          return zarodido::UnsubscribeService{std::make_shared<zarodido::URLSessionUnsubscribeClient>(*proxy_, trusting)};
        },
        [this](const std::string& url) { opened_.push_back(url); });
  }
  void TearDown() override {
    // The controller goes before the store it was used with, and both before the folder that holds
    // the record. The proxy and the server live on until the fixture itself is destroyed.
    controller_.reset();
    store_.reset();
    fs::remove_all(folder_);
  }

  std::string url(const std::string& path) const {
    return "https://unsubscribe.example.test:" + std::to_string(server_->port()) + path;
  }
  /// Runs the user's click and waits for its outcome.
  std::optional<Phase> click(const Email& e) {
    // The wait ends on any phase but working, and also when there is none: an empty optional
    // compares unequal to working. If the wait runs out, the expectation fails and the working
    // phase is returned.
    controller_->request(e, *store_);
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller_->phaseOf(e) != Phase::working(); }));
    return controller_->phaseOf(e);
  }

  testsupport::StoreFixture fixture_;
  std::unique_ptr<AppStore> store_;
  std::unique_ptr<HTTPSServer> server_;
  std::unique_ptr<PinnedConnectProxy> proxy_;
  uint16_t closedPort_ = 0;
  fs::path folder_;
  std::unique_ptr<UnsubscribeController> controller_;
  std::vector<std::string> opened_;
};

TEST_F(UnsubscribeOneClickPeerTest, PostsOnceRecordsTheSenderAndNeverAgain) {
  const Email e = offer(1, "work", "Deals <News@Deals.example>", "inbox", UnsubscribeMethod::oneClickPost(url("/one-click")));
  AppStateTestAccess::edit(*store_, [&](AppState& s) { s.emails = {e, offer(2, "work", "news@deals.example", "inbox", {})}; },
                           AppFields::Emails);
  // Nothing is fetched before the click.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(click(e), Phase::done(1));
  EXPECT_EQ(store_->toast(), "Unsubscribed from Deals Weekly");
  const auto requests = server_->requestDetails();
  // This stops the test when the count is wrong, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/one-click");
  EXPECT_EQ(requests[0].body, "List-Unsubscribe=One-Click");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[0].hasHeader("Cookie"));

  // Recorded in the private file, under the account, by its sender key.
  const fs::path file = folder_ / UnsubscribedSenderStore::fileName;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600, which lets the owner
  // read and write and nobody else do either.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A new store object reads the file, so this shows what reached the disk and not what the
  // controller holds in memory.
  EXPECT_EQ(UnsubscribedSenderStore(file).entries.at("work"), std::set<std::string>{"news@deals.example"});

  // A second click for the recorded sender sends nothing.
  controller_->removePhase(UnsubscribeController::phaseKey(e));
  controller_->request(e, *store_);
  // The first click's done phase was removed above, so an empty phase means that the request
  // stopped at the record and never began work.
  EXPECT_FALSE(controller_->phaseOf(e).has_value());
  EXPECT_EQ(server_->requestDetails().size(), 1u);
}

TEST_F(UnsubscribeOneClickPeerTest, AnErrorOrARedirectLeavesTheSenderSubscribed) {
  struct Row {
    std::string path;
    std::string sentence;
  };
  int id = 1;
  for (const Row& r : std::vector<Row>{
           {"/missing", "The sender's server answered 404. You are probably still subscribed."},
           {"/moved", "The sender's server answered 302. You are probably still subscribed."},
       }) {
    SCOPED_TRACE(r.path);
    // Each row has its own sender, s1 and then s2, so that no phase or record of one can pass for
    // the other's.
    const Email e = offer(id, "work", "s" + std::to_string(id) + "@deals.example", "inbox",
                          UnsubscribeMethod::oneClickPost(url(r.path)));
    ++id;
    EXPECT_EQ(click(e), Phase::failed(r.sentence));
    EXPECT_FALSE(controller_->recorded(e));
  }
  // A server that refuses the connection: the sentence says so in words.
  const Email refused = offer(id, "work", "refused@deals.example", "inbox",
                              UnsubscribeMethod::oneClickPost("https://unsubscribe.example.test:" +
                                                              std::to_string(closedPort_) + "/one-click"));
  EXPECT_EQ(click(refused), Phase::failed("Network error: The sender's server refused the connection"));
  EXPECT_FALSE(controller_->recorded(refused));
  const auto requests = server_->requestDetails();
  // The two rows make one request each, and the refused click never reaches this server. A
  // followed redirect would make it three.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_NE(request.target, "/landing");
  // Failures do not even create the file.
  EXPECT_FALSE(fs::exists(folder_ / UnsubscribedSenderStore::fileName));
}

// ---- the mail method, through the compose window and the real send path ----

using zarodido::testsupport::EngineServers;
using zarodido::testsupport::OutboxPeer;

TEST(UnsubscribeMailPeerTest, TheDraftIsSentOnlyByTheUsersSend) {
  EngineServers servers(3);
  OutboxPeer peer(servers, "u1");
  peer.start();
  const fs::path folder = fs::temp_directory_path() / ("brisvane-unsubscribe-mail-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  LaunchOptions options;
  options.dataDir = folder;
  options.isolated = true;
  testsupport::StoreFixture fixture(options);
  // Sending waits this long so that the user can undo it, which is why the loop further down has
  // to move the app's clock.
  fixture.settings->setUndoSendSeconds(5);
  auto bridge = testsupport::bridgeOver(peer.harness);
  // The bridge and the hooks must be in place before the store is made from this environment.
  fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  // The app's own controller, joined to the state as the app joins it.
  TicketsAndUnsubscribeServices services(fixture.defaults);
  services.installHooks(fixture.environment.hooks);
  auto store = fixture.make();
  ComposeRecovery::install(std::make_unique<ComposeRecovery>(folder / "ComposeRecovery", fixture.clock));
  // The recovery object is installed globally and uses the fixture's clock. This guard is declared
  // after the fixture, so it takes the object out first, also when an assertion ends the test
  // early.
  struct Uninstall {
    ~Uninstall() { ComposeRecovery::install(nullptr); }
  } recovery;
  std::vector<ComposeRequest> windows;
  // Compose requests are collected here instead of opening windows. The vector is declared first,
  // so it outlives the hook that writes to it.
  testsupport::ScopedHook opener(WindowOpeners::compose(), [&](const ComposeRequest& request) { windows.push_back(request); });
  ASSERT_TRUE(testsupport::spinUntil([&] { return !store->state().isDemo && !store->state().accounts.empty(); }));
  const std::string account = store->state().accounts.front().key;
  services.start(*store);
  ASSERT_NE(UnsubscribeController::current(), nullptr);
  UnsubscribeController& controller = *UnsubscribeController::current();
  const std::string marker = "leave-list-" + std::to_string(::getpid());
  // No subject is given; the sent message is expected to say "unsubscribe" there. The marker lets
  // delivered() count this mail and no other.
  const Email e = offer(1, account, "list@deals.example", "inbox", UnsubscribeMethod::mailto("u2@example.test", std::nullopt, marker));
  UnsubscribeBar bar(*store, controller, e);
  bar.show();
  const auto banner = [&] {
    // Pending events run first, so that the bar has caught up with the controller's phase. With no
    // banner showing, the result is an empty string and the comparison fails with a readable
    // message.
    QCoreApplication::processEvents();
    auto* shown = testsupport::shownChild(bar, "unsubscribe.banner");
    return shown ? shown->accessibleName().toStdString() : std::string();
  };
  controller.request(e, *store);
  EXPECT_EQ(controller.phaseOf(e), Phase::draftOpened("u2@example.test"));
  EXPECT_EQ(banner(), "We opened a draft to u2@example.test. Nothing has been sent yet. Send it to finish unsubscribing.");
  ASSERT_EQ(windows.size(), 1u);
  auto delivered = [&] {
    std::size_t found = 0;
    for (const auto& message : servers.smtp().receivedMessages())
      if (message.find(marker) != std::string::npos) ++found;
    return found;
  };
  // Opening the draft sends nothing.
  peer.settle();
  // The engine has settled by now, so a zero means that nothing was sent and not that the mail was
  // still on its way.
  EXPECT_EQ(delivered(), 0u);

  QWidget host;
  // The host widget is the parent and deletes the view. The view is built from the very request
  // the controller published, so the controller can tie the send to its draft.
  auto* view = new ComposerView(windows[0], *store, [] {}, &host);
  view->setHostWindow(&host);
  host.show();
  QCoreApplication::processEvents();
  view->sendNow();
  ASSERT_TRUE(testsupport::spinUntil([&] {
    peer.settle();
    // Ten turns of half a second cover the undo delay of 5 s.
    fixture.clock.advance(0.5);
    // Both are needed: the mail can reach the server before the app has noted that the send is
    // over, and the record checked below depends on the latter.
    return !store->operations().sendInFlight(view->draft().requestID) && delivered() >= 1;
  })) << store->toast();
  // The loop accepts one or more, so this is the line that catches a mail sent twice.
  EXPECT_EQ(delivered(), 1u);
  for (const auto& message : servers.smtp().receivedMessages()) {
    if (message.find(marker) != std::string::npos) {
      EXPECT_NE(message.find("Subject: unsubscribe"), std::string::npos);
    }
  }
  // The app sent it: the sender is recorded for the account, and the banner says so.
  EXPECT_TRUE(controller.recorded(e));
  EXPECT_EQ(controller.phaseOf(e), Phase::done(0));
  EXPECT_EQ(banner(), "You're unsubscribed from Deals Weekly.");

  store.reset();
  peer.harness.engine->stop();
  fs::remove_all(folder);
}

} // namespace
} // namespace brisvane
