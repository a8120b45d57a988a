// The app's mail backend over the demo mailbox (no engine that sends), called from another thread
// as the agent socket calls it: message handles, the search's filters and pages, a demo draft row
// and a demo send.

#include "AgentAccess/MCPAppBackend.h"
#include "MCPKit/MCPToolError.h"
#include "Shell/AppStore.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>

namespace brisvane {
namespace {
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::StoreFixture;

TEST(MCPAppBackend, HandlesNameRowsOnlyInTheirExactForm) {
  // The prefix is lower case and is followed by digits only. Leading zeros are accepted, so
  // "msg_0012" names row 12. The sign in "msg_+3" and the letter in "msg_12x" are there because
  // common number parsers accept the one and stop quietly at the other.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"msg_1842", 1842}, {"msg_0012", 12}, {"msg_", std::nullopt},     {"msg_abc", std::nullopt},
      {"MSG_12", std::nullopt}, {"12", std::nullopt}, {"msg_12x", std::nullopt}, {"msg_+3", std::nullopt},
  };
  for (const auto& [handle, row] : cases) EXPECT_EQ(MCPAppBackend::rowID(handle), row) << handle;
}

// The members are made in this order because the backend refers to the store and the store comes
// from the fixture.
struct DemoApp {
  StoreFixture fixture;
  std::unique_ptr<AppStore> store = fixture.make();
  MCPAppBackend backend{*store};
  // Runs the call on another thread while this one keeps turning its event loop. Waiting in get()
  // straight away could lock up, as the call may need work done on the main thread. An exception
  // thrown by the call comes out of get() here, which is what EXPECT_THROW relies on.
  template <class F> auto agent(F call) -> decltype(call()) {
    auto running = std::async(std::launch::async, call);
    if (!spinUntil([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      throw std::runtime_error("the agent call did not end");
    return running.get();
  }
  std::string firstAccount() const { return store->state().accounts.front().email; }
};

TEST(MCPAppBackend, SearchFiltersByAccountFolderAndPagesWithTheFullTotal) {
  DemoApp app;
  ASSERT_FALSE(app.store->state().accounts.empty());
  const std::string account = app.firstAccount();
  mcpkit::MCPSearchQuery all;
  all.accounts = {account};
  // Large enough to take the whole account in one page, so that later pages can be compared with
  // it by index.
  all.limit = 1000;
  const auto everything = app.agent([&] { return app.backend.search(all); });
  // At least three matches are needed: the page of two that starts at offset 1 must be full.
  ASSERT_GT(everything.total, 2);
  for (const auto& item : everything.items) EXPECT_NE(item.folder, "trash") << "no folder never lists trash";

  mcpkit::MCPSearchQuery starred = all;
  starred.folder = "Starred";
  for (const auto& item : app.agent([&] { return app.backend.search(starred); }).items) EXPECT_NE(item.folder, "trash");

  mcpkit::MCPSearchQuery none = all;
  // An empty list of accounts allows none; it must not be read as no restriction.
  none.accounts = {};
  EXPECT_EQ(app.agent([&] { return app.backend.search(none); }).total, 0);

  mcpkit::MCPSearchQuery page = all;
  page.limit = 2;
  page.offset = 1;
  const auto second = app.agent([&] { return app.backend.search(page); });
  // The total counts the matches before paging, so a page of two reports the same number as the
  // full list.
  EXPECT_EQ(second.total, everything.total);
  ASSERT_EQ(second.items.size(), 2u);
  // The offset counts items, not pages: with offset 1 the page starts at the second match.
  EXPECT_EQ(second.items[0].id, everything.items[1].id);
  // Past the end is no error: the list is empty and the total stays as it was.
  page.offset = everything.total + 5;
  const auto beyond = app.agent([&] { return app.backend.search(page); });
  EXPECT_TRUE(beyond.items.empty());
  EXPECT_EQ(beyond.total, everything.total);

  // Every word must occur (no index in the demo).
  const std::string subject = everything.items[0].subject;
  mcpkit::MCPSearchQuery words = all;
  // The subject alone would find its message; the added word makes the search fail only if both
  // parts are required.
  words.text = subject + " nosuchwordanywhere";
  EXPECT_EQ(app.agent([&] { return app.backend.search(words); }).total, 0);
}

TEST(MCPAppBackend, DemoDraftsAreListedFirstAndDemoSendsRecordTheMessage) {
  DemoApp app;
  // The highest id in use is looked up first, because a new row is expected to get the next one.
  int64_t highest = 0;
  for (const auto& e : app.store->state().emails) highest = std::max(highest, e.id);
  mcpkit::MCPOutgoing draft{app.firstAccount(), {"ann@example.com"}, {}, "Plan", "First line\n\nSecond", {}};
  draft.attachments = {mcpkit::MCPOutgoingFile::described("report.final.xlsx", "2 KB"),
                       mcpkit::MCPOutgoingFile::described("archive", "1 KB")};
  draft.account = app.firstAccount();
  // The account is given in capitals on purpose: addresses are matched without regard to case.
  for (char& c : draft.account) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto handle = app.agent([&] { return app.backend.createDraft(draft, std::string("msg_999999")); });
  // The handle passed in is not taken over; the new draft gets the next free id, for example
  // msg_43 when the highest was 42.
  ASSERT_EQ(handle, std::optional<std::string>(MCPAppBackend::handle(highest + 1)));
  const auto& first = app.store->state().emails.front();
  EXPECT_EQ(first.folder, "drafts");
  ASSERT_EQ(first.attach.size(), 2u);
  // The kind is taken from what follows the last dot, in capitals: "report.final.xlsx" gives XLSX.
  // A name without a dot gives its first four letters, so "archive" becomes ARCH.
  EXPECT_EQ(first.attach[0].kind, "XLSX");
  EXPECT_EQ(first.attach[1].kind, "ARCH");
  const auto contents = app.agent([&] { return app.backend.draftContents(*handle); });
  EXPECT_EQ(contents.to, std::vector<std::string>{"ann@example.com"});
  // The blank line between the paragraphs must survive being stored and read back.
  EXPECT_EQ(contents.body, "First line\n\nSecond");

  // An address that is none of the store's accounts is refused with an error, not filed under some
  // other account.
  draft.account = "nobody@example.com";
  EXPECT_THROW(app.agent([&] { return app.backend.createDraft(draft, std::nullopt); }), mcpkit::MCPToolError);

  EXPECT_EQ(app.agent([&] { return app.backend.sendDraft(*handle); }), mcpkit::MCPSendDelivery::sent);
  EXPECT_EQ(app.store->toast(), "Message sent");
  EXPECT_EQ(app.store->state().emails.front().folder, "sent");
  // The sent row takes the next free id, which was the draft's: it is no draft, so nothing is sent
  // twice.
  try {
    app.agent([&] { return app.backend.sendDraft(*handle); });
    ADD_FAILURE() << "a sent draft is sent once";
  } catch (const mcpkit::MCPToolError& error) {
    EXPECT_EQ(error.message(), "That message is not a draft.");
  }
}

} // namespace
} // namespace brisvane
