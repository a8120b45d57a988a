/*
 * Checks how a message is turned into a plan to show either sanitised html or its plain text.
 * Small helpers build an input with common defaults, run the planner with a marker in place of
 * folding, and assert what a plain plan must look like. The tests then change one part of the
 * input at a time and read the plan's kind, mode, notice, counts and document. Real sanitising
 * runs underneath, so the expected values also depend on its limits and on how it numbers images.
 */
#include "Rendering/RenderPlanner.h"

#include "Rendering/DisplayDocument.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Stands in for the quoted-history folding: marks the body so the tests see it was applied.
std::string plannerFold(std::string_view html) {
  // The brackets add two bytes to the body, which matters when comparing document contents but not
  // for the size test, which measures the sanitised html before folding.
  return "[" + std::string(html) + "]";
}

RenderPlanInput plannerInput(std::optional<std::string> html, std::string plain = "") {
  RenderPlanInput input;
  input.rawHTML = std::move(html);
  input.plainText = std::move(plain);
  // With loadOnce the global block doesn't apply, so tests about blocking must set the choice
  // themselves.
  input.choice = RemoteContentChoice::loadOnce;
  input.textSize = 14;
  return input;
}

RenderPlan planOf(const RenderPlanInput& input) {
  return RenderPlanner::plan(input, plannerFold);
}

// A plain plan carries nothing over from the html: no document, no authorised image ids, no
// flagged links, and mode block whatever the user chose. It follows the theme, since no author
// colours are involved.
void expectPlain(const RenderPlan& plan, PlainFallbackReason reason) {
  EXPECT_EQ(plan.kind, RenderPlan::Kind::plain(reason));
  EXPECT_EQ(plan.mode, RemoteImageMode::block);
  EXPECT_FALSE(plan.rendered.has_value());
  EXPECT_TRUE(plan.document.empty());
  EXPECT_TRUE(plan.authorizedRemoteIDs.empty());
  EXPECT_TRUE(plan.flaggedLinks().empty());
  EXPECT_TRUE(plan.followsTheme());
  EXPECT_FALSE(plan.hasBanner());
  EXPECT_FALSE(plan.canLoad());
  EXPECT_FALSE(plan.canLoadAll());
}

TEST(RenderPlanner, PlainFallbacks) {
  RenderPlanInput noHTML = plannerInput(std::nullopt, "text");
  // The most generous choice is set on purpose, to show that a plain plan still reports mode
  // block.
  noHTML.choice = RemoteContentChoice::loadAll;
  expectPlain(planOf(noHTML), PlainFallbackReason::noHTML);
  expectPlain(planOf(plannerInput("", "text")), PlainFallbackReason::noHTML);
  EXPECT_EQ(planOf(noHTML).notice(), std::nullopt);

  // Two spaces are enough text for the preference to be honoured, because only an empty string
  // turns it off. The nothingVisible fallback is stricter: there, white space alone doesn't count
  // as plain text, and the html is kept.
  RenderPlanInput preferred = plannerInput("<p>x</p>", "  ");
  preferred.preferPlainText = true;
  expectPlain(planOf(preferred), PlainFallbackReason::preferred);
  EXPECT_EQ(planOf(preferred).notice(), std::nullopt);
  preferred.plainText = "";
  EXPECT_TRUE(planOf(preferred).kind.isHTML());

  // The script's content is dropped by sanitising, so its "x" doesn't count as visible text.
  RenderPlan nothing = planOf(plannerInput("<div> </div><script>x</script>", "Hello"));
  expectPlain(nothing, PlainFallbackReason::nothingVisible);
  EXPECT_EQ(nothing.notice(),
            "The formatted version of this message has nothing readable. Showing plain text.");
  EXPECT_TRUE(planOf(plannerInput("<div> </div>", " \n ")).kind.isHTML());

  // Only a remote image, blocked: still html.
  RenderPlanInput image = plannerInput("<img src=\"https://cdn.shop.com/a.png\">", "Hello");
  // A blocked image still counts as something to show; otherwise the user would get plain text and
  // no banner from which to load it.
  image.choice = RemoteContentChoice::blocked;
  image.globalBlockRemoteImages = true;
  RenderPlan imagePlan = planOf(image);
  EXPECT_TRUE(imagePlan.kind.isHTML());
  EXPECT_EQ(imagePlan.blockedCount(), 1);
}

