// The detail loader: which messages a conversation shows (a table), opening a row loads its
// conversation into the row, a body that failed is recorded with what ErrorPresenter says for
// it while the rest of the conversation still shows, and rows the user did not open are filled
// from the store (neighbours of an opened row, the row a move selects, unread inbox rows,
// attachment chips) without fetching what the store does not hold.

#include "Bridge/DetailLoader.h"
#include "app/Bridge/DriverTestKit.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::DriverKit;

MessageDetail detail(int64_t id, int64_t folder, bool draft = false, std::optional<std::string> messageID = std::nullopt) {
  MessageDetail d;
  d.id = MessageID(id);
  d.folderID = FolderID(folder);
  if (draft) d.flags.system.insert(MessageFlags::System::draft);
  if (messageID) d.internetMessageID = InternetMessageID(*messageID);
  return d;
}

TEST(DetailLoader, WhichMessagesAConversationShows) {
  // Folders: 1 inbox, 2 trash, 3 drafts, 4 junk.
  const auto role = [](const FolderID& f) -> std::optional<FolderRole> {
    switch (f.rawValue()) {
    case 1: return FolderRole::inbox;
    case 2: return FolderRole::trash;
    case 3: return FolderRole::drafts;
    case 4: return FolderRole::junk;
    default: return std::nullopt;
    }
  };
  MessageDetail pending = detail(5, 1);
  pending.localState = MessageLocalState::pendingDelete;
  const std::vector<MessageDetail> messages = {detail(1, 1, false, "<a@x>"), detail(2, 2), detail(3, 3, false, "<A@x>"),
                                               detail(4, 4), pending, detail(6, 3, false, "<b@x>"), detail(7, 1, true)};
  struct Row {
    int64_t opened;
    std::vector<int64_t> shown;
    std::vector<bool> drafts;
  };
  const std::vector<Row> rows = {
      // From the inbox: trash and junk hidden, the draft already sent (same Message-ID) hidden.
      {1, {1, 6, 7}, {false, true, true}},
      // From the trash: trash and junk shown.
      {2, {1, 2, 4, 6, 7}, {false, false, false, true, true}},
  };
  for (const auto& r : rows) {
    const auto conv = DetailLoader::conversation(messages, messages[static_cast<std::size_t>(r.opened - 1)].folderID, role);
    std::vector<int64_t> shown;
    std::vector<bool> drafts;
    for (const auto& e : conv) {
      shown.push_back(e.message.id.rawValue());
      drafts.push_back(e.isDraft);
    }
    EXPECT_EQ(shown, r.shown) << "opened " << r.opened;
    EXPECT_EQ(drafts, r.drafts) << "opened " << r.opened;
  }
}

TEST(DetailLoader, OpeningARowLoadsItsConversationAndAFailedBodyIsRecordedWithItsAction) {
  auto contents = DriverKit::mailbox(3);
  auto reply = DriverKit::message(40, "Re: Message 1", FolderRole::inbox, 0);
  reply.detail.threadID = ThreadID(1);
  reply.detail.body.reset();
  reply.detail.loadError = MailError::auth(true, "AUTHENTICATE failed");
  contents.messages.push_back(reply);
  DriverKit kit(std::move(contents));
  AppStore& store = kit.start();
  ASSERT_NE(kit.email(40), nullptr) << "the reply is its thread's row";
  store.open(*kit.email(40));
  ASSERT_TRUE(testsupport::spinUntil([&] { return !kit.email(40)->thread.empty() && store.state().loadingDetails.empty(); }));
  const Email& opened = *kit.email(40);
  ASSERT_EQ(opened.thread.size(), 2u);
  EXPECT_EQ(opened.thread[0].body, std::vector<std::string>{"Body of Message 1"});
  auto failure = store.state().failedBodies.find(40);
  ASSERT_NE(failure, store.state().failedBodies.end());
  EXPECT_EQ(failure->second.sentence, "This message didn't download because the server refused the sign-in.");
  EXPECT_EQ(failure->second.action, ErrorAction::signIn);
  EXPECT_EQ(store.state().failedBodies.count(1), 0u) << "the rest of the conversation shows";
}

