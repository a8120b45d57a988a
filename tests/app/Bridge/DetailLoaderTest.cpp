// The detail loader: which messages a conversation shows (a table), opening a row loads its
// conversation into the row, and a body that failed is recorded with what ErrorPresenter says for
// it while the rest of the conversation still shows.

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

} // namespace
} // namespace brisvane