TEST(RenderPlanner, SizeLimits) {
  // At the limit the raw size check passes and the later cut reports truncated. One byte more
  // stops at the size check, with the other reason and its own notice.
  std::string exact(RenderPlanner::maxRawHTMLBytes, 'a');
  RenderPlan sanitised = planOf(plannerInput(exact, "plain"));
  EXPECT_EQ(sanitised.kind, RenderPlan::Kind::plain(PlainFallbackReason::truncated));
  RenderPlan over = planOf(plannerInput(exact + "a", "plain"));
  expectPlain(over, PlainFallbackReason::tooLarge);
  EXPECT_TRUE(over.notice()->starts_with("The formatted version of this message is too large"));

  // Each double quote of text is written as six bytes.
  std::string justOver = std::string(699050, '"') + "aaaaa";
  // 699050 quotes of six bytes make 4194300, and five letters bring it to 4194305, one byte above
  // the document limit. Four letters land on it exactly and are accepted. Here the fallback
  // happens even though there is no plain text to show.
  expectPlain(planOf(plannerInput(justOver, "")), PlainFallbackReason::tooLarge);
  RenderPlan fits = planOf(plannerInput(std::string(699050, '"') + "aaaa", ""));
  ASSERT_TRUE(fits.kind.isHTML());
  EXPECT_EQ(fits.rendered->html.size(), RenderPlanner::maxDocumentBytes);
}

TEST(RenderPlanner, Truncation) {
  std::string deep;
  // 120 levels go past the nesting limit, which marks the result as truncated without any large
  // input.
  for (int i = 0; i < 120; ++i) {
    deep += "<div>";
  }
  deep += "text";
  RenderPlan truncated = planOf(plannerInput(deep, "plain"));
  expectPlain(truncated, PlainFallbackReason::truncated);
  EXPECT_NE(truncated.notice()->find("too complex to show safely"), std::string::npos);
  // With only white space as plain text, a shortened html version is still better than an empty
  // view, so the plan stays html.
  EXPECT_TRUE(planOf(plannerInput(deep, "\t\n")).kind.isHTML());
}

TEST(RenderPlanner, HTMLPlanDocument) {
  RenderPlanInput input = plannerInput("<style>p{color:#123}</style><p>Hi</p>", "Hi");
  input.textSize = 16.5;
  RenderPlan plan = planOf(input);
  ASSERT_TRUE(plan.kind.isHTML());
  EXPECT_EQ(plan.notice(), std::nullopt);
  ASSERT_TRUE(plan.rendered.has_value());
  // Folding is applied to the body before the document is built, while the style sheet is passed
  // separately and unfolded. Comparing with a direct build call catches a lost text size or a
  // skipped fold.
  EXPECT_EQ(plan.document, RenderDocument::build("[" + plan.rendered->html + "]", 16.5, true,
                                                 plan.rendered->stylesheet));
  // The author sets a colour but offers no dark variant, so the message keeps its own look. Adding
  // the dark media rule below reverses this.
  EXPECT_FALSE(plan.followsTheme());

  RenderPlan dark = planOf(plannerInput(
      "<style>p{color:#123}@media (prefers-color-scheme:dark){p{color:#eee}}</style><p>Hi</p>",
      ""));
  EXPECT_TRUE(dark.followsTheme());
  EXPECT_NE(dark.document.find("mc-body mc-msg"), std::string::npos);
}

