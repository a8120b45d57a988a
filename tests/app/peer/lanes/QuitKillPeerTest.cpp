// The user's archive against a kill (SIGKILL: what a desktop session sends a program that has not
// ended in time, or the system when memory runs short), over Dovecot behind a relay that can
// freeze the server's connections, on an account whose server has no Archive folder: the archive
// first asks the server to create it. Whatever the kill cuts, the next start, once its outbox is
// done and every folder synced, holds the message once in the Archive folder, on the server and in
// the store, with no outbox item failed, nothing told the user and nothing owed.
//
// Killed: either the app's launch in which the user archives (a child of this test, which runs
// this same test with the launch's folder and row in its environment, and is killed once the
// archive is asked), or the real program carrying out at its start an archive that the quit
// before cut short and noted as owed. The kill comes while the server is silent, or as soon as
// the server holds the Archive folder (whatever the engine has made of the archive by then).
// What the user moves on after the archive, while it waits (an undo, a delete), dies with the
// launch, and the next start archives none of what it moved.

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Main/AppServices.h"
#include "Shell/MoveUndo.h"
#include "app/peer/BigInbox.h"
#include "app/peer/lanes/ProgramFolder.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "support/EngineHarness.h"
#include "support/ScopedVariable.h"
#include "support/ServerCopies.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brisvane::quitkillpeer {
namespace {
namespace fs = std::filesystem;
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::endsWithTest;
using brisvane::testsupport::folderFree;
using brisvane::testsupport::ProgramEnd;
using brisvane::testsupport::ProgramFolder;
using brisvane::testsupport::runProgram;
using brisvane::testsupport::spinUntil;

/// In the child: the folder of the launch it runs, and the row it archives.
constexpr const char* childFolder = "BRISVANE_KILLED_LAUNCH_FOLDER";
constexpr const char* childRow = "BRISVANE_KILLED_LAUNCH_ROW";
constexpr const char* childThen = "BRISVANE_KILLED_LAUNCH_THEN";
constexpr const char* childOther = "BRISVANE_KILLED_LAUNCH_OTHER";
constexpr const char* childMiddle = "BRISVANE_KILLED_LAUNCH_MIDDLE";

enum class Killed {
  /// The app's launch in which the user archives.
  archivingLaunch,
  /// The program, carrying out the archive the quit before owed.
  programOwingTheArchive,
};

/// What the user does in the archiving launch right after the archive, before the kill.
enum class Then {
  nothing,
  /// Undoes the archive: the message ends in the INBOX.
  undoes,
  /// Deletes the message: the delete waits behind the archive and dies with it, and the message
  /// ends in the INBOX.
  deletes,
  /// The row is a conversation of two messages, which the archive takes along; the user then
  /// deletes its first message alone: that one ends in the INBOX, the reply in the Archive.
  deletesTheFirstMessage,
  /// As that, the delete made once the archive has read the conversation it takes (both its
  /// messages are owed) and waits on the server.
  deletesTheFirstMessageOnceTheArchiveWaits,
  /// Stars the archived message: the archive still takes it to the Archive.
  starsIt,
  /// The row is a conversation of two messages; the user deletes the whole conversation behind
  /// the archive: both end in the INBOX.
  deletesTheConversation,
  /// The row is a conversation of three messages; before archiving it the user archived its
  /// first message alone (as a notification's Archive does), so that the conversation's archive
  /// waits its turn behind that one: every message of the conversation ends in the Archive.
  archivesTheConversationBehindItsFirstMessage,
  /// As that, and the user then deletes the conversation's middle message alone: the delete
  /// waits behind the conversation's archive and dies with it; that message ends in the INBOX,
  /// the others in the Archive.
  archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle,
  /// Archives another message of the inbox, sharing nothing with the first: both end in the
  /// Archive.
  archivesAnotherMessage,
};

struct KillCase {
  const char* name;
  Killed killed;
  /// The server answers, and the kill comes once it holds the Archive folder; else the server is
  /// silent from the launch's start, and the kill comes once the launch has reached for it.
  bool serverAnswers;
  /// The archiving launch's alone.
  Then then = Then::nothing;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

/// The app's launch as the program makes it, over the folder at `at` and with the program's own
/// variables (its secrets and settings), in this process.
struct AppLaunch {
  ScopedVariable config;
  ScopedVariable trust;
  std::shared_ptr<EngineBridge> bridge;
  std::unique_ptr<EngineStoreFixture> fixture;
  std::unique_ptr<AppStore> store;

