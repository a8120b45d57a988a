// The real program ended as a desktop session ends it at logout (SIGTERM), offscreen on a data
// folder of its own over Dovecot, while an archive the user made waits on the server: the program
// exits by itself with status 0, and the next start carries the archive out once.
//
// The user's archive is made by the app over the same data folder before the program starts (the
// app's launch as the program builds it, in this process), with the server's connections frozen
// by a relay: either an archive queued in the outbox, or one whose account has no Archive folder,
// which the quit cut short while the engine asked the server to create it. The program starts with the relay still
// frozen, so that whatever it does for the archive waits on the server when SIGTERM comes; it
// starts again with the relay thawed, and is ended the same way once the server holds the message
// in the Archive folder.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/LaunchOptions.h"
#include "Main/AppServices.h"
#include "app/peer/BigInbox.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/peer/lanes/ProgramFolder.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "support/EngineHarness.h"
#include "support/ScopedVariable.h"
#include "support/ServerCopies.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <string>

namespace brisvane::quitprogrampeer {
namespace {
namespace fs = std::filesystem;
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::folderFree;
using brisvane::testsupport::ProgramFolder;
using brisvane::testsupport::runProgram;
using brisvane::testsupport::spinUntil;

struct ProgramCase {
  const char* name;
  /// The server has no Archive folder: the archive creates it first.
  bool noArchive;
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class QuitProgramPeerTest : public ::testing::TestWithParam<ProgramCase> {
protected:
  const std::string user_ = "u1";
  EngineServers servers_{1};
};

TEST_P(QuitProgramPeerTest, SIGTERMEndsTheProgramAndTheNextStartArchivesOnce) {
  const ProgramCase& c = GetParam();
  constexpr int total = 5;
  if (!c.noArchive) servers_.dovecot().doveadm({"mailbox", "create", "-u", user_, "Archive"});
  brisvane::testsupport::importBigInbox(servers_, user_, total);
  ProgramFolder folder(servers_);
  StallingProxy relay(servers_.imapEndpoint().port);

  // The app's launch as the program makes it, over the same folder and with the program's own
  // variables (its secrets and settings), in this process: the account, its first sync, the
  // archive and the quit.
  std::string subject;
  // The server's Archive is not marked as the archive folder, so the account's first archive asks
  // the server for it. For an archive queued in the outbox, a first launch archives another
  // message on the server (the engine then knows the folder); the user's archive is made at a
  // second launch, the server silent from its start, so that no command of it reaches the server.
  int64_t row = 0;
  bool added = false;
  for (int launch = 0; launch < (c.noArchive ? 1 : 2); ++launch) {
    ScopedVariable config("XDG_CONFIG_HOME", (folder.path() / "config").string());
    ScopedVariable trust("SSL_CERT_FILE", (folder.path() / "authority.pem").string());
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const LaunchOptions options = folder.options();
    ASSERT_TRUE(options.isolated);
    const bool last = launch == (c.noArchive ? 0 : 1);
    if (last && launch > 0) relay.freeze(true);
    auto bridge = EngineBridge::build(options, "send");
    bridge->engine()->start();
    if (!added) {
      AddAccountRequest request = servers_.request(user_);
      request.imap.port = relay.port();
      bridge->engine()->addAccount(request);
      added = true;
    }
    auto fixture = std::make_unique<EngineStoreFixture>(bridge);
    auto store = fixture->make();
    if (launch == 0) {
      ASSERT_TRUE(fixture->settleUntil(*store, [&] {
        int listed = 0;
        for (const auto& e : store->visible()) listed += e.folder == "inbox";
        return listed == total;
      }));
      std::vector<std::pair<int64_t, std::string>> inbox;
      for (const auto& e : store->visible())
        if (e.folder == "inbox") inbox.emplace_back(e.id, e.subject);
      ASSERT_GE(inbox.size(), 2u);
      row = inbox.front().first;
      subject = inbox.front().second;
      if (!last) {
        ASSERT_TRUE(store->driver().engineMove(inbox.back().first, "archive", {}, false));
        ASSERT_TRUE(spinUntil([&] {
          return store->driver().movesRunning() == 0 && bridge->engine()->outbox(std::nullopt).empty() &&
                 serverCopies(servers_.dovecot(), user_, "Archive", inbox.back().second).size() == 1;
        }));
      }
    }
    if (last) {
      // The server stops answering (if it has not yet); the archive is the user's last act
      // before the quit.
      relay.freeze(true);
      ASSERT_TRUE(store->driver().engineMove(row, "archive", {}, false));
    }
    AppServices::quit(*store, {});
    store.reset();
    fixture.reset();
    const std::weak_ptr<MailEngine> engine = bridge->engine();
    bridge.reset();
    ASSERT_TRUE(spinUntil([&] { return engine.expired() && folderFree(folder.dataDir() / "mail.sqlite"); }))
        << "the app's store was still open";
    appStopSource() = std::stop_source();
  }
  // An archive that had to create its folder was cut short at that quit, and is owed.
  const fs::path owed = folder.dataDir() / "owed-archives";
  EXPECT_EQ(fs::exists(owed), c.noArchive);

  // The program, the server still silent: it is ended once it holds the data folder and has
  // reached for the server.
  const int before = relay.accepted();
  ASSERT_TRUE(runProgram(folder, [&] {
    return !folderFree(folder.dataDir() / "mail.sqlite") && relay.accepted() > before;
  }));
  EXPECT_EQ(serverCopies(servers_.dovecot(), user_, "INBOX", subject).size(), 1u) << "moved early";
  EXPECT_EQ(fs::exists(owed), c.noArchive) << "the program's quit kept the owed archive";

  // The next start, the server answering: ended once the server holds the message in the Archive.
  relay.freeze(false);
  const auto folders = [&] {
    std::vector<std::string> paths;
    std::istringstream listed(servers_.dovecot().doveadm({"mailbox", "list", "-u", user_}));
    for (std::string line; std::getline(listed, line);)
      if (!line.empty()) paths.push_back(line);
    return paths;
  };
  QElapsedTimer sinceLook;
  sinceLook.start();
  const auto archived = [&] {
    // The server is asked a few times a second, not on every turn of the event loop.
    if (sinceLook.elapsed() < 250) return false;
    sinceLook.restart();
    const auto paths = folders();
    return std::find(paths.begin(), paths.end(), "Archive") != paths.end() &&
           serverCopies(servers_.dovecot(), user_, "Archive", subject).size() == 1 &&
           serverCopies(servers_.dovecot(), user_, "INBOX", subject).empty();
  };
  ASSERT_TRUE(runProgram(folder, archived));

  // Once on the server and in the program's store, in the Archive, and nothing owed; no outbox
  // item failed (the app tells each failed one).
  std::map<std::string, int> onServer;
  for (const std::string& path : folders())
    if (const int copies = static_cast<int>(serverCopies(servers_.dovecot(), user_, path, subject).size()))
      onServer[path] = copies;
  EXPECT_EQ(onServer, (std::map<std::string, int>{{"Archive", 1}})) << subject;
  ScopedVariable config("XDG_CONFIG_HOME", (folder.path() / "config").string());
  auto bridge = EngineBridge::build(folder.options(), "send");
  const auto accounts = bridge->accountStore()->accounts();
  ASSERT_EQ(accounts.size(), 1u);
  const AccountID account = accounts.front().id;
  std::map<std::string, int> inStore;
  for (const FolderSummary& shown : bridge->engine()->folders(account)) {
    MessageQuery query;
    query.scope = MessageQuery::Scope::folder(shown.id);
    query.limit = 500;
    for (const MessageListRow& row : bridge->engine()->messages(query).rows)
      if (row.subject == subject) ++inStore[shown.path];
  }
  EXPECT_EQ(inStore, (std::map<std::string, int>{{"Archive", 1}})) << subject;
  // The program may have been ended between the server's move and its answer: the item then waits
  // for the next start's look, but none has failed.
  for (const OutboxItem& item : bridge->engine()->outbox(account))
    EXPECT_NE(item.state, OutboxState::failed) << item.lastError.value_or(MailError()).errorDescription();
  EXPECT_FALSE(fs::exists(owed)) << "an archive still owed";
}

INSTANTIATE_TEST_SUITE_P(Shapes, QuitProgramPeerTest,
                         ::testing::Values(ProgramCase{"anArchiveThatCreatesItsFolder", true},
                                           ProgramCase{"anArchiveQueuedForTheServer", false}),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::quitprogrampeer