TEST(DetailLoader, TheRowAMoveSelectsShowsItsMessageWithoutAClick) {
  // Read messages (so that no unread row is filled after the load); 3's body is on the server
  // only, so the neighbours of an opened 1 are filled from the store except 3.
  auto contents = DriverKit::mailbox(0);
  for (int i = 1; i <= 6; ++i)
    contents.messages.push_back(DriverKit::message(i, "Message " + std::to_string(i), FolderRole::inbox, i, true));
  contents.messages[2].bodyOnServer = true;
  DriverKit kit(std::move(contents));
  AppStore& store = kit.start();
  const auto body = [&](int64_t id) { return kit.email(id) ? kit.email(id)->body : BodyParagraphs(); };
  EXPECT_TRUE(body(2).empty()) << "nothing is filled before a row opens";

  store.open(*kit.email(1));
  ASSERT_TRUE(testsupport::spinUntil([&] {
    return !body(2).empty() && store.state().loadingDetails.empty() && enginePool().activeThreadCount() == 0;
  }));
  EXPECT_EQ(body(2), std::vector<std::string>{"Body of Message 2"}) << "a neighbour, from the store";
  EXPECT_TRUE(body(3).empty()) << "a neighbour whose body the store lacks is not fetched";
  EXPECT_TRUE(body(4).empty()) << "beyond two rows";
  EXPECT_FALSE(kit.engine->message(MessageID(3), BodyFetchPolicy::cachedOnly).body) << "nothing fetched";

  // Archive 1: 2 is selected and already shows its message.
  store.move("archive", "Archived");
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(2));
  EXPECT_EQ(body(2), std::vector<std::string>{"Body of Message 2"});
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(2));
  EXPECT_EQ(body(2), std::vector<std::string>{"Body of Message 2"});

  // Delete 2: 3 is selected and its body is fetched as if it had been clicked.
  store.move("trash", "Moved to Trash");
  EXPECT_EQ(store.state().selId, std::optional<int64_t>(3));
  ASSERT_TRUE(testsupport::spinUntil([&] { return !body(3).empty(); }));
  EXPECT_EQ(body(3), std::vector<std::string>{"Body of Message 3"});
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(body(3), std::vector<std::string>{"Body of Message 3"}) << "kept across the list turn";
}

TEST(DetailLoader, AfterALoadUnreadInboxRowsAndAttachmentChipsComeFromTheStore) {
  auto contents = DriverKit::mailbox(32);
  contents.messages[4].bodyOnServer = true;
  contents.messages.push_back(DriverKit::message(40, "Read with a file", FolderRole::inbox, 100, true));
  zarodido::AttachmentInfo file;
  file.partID = PartID("2");
  file.filename = "report.pdf";
  file.mimeType = "application/pdf";
  file.size = 1000;
  zarodido::AttachmentInfo logo = file;
  logo.partID = PartID("3");
  logo.filename = "logo.png";
  logo.isInline = true;
  contents.messages.back().detail.attachments = {file, logo};
  contents.messages.push_back(DriverKit::message(41, "Read with a logo", FolderRole::inbox, 101, true));
  contents.messages.back().detail.attachments = {logo};
  DriverKit kit(std::move(contents));
  kit.start();
  const auto body = [&](int64_t id) { return kit.email(id) ? kit.email(id)->body : BodyParagraphs(); };
  ASSERT_TRUE(testsupport::spinUntil([&] { return !body(2).empty() && !kit.email(40)->attach.empty(); }));
  ASSERT_TRUE(testsupport::spinUntil([&] { return enginePool().activeThreadCount() == 0; }));
  EXPECT_TRUE(body(5).empty()) << "not in the store: not fetched";
  for (int64_t id = 1; id <= 30; ++id) {
    if (id == 5) continue;
    EXPECT_EQ(body(id), std::vector<std::string>{"Body of Message " + std::to_string(id)});
  }
  EXPECT_TRUE(body(31).empty()) << "the first 30 unread rows only";
  EXPECT_TRUE(body(40).empty()) << "read rows are not filled";
  ASSERT_EQ(kit.email(40)->attach.size(), 1u) << "the inline image is no chip";
  EXPECT_EQ(kit.email(40)->attach[0].name, "report.pdf");
  EXPECT_TRUE(kit.email(41)->attach.empty());
}

} // namespace
} // namespace brisvane