  explicit AppLaunch(const fs::path& at)
      : config("XDG_CONFIG_HOME", (at / "config").string()), trust("SSL_CERT_FILE", (at / "authority.pem").string()) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    bridge = EngineBridge::build(ProgramFolder::options(at), "send");
    bridge->engine()->start();
  }
  void show() {
    fixture = std::make_unique<EngineStoreFixture>(bridge);
    store = fixture->make();
  }
  AccountID account() const { return bridge->accountStore()->accounts().at(0).id; }
  /// The user's account added (its IMAP connections through `relayPort` when given) and shown,
  /// once the inbox lists `rows` rows.
  ::testing::AssertionResult addAccountListing(EngineServers& servers, const std::string& user,
                                               std::optional<uint16_t> relayPort, int rows) {
    AddAccountRequest request = servers.request(user);
    if (relayPort) request.imap.port = *relayPort;
    bridge->engine()->addAccount(request);
    show();
    const bool listed = fixture->settleUntil(*store, [&] {
      int inInbox = 0;
      for (const auto& e : store->visible()) inInbox += e.folder == "inbox";
      return inInbox == rows;
    });
    if (listed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the inbox never listed " << rows << " rows";
  }
  /// Once nothing is owed, running or queued (but failed), every folder synced.
  ::testing::AssertionResult settled() {
    const AccountID id = account();
    const auto waiting = [&] {
      int left = 0;
      for (const OutboxItem& item : bridge->engine()->outbox(id)) left += item.state != OutboxState::failed;
      return left;
    };
    if (!spinUntil([&] { return store->driver().movesOwed() == 0 && store->driver().movesRunning() == 0 && waiting() == 0; }))
      return ::testing::AssertionFailure() << waiting() << " still queued";
    for (const FolderSummary& shown : bridge->engine()->folders(id)) {
      auto synced = bridge->engine()->sync(id, SyncScope::folder(shown.id));
      while (synced->next()) {
      }
    }
    return ::testing::AssertionSuccess();
  }
  /// The copies of the message of this subject in each of the store's folders.
  std::map<std::string, int> inStore(const std::string& subject) {
    std::map<std::string, int> copies;
    for (const FolderSummary& shown : bridge->engine()->folders(account())) {
      MessageQuery query;
      query.scope = MessageQuery::Scope::folder(shown.id);
      query.limit = 500;
      for (const MessageListRow& listed : bridge->engine()->messages(query).rows)
        if (listed.subject == subject) ++copies[shown.path];
    }
    return copies;
  }
  /// No outbox item failed.
  void nothingFailed() {
    for (const OutboxItem& item : bridge->engine()->outbox(account()))
      EXPECT_NE(item.state, OutboxState::failed) << item.lastError.value_or(MailError()).errorDescription();
  }
  /// The program's quit; the launch's store is closed once this returns true.
  bool quit(const fs::path& dataDir) {
    AppServices::quit(*store, {});
    store.reset();
    fixture.reset();
    const std::weak_ptr<MailEngine> engine = bridge->engine();
    bridge.reset();
    const bool closed = spinUntil([&] { return engine.expired() && folderFree(dataDir / "mail.sqlite"); });
    // A new process has a stop token that has not fired.
    appStopSource() = std::stop_source();
    return closed;
  }
};

/// The user's folders on the server.
std::vector<std::string> serverFolders(EngineServers& servers, const std::string& user) {
  std::vector<std::string> paths;
  std::istringstream listed(servers.dovecot().doveadm({"mailbox", "list", "-u", user}));
  for (std::string line; std::getline(listed, line);)
    if (!line.empty()) paths.push_back(line);
  return paths;
}

/// The copies of the message of this subject in each of the user's folders on the server.
std::map<std::string, int> onServer(EngineServers& servers, const std::string& user, const std::string& subject) {
  std::map<std::string, int> copies;
  for (const std::string& path : serverFolders(servers, user))
    if (const int found = static_cast<int>(serverCopies(servers.dovecot(), user, path, subject).size()))
      copies[path] = found;
  return copies;
}

/// The child's part: once the row is listed, the user archives it (and does what `then` says),
/// the child says so (a file beside the data folder) and waits to be killed. `other` is the
/// conversation's first message, `middle` its second of three.
void archiveAndWait(const fs::path& at, int64_t row, Then then, int64_t other, int64_t middle) {
  AppLaunch launch(at);
  launch.show();
  ASSERT_TRUE(launch.fixture->settleUntil(*launch.store, [&] { return launch.store->driver().cache().rowOf(row).has_value(); }));
  MoveUndo undo(*launch.store);
  const bool behindTheFirst = then == Then::archivesTheConversationBehindItsFirstMessage ||
                              then == Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle;
  if (behindTheFirst) {
    ASSERT_TRUE(launch.store->driver().engineMove(other, "archive", {}, false));
  }
  ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", undo.report(row, "inbox")));
  if (then == Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle) {
    ASSERT_TRUE(launch.store->driver().engineMove(middle, "trash", {}, false));
  }
  if (then == Then::starsIt) launch.store->driver().engineSetStarred(row, true);
  if (then == Then::archivesAnotherMessage) {
    ASSERT_TRUE(launch.store->driver().engineMove(other, "archive", {}));
  }
  if (then == Then::deletesTheConversation) {
    ASSERT_TRUE(launch.store->driver().engineMove(row, "trash", {}, true));
  }
  if (then == Then::undoes) undo.operation()();
  if (then == Then::deletes) {
    ASSERT_TRUE(launch.store->driver().engineMove(row, "trash", {}));
  }
  if (then == Then::deletesTheFirstMessageOnceTheArchiveWaits) {
    ASSERT_TRUE(spinUntil([&] { return launch.store->driver().movesOwed() == 2; }))
        << "the archive never owed the conversation it takes";
  }
  if (then == Then::deletesTheFirstMessage || then == Then::deletesTheFirstMessageOnceTheArchiveWaits) {
    ASSERT_TRUE(launch.store->driver().engineMove(other, "trash", {}, false));
  }
  std::ofstream(at / "archive-asked") << "asked\n";
  spinUntil([] { return false; });
  FAIL() << "the child was never killed";
}

class QuitKillPeerTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(QuitKillPeerTest, AKillLeavesTheArchiveToTheNextStartWhichMakesItOnce) {
  if (const char* at = std::getenv(childFolder)) {
    archiveAndWait(at, std::stoll(std::getenv(childRow)), static_cast<Then>(std::stoi(std::getenv(childThen))),
                   std::stoll(std::getenv(childOther)), std::stoll(std::getenv(childMiddle)));
    return;
  }
  const KillCase& c = GetParam();
  const std::string user = "u1";
  EngineServers servers(1);
  constexpr int total = 5;
  brisvane::testsupport::importBigInbox(servers, user, total);
  const bool threeMessages = c.then == Then::archivesTheConversationBehindItsFirstMessage ||
                             c.then == Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle;
  const bool conversation = c.then == Then::deletesTheFirstMessage ||
                            c.then == Then::deletesTheFirstMessageOnceTheArchiveWaits ||
                            c.then == Then::deletesTheConversation || threeMessages;
  if (conversation) {
    servers.deliver(user, "From: Bo <bo@example.test>\r\nTo: someone@example.test\r\nSubject: Talk\r\n"
                          "Message-ID: <talk-1@example.test>\r\nDate: Thu, 7 Mar 2024 09:00:00 +0000\r\n\r\nShall we?\r\n");
    servers.deliver(user, "From: Ann <ann@example.test>\r\nTo: bo@example.test\r\nSubject: Re: Talk\r\n"
                          "Message-ID: <talk-2@example.test>\r\nIn-Reply-To: <talk-1@example.test>\r\n"
                          "References: <talk-1@example.test>\r\nDate: Thu, 7 Mar 2024 10:00:00 +0000\r\n\r\nYes.\r\n");
  }
  if (threeMessages)
    servers.deliver(user, "From: Bo <bo@example.test>\r\nTo: ann@example.test\r\nSubject: Re: Re: Talk\r\n"
                          "Message-ID: <talk-3@example.test>\r\nIn-Reply-To: <talk-2@example.test>\r\n"
                          "References: <talk-1@example.test> <talk-2@example.test>\r\n"
                          "Date: Thu, 7 Mar 2024 11:00:00 +0000\r\n\r\nGood.\r\n");
  ProgramFolder folder(servers);
  StallingProxy relay(servers.imapEndpoint().port);
  const fs::path owed = folder.dataDir() / "owed-archives";

