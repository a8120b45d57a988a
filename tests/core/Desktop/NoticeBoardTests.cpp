/*
 * Checks a board of notices with a memory of dismissed ids. Posting puts a notice at the front
 * unless its id was dismissed, and withdrawing clears that memory so the id can be posted again.
 * The stored order follows the calls, while the active and visible lists are computed for a given
 * time with orders of their own. The whole board, memory included, can be written to JSON and read
 * back.
 */
#include "Desktop/NoticeBoard.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::notice_board_tests {
namespace {

// A fixed base keeps the results independent of the clock. In JSON, 50 seconds after it appears as
// 800'000'050.
const Date t0(800'000'000);

// Offsets are seconds from t0. Without an expiry offset the field stays unset and the notice does
// not expire.
Notice notice(std::string id, Notice::Kind kind, double postedOffset,
              std::optional<double> expiresOffset = std::nullopt, bool dismissible = true) {
  Notice n;
  n.id = std::move(id);
  n.kind = kind;
  n.icon = "exclamationmark.triangle.fill";
  n.title = "Title " + n.id;
  n.body = "Body";
  n.actions = {{"open:" + n.id, "Open"}};
  n.dismissible = dismissible;
  if (expiresOffset)
    n.expires = t0.addingTimeInterval(*expiresOffset);
  n.critical = false;
  n.posted = t0.addingTimeInterval(postedOffset);
  return n;
}

std::vector<std::string> ids(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices)
    out.push_back(n.id);
  return out;
}

