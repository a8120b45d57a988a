/*
 * Checks a bounded shelf of workflow digests, held newest first and keyed by an id made from
 * workflow and subject. Keeping a digest first has to pass the list of closed ids, then replaces
 * one with the same id or competes for a place by its posting time. Closing removes a digest and
 * remembers its id, up to a limit of its own. Both lists survive a round trip through JSON.
 */
#include "Desktop/DigestShelf.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::digest_shelf_tests {
namespace {

// Workflow, subject and time are the only inputs, since the first two form the id and the third
// decides the place.
WorkflowDigest digest(const std::string& workflow, const std::string& subject, double posted) {
  return WorkflowDigest(workflow, "Title", subject, "Body", 3, "acct", Date(posted));
}

std::vector<std::string> ids(const DigestShelf& shelf) {
  std::vector<std::string> out;
  for (const WorkflowDigest& d : shelf.digests)
    out.push_back(d.id);
  return out;
}

TEST(DigestShelf, IdsAndKeeping) {
  EXPECT_EQ(digest("wf1", "Daily", 0).id, "workflow.wf1.digest.Daily");
  DigestShelf shelf;
  shelf.keep(digest("wf1", "Daily", 10));
  shelf.keep(digest("wf2", "Daily", 20));
  // The same id replaces the kept digest even though its time, 5, is earlier than the 10 already
  // there.
  WorkflowDigest replacement = digest("wf1", "Daily", 5);
  replacement.body = "New";
  shelf.keep(replacement);
  EXPECT_EQ(ids(shelf),
            (std::vector<std::string>{"workflow.wf2.digest.Daily", "workflow.wf1.digest.Daily"}));
  EXPECT_EQ(shelf.digest(std::string("workflow.wf1.digest.Daily"))->body, "New");
  EXPECT_EQ(shelf.digest(std::nullopt), nullptr);
  EXPECT_EQ(shelf.digest(std::string("workflow.none")), nullptr);
  // Equality covers the posting time too, although both digests have the same id.
  EXPECT_NE(digest("wf1", "Daily", 1), digest("wf1", "Daily", 2));
}

TEST(DigestShelf, KeepsTwentyNewestFirst) {
  DigestShelf shelf;
  for (int i = 0; i < 20; ++i)
    shelf.keep(digest("wf", std::to_string(i), 100 + i));
  // The kept times run from 100 to 119. Adding 200 pushes out subject "0" at 100, which leaves "1"
  // at 101 as the oldest.
  shelf.keep(digest("wf", "newer", 200));
  EXPECT_EQ(shelf.digests.size(), 20u);
  EXPECT_EQ(shelf.digests.front().subject, "newer");
  EXPECT_EQ(shelf.digests.back().subject, "1");
  // Not newer than the oldest of twenty (also when equal): dropped at once.
  const DigestShelf before = shelf;
  shelf.keep(digest("wf", "equal", 101));
  shelf.keep(digest("wf", "older", 50));
  EXPECT_EQ(shelf, before);
}

TEST(DigestShelf, ClosedIdsStayAwayUntilForgotten) {
  DigestShelf shelf;
  shelf.keep(digest("wf", "a", 1));
  shelf.close("workflow.wf.digest.a");
  shelf.close("workflow.wf.digest.b"); // not on the shelf: still remembered
  shelf.keep(digest("wf", "a", 2));
  shelf.keep(digest("wf", "b", 2));
  EXPECT_TRUE(shelf.digests.empty());
  // Closing an id again moves it to the end, which makes b the oldest and the first to be
  // forgotten.
  shelf.close("workflow.wf.digest.a");
  EXPECT_EQ(shelf.closed,
            (std::vector<std::string>{"workflow.wf.digest.b", "workflow.wf.digest.a"}));
  // Two remembered ids and 199 more make 201, one over the limit of 200, so b drops out and a
  // becomes the first.
  for (int i = 0; i < 199; ++i)
    shelf.close("x" + std::to_string(i));
  EXPECT_EQ(shelf.closed.size(), 200u);
  EXPECT_EQ(shelf.closed.front(), "workflow.wf.digest.a");
  shelf.keep(digest("wf", "b", 3));
  EXPECT_EQ(shelf.digests.size(), 1u) << "the 201st closing forgot b";
}

TEST(DigestShelf, JSONForm) {
  DigestShelf shelf;
  shelf.keep(digest("wf", "a", 12.5));
  shelf.close("gone");
  const json::Value value = shelf;
  // The exact text can be compared because keys are written in alphabetical order.
  EXPECT_EQ(
      json::write(value),
      R"({"closed":["gone"],"digests":[{"account":"acct","body":"Body","count":3,"id":"workflow.wf.digest.a","posted":12.5,"subject":"a","title":"Title","workflowID":"wf"}]})");
  EXPECT_EQ(json::decode<DigestShelf>(json::parse(json::write(value))), shelf);
  json::Value extra = value;
  extra["extra"] = true;
  EXPECT_EQ(json::decode<DigestShelf>(extra), shelf);
  json::Value noClosed = value;
  // A missing list is an error and is not read as empty, while the unknown key above is ignored.
  noClosed.erase("closed");
  EXPECT_THROW(json::decode<DigestShelf>(noClosed), json::DecodeError);
  // Read as written: the id is not rebuilt and the order not restored.
  json::Value edited = value;
  edited["digests"][0]["id"] = "custom";
  EXPECT_EQ(json::decode<DigestShelf>(edited).digests[0].id, "custom");
}

} // namespace
} // namespace zarodido::digest_shelf_tests