  // The first launch: the account and its first sync. For the program's shape the user archives
  // there with the server silent, and quits: the archive waited for the folder's creation and is owed.
  int64_t row = 0;
  int64_t other = 0;
  int64_t middle = 0;
  std::string subject;
  std::string otherSubject;
  {
    AppLaunch launch(folder.path());
    ASSERT_TRUE(launch.addAccountListing(servers, user, relay.port(), total + (conversation ? 1 : 0)));
    for (const auto& e : launch.store->visible())
      if (e.folder == "inbox" && subject.empty() && !conversation) {
        row = e.id;
        subject = e.subject;
      } else if (e.folder == "inbox" && otherSubject.empty() && c.then == Then::archivesAnotherMessage) {
        other = e.id;
        otherSubject = e.subject;
      }
    // The conversation's row is its reply's.
    if (conversation) {
      for (const FolderSummary& shown : launch.bridge->engine()->folders(launch.account())) {
        if (shown.role != FolderRole::inbox) continue;
        MessageQuery query;
        query.scope = MessageQuery::Scope::folder(shown.id);
        query.limit = 500;
        for (const MessageListRow& listed : launch.bridge->engine()->messages(query).rows) {
          if (listed.subject == (threeMessages ? "Re: Re: Talk" : "Re: Talk"))
            row = launch.bridge->adapter().emailID(listed.id);
          if (listed.subject == "Talk") other = launch.bridge->adapter().emailID(listed.id);
          if (threeMessages && listed.subject == "Re: Talk") middle = launch.bridge->adapter().emailID(listed.id);
        }
      }
      subject = threeMessages ? "Re: Re: Talk" : "Re: Talk";
      ASSERT_TRUE(row && other && launch.store->driver().cache().rowOf(row)) << "the conversation is not listed";
    }
    if (c.killed == Killed::programOwingTheArchive) {
      relay.freeze(true);
      ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", {}, false));
    }
    ASSERT_TRUE(launch.quit(folder.dataDir())) << "the first launch's store was still open";
  }
  ASSERT_EQ(fs::exists(owed), c.killed == Killed::programOwingTheArchive);

