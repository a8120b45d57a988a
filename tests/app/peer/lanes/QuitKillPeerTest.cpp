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
#include "app/peer/lanes/AppLaunch.h"
#include "app/peer/lanes/ProgramFolder.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "support/EngineHarness.h"
#include "support/ServerCopies.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
/// In the child of a next start killed too: the row of a message the user deletes there.
constexpr const char* childAgain = "BRISVANE_KILLED_AGAIN_UNRELATED";

enum class Killed {
  /// The app's launch in which the user archives.
  archivingLaunch,
  /// The program, carrying out the archive the quit before owed.
  programOwingTheArchive,
  /// None: the app's launch in which the user archives quits (AppServices::quit) while the
  /// archive waits on the silent server. Every move of the user's that is local work is made by
  /// the quit; the archive is owed.
  noneTheArchivingLaunchQuits,
};

/// What ends the next start, before a last start settles everything.
enum class Again {
  /// Nothing: the next start is the last.
  nothing,
  /// The program is killed once it carries out the owed archives (their messages named, the
  /// archive waiting on the silent server).
  programKilledCarryingOut,
  /// The program is killed as soon as its store is open and it has reached for the silent
  /// server, whatever it has made of the note by then.
  programKilledAtOnce,
  /// As programKilledCarryingOut, the next start the app's launch (a child), in which the user deletes a message the
  /// archives share nothing with before the kill: the archives stay owed all the same.
  launchKilledAfterDeletingAnother,
  /// Nothing ends it: at the last start the user deletes the whole conversation of the owed row as
  /// soon as it is listed: the later act takes on every owed message of it, which ends in the Trash.
  theUserDeletesTheOwedConversationAtTheLastStart,
  /// As that, the user deleting whole a message the owed archives share nothing with: that one
  /// ends in the Trash, the owed ones in the Archive.
  theUserDeletesAnotherConversationAtTheLastStart,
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
  /// As archivesTheConversationBehindItsFirstMessage, and the user undoes the conversation's
  /// archive while it waits: the first message ends in the Archive, the other two in the INBOX.
  undoesTheConversationArchivedBehindItsFirstMessage,
  /// As archivesTheConversationBehindItsFirstMessage, and the user deletes the whole conversation
  /// behind its archive: every message ends in the INBOX.
  deletesTheConversationArchivedBehindItsFirstMessage,
  /// As archivesTheConversationBehindItsFirstMessage, and the user moves the whole conversation
  /// to Junk behind its archive: every message ends in the INBOX. (A message of the conversation
  /// alone cannot go to Junk: only the conversation is listed, and a move to Junk needs its row.)
  junksTheConversationArchivedBehindItsFirstMessage,
  /// As archivesTheConversationBehindItsFirstMessage, and the user then undoes the archive of the
  /// first message: that one ends in the INBOX, the others in the Archive.
  undoesTheFirstMessagesArchiveTheConversationsWaitsBehind,
  /// Undoes the archive and archives again, twice over: the message ends in the Archive.
  archivesAgainTwiceAfterUndos,
  /// Archives and undoes, twice over: the message ends in the INBOX.
  undoesTwoArchives,
  /// Deletes the message and undoes the delete: it ends in the Archive.
  deletesThenUndoesTheDelete,
  /// The row is a conversation of two messages, archived whole, and another message archived alone
  /// after it; the user then deletes the conversation whole: the other message ends in the
  /// Archive, the conversation in the INBOX (the delete dies with a killed launch) or, the delete
  /// made by a quit, in the Trash.
  archivesAnotherThenDeletesTheConversation,
  /// The row is a conversation of three messages whose first message alone the launch before
  /// archived and a quit left owed; the user archives the conversation whole and then moves it
  /// whole to Junk.
  junksTheConversationWhoseFirstMessageAQuitOwes,
  /// As that, the user undoing the conversation's archive in place of the move to Junk: the first
  /// message ends in the Archive (its archive is the launch before's), the others in the INBOX.
  undoesTheConversationWhoseFirstMessageAQuitOwes,
  /// Deletes the message, undoes the delete and deletes it again: it ends in the INBOX (the deletes
  /// die with a killed launch, and the archive with them) or, the deletes made by a quit, in the
  /// Trash.
  deletesUndoesThenDeletesAgain,
  /// Deletes the message, undoes the delete, then undoes the archive: it ends in the INBOX.
  deletesUndoesThenUndoesTheArchive,
  /// Deletes the message and undoes the delete, twice over: it ends in the Archive.
  deletesAndUndoesTwice,
  /// Moves the message to Junk and undoes that: it ends in the Archive.
  junksThenUndoesTheJunk,
  /// The row is a conversation of two messages, archived whole; the user deletes it whole and
  /// undoes the delete: both end in the Archive.
  deletesTheConversationThenUndoesTheDelete,
};

/// The launch before archived the conversation's first message alone, and its quit left that owed.
bool firstOwedByTheLaunchBefore(Then then) {
  return then == Then::junksTheConversationWhoseFirstMessageAQuitOwes ||
         then == Then::undoesTheConversationWhoseFirstMessageAQuitOwes;
}

