// What the next start makes of the note of owed archives a quit or a kill left in the data folder,
// over Dovecot: the note carried out as the server now holds each message, a conversation's
// archive noted whole, and an archive made again after its undo, owed until the engine has it.

#include "Shell/MoveUndo.h"
#include "app/peer/BigInbox.h"
#include "app/peer/lanes/AppLaunch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisvane::quitkillpeer {
namespace {
namespace fs = std::filesystem;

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
  AddAccountRequest request = servers.request(user);
  request.imap.port = relay.port();
  ASSERT_TRUE(launch.addAccountAndList(request, total));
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
  /// The note's text, `%` standing for the row, `%F` for the INBOX's folder id and `%M` for the
  /// message's Message-ID.
  const char* note;
  /// Where the message ends, on the server and in the store (none: nowhere).
  const char* endsIn;
  /// The launch before archived the message, on the server too: a note the kill left after the
  /// engine took the archive.
  bool archivedBefore = false;
  /// The user deletes the message as soon as the next start lists it, while the note is carried
  /// out: the delete is the user's last act.
  bool deletesAtOnce = false;
  /// The server gives the INBOX a new UIDVALIDITY after the quit, as one does after rebuilding it:
  /// every UID the store holds there is stale.
  bool renumbered = false;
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
  std::string inboxID;
  std::string messageID;
  {
    AppLaunch launch(folder.path());
    ASSERT_TRUE(launch.addAccountAndList(servers.request(user), total));
    for (const auto& e : launch.store->visible())
      if (e.folder == "inbox" && subject.empty()) {
        row = e.id;
        subject = e.subject;
      }
    const MessageDetail stored =
        launch.bridge->engine()->message(launch.bridge->adapter().messageID(row), BodyFetchPolicy::cachedOnly);
    ASSERT_TRUE(stored.internetMessageID.has_value());
    messageID = stored.internetMessageID->value();
    inboxID = std::to_string(stored.folderID.rawValue());
    if (c.archivedBefore) {
      ASSERT_TRUE(launch.store->driver().engineMove(row, "archive", {}));
      ASSERT_TRUE(launch.movesDone());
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
  if (c.renumbered) servers.dovecot().setUIDValidity(user, "INBOX", 424242);
  std::string note = c.note;
  for (const auto& [mark, value] : {std::pair{"%F", inboxID}, std::pair{"%M", messageID}})
    for (std::size_t at; (at = note.find(mark)) != std::string::npos;) note.replace(at, 2, value);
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
                      NoteCase{"aMessageTheUserDeletesAtTheStart", {}, "%\n", "Trash", false, true},
                      // A start cut short after the sync of a renumbered INBOX dropped the row: the
                      // note names the message by its folder and Message-ID.
                      NoteCase{"aMessageNotedByItsMessageIDWhoseRowWent", {}, "message 999999 %F %M\n", "Archive",
                               false, false, true},
                      NoteCase{"aConversationNotedByItsMessageIDWhoseRowWent", {},
                               "message 999999 %F %M conversation\n", "Archive", false, false, true},
                      NoteCase{"aMessageNotedByItsMessageIDInAnotherFolder", {}, "message 999999 999998 %M\n", "INBOX"}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// The INBOX renumbered before the next start: an archive the start hands the engine before the
// sync resets the INBOX loses its UID there with the reset, and the sync lists the INBOX copy as a
// row of its own, which the move takes as the copy its UID named; one the start hands over after
// the sync dropped the row finds nothing, untold, and the start archives the message where the
// sync lists it anew.
INSTANTIATE_TEST_SUITE_P(
    RenumberedNotes, OwedNotePeerTest,
    ::testing::Values(
        NoteCase{"aMessageOfAnInboxRenumberedMeanwhile", {}, "%\n", "Archive", false, false, true},
        NoteCase{"aConversationNoteOfAnInboxRenumberedMeanwhile",
                 {},
                 "conversation %\n",
                 "Archive",
                 false,
                 false,
                 true}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

/// A conversation of two messages, one of them perhaps in the Trash, and a note of its archive
/// naming one row (and the messages moved on since).
struct ConversationNoteCase {
  const char* name;
  /// The message the launch before deleted alone ("Talk" or "Re: Talk"), or none; "archive": the
  /// launch before archived the whole conversation, on the server too (a note a kill left after
  /// the engine took the archive).
  const char* trashed;
  /// The note's text, `%T` standing for the first message's row, `%R` for the reply's.
  const char* note;
  /// Where each ends, on the server and in the store.
  const char* talkEndsIn;
  const char* replyEndsIn;
};

void PrintTo(const ConversationNoteCase& c, std::ostream* out) { *out << c.name; }

class OwedConversationNotePeerTest : public ::testing::TestWithParam<ConversationNoteCase> {};

// The next start archives the messages of the noted row's conversation that are in that row's
// folder, but for those the note says the user moved on since; the others stay where they are.
TEST_P(OwedConversationNotePeerTest, TheNextStartArchivesTheConversationInTheRowsFolder) {
  const ConversationNoteCase& c = GetParam();
  const std::string user = "u1";
  EngineServers servers(1);
  constexpr int total = 2;
  brisvane::testsupport::importBigInbox(servers, user, total);
  deliverTalk(servers, user, false);
  ProgramFolder folder(servers);
  std::map<std::string, int64_t> rows;
  {
    AppLaunch launch(folder.path());
    ASSERT_TRUE(launch.addAccountAndList(servers.request(user), total + 1));
    rows = launch.inboxMessages();
    ASSERT_TRUE(rows.contains("Talk") && rows.contains("Re: Talk")) << "the conversation is not listed";
    if (std::string(c.trashed) == "archive") {
      ASSERT_TRUE(launch.store->driver().engineMove(rows.at("Re: Talk"), "archive", {}));
      ASSERT_TRUE(launch.movesDone());
    } else if (*c.trashed) {
      ASSERT_TRUE(launch.store->driver().engineMove(rows.at(c.trashed), "trash", {}, false));
      ASSERT_TRUE(launch.movesDone());
    }
    ASSERT_TRUE(launch.quit(folder.dataDir()));
  }
  std::string note = c.note;
  for (const auto& [mark, subject] : {std::pair{"%T", "Talk"}, std::pair{"%R", "Re: Talk"}})
    for (std::size_t at; (at = note.find(mark)) != std::string::npos;)
      note.replace(at, 2, std::to_string(rows.at(subject)));
  std::ofstream(folder.dataDir() / "owed-archives") << note;

  AppLaunch next(folder.path());
  next.show();
  ASSERT_TRUE(next.settled());
  for (const auto& [subject, end] : {std::pair{"Talk", c.talkEndsIn}, std::pair{"Re: Talk", c.replyEndsIn}}) {
    const std::map<std::string, int> once = {{end, 1}};
    EXPECT_EQ(onServer(servers, user, subject), once) << subject;
    EXPECT_EQ(next.inStore(subject), once) << subject;
  }
  next.nothingFailed();
  EXPECT_EQ(next.store->state().toastQueue.pushes, 0u) << "told at the next start: " << next.store->toast();
  EXPECT_FALSE(fs::exists(folder.dataDir() / "owed-archives")) << "an archive still owed";
  ASSERT_TRUE(next.quit(folder.dataDir()));
}

INSTANTIATE_TEST_SUITE_P(
    Notes, OwedConversationNotePeerTest,
    ::testing::Values(
        ConversationNoteCase{"theReplyInTheTrash", "Re: Talk", "conversation %R\n", "INBOX", "Archive"},
        ConversationNoteCase{"theFirstMessageWhoseReplyIsInTheTrash", "Re: Talk", "conversation %T\n", "Archive",
                             "Trash"},
        ConversationNoteCase{"theReplyButForTheFirstMessage", "", "conversation %R except %T\n", "INBOX", "Archive"},
        ConversationNoteCase{"aConversationTheEngineArchivedBeforeTheKill", "archive", "conversation %R\n", "Archive",
                             "Archive"},
        ConversationNoteCase{"theReplyNotedTwice", "", "%R\nconversation %R\nconversation %R\n", "Archive", "Archive"},
        ConversationNoteCase{"theReplyAndTheFirstMessageEach", "", "conversation %T\nconversation %R except %T\n",
                             "Archive", "Archive"}),
    [](const ::testing::TestParamInfo<ConversationNoteCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisvane::quitkillpeer
