// The event presenter: what each engine event tells the user (the toast and its button, through
// ErrorPresenter) and which list work it asks for — a patch, never a reload of every box.

#include "Bridge/EventPresenter.h"
#include "Contracts/MailEngineExtras.h"
#include "Shell/NoticeController.h"
#include "app/Bridge/DriverTestKit.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::DriverKit;

SendResult sendResult(SendResult::Outcome outcome) {
  return SendResult{OutboxItemID("o1"), AccountID(DriverKit::account), InternetMessageID("<m@x>"), std::move(outcome)};
}

TEST(EventPresenter, WhatEachEventTellsTheUser) {
  struct Row {
    EngineEvent event;
    std::string toast;
    std::string button;
  };
  const AccountID account(DriverKit::account);
  const MailError lost = MailError::network(NetworkFailureKind::outcomeUnknown, "lost");
  const MailError refused = MailError::protocolViolation(ProtocolIssueKind::commandRejected, "DATA: 554 no");
  const std::vector<Row> rows = {
      {EngineEvent::sendResult(sendResult(SendResult::Outcome::sent({}))), "Message sent", ""},
      {EngineEvent::sendResult(sendResult(SendResult::Outcome::cancelled())), "A message that was waiting to send is in Drafts", ""},
      {EngineEvent::sendResult(sendResult(SendResult::Outcome::failed(lost, true))), "Message may have been sent", "Details"},
      {EngineEvent::sendResult(sendResult(SendResult::Outcome::failed(refused, true))), "Send failed, will retry", "Details"},
      {EngineEvent::sendResult(sendResult(SendResult::Outcome::failed(refused, false))), "Message could not be sent", "Details"},
      {EngineEvent::syncError(account, MailError::network(NetworkFailureKind::timeout, "t")), "Sync problem, will retry", "Retry"},
      {EngineEvent::syncError(account, MailError::auth(true, "no")), "Sync problem, will retry", "Sign in"},
      // Messages of a folder that could not be read whole: the notice names the folder and how many.
      {EngineEvent::syncError(account, MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                                      unreadableMessagesDetail("Projects", 3))),
       "3 messages in \u201CProjects\u201D could not be read and will be tried again later", ""},
  };
  DriverKit kit(2);
  AppStore& store = kit.start();
  for (const auto& r : rows) {
    store.flash("before");
    store.driver().handle(r.event);
    EXPECT_EQ(store.toast(), r.toast) << r.event;
    EXPECT_EQ(store.state().toastQueue.entries.back().buttonTitle, r.button) << r.event;
  }
}

TEST(EventPresenter, EventsAskForPatchesNotReloads) {
  DriverKit kit(4);
  AppStore& store = kit.start();
  const auto reloads = store.driver().reloadsCompleted();
  const auto patches = store.driver().lists().patchesCompleted();
  const AccountID account(DriverKit::account);
  store.driver().handle(EngineEvent::flagsChanged(account, {MessageID(1)}));
  store.driver().handle(EngineEvent::messagesRemoved(account, {MessageID(2)}));
  store.driver().handle(EngineEvent::foldersChanged(account));
  store.driver().handle(EngineEvent::outboxChanged(account));
  store.driver().handle(EngineEvent::accountChanged(store.engineCache().summaries.front()));
  ASSERT_TRUE(kit.settle());
  EXPECT_EQ(store.driver().reloadsCompleted(), reloads);
  EXPECT_GT(store.driver().lists().patchesCompleted(), patches) << "one coalesced patch turn";
  EXPECT_NE(kit.email(2), nullptr) << "a message the engine still holds where it was keeps its row";

  // A sync error that the account's sign-in explains shows no sync toast.
  auto summaries = store.engineCache().summaries;
  summaries[0].status = AccountStatus::needsReauth();
  store.driver().engineAccountsChanged(summaries);
  store.flash("quiet");
  store.driver().handle(EngineEvent::syncError(account, MailError::auth(true, "no")));
  EXPECT_EQ(store.toast(), "quiet");
}

// The account's status says how many of its messages could not be read whole, while it has
// some: a standing notice naming the account, gone once none is left.
TEST(EventPresenter, AnAccountWithUnreadableMessagesShowsItInItsStatus) {
  DriverKit kit(2);
  AppStore& store = kit.start();
  auto summaries = store.engineCache().summaries;
  ASSERT_FALSE(summaries.empty());
  auto notice = [&]() -> std::optional<Notice> {
    for (const Notice& shown : store.currentNotices().notices)
      if (shown.id == NoticeController::unreadableID) return shown;
    return std::nullopt;
  };
  EXPECT_FALSE(notice());
  summaries[0].unreadableMessageCount = 2;
  store.driver().engineAccountsChanged(summaries);
  ASSERT_TRUE(notice());
  EXPECT_EQ(notice()->title, "Some messages couldn\u2019t be read");
  const std::string address = store.state().accounts.front().email;
  EXPECT_NE(notice()->body.find("2 messages of " + address), std::string::npos) << notice()->body;
  EXPECT_FALSE(notice()->dismissible);
  summaries[0].unreadableMessageCount = 0;
  store.driver().engineAccountsChanged(summaries);
  EXPECT_FALSE(notice());
}

} // namespace
} // namespace brisvane