  const auto archiveListed = [&] {
    const auto paths = serverFolders(servers, user);
    return std::find(paths.begin(), paths.end(), "Archive") != paths.end();
  };
  relay.freeze(!c.serverAnswers);
  const int before = relay.accepted();
  const auto killNow = [&] { return c.serverAnswers ? archiveListed() : relay.accepted() > before; };
  if (c.killed == Killed::archivingLaunch) {
    QProcess child;
    endsWithTest(child);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childFolder, QString::fromStdString(folder.path().string()));
    environment.insert(childRow, QString::number(row));
    environment.insert(childThen, QString::number(static_cast<int>(c.then)));
    environment.insert(childOther, QString::number(other));
    environment.insert(childMiddle, QString::number(middle));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A case run by hand while disabled runs its child too.
    child.start(QCoreApplication::applicationFilePath(),
                {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name()),
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForStarted(60000));
    ASSERT_TRUE(spinUntil([&] {
      return child.state() != QProcess::Running || (fs::exists(folder.path() / "archive-asked") && killNow());
    }));
    ASSERT_EQ(child.state(), QProcess::Running) << "the child ended by itself";
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10 * 60'000));
  } else {
    ASSERT_TRUE(runProgram(folder, [&] { return !folderFree(folder.dataDir() / "mail.sqlite") && killNow(); },
                           ProgramEnd::sigkill));
  }