TEST(RenderPlanner, ModesBannersAndCounts) {
  const std::string three = "<img src=\"https://cdn.shop.com/a.png\">"
                            "<img src=\"https://cdn.shop.com/b.png\">"
                            "<img src=\"https://cdn.shop.com/c.png\">";
  RenderPlanInput blocked = plannerInput(three, "x");
  blocked.choice = RemoteContentChoice::blocked;
  blocked.globalBlockRemoteImages = true;
  RenderPlan blockedPlan = planOf(blocked);
  EXPECT_EQ(blockedPlan.mode, RemoteImageMode::block);
  EXPECT_TRUE(blockedPlan.canLoad());
  EXPECT_TRUE(blockedPlan.hasBanner());
  EXPECT_EQ(blockedPlan.loadedCount(), 0);
  EXPECT_EQ(blockedPlan.blockedCount(), 3);

  RenderPlanInput all =
      plannerInput(three + "<img src=\"https://cdn.shop.com/p.gif\" width=1>", "x");
  // loadAll overrides blockTrackers, so the one-pixel image loads as well and nothing is left for
  // canLoadAll to offer.
  all.choice = RemoteContentChoice::loadAll;
  all.blockTrackers = true;
  RenderPlan allPlan = planOf(all);
  EXPECT_EQ(allPlan.mode, RemoteImageMode::all);
  EXPECT_TRUE(allPlan.trackersLoaded());
  EXPECT_FALSE(allPlan.canLoadAll());
  // Ids are given from zero in document order, the tracker included, so the fourth image has id 3.
  EXPECT_EQ(allPlan.authorizedRemoteIDs, (std::set<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(allPlan.loadedCount(), 4);

  // Only the choice differs from the previous input, so the changed results come from it alone:
  // the tracker is held back, and loading everything becomes possible again.
  RenderPlanInput once = all;
  once.choice = RemoteContentChoice::loadOnce;
  RenderPlan oncePlan = planOf(once);
  EXPECT_EQ(oncePlan.mode, RemoteImageMode::nonTrackers);
  EXPECT_TRUE(oncePlan.canLoadAll());
  EXPECT_FALSE(oncePlan.trackersLoaded());
  EXPECT_EQ(oncePlan.trackerCount(), 1);

  // The link text shows one host and the target is another, which flags it. The stylesheet link is
  // dropped and accounts for the single removal.
  RenderPlan links = planOf(plannerInput(
      "<a href=\"https://evil.example/\">https://bank.example.com/</a><link rel=stylesheet>", ""));
  EXPECT_EQ(links.flaggedLinks().size(), 1u);
  EXPECT_EQ(links.removedCount(), 1);
}

TEST(RenderPlanner, RemoteImageURL) {
  RenderPlanInput input = plannerInput("<img src=\"http://cdn.shop.com/a.png\">"
                                       "<img src=\"https://cdn.shop.com/p.gif\" width=1>"
                                       "<img src=\"https://cdn.shop.com/c.png\">",
                                       "x");
  input.choice = RemoteContentChoice::loadAll;
  // Needed for id 0, whose address is plain http: the flag lets the plan authorise it. The lookup
  // then applies its own flag again, so the same id gives an address with true and none with
  // false.
  input.allowLocalForTesting = true;
  RenderPlan plan = planOf(input);
  EXPECT_EQ(plan.authorizedRemoteIDs, (std::set<int64_t>{0, 1, 2}));
  EXPECT_EQ(plan.remoteImageURL(0, true), "http://cdn.shop.com/a.png");
  EXPECT_EQ(plan.remoteImageURL(0, false), std::nullopt);
  EXPECT_EQ(plan.remoteImageURL(1, false), "https://cdn.shop.com/p.gif");
  EXPECT_EQ(plan.remoteImageURL(7, true), std::nullopt);
  EXPECT_EQ(plan.remoteImageURL(-1, true), std::nullopt);

  // Under nonTrackers a tracker's id gives none even when authorised.
  RenderPlan narrowed = plan;
  narrowed.mode = RemoteImageMode::nonTrackers;
  EXPECT_EQ(narrowed.remoteImageURL(1, false), std::nullopt);
  EXPECT_EQ(narrowed.remoteImageURL(2, false), "https://cdn.shop.com/c.png");
  RenderPlan blockedMode = plan;
  blockedMode.mode = RemoteImageMode::block;
  EXPECT_EQ(blockedMode.remoteImageURL(2, false), std::nullopt);
}

TEST(RenderPlanner, EqualInputsGiveEqualPlans) {
  RenderPlanInput input = plannerInput("<p>a <img src=\"cid:x\"></p>", "a");
  EXPECT_EQ(planOf(input), planOf(input));
  EXPECT_EQ(toString(PlainFallbackReason::nothingVisible), "nothingVisible");
  // Two kinds are equal only if the reason matches too, so a change of reason alone makes plans
  // differ.
  EXPECT_NE(RenderPlan::Kind::html(), RenderPlan::Kind::plain(PlainFallbackReason::noHTML));
  EXPECT_NE(RenderPlan::Kind::plain(PlainFallbackReason::tooLarge),
            RenderPlan::Kind::plain(PlainFallbackReason::noHTML));
}

} // namespace
} // namespace zarodido

namespace zarodido {
namespace {

// A stranger's message of the shapes that made planning take minutes: four style attributes of
// 64 KB that are one long run of "url(" without ")", a style sheet of such rule bodies, and "url"
// calls with white space before "(". Each is read once; none of them reaches the document.
TEST(RenderPlanner, HostileStylesArePlannedInOnePassAndLeaveNothing) {
  std::string run;
  // 13000 repeats of five characters give 65000 bytes, with no closing bracket anywhere.
  for (int i = 0; i < 13000; ++i) {
    run += "url(a";
  }
  std::string html;
  for (int i = 0; i < 4; ++i) {
    html += "<div style=\"background:" + run + "\">x</div>";
  }
  // The unclosed calls must not swallow the brace that ends the rule, or the next rule and its red
  // colour would be lost. In that second rule only the background goes. The last paragraph has a
  // no-break space before its bracket, to show that this form of spacing doesn't get an address
  // through either.
  html += "<style>p{background:" + run.substr(0, 8000) + "}p{color:red;background:url (" +
          "https://h.example/p.png)}</style><p style=\"background-image:url\u00A0(https://h."
          "example/q.png)\">y</p>";
  RenderPlan plan = planOf(plannerInput(html, "plain"));
  ASSERT_TRUE(plan.kind.isHTML());
  EXPECT_EQ(plan.rendered->html, "<div>x</div><div>x</div><div>x</div><div>x</div><p>y</p>");
  EXPECT_EQ(plan.rendered->stylesheet, ".mc-msg p{color:red}");
  EXPECT_TRUE(plan.rendered->remoteImages.empty());
  EXPECT_EQ(plan.document.find("h.example"), std::string::npos);
}

} // namespace
} // namespace zarodido