/// The user first archives the conversation's first message alone, and the conversation's archive
/// waits behind it.
bool archivedBehindTheFirst(Then then) {
  return then == Then::archivesTheConversationBehindItsFirstMessage ||
         then == Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle ||
         then == Then::undoesTheConversationArchivedBehindItsFirstMessage ||
         then == Then::deletesTheConversationArchivedBehindItsFirstMessage ||
         then == Then::junksTheConversationArchivedBehindItsFirstMessage ||
         then == Then::undoesTheFirstMessagesArchiveTheConversationsWaitsBehind ||
         firstOwedByTheLaunchBefore(then);
}

struct KillCase {
  const char* name;
  Killed killed;
  /// The server answers, and the kill comes once it holds the Archive folder; else the server is
  /// silent from the launch's start, and the kill comes once the launch has reached for it.
  bool serverAnswers;
  /// The archiving launch's alone.
  Then then = Then::nothing;
  Again again = Again::nothing;
  /// The archiving launch's start carries out what the launch before owed only after the user's
  /// acts, as a busy machine's start does (the engine's start queued on its pool behind the lists).
  bool startEndsLate = false;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

/// Once the row is listed, the user archives it and does what `then` says. `other` is the
/// conversation's first message, `middle` its second of three.
void archiveAndAct(AppLaunch& launch, int64_t row, Then then, int64_t other, int64_t middle, bool startEndsLate) {
  ASSERT_TRUE(launch.fixture->settleUntil(*launch.store, [&] { return launch.store->driver().cache().rowOf(row).has_value(); }));
  MoveUndo undo(*launch.store);
  MoveUndo undoFirst(*launch.store);
  if (archivedBehindTheFirst(then) && !firstOwedByTheLaunchBefore(then)) {
    ASSERT_TRUE(launch.store->driver().engineMove(other, "archive", undoFirst.report(other, "inbox"), false));
  }
  ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", undo.report(row, "inbox")));
  if (then == Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle) {
    ASSERT_TRUE(launch.store->driver().engineMove(middle, "trash", {}, false));
  }
  if (then == Then::junksTheConversationArchivedBehindItsFirstMessage ||
      then == Then::junksTheConversationWhoseFirstMessageAQuitOwes) {
    ASSERT_TRUE(launch.store->driver().engineMove(row, "junk", {}, true));
  }
  if (then == Then::archivesAgainTwiceAfterUndos || then == Then::undoesTwoArchives) {
    undo.operation()();
    MoveUndo again(*launch.store);
    ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", again.report(row, "inbox")));
    again.operation()();
    if (then == Then::archivesAgainTwiceAfterUndos) {
      ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", {}));
    }
  }
  if (then == Then::deletesThenUndoesTheDelete || then == Then::deletesUndoesThenDeletesAgain ||
      then == Then::deletesUndoesThenUndoesTheArchive || then == Then::deletesAndUndoesTwice ||
      then == Then::deletesTheConversationThenUndoesTheDelete) {
    const bool whole = then == Then::deletesTheConversationThenUndoesTheDelete;
    MoveUndo undoDelete(*launch.store);
    ASSERT_TRUE(launch.store->driver().engineMove(row, "trash", undoDelete.report(row, "archive"), whole));
    undoDelete.operation()();
    if (then == Then::deletesUndoesThenDeletesAgain) {
      ASSERT_TRUE(launch.store->driver().engineMove(row, "trash", {}));
    }
    if (then == Then::deletesUndoesThenUndoesTheArchive) undo.operation()();
    if (then == Then::deletesAndUndoesTwice) {
      MoveUndo undoAgain(*launch.store);
      ASSERT_TRUE(launch.store->driver().engineMove(row, "trash", undoAgain.report(row, "archive")));
      undoAgain.operation()();
    }
  }
  if (then == Then::junksThenUndoesTheJunk) {
    MoveUndo undoJunk(*launch.store);
    ASSERT_TRUE(launch.store->driver().engineMove(row, "junk", undoJunk.report(row, "archive"), false));
    undoJunk.operation()();
  }
  if (then == Then::archivesAnotherThenDeletesTheConversation) {
    ASSERT_TRUE(launch.store->driver().engineMove(other, "archive", {}));
    ASSERT_TRUE(launch.store->driver().engineMove(row, "trash", {}, true));
  }
  if (then == Then::undoesTheConversationArchivedBehindItsFirstMessage ||
      then == Then::undoesTheConversationWhoseFirstMessageAQuitOwes)
    undo.operation()();
  if (then == Then::undoesTheFirstMessagesArchiveTheConversationsWaitsBehind) undoFirst.operation()();
  if (then == Then::deletesTheConversationArchivedBehindItsFirstMessage) {
    ASSERT_TRUE(launch.store->driver().engineMove(row, "trash", {}, true));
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
  // What the start does once its engine is up, with what it read of the note before (nothing:
  // the launch before owed nothing), here after every act of the user's. The start's own call
  // came before them and found nothing owed.
  if (startEndsLate) launch.store->driver().carryOutOwed();
}

/// The child's part: the user archives (archiveAndAct), the child says so (a file beside the data
/// folder) and waits to be killed.
void archiveAndWait(const fs::path& at, int64_t row, Then then, int64_t other, int64_t middle, bool startEndsLate) {
  AppLaunch launch(at);
  launch.show();
  archiveAndAct(launch, row, then, other, middle, startEndsLate);
  std::ofstream(at / "archive-asked") << "asked\n";
  spinUntil([] { return false; });
  FAIL() << "the child was never killed";
}

/// The child's part in a next start killed too: once the owed archives are carried out (their
/// messages named), the user deletes `unrelated`, and the child says so and waits to be killed.
void deleteAndWait(const fs::path& at, int64_t unrelated) {
  AppLaunch launch(at);
  launch.show();
  ASSERT_TRUE(launch.fixture->settleUntil(*launch.store, [&] {
    return launch.store->driver().cache().rowOf(unrelated).has_value() &&
           launch.store->driver().owedConversations().empty() && launch.store->driver().movesRunning() > 0;
  }));
  ASSERT_TRUE(launch.store->driver().engineMove(unrelated, "trash", {}));
  std::ofstream(at / "deleted-asked") << "asked\n";
  spinUntil([] { return false; });
  FAIL() << "the child was never killed";
}

/// The test's own binary, run as a child for this test with these variables; killed once
/// `ready` holds. Whether the child was running then.
::testing::AssertionResult killChild(const std::map<const char*, QString>& variables, const std::function<bool()>& ready) {
  QProcess child;
  endsWithTest(child);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : variables) environment.insert(name, value);
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // A case run by hand while disabled runs its child too.
  child.start(QCoreApplication::applicationFilePath(),
              {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name()),
               "--gtest_also_run_disabled_tests"});
  if (!child.waitForStarted(60000)) return ::testing::AssertionFailure() << "the child did not start";
  if (!spinUntil([&] { return child.state() != QProcess::Running || ready(); }))
    return ::testing::AssertionFailure() << "the child never got ready to be killed";
  if (child.state() != QProcess::Running) return ::testing::AssertionFailure() << "the child ended by itself";
  child.kill();
  if (!child.waitForFinished(10 * 60'000)) return ::testing::AssertionFailure() << "SIGKILL did not end the child";
  return ::testing::AssertionSuccess();
}

class QuitKillPeerTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(QuitKillPeerTest, AKillLeavesTheArchiveToTheNextStartWhichMakesItOnce) {
  if (const char* at = std::getenv(childFolder); at && std::getenv(childAgain)) {
    deleteAndWait(at, std::stoll(std::getenv(childAgain)));
    return;
  }
  if (const char* at = std::getenv(childFolder)) {
    archiveAndWait(at, std::stoll(std::getenv(childRow)), static_cast<Then>(std::stoi(std::getenv(childThen))),
                   std::stoll(std::getenv(childOther)), std::stoll(std::getenv(childMiddle)), GetParam().startEndsLate);
    return;
  }
  const KillCase& c = GetParam();
  const std::string user = "u1";
  EngineServers servers(1);
  constexpr int total = 5;
  brisvane::testsupport::importBigInbox(servers, user, total);
  const bool threeMessages = archivedBehindTheFirst(c.then);
  const bool conversation = c.then == Then::deletesTheFirstMessage ||
                            c.then == Then::deletesTheFirstMessageOnceTheArchiveWaits ||
                            c.then == Then::deletesTheConversation ||
                            c.then == Then::archivesAnotherThenDeletesTheConversation ||
                            c.then == Then::deletesTheConversationThenUndoesTheDelete || threeMessages;
  if (conversation) deliverTalk(servers, user, threeMessages);
  if (c.then == Then::junksTheConversationArchivedBehindItsFirstMessage ||
      c.then == Then::junksTheConversationWhoseFirstMessageAQuitOwes || c.then == Then::junksThenUndoesTheJunk)
    servers.dovecot().doveadm({"mailbox", "create", "-u", user, "Junk"});
  ProgramFolder folder(servers);
  StallingProxy relay(servers.imapEndpoint().port);
  const fs::path owed = folder.dataDir() / "owed-archives";

  // The first launch: the account and its first sync. For the program's shape the user archives
  // there with the server silent, and quits: the archive waited for the folder's creation and is owed.
  int64_t row = 0;
  int64_t other = 0;
  int64_t middle = 0;
  int64_t unrelated = 0;
  std::string subject;
  std::string otherSubject;
  std::string unrelatedSubject;
  {
    AppLaunch launch(folder.path());
    AddAccountRequest request = servers.request(user);
    request.imap.port = relay.port();
    ASSERT_TRUE(launch.addAccountAndList(request, total + (conversation ? 1 : 0)));
    for (const auto& e : launch.store->visible())
      if (e.folder == "inbox" && subject.empty() && !conversation) {
        row = e.id;
        subject = e.subject;
      } else if (e.folder == "inbox" && otherSubject.empty() && c.then == Then::archivesAnotherMessage) {
        other = e.id;
        otherSubject = e.subject;
      } else if (e.folder == "inbox" && otherSubject.empty() && c.then == Then::archivesAnotherThenDeletesTheConversation &&
                 e.subject.find("Talk") == std::string::npos) {
        other = e.id;
        otherSubject = e.subject;
      } else if (e.folder == "inbox" && unrelatedSubject.empty() && conversation &&
                 e.subject.find("Talk") == std::string::npos) {
        unrelated = e.id;
        unrelatedSubject = e.subject;
      }
    // The conversation's row is its reply's.
    if (conversation) {
      std::map<std::string, int64_t> messages = launch.inboxMessages();
      subject = threeMessages ? "Re: Re: Talk" : "Re: Talk";
      row = messages[subject];
      if (c.then != Then::archivesAnotherThenDeletesTheConversation) other = messages["Talk"];
      if (threeMessages) middle = messages["Re: Talk"];
      ASSERT_TRUE(row && other && launch.store->driver().cache().rowOf(row)) << "the conversation is not listed";
    }
    if (c.killed == Killed::programOwingTheArchive) {
      relay.freeze(true);
      ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", {}, false));
    }
    const bool firstOwedBefore = firstOwedByTheLaunchBefore(c.then);
    if (firstOwedBefore) {
      relay.freeze(true);
      ASSERT_TRUE(launch.store->driver().engineMove(other, "archive", {}, false));
    }
    ASSERT_TRUE(launch.quit(folder.dataDir())) << "the first launch's store was still open";
    ASSERT_EQ(fs::exists(owed), c.killed == Killed::programOwingTheArchive || firstOwedBefore);
  }

  const auto archiveListed = [&] {
    const auto paths = serverFolders(servers, user);
    return std::find(paths.begin(), paths.end(), "Archive") != paths.end();
  };
  relay.freeze(!c.serverAnswers);
  const int before = relay.accepted();
  const auto killNow = [&] { return c.serverAnswers ? archiveListed() : relay.accepted() > before; };
  if (c.killed == Killed::archivingLaunch) {
    ASSERT_TRUE(killChild({{childFolder, QString::fromStdString(folder.path().string())},
                           {childRow, QString::number(row)},
                           {childThen, QString::number(static_cast<int>(c.then))},
                           {childOther, QString::number(other)},
                           {childMiddle, QString::number(middle)}},
                          [&] { return fs::exists(folder.path() / "archive-asked") && killNow(); }));
  } else if (c.killed == Killed::noneTheArchivingLaunchQuits) {
    AppLaunch launch(folder.path());
    launch.show();
    archiveAndAct(launch, row, c.then, other, middle, c.startEndsLate);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(spinUntil(killNow)) << "the archive never reached for the server";
    ASSERT_TRUE(launch.quit(folder.dataDir())) << "the archiving launch's store was still open";
  } else {
    ASSERT_TRUE(runProgram(folder, [&] { return !folderFree(folder.dataDir() / "mail.sqlite") && killNow(); },
                           ProgramEnd::sigkill));
  }

  // The next start killed too, the server still silent, once it carries out what is owed: the
  // note names every message of the conversations it owes (no "conversation" line left) and
  // the archive has reached for the server.
  const auto carryingOut = [&](int connections) {
    if (relay.accepted() <= connections || !fs::exists(owed)) return false;
    std::ifstream note(owed);
    for (std::string line; std::getline(note, line);)
      if (line.rfind("conversation", 0) == 0) return false;
    return true;
  };
  if (c.again == Again::programKilledCarryingOut) {
    relay.freeze(true);
    const int connections = relay.accepted();
    ASSERT_TRUE(runProgram(folder, [&] { return !folderFree(folder.dataDir() / "mail.sqlite") && carryingOut(connections); },
                           ProgramEnd::sigkill));
  }
  if (c.again == Again::programKilledAtOnce) {
    relay.freeze(true);
    const int connections = relay.accepted();
    ASSERT_TRUE(runProgram(folder, [&] { return !folderFree(folder.dataDir() / "mail.sqlite") && relay.accepted() > connections; },
                           ProgramEnd::sigkill));
  }
  if (c.again == Again::launchKilledAfterDeletingAnother) {
    relay.freeze(true);
    const int connections = relay.accepted();
    ASSERT_TRUE(killChild({{childFolder, QString::fromStdString(folder.path().string())},
                           {childAgain, QString::number(unrelated)}},
                          [&] { return fs::exists(folder.path() / "deleted-asked") && relay.accepted() > connections; }));
  }

  // The next start, the server answering: once nothing is owed, running or queued, every folder
  // is synced.
  relay.freeze(false);
  AppLaunch next(folder.path());
  next.show();
  const bool deletesAtTheLastStart = c.again == Again::theUserDeletesTheOwedConversationAtTheLastStart ||
                                     c.again == Again::theUserDeletesAnotherConversationAtTheLastStart;
  if (deletesAtTheLastStart) {
    const int64_t deleted = c.again == Again::theUserDeletesTheOwedConversationAtTheLastStart ? row : unrelated;
    ASSERT_TRUE(next.fixture->settleUntil(*next.store, [&] { return next.store->driver().cache().rowOf(deleted).has_value(); }));
    ASSERT_TRUE(next.store->driver().engineMove(deleted, "trash", {}, true));
  }
  ASSERT_TRUE(next.settled());

  // Where each message the user acted on ends, on the server and in the store.
  const bool backInInbox = c.then == Then::undoes || c.then == Then::deletes || c.then == Then::undoesTwoArchives ||
                           c.then == Then::deletesTheConversation ||
                           c.then == Then::undoesTheConversationArchivedBehindItsFirstMessage ||
                           c.then == Then::deletesTheConversationArchivedBehindItsFirstMessage ||
                           c.then == Then::junksTheConversationArchivedBehindItsFirstMessage ||
                           c.then == Then::deletesUndoesThenUndoesTheArchive ||
                           (c.then == Then::deletesUndoesThenDeletesAgain && c.killed != Killed::noneTheArchivingLaunchQuits);
  std::map<std::string, std::string> endsIn = {{subject, backInInbox ? "INBOX" : "Archive"}};
  if (conversation) endsIn["Talk"] = "INBOX";
  if (c.then == Then::deletesTheConversation) endsIn["Re: Talk"] = "INBOX";
  if (c.then == Then::archivesAnotherMessage) endsIn[otherSubject] = "Archive";
  if (threeMessages) endsIn = {{"Talk", "Archive"}, {"Re: Talk", "Archive"}, {"Re: Re: Talk", "Archive"}};
  // Made by a quit, the delete of the middle is no move waiting behind the archive that dies.
  if (c.then == Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle)
    endsIn["Re: Talk"] = c.killed == Killed::noneTheArchivingLaunchQuits ? "Trash" : "INBOX";
  if (c.then == Then::undoesTheFirstMessagesArchiveTheConversationsWaitsBehind) endsIn["Talk"] = "INBOX";
  if (c.then == Then::undoesTheConversationArchivedBehindItsFirstMessage)
    endsIn = {{"Talk", "Archive"}, {"Re: Talk", "INBOX"}, {"Re: Re: Talk", "INBOX"}};
  if (c.then == Then::deletesTheConversationArchivedBehindItsFirstMessage ||
      c.then == Then::junksTheConversationArchivedBehindItsFirstMessage) {
    // Made by a quit, the move of the conversation is the user's last act on every message.
    const char* end = c.killed != Killed::noneTheArchivingLaunchQuits ? "INBOX"
                      : c.then == Then::junksTheConversationArchivedBehindItsFirstMessage ? "Junk"
                                                                                          : "Trash";
    endsIn = {{"Talk", end}, {"Re: Talk", end}, {"Re: Re: Talk", end}};
  }
  if (c.then == Then::archivesAnotherThenDeletesTheConversation) {
    const char* end = c.killed == Killed::noneTheArchivingLaunchQuits ? "Trash" : "INBOX";
    endsIn = {{"Talk", end}, {"Re: Talk", end}, {otherSubject, "Archive"}};
  }
  if (c.then == Then::junksTheConversationWhoseFirstMessageAQuitOwes) {
    // Made by a quit, the move to Junk is the user's last act on every message; made in a killed
    // launch it dies, and the first message's archive the launch before owed with it.
    const char* end = c.killed == Killed::noneTheArchivingLaunchQuits ? "Junk" : "INBOX";
    endsIn = {{"Talk", end}, {"Re: Talk", end}, {"Re: Re: Talk", end}};
  }
  if (c.then == Then::undoesTheConversationWhoseFirstMessageAQuitOwes)
    endsIn = {{"Talk", "Archive"}, {"Re: Talk", "INBOX"}, {"Re: Re: Talk", "INBOX"}};
  if (c.then == Then::deletesUndoesThenDeletesAgain && c.killed == Killed::noneTheArchivingLaunchQuits)
    endsIn[subject] = "Trash";
  if (c.then == Then::deletesTheConversationThenUndoesTheDelete) endsIn = {{"Talk", "Archive"}, {"Re: Talk", "Archive"}};
  if (c.again == Again::theUserDeletesTheOwedConversationAtTheLastStart)
    endsIn = threeMessages ? std::map<std::string, std::string>{{"Talk", "Trash"}, {"Re: Talk", "Trash"}, {"Re: Re: Talk", "Trash"}}
                           : std::map<std::string, std::string>{{subject, "Trash"}};
  if (c.again == Again::theUserDeletesAnotherConversationAtTheLastStart) endsIn[unrelatedSubject] = "Trash";
  for (const auto& [message, end] : endsIn) {
    const std::map<std::string, int> once = {{end, 1}};
    EXPECT_EQ(onServer(servers, user, message), once) << message;
    EXPECT_EQ(next.inStore(message), once) << message;
  }
  // The delete at the start killed too may have waited behind the archives it carried out (their
  // rows not yet listed, they may take any conversation) and died with them, or been made: the
  // message ends once, in the INBOX or the Trash, the store agreeing.
  if (c.again == Again::launchKilledAfterDeletingAnother) {
    const std::map<std::string, int> copies = onServer(servers, user, unrelatedSubject);
    EXPECT_TRUE(copies == (std::map<std::string, int>{{"INBOX", 1}}) ||
                copies == (std::map<std::string, int>{{"Trash", 1}}))
        << unrelatedSubject << " is not once in the INBOX or the Trash";
    EXPECT_EQ(next.inStore(unrelatedSubject), copies) << unrelatedSubject;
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

// The conversation's archive waiting behind an archive of its first message, and what the user
// does behind it; a quit in place of the kill; a next start killed too while it carries the
// note out.
INSTANTIATE_TEST_SUITE_P(
    ConversationsBehind, QuitKillPeerTest,
    ::testing::Values(
        KillCase{"aLaunchUndoingAConversationsArchiveBehindAnArchiveOfItsFirstMessage", Killed::archivingLaunch,
                 false, Then::undoesTheConversationArchivedBehindItsFirstMessage},
        KillCase{"aLaunchDeletingAConversationArchivedBehindAnArchiveOfItsFirstMessage", Killed::archivingLaunch,
                 false, Then::deletesTheConversationArchivedBehindItsFirstMessage},
        KillCase{"aLaunchJunkingAConversationArchivedBehindAnArchiveOfItsFirstMessage", Killed::archivingLaunch,
                 false, Then::junksTheConversationArchivedBehindItsFirstMessage},
        KillCase{"aQuitWhileAConversationsArchiveWaitsBehindItsFirstMessage", Killed::noneTheArchivingLaunchQuits,
                 false, Then::archivesTheConversationBehindItsFirstMessage},
        KillCase{"aQuitAfterDeletingTheMiddleOfAConversationArchivedBehindItsFirstMessage",
                 Killed::noneTheArchivingLaunchQuits, false,
                 Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle},
        KillCase{"aQuitAfterDeletingAConversationArchivedBehindAnArchiveOfItsFirstMessage",
                 Killed::noneTheArchivingLaunchQuits, false, Then::deletesTheConversationArchivedBehindItsFirstMessage},
        KillCase{"aQuitAfterJunkingAConversationArchivedBehindAnArchiveOfItsFirstMessage",
                 Killed::noneTheArchivingLaunchQuits, false, Then::junksTheConversationArchivedBehindItsFirstMessage},
        KillCase{"aLaunchUndoingTheArchiveOfTheFirstMessageAConversationsArchiveWaitsBehind",
                 Killed::archivingLaunch, false, Then::undoesTheFirstMessagesArchiveTheConversationsWaitsBehind},
        KillCase{"aQuitAfterUndoingTheArchiveOfTheFirstMessageAConversationsArchiveWaitsBehind",
                 Killed::noneTheArchivingLaunchQuits, false, Then::undoesTheFirstMessagesArchiveTheConversationsWaitsBehind},
        KillCase{"aSecondKillWhileTheNextStartCarriesOutTheConversationsArchive", Killed::archivingLaunch, false,
                 Then::archivesTheConversationBehindItsFirstMessage, Again::programKilledCarryingOut},
        KillCase{"aSecondKillAsSoonAsTheNextStartReachesForTheServer", Killed::archivingLaunch, false,
                 Then::archivesTheConversationBehindItsFirstMessage, Again::programKilledAtOnce},
        KillCase{"aSecondKillWhileTheNextStartCarriesOutAQuitsConversationArchive",
                 Killed::noneTheArchivingLaunchQuits, false, Then::archivesTheConversationBehindItsFirstMessage,
                 Again::programKilledCarryingOut},
        KillCase{"aSecondKillAfterADeleteOfAnotherMessageWhileTheNextStartCarriesItOut", Killed::archivingLaunch,
                 false, Then::archivesTheConversationBehindItsFirstMessage, Again::launchKilledAfterDeletingAnother},
        KillCase{"aQuitAfterUndoingAConversationsArchiveBehindAnArchiveOfItsFirstMessage",
                 Killed::noneTheArchivingLaunchQuits, false, Then::undoesTheConversationArchivedBehindItsFirstMessage}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// The archiving launch's start ending after the user's acts: it carries out only what the launch
// before owed, and every archive the user made since stays as the user left it (the messages a
// later act took, the conversation not yet named), whether the launch is killed or quits.
INSTANTIATE_TEST_SUITE_P(
    StartsEndingLate, QuitKillPeerTest,
    ::testing::Values(
        KillCase{"aLaunchUndoingTheArchiveOfTheFirstMessageAConversationsArchiveWaitsBehind", Killed::archivingLaunch,
                 false, Then::undoesTheFirstMessagesArchiveTheConversationsWaitsBehind, Again::nothing, true},
        KillCase{"aQuitAfterUndoingTheArchiveOfTheFirstMessageAConversationsArchiveWaitsBehind",
                 Killed::noneTheArchivingLaunchQuits, false, Then::undoesTheFirstMessagesArchiveTheConversationsWaitsBehind,
                 Again::nothing, true},
        KillCase{"aQuitAfterDeletingTheMiddleOfAConversationArchivedBehindItsFirstMessage",
                 Killed::noneTheArchivingLaunchQuits, false,
                 Then::archivesTheConversationBehindItsFirstMessageThenDeletesItsMiddle, Again::nothing, true},
        KillCase{"aLaunchArchivingAConversationBehindAnArchiveOfItsFirstMessage", Killed::archivingLaunch, false,
                 Then::archivesTheConversationBehindItsFirstMessage, Again::nothing, true},
        KillCase{"aSecondKillAfterADeleteOfAnotherMessageWhileTheNextStartCarriesItOut", Killed::archivingLaunch,
                 false, Then::archivesTheConversationBehindItsFirstMessage, Again::launchKilledAfterDeletingAnother, true},
        // The archive the launch before owed, then the user's own acts on it before the start
        // ends: the conversation it belongs to archived and undone, or moved to Junk; an archive
        // undone and made again, killed as the next start carries it out; a conversation
        // deleted whole and the delete undone.
        KillCase{"aLaunchUndoingTheConversationsArchiveWhoseFirstMessageTheQuitBeforeOwes",
                 Killed::archivingLaunch, false, Then::undoesTheConversationWhoseFirstMessageAQuitOwes,
                 Again::nothing, true},
        KillCase{"aQuitAfterJunkingAConversationWhoseFirstMessageTheQuitBeforeOwes",
                 Killed::noneTheArchivingLaunchQuits, false, Then::junksTheConversationWhoseFirstMessageAQuitOwes,
                 Again::nothing, true},
        KillCase{"aSecondKillWhileTheNextStartCarriesOutAnArchiveMadeAgainTwice", Killed::archivingLaunch, false,
                 Then::archivesAgainTwiceAfterUndos, Again::programKilledCarryingOut, true},
        KillCase{"aQuitAfterUndoingTwoArchives", Killed::noneTheArchivingLaunchQuits, false,
                 Then::undoesTwoArchives, Again::nothing, true},
        KillCase{"aLaunchDeletingAnArchivedConversationWholeAndUndoingTheDelete", Killed::archivingLaunch, false,
                 Then::deletesTheConversationThenUndoesTheDelete, Again::nothing, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Archives made again after undos, an undo of a delete behind the archive, two conversations
// archived and one deleted whole, and, at the last start, a whole-conversation delete of the user's.
INSTANTIATE_TEST_SUITE_P(
    Rounds, QuitKillPeerTest,
    ::testing::Values(
        KillCase{"aLaunchArchivingAgainTwiceAfterUndosWhileTheServerIsSilent", Killed::archivingLaunch, false,
                 Then::archivesAgainTwiceAfterUndos},
        KillCase{"aQuitAfterArchivingAgainTwiceAfterUndos", Killed::noneTheArchivingLaunchQuits, false,
                 Then::archivesAgainTwiceAfterUndos},
        KillCase{"aSecondKillWhileTheNextStartCarriesOutAnArchiveMadeAgainTwice", Killed::archivingLaunch, false,
                 Then::archivesAgainTwiceAfterUndos, Again::programKilledCarryingOut},
        KillCase{"aLaunchUndoingTwoArchivesWhileTheServerIsSilent", Killed::archivingLaunch, false,
                 Then::undoesTwoArchives},
        KillCase{"aQuitAfterUndoingTwoArchives", Killed::noneTheArchivingLaunchQuits, false, Then::undoesTwoArchives},
        KillCase{"aLaunchUndoingTheConversationsArchiveWhoseFirstMessageTheQuitBeforeOwes", Killed::archivingLaunch,
                 false, Then::undoesTheConversationWhoseFirstMessageAQuitOwes},
        KillCase{"aQuitAfterUndoingTheConversationsArchiveWhoseFirstMessageTheQuitBeforeOwes",
                 Killed::noneTheArchivingLaunchQuits, false, Then::undoesTheConversationWhoseFirstMessageAQuitOwes},
        KillCase{"aLaunchDeletingOneOfTwoArchivedConversationsWhole", Killed::archivingLaunch, false,
                 Then::archivesAnotherThenDeletesTheConversation},
        KillCase{"aQuitAfterDeletingOneOfTwoArchivedConversationsWhole", Killed::noneTheArchivingLaunchQuits, false,
                 Then::archivesAnotherThenDeletesTheConversation},
        KillCase{"aQuitAfterJunkingAConversationWhoseFirstMessageTheQuitBeforeOwes",
                 Killed::noneTheArchivingLaunchQuits, false, Then::junksTheConversationWhoseFirstMessageAQuitOwes},
        KillCase{"aLastStartDeletingTheOwedConversationWhole", Killed::archivingLaunch, false,
                 Then::archivesTheConversationBehindItsFirstMessage, Again::theUserDeletesTheOwedConversationAtTheLastStart},
        KillCase{"aLastStartDeletingTheOwedConversationWholeAfterAQuit", Killed::noneTheArchivingLaunchQuits, false,
                 Then::archivesTheConversationBehindItsFirstMessage, Again::theUserDeletesTheOwedConversationAtTheLastStart},
        KillCase{"aLastStartDeletingAnotherConversationWhole", Killed::archivingLaunch, false,
                 Then::archivesTheConversationBehindItsFirstMessage,
                 Again::theUserDeletesAnotherConversationAtTheLastStart}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// The undo of a delete made behind an archive waiting on the silent server: the delete took the
// owed archive on, and its undo owes it again, so the message ends in the Archive the user saw.
INSTANTIATE_TEST_SUITE_P(
    UndoneDeletes, QuitKillPeerTest,
    ::testing::Values(KillCase{"aLaunchUndoingTheDeleteOfTheArchivedMessageWhileTheServerIsSilent",
                               Killed::archivingLaunch, false, Then::deletesThenUndoesTheDelete},
                      KillCase{"aQuitAfterUndoingTheDeleteOfTheArchivedMessage", Killed::noneTheArchivingLaunchQuits,
                               false, Then::deletesThenUndoesTheDelete}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Moves behind an archive waiting on the silent server and their undos: the user's last visible
// act on each message wins, whether the launch is killed or quits, and whatever ends the next
// start.
INSTANTIATE_TEST_SUITE_P(
    UndoneMovesBehindArchives, QuitKillPeerTest,
    ::testing::Values(
        KillCase{"aLaunchDeletingAgainAfterUndoingTheDelete", Killed::archivingLaunch, false,
                 Then::deletesUndoesThenDeletesAgain},
        KillCase{"aQuitAfterDeletingAgainAfterUndoingTheDelete", Killed::noneTheArchivingLaunchQuits, false,
                 Then::deletesUndoesThenDeletesAgain},
        KillCase{"aLaunchUndoingTheArchiveAfterUndoingTheDelete", Killed::archivingLaunch, false,
                 Then::deletesUndoesThenUndoesTheArchive},
        KillCase{"aQuitAfterUndoingTheArchiveAfterUndoingTheDelete", Killed::noneTheArchivingLaunchQuits, false,
                 Then::deletesUndoesThenUndoesTheArchive},
        KillCase{"aLaunchDeletingAndUndoingTwice", Killed::archivingLaunch, false, Then::deletesAndUndoesTwice},
        KillCase{"aQuitAfterDeletingAndUndoingTwice", Killed::noneTheArchivingLaunchQuits, false,
                 Then::deletesAndUndoesTwice},
        KillCase{"aLaunchUndoingAMoveToJunk", Killed::archivingLaunch, false, Then::junksThenUndoesTheJunk},
        KillCase{"aQuitAfterUndoingAMoveToJunk", Killed::noneTheArchivingLaunchQuits, false,
                 Then::junksThenUndoesTheJunk},
        KillCase{"aLaunchUndoingTheDeleteOfTheArchivedConversation", Killed::archivingLaunch, false,
                 Then::deletesTheConversationThenUndoesTheDelete},
        KillCase{"aQuitAfterUndoingTheDeleteOfTheArchivedConversation", Killed::noneTheArchivingLaunchQuits, false,
                 Then::deletesTheConversationThenUndoesTheDelete},
        KillCase{"aSecondKillWhileTheNextStartCarriesOutTheArchiveAnUndoOwes", Killed::archivingLaunch, false,
                 Then::deletesThenUndoesTheDelete, Again::programKilledCarryingOut},
        KillCase{"aSecondKillAtOnceAfterAQuitLeftTheArchiveAnUndoOwes", Killed::noneTheArchivingLaunchQuits, false,
                 Then::deletesThenUndoesTheDelete, Again::programKilledAtOnce},
        KillCase{"aSecondKillWhileTheNextStartCarriesOutTheConversationAnUndoOwes",
                 Killed::noneTheArchivingLaunchQuits, false, Then::deletesTheConversationThenUndoesTheDelete,
                 Again::programKilledCarryingOut},
        KillCase{"aLastStartDeletingTheMessageAnUndoOwes", Killed::archivingLaunch, false,
                 Then::deletesThenUndoesTheDelete, Again::theUserDeletesTheOwedConversationAtTheLastStart},
        KillCase{"aLastStartDeletingTheMessageAnUndoOwesAfterAQuit", Killed::noneTheArchivingLaunchQuits, false,
                 Then::deletesThenUndoesTheDelete, Again::theUserDeletesTheOwedConversationAtTheLastStart}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::quitkillpeer
