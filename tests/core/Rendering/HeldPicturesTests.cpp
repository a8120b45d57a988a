// The planner's document holds every remote picture that may load behind a placeholder of its box,
// for the body view to judge and put in place; no message can write a placeholder of its own; the
// pictures the view holds back count with the trackers.

#include "Rendering/HeldPictures.h"
#include "Rendering/RenderPlanner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zarodido {
namespace {

RenderPlan planned(const std::string& html, RemoteContentChoice choice) {
  RenderPlanInput input;
  input.rawHTML = html;
  input.choice = choice;
  input.blockTrackers = true;
  input.globalBlockRemoteImages = choice == RemoteContentChoice::blocked;
  return RenderPlanner::plan(input);
}

// The message's part of a document (its style sheet and policy aside).
std::string bodyOf(const std::string& document) { return document.substr(document.find("<body>")); }

// How many placeholders of held pictures the message's part of the document holds.
std::size_t placeholders(const std::string& document) {
  const std::string body = bodyOf(document);
  std::size_t count = 0;
  for (std::size_t at = body.find(HeldPictures::prefix); at != std::string::npos;
       at = body.find(HeldPictures::prefix, at + 1)) {
    ++count;
  }
  return count;
}

const std::string pictures =
    "<p>Sale</p><img src=\"https://cdn.shop.example/a.png\" width=\"120\" height=\"60\">"
    "<img src=\"https://cdn.shop.example/b.png\" width=\"300\">"
    "<div style=\"background:url(https://cdn.shop.example/c.png);padding:10px\">Offer</div>"
    "<img src=\"https://t.shop.example/open.gif\" width=\"1\" height=\"1\">";

TEST(HeldPictures, EveryPictureThatMayLoadStandsBehindAPlaceholderOfItsBox) {
  struct Row {
    RemoteContentChoice choice;
    RemoteImageMode mode;
    bool holds;
    bool judges;
    std::size_t placeholders;
  };
  for (const Row& row : std::vector<Row>{
           {RemoteContentChoice::loadOnce, RemoteImageMode::nonTrackers, true, true, 3},
           // Everything, the pixel too, is put in place by the view, unjudged.
           {RemoteContentChoice::loadAll, RemoteImageMode::all, true, false, 4},
           {RemoteContentChoice::blocked, RemoteImageMode::block, false, false, 0},
       }) {
    RenderPlan plan = planned(pictures, row.choice);
    SCOPED_TRACE(std::string(toString(plan.mode)));
    ASSERT_EQ(plan.mode, row.mode);
    EXPECT_EQ(plan.holdsRemotePictures, row.holds);
    EXPECT_EQ(plan.judgesRemotePictures(), row.judges);
    EXPECT_EQ(placeholders(plan.document), row.placeholders);
    EXPECT_EQ(plan.authorizedRemoteIDs.size(), row.placeholders);
    // The page asks for no picture by itself.
    EXPECT_EQ(bodyOf(plan.document).find("zarodido-remote:"), std::string::npos);
  }
  const std::string document = planned(pictures, RemoteContentChoice::loadOnce).document;
  // Both sizes declared: that box; one missing, or a background's tile: the default box.
  EXPECT_NE(document.find("src=\"" + HeldPictures::placeholder(0, 120, 60) + "\""), std::string::npos);
  EXPECT_NE(document.find("src=\"" + HeldPictures::placeholder(1) + "\""), std::string::npos);
  EXPECT_NE(document.find("url(&quot;" + HeldPictures::placeholder(2) + "&quot;)"), std::string::npos);
  EXPECT_EQ(HeldPictures::placeholder(1), HeldPictures::placeholder(1, 300, std::nullopt));
  EXPECT_EQ(HeldPictures::placeholder(1), HeldPictures::placeholder(1, 0, 40));
  EXPECT_EQ(HeldPictures::placeholder(1), HeldPictures::placeholder(1, 40, 20000));
  // Held pictures are laid out in the picture layer, where they will be drawn.
  EXPECT_NE(document.find("img[src^=\"" + std::string(HeldPictures::prefix) + "\"]"), std::string::npos);
}

TEST(HeldPictures, APlaceholderNamesItsPictureAndNothingElseDoes) {
  EXPECT_EQ(HeldPictures::heldID(HeldPictures::placeholder(0)), 0);
  EXPECT_EQ(HeldPictures::heldID(HeldPictures::placeholder(42, 10, 10)), 42);
  const std::string prefix(HeldPictures::prefix);
  for (const std::string& reference :
       std::vector<std::string>{"zarodido-remote://img/3", prefix, prefix + "x%27", prefix + "-1%27",
                                prefix + "7", "data:image/png;base64,AAAA"}) {
    EXPECT_EQ(HeldPictures::heldID(reference), std::nullopt) << reference;
  }
}

TEST(HeldPictures, NoMessageWritesAPlaceholderOfItsOwn) {
  // A message that spells a placeholder, in every place one could stand: an img source (only
  // raster data: images are kept), a url() (every one is routed to a remote picture or dropped),
  // a style value outside a url() (it holds "//"), text and an attribute (escaped, inert).
  const std::string spelled = HeldPictures::placeholder(0);
  for (const std::string& html : std::vector<std::string>{
           "<img src=\"" + spelled + "\" width=\"40\" height=\"40\">",
        "<div style=\"background:url(" + spelled + ");width:40px;height:40px\">x</div>",
        "<div style=\"background-image:url('" + spelled + "');width:40px;height:40px\">x</div>",
        "<div style=\"content:'" + spelled + "'\">x</div>",
        "<p title=\"" + spelled + "\">" + spelled + "</p>"}) {
    SCOPED_TRACE(html);
    for (RemoteContentChoice choice : {RemoteContentChoice::loadOnce, RemoteContentChoice::loadAll}) {
      RenderPlan plan = planned("<p>Hi</p>" + html, choice);
      ASSERT_TRUE(plan.kind.isHTML());
      EXPECT_TRUE(plan.authorizedRemoteIDs.empty());
      EXPECT_EQ(plan.document.find("src=\"" + std::string(HeldPictures::prefix)), std::string::npos);
      EXPECT_EQ(plan.document.find("url(&quot;" + std::string(HeldPictures::prefix)), std::string::npos);
      EXPECT_EQ(plan.document.find("url(" + std::string(HeldPictures::prefix)), std::string::npos);
    }
  }
}

TEST(HeldPictures, PicturesTheViewHoldsBackCountWithTheTrackers) {
  RenderPlan plan = planned(pictures, RemoteContentChoice::loadOnce);
  ASSERT_EQ(plan.authorizedRemoteIDs, (std::set<int64_t>{0, 1, 2}));
  ASSERT_EQ(plan.trackerCount(), 1);
  ASSERT_EQ(plan.loadedCount(), 3);
  RenderPlan judged = plan;
  // Ids the plan never authorised (the pixel, 3, and one past the end) count for nothing.
  judged.unseenRemoteIDs = {1, 2, 3, 9};
  EXPECT_EQ(judged.trackerCount(), 3);
  EXPECT_EQ(judged.loadedCount(), 1);
  EXPECT_TRUE(judged.canLoadAll());
  EXPECT_TRUE(judged.hasBanner());
  EXPECT_NE(judged, plan);
  // Nothing but the pixel met: "Load all" is offered for it alone.
  RenderPlan alone = planned("<p>Hi</p><img src=\"https://cdn.shop.example/a.png\" width=\"40\" height=\"40\">",
                             RemoteContentChoice::loadOnce);
  EXPECT_FALSE(alone.canLoadAll());
  alone.unseenRemoteIDs = {0};
  EXPECT_TRUE(alone.canLoadAll());
  EXPECT_EQ(alone.trackerCount(), 1);
  EXPECT_EQ(alone.loadedCount(), 0);
}

TEST(HeldPictures, TheRevealScriptWritesOnlyAddressesThatStayInsideTheirQuotes) {
  const std::string script = HeldPictures::revealScript(
      {{0, "zarodido-remote://img/0?v1.2"}, {1, "x\")"}, {2, "a'b"}, {3, "c\\d"}, {4, ""}, {-1, "y"}});
  EXPECT_NE(script.find("\"0\":\"zarodido-remote://img/0?v1.2\""), std::string::npos);
  for (const char* refused : {"\"1\":", "\"2\":", "\"3\":", "\"4\":", "\"-1\":"}) {
    EXPECT_EQ(script.find(refused), std::string::npos) << refused;
  }
  // The judging script is filled in from the same constants.
  const std::string& sight = HeldPictures::sightScript();
  EXPECT_NE(sight.find(std::string(HeldPictures::prefix)), std::string::npos);
  EXPECT_EQ(sight.find('@'), std::string::npos) << "every constant filled in";
}

} // namespace
} // namespace zarodido
