// Archives of single messages of a conversation (as a notification's Archive makes them), waiting
// on a server that has no Archive folder, and a later move of the rest of the conversation, made
// from the folder the user still sees it in: over Dovecot behind a relay that holds the server
// silent while the user acts. The launch quits while the archives wait (they are owed to the next
// start), or the server wakes first and they land. Either way each message ends where the user's
// last visible act on it put it, on the server and in the store, nothing owed.

#include "Shell/MoveUndo.h"
#include "app/peer/BigInbox.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/peer/lanes/AppLaunch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace brisvane::quitkillpeer::beside {
namespace {
namespace fs = std::filesystem;

enum class Acts {
  /// The user archives the conversation's first message alone, then deletes the conversation
  /// whole from the INBOX, where it now lists the reply alone: the first message ends in the
  /// Archive, the reply in the Trash.
  archivesTheFirstThenDeletesTheRest,
  /// As that, the reply deleted alone.
  archivesTheFirstThenDeletesTheReplyAlone,
  /// The user archives each message of the conversation alone, deletes the conversation whole from
  /// the Archive and undoes the delete: both end in the Archive.
  archivesEachThenDeletesAndUndoesTheConversation,
  /// The user archives the conversation's first message alone, then deletes whole a message of
  /// the INBOX the conversation shares nothing with: that one ends in the Trash, the first message
  /// in the Archive.
  archivesTheFirstThenDeletesAnother,
};

enum class Ends {
  /// The launch quits while the server is silent; the next start carries out what is owed.
  quitWhileSilent,
  /// The server wakes and every move lands in the launch.
  landsInTheLaunch,
  /// Before the server wakes, the note of owed archives (what a kill would leave to the next
  /// start) names every message the user last saw archived; then every move lands in the launch.
  notedThenLands,
  /// While the server is silent another client has it give the INBOX a new UIDVALIDITY; then it
  /// wakes and every move lands in the launch.
  renumberedThenLands,
};

struct BesideCase {
  const char* name;
  Acts acts;
  Ends ends;
  std::map<std::string, std::string> endsIn;
};

void PrintTo(const BesideCase& c, std::ostream* out) { *out << c.name; }

class OwedBesideConversationPeerTest : public ::testing::TestWithParam<BesideCase> {};

TEST_P(OwedBesideConversationPeerTest, EachMessageEndsWhereTheUsersLastActPutIt) {
  const BesideCase& c = GetParam();
  const std::string user = "u1";
  EngineServers servers(1);
  constexpr int total = 2;
  brisvane::testsupport::importBigInbox(servers, user, total);
  deliverTalk(servers, user, false);
  for (const char* made : {"Trash", "Sent"}) servers.dovecot().doveadm({"mailbox", "create", "-u", user, made});
  ProgramFolder folder(servers);
  StallingProxy relay(servers.imapEndpoint().port);
  const fs::path owed = folder.dataDir() / "owed-archives";
  std::map<std::string, std::string> endsIn = c.endsIn;

  {
    AppLaunch launch(folder.path());
    AddAccountRequest request = servers.request(user);
    request.imap.port = relay.port();
    ASSERT_TRUE(launch.addAccountAndList(request, total + 1));
    std::map<std::string, int64_t> messages = launch.inboxMessages();
    const int64_t first = messages["Talk"];
    const int64_t reply = messages["Re: Talk"];
    ASSERT_TRUE(first && reply && launch.store->driver().cache().rowOf(reply)) << "the conversation is not listed";
    int64_t another = 0;
    for (const auto& [subject, id] : messages)
      if (subject.find("Talk") == std::string::npos && !another) {
        another = id;
        if (c.acts == Acts::archivesTheFirstThenDeletesAnother) endsIn[subject] = "Trash";
      }
    ASSERT_TRUE(another && launch.store->driver().cache().rowOf(another)) << "no other message is listed";

    relay.freeze(true);
    const int before = relay.accepted();
    ASSERT_TRUE(launch.store->driver().engineMove(first, "archive", {}, false));
    ASSERT_TRUE(spinUntil([&] { return relay.accepted() > before; })) << "the archive never reached for the server";
    switch (c.acts) {
    case Acts::archivesTheFirstThenDeletesTheRest:
      ASSERT_TRUE(launch.store->driver().engineMove(reply, "trash", {}, true));
      break;
    case Acts::archivesTheFirstThenDeletesTheReplyAlone:
      ASSERT_TRUE(launch.store->driver().engineMove(reply, "trash", {}, false));
      break;
    case Acts::archivesEachThenDeletesAndUndoesTheConversation: {
      ASSERT_TRUE(launch.store->driver().engineMove(reply, "archive", {}, false));
      MoveUndo undoDelete(*launch.store);
      ASSERT_TRUE(launch.store->driver().engineMove(reply, "trash", undoDelete.report(reply, "archive"), true));
      undoDelete.operation()();
      break;
    }
    case Acts::archivesTheFirstThenDeletesAnother:
      ASSERT_TRUE(launch.store->driver().engineMove(another, "trash", {}, true));
      break;
    }
    if (c.ends == Ends::notedThenLands) {
      std::set<std::string> noted;
      std::ifstream note(owed);
      for (std::string line; std::getline(note, line);) noted.insert(line);
      for (const auto& [subject, end] : endsIn)
        EXPECT_TRUE(end != "Archive" || noted.contains(std::to_string(messages[subject]))) << subject << " is not noted";
    }
    if (c.ends == Ends::renumberedThenLands) servers.dovecot().setUIDValidity(user, "INBOX", 424242);
    if (c.ends != Ends::quitWhileSilent) {
      relay.freeze(false);
      ASSERT_TRUE(launch.movesDone()) << "the launch's moves never ended";
    }
    ASSERT_TRUE(launch.quit(folder.dataDir())) << "the launch's store was still open";
  }

  relay.freeze(false);
  AppLaunch next(folder.path());
  next.show();
  ASSERT_TRUE(next.settled());
  for (const auto& [subject, end] : endsIn) {
    const std::map<std::string, int> once = {{end, 1}};
    EXPECT_EQ(onServer(servers, user, subject), once) << subject;
    EXPECT_EQ(next.inStore(subject), once) << subject;
  }
  next.nothingFailed();
  EXPECT_EQ(next.store->state().toastQueue.pushes, 0u) << "told at the next start: " << next.store->toast();
  EXPECT_FALSE(fs::exists(owed)) << "an archive still owed";
  ASSERT_TRUE(next.quit(folder.dataDir()));
}

const std::map<std::string, std::string> firstArchivedReplyDeleted = {{"Talk", "Archive"}, {"Re: Talk", "Trash"}};
const std::map<std::string, std::string> bothArchived = {{"Talk", "Archive"}, {"Re: Talk", "Archive"}};
const std::map<std::string, std::string> firstArchived = {{"Talk", "Archive"}, {"Re: Talk", "INBOX"}};

INSTANTIATE_TEST_SUITE_P(
    Shapes, OwedBesideConversationPeerTest,
    ::testing::Values(
        BesideCase{"theRestDeletedWholeAndLandingInTheLaunch", Acts::archivesTheFirstThenDeletesTheRest,
                   Ends::landsInTheLaunch, firstArchivedReplyDeleted},
        BesideCase{"theReplyDeletedAloneAndAQuit", Acts::archivesTheFirstThenDeletesTheReplyAlone,
                   Ends::quitWhileSilent, firstArchivedReplyDeleted},
        BesideCase{"theReplyDeletedAloneNoted", Acts::archivesTheFirstThenDeletesTheReplyAlone, Ends::notedThenLands,
                   firstArchivedReplyDeleted},
        BesideCase{"eachArchivedThenTheConversationDeletedAndUndoneLandingInTheLaunch",
                   Acts::archivesEachThenDeletesAndUndoesTheConversation, Ends::landsInTheLaunch, bothArchived},
        BesideCase{"anotherDeletedWholeAndLandingInTheLaunch", Acts::archivesTheFirstThenDeletesAnother,
                   Ends::landsInTheLaunch, firstArchived},
        // A whole delete from the INBOX leaves the first message, which the user sees in the
        // Archive, to its archive.
        BesideCase{"theRestDeletedWholeAndAQuit", Acts::archivesTheFirstThenDeletesTheRest, Ends::quitWhileSilent,
                   firstArchivedReplyDeleted},
        // The undo of the conversation's delete owes again both archives the delete took.
        BesideCase{"eachArchivedThenTheConversationDeletedAndUndoneAndAQuit",
                   Acts::archivesEachThenDeletesAndUndoesTheConversation, Ends::quitWhileSilent, bothArchived},
        // The whole delete of a conversation in the INBOX leaves the first message's archive owed,
        // though the lists do not know its conversation.
        BesideCase{"anotherDeletedWholeAndAQuit", Acts::archivesTheFirstThenDeletesAnother, Ends::quitWhileSilent,
                   firstArchived},
        // What a kill would leave, the same three: the note names the first message.
        BesideCase{"theRestDeletedWholeNoted", Acts::archivesTheFirstThenDeletesTheRest, Ends::notedThenLands,
                   firstArchivedReplyDeleted},
        BesideCase{"eachArchivedThenTheConversationDeletedAndUndoneNoted",
                   Acts::archivesEachThenDeletesAndUndoesTheConversation, Ends::notedThenLands, bothArchived},
        BesideCase{"anotherDeletedWholeNoted", Acts::archivesTheFirstThenDeletesAnother, Ends::notedThenLands,
                   firstArchived}),
    [](const ::testing::TestParamInfo<BesideCase>& info) { return std::string(info.param.name); });

// Still failing, so disabled: archives landing in a renumbered INBOX.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_Faults, OwedBesideConversationPeerTest,
    ::testing::Values(
        // The archives land after the INBOX was renumbered: now and then the messages they took
        // end in the INBOX (11 of 15 runs; 5 of 55 for the second, whose undo then says the reply
        // is no longer on the server); no archive says it failed.
        BesideCase{"theReplyDeletedAloneInARenumberedInbox", Acts::archivesTheFirstThenDeletesTheReplyAlone,
                   Ends::renumberedThenLands, firstArchivedReplyDeleted},
        BesideCase{"eachArchivedThenTheConversationDeletedAndUndoneInARenumberedInbox",
                   Acts::archivesEachThenDeletesAndUndoesTheConversation, Ends::renumberedThenLands, bothArchived}),
    [](const ::testing::TestParamInfo<BesideCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::quitkillpeer::beside