TEST(NoticeBoard, PostReplacesAndRespectsDismissals) {
  NoticeBoard board;
  board.post(notice("a", Notice::Kind::info, 0));
  board.post(notice("b", Notice::Kind::info, 1));
  Notice again = notice("a", Notice::Kind::workflow, 2);
  again.title = "Changed";
  board.post(again);
  // The repost of "a" replaces the old notice and moves to the front, ahead of "b", which was
  // there before.
  EXPECT_EQ(ids(board.notices), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(board.notices.front().title, "Changed");

  board.dismiss("a");
  EXPECT_EQ(ids(board.notices), (std::vector<std::string>{"b"}));
  const NoticeBoard beforeRepost = board;
  // Kind, time and body all differ, but a dismissal goes by id alone, so the post changes nothing.
  Notice different = notice("a", Notice::Kind::system, 9);
  different.body = "Everything else differs";
  board.post(different);
  EXPECT_EQ(board, beforeRepost);

  // Withdrawing forgets the dismissal, after which the same post that was refused above succeeds.
  board.withdraw("a");
  EXPECT_FALSE(board.isDismissed("a"));
  board.post(different);
  EXPECT_EQ(ids(board.notices), (std::vector<std::string>{"a", "b"}));
}

TEST(NoticeBoard, DismissOnlyWhatMayBeDismissed) {
  NoticeBoard board;
  // Dismissing a notice that may not be dismissed, or an id that is not on the board, neither
  // removes nor remembers anything. A remembered id would block later posts.
  board.post(notice("sticky", Notice::Kind::system, 0, std::nullopt, false));
  board.dismiss("sticky");
  board.dismiss("missing");
  EXPECT_EQ(ids(board.notices), (std::vector<std::string>{"sticky"}));
  EXPECT_TRUE(board.dismissed.empty());
}

TEST(NoticeBoard, RemembersFiveHundredDismissals) {
  NoticeBoard board;
  // One dismissal more than the limit of 500 drops the oldest, n0, and leaves n1 to n500.
  for (int i = 0; i < 501; ++i) {
    board.post(notice("n" + std::to_string(i), Notice::Kind::info, i));
    board.dismiss("n" + std::to_string(i));
  }
  EXPECT_EQ(board.dismissed.size(), 500u);
  EXPECT_EQ(board.dismissed.front(), "n1");
  EXPECT_FALSE(board.isDismissed("n0"));

  // A repeat that only a stored board can present moves to the end instead of repeating.
  NoticeBoard stored;
  // The fields are set directly because post refuses a dismissed id, so calls alone would not put
  // "x" in both lists.
  stored.dismissed = {"x", "y"};
  stored.notices = {notice("x", Notice::Kind::info, 0)};
  stored.dismiss("x");
  EXPECT_EQ(stored.dismissed, (std::vector<std::string>{"y", "x"}));
}

TEST(NoticeBoard, ExpiryActiveAndVisibleOrder) {
  NoticeBoard board;
  board.post(notice("system-old", Notice::Kind::system, 0));
  board.post(notice("workflow-new", Notice::Kind::workflow, 10));
  board.post(notice("info-mid", Notice::Kind::info, 5));
  // Expiry at exactly the current time, offset 100, already counts as expired; offset 101 is still
  // active.
  board.post(notice("expires-now", Notice::Kind::info, 20, 100));
  board.post(notice("expires-later", Notice::Kind::system, 1, 101));
  const Date now = t0.addingTimeInterval(100);

  // Active notices are sorted by posting time, newest first: offsets 10, 5, 1 and 0.
  EXPECT_EQ(ids(board.active(now)),
            (std::vector<std::string>{"workflow-new", "info-mid", "expires-later", "system-old"}));
  const NoticeBoard::Visible collapsed = board.visible(now, false);
  // System notices go ahead of newer ones, so offsets 1 and 0 come before 10 and 5. The collapsed
  // form shows two and counts the other two as more.
  EXPECT_EQ(ids(collapsed.shown), (std::vector<std::string>{"expires-later", "system-old"}));
  EXPECT_EQ(collapsed.more, 2u);
  const NoticeBoard::Visible expanded = board.visible(now, true);
  EXPECT_EQ(ids(expanded.shown),
            (std::vector<std::string>{"expires-later", "system-old", "workflow-new", "info-mid"}));
  EXPECT_EQ(expanded.more, 0u);

  board.dismiss("expires-now");
  board.expire(now);
  // The stored list is still in reverse order of posting, so computing the sorted views did not
  // reorder it.
  EXPECT_EQ(ids(board.notices),
            (std::vector<std::string>{"expires-later", "info-mid", "workflow-new", "system-old"}));
  // Expiring leaves the remembered dismissals alone, so this id stays refused.
  EXPECT_EQ(board.dismissed, (std::vector<std::string>{"expires-now"}));

  NoticeBoard two;
  two.post(notice("a", Notice::Kind::info, 0));
  two.post(notice("b", Notice::Kind::info, 0));
  // Two notices fit the collapsed form exactly, so there is nothing more to count.
  EXPECT_EQ(two.visible(now, false).shown.size(), 2u);
  EXPECT_EQ(two.visible(now, false).more, 0u);
  EXPECT_EQ(ids(two.active(now)), (std::vector<std::string>{"b", "a"})) << "equal times keep order";
}

TEST(NoticeBoard, JSONForm) {
  NoticeBoard board;
  board.post(notice("forever", Notice::Kind::workflow, 0.25));
  board.post(notice("soon", Notice::Kind::system, 1, 50));
  board.dismissed = {"old"};
  const json::Value value = board;
  // The notice posted last is stored first, so index 1 is "forever". Its unset expiry is left out
  // of the JSON and not written as null.
  EXPECT_FALSE(value["notices"][1].contains("expires"));
  EXPECT_EQ(value["notices"][0]["expires"], 800'000'050);
  EXPECT_EQ(value["notices"][0]["kind"], "system");
  EXPECT_EQ(json::decode<NoticeBoard>(json::parse(json::write(value))), board);

  // Unlike the expiry, the critical flag must be present, and so must the dismissed list below.
  json::Value lacking = value;
  lacking["notices"][0].erase("critical");
  EXPECT_THROW(json::decode<NoticeBoard>(lacking), json::DecodeError);
  // An unknown kind fails the whole read and is not mapped to a default.
  json::Value badKind = value;
  badKind["notices"][0]["kind"] = "urgent";
  EXPECT_THROW(json::decode<NoticeBoard>(badKind), json::DecodeError);
  json::Value noDismissed = value;
  noDismissed.erase("dismissed");
  EXPECT_THROW(json::decode<NoticeBoard>(noDismissed), json::DecodeError);
  // Unknown keys are ignored, so a board with additional fields still reads as equal.
  json::Value extra = value;
  extra["later"] = 1;
  EXPECT_EQ(json::decode<NoticeBoard>(extra), board);
}

} // namespace
} // namespace zarodido::notice_board_tests
