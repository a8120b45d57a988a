// The archive a delete and its undo wait behind, on an account whose server has no Archive folder,
// ending in the launch itself, over Dovecot behind a relay that holds the server silent while the
// user acts: the server wakes and the archive lands, or the server refuses to create the folder
// (its mail folder no longer writable) and the user is told the archive failed. Whenever the
// archive ends (after the undo, or after the delete and before its undo), the user's last visible
// act wins: landed, the message ends in the Archive; refused, in the INBOX it never left for
// good. Once the launch's moves have run nothing is owed, and the next start archives nothing
// behind the user's back (landed, another client has moved the message back to the INBOX
// meanwhile, and the launch has seen it there).

#include "Shell/MoveUndo.h"
#include "app/peer/BigInbox.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/peer/lanes/AppLaunch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace brisvane::quitkillpeer {
namespace {
namespace fs = std::filesystem;

enum class Ends {
  /// The server answers: it creates the Archive folder and the archive lands.
  lands,
  /// The server answers, refusing to create the Archive folder: the archive fails, and says so.
  refused,
};

enum class Acts {
  /// The user deletes the archived message and undoes the delete; the archive ends after both.
  deletesThenUndoes,
  /// The user deletes the archived message; the archive ends and the delete lands; then the user
  /// undoes the delete.
  deletesThenUndoesOnceTheArchiveEnded,
  /// The user deletes the archived message and undoes the delete, twice over; the archive ends
  /// after all four.
  deletesAndUndoesTwice,
};

struct EndCase {
  const char* name;
  Acts acts;
  Ends ends;
  /// The row is a conversation of two messages, archived whole and deleted whole: both end alike.
  bool conversation = false;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ArchiveEndsBehindUndoPeerTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ArchiveEndsBehindUndoPeerTest, TheUsersLastVisibleActWinsAndNothingStaysOwed) {
  const EndCase& c = GetParam();
  const std::string user = "u1";
  EngineServers servers(1);
  constexpr int total = 3;
  brisvane::testsupport::importBigInbox(servers, user, total);
  if (c.conversation) deliverTalk(servers, user, false);
  // The folders the server makes on first use, made now: a refused CREATE refuses the Archive alone.
  for (const char* made : {"Trash", "Sent"}) servers.dovecot().doveadm({"mailbox", "create", "-u", user, made});
  ProgramFolder folder(servers);
  StallingProxy relay(servers.imapEndpoint().port);
  const fs::path owed = folder.dataDir() / "owed-archives";
  // Where Dovecot makes the user's folders: not writable, a CREATE is refused.
  const fs::path mailboxes = servers.dovecot().home(user) / "sdbox" / "mailboxes";
  ASSERT_TRUE(fs::is_directory(mailboxes)) << mailboxes;

  AppLaunch launch(folder.path());
  AddAccountRequest request = servers.request(user);
  request.imap.port = relay.port();
  ASSERT_TRUE(launch.addAccountAndList(request, total + (c.conversation ? 1 : 0)));
  int64_t row = 0;
  std::vector<std::string> subjects;
  for (const auto& e : launch.store->visible())
    if (e.folder == "inbox" && subjects.empty() && !c.conversation) {
      row = e.id;
      subjects = {e.subject};
    }
  // The conversation's row is its reply's.
  if (c.conversation) {
    row = launch.inboxMessages()["Re: Talk"];
    subjects = {"Talk", "Re: Talk"};
  }
  ASSERT_TRUE(row && launch.store->driver().cache().rowOf(row));
  const auto end = [&] {
    if (c.ends == Ends::refused)
      fs::permissions(mailboxes, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    relay.freeze(false);
  };
  const auto movesRan = [&] {
    const AccountID id = launch.account();
    return spinUntil([&] {
      int queued = 0;
      for (const OutboxItem& item : launch.bridge->engine()->outbox(id)) queued += item.state != OutboxState::failed;
      return launch.store->driver().movesRunning() == 0 && queued == 0;
    });
  };

  relay.freeze(true);
  const int before = relay.accepted();
  MoveUndo undo(*launch.store);
  ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", undo.report(row, "inbox")));
  ASSERT_TRUE(spinUntil([&] { return relay.accepted() > before; })) << "the archive never reached for the server";
  const int rounds = c.acts == Acts::deletesAndUndoesTwice ? 2 : 1;
  for (int round = 0; round < rounds; ++round) {
    MoveUndo undoDelete(*launch.store);
    ASSERT_TRUE(launch.store->driver().engineMove(row, "trash", undoDelete.report(row, "archive"), c.conversation));
    if (c.acts == Acts::deletesThenUndoesOnceTheArchiveEnded) {
      end();
      ASSERT_TRUE(movesRan()) << "the archive and the delete never ended";
    }
    undoDelete.operation()();
  }
  if (c.acts != Acts::deletesThenUndoesOnceTheArchiveEnded) end();
  ASSERT_TRUE(movesRan()) << "the launch's moves never ended";
  const char* endsIn = c.ends == Ends::lands ? "Archive" : "INBOX";
  for (const std::string& subject : subjects)
    EXPECT_EQ(launch.inStore(subject), (std::map<std::string, int>{{endsIn, 1}})) << subject << " in the launch";
  EXPECT_EQ(launch.store->driver().movesOwed(), 0) << "owed once the launch's moves ran";
  std::string note;
  if (fs::exists(owed)) {
    std::ifstream in(owed);
    for (std::string line; std::getline(in, line);) note += line + ";";
  }
  EXPECT_FALSE(fs::exists(owed)) << "the note holds: " << note;
  if (c.ends == Ends::refused) {
    EXPECT_GT(launch.store->state().toastQueue.pushes, 0u) << "the refusal told nothing";
  } else {
    EXPECT_EQ(launch.store->state().toastQueue.pushes, 0u) << "told: " << launch.store->toast();
    // Landed, the message is the user's to move on in any client: another one moves it back to
    // the INBOX, and the launch's sync shows it there.
    for (const std::string& subject : subjects)
      servers.dovecot().doveadm({"move", "-u", user, "INBOX", "mailbox", "Archive", "header", "Subject", subject});
    const AccountID id = launch.account();
    ASSERT_TRUE(spinUntil([&] {
      for (const FolderSummary& shown : launch.bridge->engine()->folders(id)) {
        auto synced = launch.bridge->engine()->sync(id, SyncScope::folder(shown.id));
        while (synced->next()) {
        }
      }
      return std::all_of(subjects.begin(), subjects.end(), [&](const std::string& subject) {
        return launch.inStore(subject) == std::map<std::string, int>{{"INBOX", 1}};
      });
    })) << "the other client's move never showed";
  }
  ASSERT_TRUE(launch.quit(folder.dataDir()));

  // The next start, the server creating folders again: what it carries out of the note would
  // archive the message now.
  fs::permissions(mailboxes, fs::perms::owner_write, fs::perm_options::add);
  AppLaunch next(folder.path());
  next.show();
  ASSERT_TRUE(next.settled());
  const std::map<std::string, int> once = {{"INBOX", 1}};
  for (const std::string& subject : subjects) {
    EXPECT_EQ(onServer(servers, user, subject), once) << subject;
    EXPECT_EQ(next.inStore(subject), once) << subject;
  }
  next.nothingFailed();
  EXPECT_EQ(next.store->state().toastQueue.pushes, 0u) << "told at the next start: " << next.store->toast();
  EXPECT_FALSE(fs::exists(owed)) << "an archive still owed";
  ASSERT_TRUE(next.quit(folder.dataDir()));
}

// The archive ending after the user's last act on the message: the undo of the delete owes it
// again, and its end settles that.
INSTANTIATE_TEST_SUITE_P(
    Endings, ArchiveEndsBehindUndoPeerTest,
    ::testing::Values(EndCase{"landingAfterTheUndoOfTheDelete", Acts::deletesThenUndoes, Ends::lands},
                      EndCase{"refusedAfterTheUndoOfTheDelete", Acts::deletesThenUndoes, Ends::refused},
                      EndCase{"landingAfterTheUndoOfTheConversationsDelete", Acts::deletesThenUndoes, Ends::lands, true},
                      EndCase{"refusedAfterTheUndoOfTheConversationsDelete", Acts::deletesThenUndoes, Ends::refused,
                              true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The archive ends before the user's last undo: an undo made after that end owes nothing again,
// and a second delete and undo owe again the archive the user made, which its end settles.
INSTANTIATE_TEST_SUITE_P(
    EndingsBeforeTheLastUndo, ArchiveEndsBehindUndoPeerTest,
    ::testing::Values(
        EndCase{"landingBeforeTheUndoOfTheDelete", Acts::deletesThenUndoesOnceTheArchiveEnded, Ends::lands},
        EndCase{"landingAfterTwoDeletesAndTheirUndos", Acts::deletesAndUndoesTwice, Ends::lands},
        EndCase{"refusedBeforeTheUndoOfTheDelete", Acts::deletesThenUndoesOnceTheArchiveEnded, Ends::refused},
        EndCase{"refusedAfterTwoDeletesAndTheirUndos", Acts::deletesAndUndoesTwice, Ends::refused},
        EndCase{"landingBeforeTheUndoOfTheConversationsDelete", Acts::deletesThenUndoesOnceTheArchiveEnded,
                Ends::lands, true},
        EndCase{"refusedBeforeTheUndoOfTheConversationsDelete", Acts::deletesThenUndoesOnceTheArchiveEnded,
                Ends::refused, true}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::quitkillpeer