  // The next start, the server answering: once nothing is owed, running or queued, every folder
  // is synced.
  relay.freeze(false);
  AppLaunch next(folder.path());
  next.show();
  ASSERT_TRUE(next.settled());

  // Where each message the user acted on ends, on the server and in the store.
  const bool backInInbox =
      c.then == Then::undoes || c.then == Then::deletes || c.then == Then::deletesTheConversation;
  std::map<std::string, std::string> endsIn = {{subject, backInInbox ? "INBOX" : "Archive"}};
  if (conversation) endsIn["Talk"] = "INBOX";
  if (c.then == Then::deletesTheConversation) endsIn["Re: Talk"] = "INBOX";
  if (c.then == Then::archivesAnotherMessage) endsIn[otherSubject] = "Archive";
  if (threeMessages) endsIn = {{"Talk", "Archive"}, {"Re: Talk", "Archive"}, {"Re: Re: Talk", "Archive"}};
  if (c.then == Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle) endsIn["Re: Talk"] = "INBOX";
  for (const auto& [message, end] : endsIn) {
    const std::map<std::string, int> once = {{end, 1}};
    EXPECT_EQ(onServer(servers, user, message), once) << message;
    EXPECT_EQ(next.inStore(message), once) << message;
  }
  next.nothingFailed();
  EXPECT_EQ(next.store->state().toastQueue.pushes, 0u) << "told at the next start: " << next.store->toast();
  EXPECT_FALSE(fs::exists(owed)) << "an archive still owed";
  ASSERT_TRUE(next.quit(folder.dataDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QuitKillPeerTest,
    ::testing::Values(KillCase{"aLaunchArchivingWhileTheServerIsSilent", Killed::archivingLaunch, false},
                      KillCase{"aLaunchArchivingOnceTheServerMadeTheFolder", Killed::archivingLaunch, true},
                      KillCase{"aLaunchWhoseArchiveIsUndoneWhileTheServerIsSilent", Killed::archivingLaunch, false,
                               Then::undoes},
                      KillCase{"aLaunchDeletingTheArchivedMessageWhileTheServerIsSilent", Killed::archivingLaunch,
                               false, Then::deletes},
                      KillCase{"aLaunchDeletingAMessageTheConversationsArchiveTakesWhileTheServerIsSilent",
                               Killed::archivingLaunch, false, Then::deletesTheFirstMessage},
                      KillCase{"aLaunchDeletingAMessageOnceTheConversationsArchiveWaitsOnTheSilentServer",
                               Killed::archivingLaunch, false, Then::deletesTheFirstMessageOnceTheArchiveWaits},
                      KillCase{"aLaunchStarringTheArchivedMessageWhileTheServerIsSilent", Killed::archivingLaunch,
                               false, Then::starsIt},
                      KillCase{"aLaunchDeletingTheArchivedConversationWhileTheServerIsSilent", Killed::archivingLaunch,
                               false, Then::deletesTheConversation},
                      KillCase{"aLaunchArchivingAnotherMessageWhileTheServerIsSilent", Killed::archivingLaunch,
                               false, Then::archivesAnotherMessage},
                      KillCase{"aLaunchArchivingAConversationBehindAnArchiveOfItsFirstMessage",
                               Killed::archivingLaunch, false, Then::archivesTheConversationBehindItsFirstMessage},
                      KillCase{"aLaunchDeletingTheMiddleOfAConversationArchivedBehindItsFirstMessage",
                               Killed::archivingLaunch, false,
                               Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle},
                      KillCase{"theProgramOwingTheArchiveWhileTheServerIsSilent", Killed::programOwingTheArchive, false},
                      KillCase{"theProgramOwingTheArchiveOnceTheServerMadeTheFolder", Killed::programOwingTheArchive,
                               true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Archive, undo, archive again while the server is silent (the account's archive folder not yet
// made): once it answers, the first archive's end and its undo's end settle what they owed, never
// the archive made after them. Until that one has reached the engine's store a kill would lose
// it: the note holds it until then, and then nothing is owed.
TEST(OwedAgainPeerTest, AnArchiveMadeAgainAfterItsUndoStaysOwedUntilTheEngineHasIt) {
  const std::string user = "u1";
  EngineServers servers(1);
  constexpr int total = 3;
  brisvane::testsupport::importBigInbox(servers, user, total);
  ProgramFolder folder(servers);
  StallingProxy relay(servers.imapEndpoint().port);
  AppLaunch launch(folder.path());
  ASSERT_TRUE(launch.addAccountListing(servers, user, relay.port(), total));
  int64_t row = 0;
  std::string subject;
  for (const auto& e : launch.store->visible())
    if (e.folder == "inbox" && subject.empty()) {
      row = e.id;
      subject = e.subject;
    }
  const MessageID message = launch.bridge->adapter().messageID(row);
  const auto archivedInTheEngine = [&] {
    const MessageDetail stored = launch.bridge->engine()->message(message, BodyFetchPolicy::cachedOnly);
    for (const FolderSummary& shown : launch.bridge->engine()->folders(launch.account()))
      if (shown.id == stored.folderID) return shown.role == FolderRole::archive;
    return false;
  };

  relay.freeze(true);
  MoveUndo undo(*launch.store);
  ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", undo.report(row, "inbox")));
  undo.operation()();
  ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", {}));
  ASSERT_EQ(launch.store->driver().movesOwed(), 1);
  relay.freeze(false);
  bool unowedEarly = false;
  ASSERT_TRUE(spinUntil([&] {
    const bool owed = launch.store->driver().movesOwed() > 0;
    const bool running = launch.store->driver().movesRunning() > 0;
    if (!owed && running && !archivedInTheEngine()) unowedEarly = true;
    return !owed && !running;
  }));
  EXPECT_FALSE(unowedEarly) << "nothing owed while the archive made again had not reached the engine";
  ASSERT_TRUE(launch.settled());
  const std::map<std::string, int> once = {{"Archive", 1}};
  EXPECT_EQ(onServer(servers, user, subject), once);
  EXPECT_EQ(launch.inStore(subject), once);
  EXPECT_FALSE(fs::exists(folder.dataDir() / "owed-archives")) << "an archive still owed";
  ASSERT_TRUE(launch.quit(folder.dataDir()));
}

/// What another client does on the server between the quit that owed the archive and the next
/// start, and what the note then holds.
struct NoteCase {
  const char* name;
  /// A doveadm command on the message (its INBOX copy), or none.
  std::vector<std::string> meanwhile;
  /// The note's text, `%` standing for the row.
  const char* note;
  /// Where the message ends, on the server and in the store (none: nowhere).
  const char* endsIn;
  /// The launch before archived the message, on the server too: a note the kill left after the
  /// engine took the archive.
  bool archivedBefore = false;
  /// The user deletes the message as soon as the next start lists it, while the note is carried
  /// out: the delete is the user's last act.
  bool deletesAtOnce = false;
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

class OwedNotePeerTest : public ::testing::TestWithParam<NoteCase> {};

// The next start reads the note of owed archives before any sync: the store still shows the
// message where the quit left it, whatever another client did with it meanwhile.
TEST_P(OwedNotePeerTest, TheNextStartCarriesOutTheNoteAsTheServerNowHoldsTheMessage) {
  const NoteCase& c = GetParam();
  const std::string user = "u1";
  EngineServers servers(1);
  constexpr int total = 3;
  brisvane::testsupport::importBigInbox(servers, user, total);
  ProgramFolder folder(servers);
  int64_t row = 0;
  std::string subject;
  {
    AppLaunch launch(folder.path());
    ASSERT_TRUE(launch.addAccountListing(servers, user, std::nullopt, total));
    for (const auto& e : launch.store->visible())
      if (e.folder == "inbox" && subject.empty()) {
        row = e.id;
        subject = e.subject;
      }
    if (c.archivedBefore) {
      ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", {}));
      const AccountID account = launch.account();
      ASSERT_TRUE(spinUntil([&] {
        return launch.store->driver().movesRunning() == 0 && launch.bridge->engine()->outbox(account).empty();
      }));
    }
    ASSERT_TRUE(launch.quit(folder.dataDir()));
  }
  if (!c.meanwhile.empty()) {
    std::vector<std::string> command = {c.meanwhile.front(), "-u", user};
    if (c.meanwhile.size() > 1) {
      servers.dovecot().doveadm({"mailbox", "create", "-u", user, c.meanwhile[1]});
      command.push_back(c.meanwhile[1]);
    }
    for (const char* more : {"mailbox", "INBOX", "header", "Subject"}) command.push_back(more);
    command.push_back(subject);
    servers.dovecot().doveadm(command);
  }
  std::string note = c.note;
  if (const std::size_t at = note.find('%'); at != std::string::npos) note.replace(at, 1, std::to_string(row));
  std::ofstream(folder.dataDir() / "owed-archives") << note;

  AppLaunch next(folder.path());
  next.show();
  if (c.deletesAtOnce) {
    ASSERT_TRUE(next.fixture->settleUntil(*next.store, [&] { return next.store->driver().cache().rowOf(row).has_value(); }));
    ASSERT_TRUE(next.store->driver().engineMove(row, "trash", {}));
  }
  ASSERT_TRUE(next.settled());
  std::map<std::string, int> once;
  if (*c.endsIn) once[c.endsIn] = 1;
  EXPECT_EQ(onServer(servers, user, subject), once) << subject;
  EXPECT_EQ(next.inStore(subject), once) << subject;
  next.nothingFailed();
  if (c.meanwhile.empty()) {
    EXPECT_EQ(next.store->state().toastQueue.pushes, 0u) << "told at the next start: " << next.store->toast();
  } else {
    // The archive's move may reach the server before a sync has seen where the message went: the
    // outbox then tells the user once that the server no longer holds it in the INBOX.
    EXPECT_LE(next.store->state().toastQueue.pushes, 1u) << "told at the next start: " << next.store->toast();
  }
  ASSERT_TRUE(next.quit(folder.dataDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Notes, OwedNotePeerTest,
    ::testing::Values(NoteCase{"anEmptyNote", {}, "", "INBOX"}, NoteCase{"aNoteOfTheMessage", {}, "%\n", "Archive"},
                      NoteCase{"aNoteWhoseLastLineHasNoEnd", {}, "x\n%", "Archive"},
                      NoteCase{"aNoteOfTheMessagesConversation", {}, "conversation %\n", "Archive"},
                      NoteCase{"aNoteOfTheConversationOfAMessageExpungedMeanwhile", {"expunge"}, "conversation %\n", ""},
                      NoteCase{"aNoteOfConversationsItCannotRead", {}, "conversation\nconversation x except 1\n", "INBOX"},
                      NoteCase{"aMessageExpungedMeanwhile", {"expunge"}, "%\n", ""},
                      NoteCase{"aMessageAnotherClientMoved", {"move", "Elsewhere"}, "%\n", "Elsewhere"},
                      NoteCase{"aMessageAnotherClientArchived", {"move", "Archive"}, "%\n", "Archive"},
                      NoteCase{"aMessageTheEngineArchivedBeforeTheKill", {}, "%\n", "Archive", true},
                      NoteCase{"aMessageTheUserDeletesAtTheStart", {}, "%\n", "Trash", false, true}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::quitkillpeer
