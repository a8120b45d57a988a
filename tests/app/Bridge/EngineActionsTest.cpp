// The engine half of the message actions: what marking a conversation read does to the emails
// loaded for agents (an agent sees a message as the window shows it), and a draft the server
// refuses to store is told once, with why.

#include "app/Bridge/DriverTestKit.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::DriverKit;

QCoro::Task<> searchForAgent(QPointer<AppStore> store, std::string text, std::vector<Email>* found, bool* done) {
  auto hits = store->driver().agentSearch(std::move(text));
  *found = co_await hits;
  *done = true;
}

TEST(EngineActions, MarkingAConversationReadMarksItsEmailsLoadedForAgents) {
  auto contents = DriverKit::mailbox(3);
  // An older message of 1's conversation: no row of its own, only an agent finds it.
  auto older = DriverKit::message(60, "Quarterly numbers", FolderRole::inbox, 90);
  older.detail.threadID = ThreadID(1);
  contents.messages.push_back(older);
  auto other = DriverKit::message(61, "Quarterly plans", FolderRole::inbox, 95);
  other.detail.threadID = ThreadID(2);
  contents.messages.push_back(other);
  DriverKit kit(std::move(contents));
  AppStore& store = kit.start();
  ASSERT_EQ(kit.email(60), nullptr);
  std::vector<Email> found;
  bool done = false;
  searchForAgent(QPointer<AppStore>(&store), "Quarterly", &found, &done);
  ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
  ASSERT_TRUE(store.driver().emailForAgent(60));
  ASSERT_TRUE(store.driver().emailForAgent(60)->unread);

  store.open(*kit.email(1));
  EXPECT_FALSE(store.driver().emailForAgent(60)->unread) << "the opened conversation's agent email";
  EXPECT_TRUE(store.driver().emailForAgent(61)->unread) << "another conversation's stays unread";
  ASSERT_TRUE(testsupport::spinUntil([&] { return enginePool().activeThreadCount() == 0; }));
  EXPECT_TRUE(kit.engine->message(MessageID(60), BodyFetchPolicy::cachedOnly).flags.isSeen());

  store.driver().engineMarkRead({61}, true, false);
  EXPECT_FALSE(store.driver().emailForAgent(61)->unread);
}

TEST(EngineActions, ADraftTheServerRefusesIsToldOnceWithWhy) {
  DriverKit kit(3);
  AppStore& store = kit.start();
  const MailError refusal = MailError::protocolViolation(ProtocolIssueKind::commandRejected, "APPEND: [LIMIT] Drafts is full");
  kit.engine->refuseDraftUploads(refusal);
  DraftRecord draft = kit.engine->compose(zarodido::ComposeKind::new_(), AccountID(DriverKit::account));
  draft.message.subject = "Plans";
  kit.engine->saveDraft(draft);
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(store.toast(), "The server did not keep the draft. It is saved on this computer.");
  ASSERT_FALSE(store.state().toastQueue.entries.empty());
  EXPECT_EQ(store.state().toastQueue.entries.back().buttonTitle, "Details") << "which shows the server's reason";

  store.flash("Something else");
  kit.engine->emitEvent(EngineEvent::outboxChanged(AccountID(DriverKit::account)));
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(store.toast(), "Something else") << "told once";
}

} // namespace
} // namespace brisvane
