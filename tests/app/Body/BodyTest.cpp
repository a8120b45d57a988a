// The message body view's pieces that need no web engine: the render cache, the remote-content
// store, the tracking strip, the link prompt and the link opener, the count lines, the image cache
// on disk, the resources' refusals and the request filter's rules; and a message view whose web
// module cannot be loaded; and the plain text of a body, in whatever order it is split, laid out
// and shown.

#include "AI/AnswerText.h"
#include "Body/BodyWidgets.h"
#include "Body/HTMLMessageModel.h"
#include "Body/HTMLMessageResources.h"
#include "Body/HTMLRenderCache.h"
#include "Body/InlineImageLoader.h"
#include "Body/MessageLinks.h"
#include "Body/MessageRuleList.h"
#include "Body/MessageWebModule.h"
#include "Body/MessageWebView.h"
#include "Body/PlainBodyText.h"
#include "Body/RemoteContentStore.h"
#include "Body/RemoteImageCache.h"
#include "Rendering/RenderPlanner.h"
#include "RichText/SignatureStore.h"
#include "app/Body/BodyTestEngine.h"
#include "app/support/AppTestSupport.h"
#include "app/support/ScopedHook.h"
#include "app/support/UnloadableModules.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

namespace brisvane {
using namespace zarodido;
using testsupport::StoreFixture;
namespace {

// 41 keys against a capacity of 40. After the first 40 stores the order is 0 to 39, and storing 1
// again moves it behind 39. Key 40 then pushes out 0, and one more store pushes out 2, by now the
// oldest, while 1 stays.
TEST(HTMLRenderCache, EvictsByAgeOfLastStoreNotByRead) {
  // The cache is static and shared by the tests of this process, so the size check below holds
  // only from an empty start.
  HTMLRenderCache::reset();
  std::vector<QUuid> keys;
  for (int i = 0; i < 41; ++i) keys.push_back(QUuid::createUuid());
  for (int i = 0; i < 40; ++i) HTMLRenderCache::store(keys[i], {});
  // Reading the oldest does not protect it; storing the second again does.
  ASSERT_NE(HTMLRenderCache::entry(keys[0]), nullptr);
  HTMLRenderCache::store(keys[1], {});
  HTMLRenderCache::entry(keys[2])->height = 300; // in place: keeps its place
  HTMLRenderCache::store(keys[40], {});
  EXPECT_EQ(HTMLRenderCache::size(), 40u);
  EXPECT_EQ(HTMLRenderCache::entry(keys[0]), nullptr);
  EXPECT_NE(HTMLRenderCache::entry(keys[1]), nullptr);
  HTMLRenderCache::store(QUuid::createUuid(), {});
  EXPECT_EQ(HTMLRenderCache::entry(keys[2]), nullptr) << "an in-place update does not refresh the order";
  EXPECT_NE(HTMLRenderCache::entry(keys[1]), nullptr);
}

TEST(HTMLRenderCache, AnEntryNeverKeepsTheEngineOfALaunchThatQuit) {
  HTMLRenderCache::reset();
  auto engine = std::make_shared<testsupport::BodyTestEngine>();
  // Watches the engine without owning it, so expired() after the reset proves that neither the
  // cache nor the loader holds a strong reference.
  std::weak_ptr<testsupport::BodyTestEngine> held = engine;
  const QUuid key = QUuid::createUuid();
  HTMLRenderCache::Entry entry;
  entry.rawHTML = "<p>hi</p>";
  entry.cidLoader = std::make_shared<InlineImageLoader>(engine, zarodido::MessageID(7));
  HTMLRenderCache::store(key, entry);
  ASSERT_NE(HTMLRenderCache::entry(key), nullptr);
  // A copy of the loader's pointer, so the loader can still be questioned once the cache has let
  // its entry go.
  auto loader = HTMLRenderCache::entry(key)->cidLoader;
  EXPECT_TRUE(loader->live());
  engine.reset();
  EXPECT_TRUE(held.expired()) << "the cached loader keeps the engine alive";
  EXPECT_FALSE(loader->live());
  EXPECT_EQ(loader->load("logo@example.com"), std::nullopt);
  // After this lookup the dead entry no longer counts: the size checked next is 0, although
  // nothing here removed the key.
  EXPECT_EQ(HTMLRenderCache::entry(key), nullptr) << "what was learned through the gone engine is loaded afresh";
  EXPECT_EQ(HTMLRenderCache::size(), 0u);
  HTMLRenderCache::reset();
}

TEST(HTMLRenderCache, PlainOnlySetIsBounded) {
  HTMLRenderCache::reset();
  const QUuid first = QUuid::createUuid();
  HTMLRenderCache::insertPlainOnly(first);
  // With the first key this makes one more than plainOnlyCapacity, so the oldest has to fall out.
  for (std::size_t i = 0; i < HTMLRenderCache::plainOnlyCapacity; ++i) HTMLRenderCache::insertPlainOnly(QUuid::createUuid());
  EXPECT_FALSE(HTMLRenderCache::isPlainOnly(first));
  HTMLRenderCache::reset();
}

TEST(RemoteContentStore, KeepsSortedNormalisedSendersAndClampsTheSize) {
  struct Row {
    std::optional<double> stored;
    double expected;
  };
  // No stored size and a stored 0 both give the default of 14. 30 comes down to 24 and 3 goes up
  // to 11, the two limits, and 12.5 shows that fractions between them pass unchanged.
  for (const Row& row : {Row{std::nullopt, 14}, Row{0.0, 14}, Row{30.0, 24}, Row{3.0, 11}, Row{12.5, 12.5}}) {
    MemoryDefaults defaults;
    if (row.stored) defaults.set("settings.reader.textSize", *row.stored);
    EXPECT_EQ(RemoteContentStore(defaults).textSize(), row.expected);
  }
  MemoryDefaults defaults;
  RemoteContentStore store(defaults);
  int signals = 0;
  QObject::connect(&store, &RemoteContentStore::changed, [&] { ++signals; });
  store.allow("  Ann Example <ANN@Example.org>  ");
  store.allow("ann@example.org");
  store.allow("");
  store.allow("aaron@example.org");
  EXPECT_EQ(store.allowedSenders(), (std::vector<std::string>{"aaron@example.org", "ann@example.org"}));
  EXPECT_EQ(signals, 2) << "a known or empty key changes nothing";
  EXPECT_TRUE(RemoteContentStore(defaults).isAllowed("Ann <ann@example.org>")) << "kept in the defaults";
  // Unlike allow(), revoke() signals even when the sender is not in the list, which takes the
  // count from 2 to 3.
  store.revoke("nobody@example.org");
  EXPECT_EQ(signals, 3);
  // A message with no choice of its own answers blocked, and the choice made for 42 must not carry
  // over to 43.
  EXPECT_EQ(store.choice("42"), RemoteContentChoice::blocked);
  store.setChoice(RemoteContentChoice::loadOnce, "42");
  EXPECT_EQ(store.choice("42"), RemoteContentChoice::loadOnce);
  EXPECT_EQ(store.choice("43"), RemoteContentChoice::blocked);
  EXPECT_EQ(RemoteContentStore(defaults).choice("42"), RemoteContentChoice::blocked) << "choices live in memory only";
}

TEST(TrackingGuard, StripsOnlyTrackingParameters) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Names are compared without regard to case and as a whole, apart from the utm_ prefix: utm_
  // alone goes, while utm and fbclid_x stay. When the last parameter goes, so does the question
  // mark. The fragment, repeated names and the order of what remains are kept.
  const Row rows[] = {
      {"https://a.example/p?utm_source=news&id=7", "https://a.example/p?id=7"},
      {"https://a.example/p?UTM_Campaign=x&FBCLID=1&Gclid=2&q=1", "https://a.example/p?q=1"},
      {"https://a.example/p?utm=1&fbclid_x=2", "https://a.example/p?utm=1&fbclid_x=2"},
      {"https://a.example/p?utm_source=a&mc_eid=3#part", "https://a.example/p#part"},
      {"https://a.example/p", "https://a.example/p"},
      {"https://a.example/p?id=1&mc_eid=9&id=2", "https://a.example/p?id=1&id=2"},
      {"https://a.example/p?utm_=1", "https://a.example/p"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(TrackingGuard::stripTracking(QUrl(row.in)).toString(QUrl::FullyEncoded).toStdString(), row.out) << row.in;
}

TEST(LinkRouter, PromptShowsReasonsAndTheRealTarget) {
  LinkClickAssessment plain{"https://x.example/", std::nullopt, {}};
  // With no warnings the detail has no reasons, so it begins with the line break that would have
  // followed them.
  EXPECT_EQ(LinkRouter::prompt(plain, QUrl("https://x.example/")).detail, "\nIt will open:\nhttps://x.example/");
  // The 200 letters of link text are cut to 120 in the prompt, so a long text cannot push the real
  // target out of sight.
  LinkClickAssessment shown{"https://x.example/", std::string(200, 'a'), {LinkWarning::ipLiteralHost("10.0.0.1")}};
  const auto prompt = LinkRouter::prompt(shown, QUrl("https://x.example/"));
  EXPECT_EQ(prompt.title, "This link may not go where it says");
  EXPECT_NE(prompt.detail.find("The link text is \"" + std::string(120, 'a') + "\"."), std::string::npos);
  // The mismatch warning already names the shown domain, so the line quoting the link text is left
  // out.
  LinkClickAssessment mismatch{"https://x.example/", "bank.example", {LinkWarning::displayDomainMismatch("bank.example", "x.example")}};
  EXPECT_EQ(LinkRouter::prompt(mismatch, QUrl("https://x.example/")).detail.find("The link text is"), std::string::npos);
  // 418 characters in all, long enough to be shortened with dots. The target comes from the second
  // argument: the assessment passed along still holds the short URL.
  const std::string longPath = "https://x.example/" + std::string(400, 'p');
  EXPECT_NE(LinkRouter::prompt(plain, QUrl(QString::fromStdString(longPath))).detail.find("..."), std::string::npos);
}

// The app's own prompt, taken before any test puts a stand-in in its place.
const std::function<bool(const LinkPrompt&)> appLinkPrompt = MessageLinks::confirm();

TEST(LinkRouter, PromptShowsTheMessagesTextAsWrittenAndOpensNothingFromIt) {
  const std::string hostile = "<a href=\"https://evil.example/\">Continue</a>";
  const LinkPrompt prompt{"This link may not go where it says", hostile + "\n\nIt will open:\nhttps://x.example/",
                          QUrl("https://x.example/")};
  QString shown;
  bool linksOpen = false;
  // The prompt blocks in a modal box, so the checks are queued beforehand and run from the box's
  // own event loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (auto* label : box->findChildren<QLabel*>()) {
      if (label->text() != box->informativeText()) continue;
      // Works out whether the label would interpret its text as markup. An AutoText label decides
      // by the text itself, so looking at the format alone would miss it.
      const bool rich = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
      QTextDocument document;
      if (rich) document.setHtml(label->text());
      // Takes what the user would read. Rendered as markup, the hostile text would shrink to
      // "Continue" and its tags would vanish, which the check after the prompt would notice.
      shown = rich ? document.toPlainText() : label->text();
      // Looks through the rendered text for fragments that are links. For a plain label the
      // document is empty and the loop finds nothing.
      for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
          if (it.fragment().charFormat().isAnchor()) linksOpen = true;
    }
    // Ends the modal box, and with it the blocked call below, which then returns false. Without
    // the click the test would hang.
    box->findChild<QPushButton*>("reader.link.cancel")->click();
  });
  EXPECT_FALSE(appLinkPrompt(prompt));
  EXPECT_TRUE(shown.contains(QString::fromStdString(hostile))) << shown.toStdString();
  EXPECT_FALSE(linksOpen) << "no link of the message's text is live in the prompt";
}

// Links are opened without leaving the test: a URL meant for the system lands in opened, and a
// question to the user lands in prompts and is answered with answer, which starts as Cancel. The
// lists are declared before the hooks that write to them, so they outlive them.
class LinkOpening : public ::testing::Test {
protected:
  StoreFixture fixture;
  std::vector<std::string> opened;
  std::vector<LinkPrompt> prompts;
  bool answer = false;
  testsupport::ScopedHook<std::function<void(const QUrl&)>> system{
      HTMLLinkOpener::system(), [this](const QUrl& url) { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }};
  testsupport::ScopedHook<std::function<bool(const LinkPrompt&)>> confirm{MessageLinks::confirm(),
                                                                           [this](const LinkPrompt& prompt) {
                                                                             prompts.push_back(prompt);
                                                                             // Read at the time of the question, so a test can
                                                                             // switch from Cancel to Open between two links.
                                                                             return answer;
                                                                           }};
};

TEST_F(LinkOpening, EverySchemeTakesItsRoad) {
  auto store = fixture.make();
  std::vector<ComposeRequest> composed;
  auto compose = [&](const ComposeRequest& r) { composed.push_back(r); };
  // A mailto link is turned into a compose request: the address becomes the recipient, and cc and
  // subject come from the query. Nothing goes to the system opener, as the check after the next
  // loop confirms.
  MessageLinks::open(QUrl("mailto:ann@example.org?subject=Hi&cc=bob@example.org&body=Yes"), std::nullopt, *store, compose);
  ASSERT_EQ(composed.size(), 1u);
  EXPECT_EQ(composed[0].to, (std::vector<std::string>{"ann@example.org"}));
  EXPECT_EQ(composed[0].cc, (std::vector<std::string>{"bob@example.org"}));
  EXPECT_EQ(composed[0].subject, "Hi");
  // None of these may reach the system opener, or a message could have a local file or a script
  // address opened.
  for (const char* ignored : {"ftp://files.example/a", "file:///etc/passwd", "javascript:alert(1)", "zarodido-cid://cid/x"})
    MessageLinks::open(QUrl(ignored), std::nullopt, *store, compose);
  EXPECT_TRUE(opened.empty());
  // The tracking parameter was the whole query, so the URL that is opened ends at the slash. The
  // toast names the host.
  MessageLinks::open(QUrl("http://plain.example/?utm_source=x"), std::nullopt, *store, compose);
  EXPECT_EQ(opened, (std::vector<std::string>{"http://plain.example/"})) << "an insecure scheme alone asks nothing";
  EXPECT_EQ(store->toast(), "Opening plain.example");
  // A telephone link has no host to name, so the toast falls back to general words.
  MessageLinks::open(QUrl("tel:+15551234"), std::nullopt, *store, compose);
  EXPECT_EQ(store->toast(), "Opening link");
  EXPECT_TRUE(prompts.empty());
}

TEST_F(LinkOpening, DeceptiveLinkIsConfirmedFirstWithTheCleanedTarget) {
  auto store = fixture.make();
  const LinkClickAssessment deceptive{"https://evil.example/login?utm_source=a",
                                      "https://bank.example.com",
                                      {LinkWarning::displayDomainMismatch("bank.example.com", "evil.example")}};
  // Answered with Cancel. The URL still carries utm_source, while the prompt must show the address
  // without it, since that is the one that would be opened. A web link needs no compose callback,
  // hence nullptr.
  MessageLinks::open(QUrl("https://evil.example/login?utm_source=a"), deceptive, *store, nullptr);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].detail.ends_with("It will open:\nhttps://evil.example/login")) << prompts[0].detail;
  EXPECT_TRUE(opened.empty()) << "Cancel opens nothing";
  answer = true;
  MessageLinks::open(QUrl("https://evil.example/login"), deceptive, *store, nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://evil.example/login"}));
  // A user-information link assessed here (no flagged links) asks too.
  MessageLinks::open(QUrl("https://bank.example@evil.example/"), std::nullopt, *store, nullptr);
  // Three questions in all: the cancelled link, the confirmed one and this one. Its real host is
  // evil.example; bank.example is only the user name before the @.
  EXPECT_EQ(prompts.size(), 3u);
}

TEST(RemoteCounts, LinesAndChipLabelFollowTheMode) {
  RenderPlanInput input;
  // Two ordinary pictures and one of 1 by 1 pixel, the size of a tracking pixel.
  input.rawHTML = "<p>Hi</p><img src=\"https://cdn.example.com/a.png\" width=\"200\" height=\"100\">"
                  "<img src=\"https://cdn.example.com/b.png\" width=\"200\" height=\"100\">"
                  "<img src=\"https://track.example.com/o.gif\" width=\"1\" height=\"1\">";
  input.globalBlockRemoteImages = true;
  input.blockTrackers = true;
  const RenderPlan blocked = RenderPlanner::plan(input);
  ASSERT_EQ(blocked.mode, RemoteImageMode::block);
  const auto lines = RemoteCounts::lines(blocked, 0);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0].id, "reader.message.0.remote.blocked");
  // The number is taken from the plan, so the test checks the wording and the id without fixing
  // how the tiny picture is counted.
  EXPECT_EQ(lines[0].text, "Remote content blocked: " + std::to_string(blocked.blockedCount()));
  input.choice = RemoteContentChoice::loadAll;
  const RenderPlan all = RenderPlanner::plan(input);
  EXPECT_EQ(RemoteCounts::chipLabel(all), "Remote content");
  // A search from position 0 that returns 0 means the id begins with this prefix. The 2 passed to
  // lines() is the message's index and has to appear in each id.
  for (const auto& line : RemoteCounts::lines(all, 2)) EXPECT_EQ(line.id.rfind("reader.message.2.remote.", 0), 0u);
}

TEST(RemoteImageCache, FilesNamedByHashAndStaleOnesTrimmed) {
  QTemporaryDir dir;
  RemoteImageCache cache;
  EXPECT_FALSE(cache.data("https://a.example/x.png")) << "inert before start";
  // No folder has been given yet. What is read back further down is the data stored after start().
  cache.store("bytes", "https://a.example/x.png");
  cache.start(dir.path().toStdString());
  ASSERT_TRUE(cache.started());
  // Reduced to the permission bits, the mode must be exactly read, write and enter for the owner:
  // nobody else on the machine may list the pictures a user's mail has loaded.
  EXPECT_EQ(std::filesystem::status(dir.path().toStdString() + "/remote-images").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  cache.store("png-bytes", "https://a.example/x.png");
  // Empty data must not turn into a hit, or a failed download would be served as a picture from
  // then on.
  cache.store("", "https://a.example/empty.png");
  EXPECT_EQ(cache.data("https://a.example/x.png"), "png-bytes");
  EXPECT_FALSE(cache.data("https://a.example/X.png")) << "another URL, another file";
  EXPECT_FALSE(cache.data("https://a.example/empty.png"));
  const auto file = *cache.file("https://a.example/x.png");
  // Hashing the URL yields a plain file name, whatever slashes, dots or query the URL contains.
  EXPECT_EQ(file.filename().string(), sha256Hex("https://a.example/x.png"));
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The test moves the time it passes in, in seconds, and leaves the file's own date alone. After
  // 29 days the file stays and after 31 it goes, so the limit lies between the two.
  cache.trim(now + 29 * 86400.0);
  EXPECT_TRUE(std::filesystem::exists(file));
  cache.trim(now + 31 * 86400.0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(HTMLMessageResources, RefusesWhatThePlanDoesNotAuthorise) {
  RenderPlanInput input;
  input.rawHTML = "<p>x</p><img src=\"https://cdn.example.com/a.png\" width=\"100\" height=\"80\">";
  input.choice = RemoteContentChoice::loadAll;
  const RenderPlan plan = RenderPlanner::plan(input);
  HTMLMessageResources resources;
  // Without a cache there is no stored copy that could answer in place of a refusal.
  resources.setCache(nullptr);
  resources.configure(plan, false);
  int answers = 0;
  // The plan has a single picture, so number 99 is unknown. The others fail on a wrong host, a
  // number that is no number or is absent, a content id nobody announced, and a web address asked
  // for directly instead of through the plan's own scheme.
  for (const char* url : {"zarodido-remote://img/99", "zarodido-remote://other/0", "zarodido-remote://img/x",
                          "zarodido-remote://img/", "zarodido-cid://cid/nothing", "https://cdn.example.com/a.png"}) {
    resources.resolve(QUrl(url), [&](std::optional<HTMLMessageResources::Payload> payload) {
      EXPECT_FALSE(payload) << url;
      ++answers;
    });
  }
  // Counted right after the loop with no event processed in between, so an answer that came later
  // would be missing here.
  EXPECT_EQ(answers, 6) << "each refusal answers at once, without the network";
  EXPECT_EQ(resources.budgetLeft(), HTMLMessageResources::pageBudget);
}

TEST(HTMLMessageResources, CachedImagesCountAgainstTheBudget) {
  QTemporaryDir dir;
  RemoteImageCache cache;
  cache.start(dir.path().toStdString());
  // A PNG signature of 8 bytes followed by filler, 5,008 bytes in all. No content type is stored
  // beside it, yet image/png is expected below.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'x');
  cache.store(png, "https://cdn.example.com/a.png");
  RenderPlanInput input;
  input.rawHTML = "<p>x</p><img src=\"https://cdn.example.com/a.png\" width=\"100\" height=\"80\">";
  input.choice = RemoteContentChoice::loadAll;
  const RenderPlan plan = RenderPlanner::plan(input);
  ASSERT_EQ(plan.authorizedRemoteIDs.size(), 1u);
  HTMLMessageResources resources;
  resources.setCache(&cache);
  resources.configure(plan, false);
  std::optional<HTMLMessageResources::Payload> got;
  bool done = false;
  // The number is read from the plan instead of assuming that the first picture is 0.
  resources.resolve(QUrl("zarodido-remote://img/" + QString::number(*plan.authorizedRemoteIDs.begin())),
                    [&](std::optional<HTMLMessageResources::Payload> payload) {
                      got = payload;
                      done = true;
                    });
  ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->mimeType, "image/png");
  // The 5,008 bytes are charged although they came from the disk: the budget limits what a page
  // takes in, not just what is downloaded.
  EXPECT_EQ(resources.budgetLeft(), HTMLMessageResources::pageBudget - static_cast<int64_t>(png.size()));
}

TEST(HTMLMessageResources, AHeldPictureLoadsOnlyOnceTheViewFoundItSeen) {
  RenderPlanInput input;
  input.rawHTML = "<p>x</p><img src=\"https://cdn.example.com/a.png\" width=\"100\" height=\"80\">"
                  "<img src=\"https://cdn.example.com/b.png\" width=\"100\" height=\"80\">";
  input.choice = RemoteContentChoice::loadOnce;
  input.blockTrackers = true;
  const RenderPlan held = RenderPlanner::plan(input);
  ASSERT_TRUE(held.judgesRemotePictures());
  ASSERT_EQ(held.authorizedRemoteIDs, (std::set<int64_t>{0, 1}));
  EXPECT_EQ(held.document.find("zarodido-remote:/"), std::string::npos) << "the page itself asks for nothing";
  HTMLMessageResources resources;
  resources.setCache(nullptr);
  std::vector<std::set<int64_t>> heard;
  resources.onJudged = [&](const std::set<int64_t>& unseen) { heard.push_back(unseen); };
  resources.configure(held, false);
  // Being authorised by the plan is not enough here. Picture 0 stays back until the view has
  // reported it as seen.
  EXPECT_FALSE(resources.releases(0));
  bool refused = false;
  resources.resolve(QUrl("zarodido-remote://img/0"), [&](std::optional<HTMLMessageResources::Payload> payload) {
    refused = !payload;
  });
  EXPECT_TRUE(refused) << "refused at once, before any download";
  // A verdict on another document is not this plan's.
  resources.judged(held.document + " ", {0}, {1});
  EXPECT_FALSE(resources.releases(0));
  EXPECT_TRUE(heard.empty());
  // The first set is what was seen, the second what was not. 7 and 9 are outside the authorised
  // pictures 0 and 1, so they are dropped: only 0 is released and only 1 is recorded as unseen.
  resources.judged(held.document, {0, 7}, {1, 9});
  EXPECT_TRUE(resources.releases(0));
  EXPECT_FALSE(resources.releases(1));
  EXPECT_FALSE(resources.releases(7)) << "never authorised";
  EXPECT_EQ(resources.unseen(), (std::set<int64_t>{1}));
  // The verdict on the other document was not passed on; only the accepted one was.
  ASSERT_EQ(heard.size(), 1u);
  // Released once, released for good; a later verdict only moves what is held back.
  resources.judged(held.document, {1}, {0});
  EXPECT_TRUE(resources.releases(0));
  EXPECT_TRUE(resources.releases(1));
  EXPECT_TRUE(resources.unseen().empty());
  // The same document planned again keeps its verdicts; another one starts over, and so does the
  // same document of other pictures (a verdict hangs on what the pictures came as).
  resources.configure(held, false);
  EXPECT_TRUE(resources.releases(1));
  RenderPlanInput others = input;
  others.rawHTML = "<p>x</p><img src=\"https://cdn.example.com/c.png\" width=\"100\" height=\"80\">"
                   "<img src=\"https://cdn.example.com/b.png\" width=\"100\" height=\"80\">";
  const RenderPlan alike = RenderPlanner::plan(others);
  // Equal although c.png has taken the place of a.png: the held document does not carry the
  // picture's address. Comparing documents alone would therefore hand the old verdicts to a
  // different picture.
  ASSERT_EQ(alike.document, held.document);
  resources.configure(alike, false);
  EXPECT_FALSE(resources.releases(1));
  resources.configure(held, false);
  // Releases both pictures again, so that the changed body that follows has verdicts to lose.
  resources.judged(held.document, {0, 1}, {});
  input.rawHTML = *input.rawHTML + "<p>more</p>";
  resources.configure(RenderPlanner::plan(input), false);
  EXPECT_FALSE(resources.releases(0));
  // "Load all" holds its pictures too (the view puts them in place), but loads every one.
  input.choice = RemoteContentChoice::loadAll;
  const RenderPlan all = RenderPlanner::plan(input);
  EXPECT_TRUE(all.holdsRemotePictures);
  EXPECT_FALSE(all.judgesRemotePictures());
  resources.configure(all, false);
  // Under "Load all" no verdict is waited for: both pictures are released as soon as the plan is
  // configured.
  EXPECT_TRUE(resources.releases(0) && resources.releases(1));
  // Even a verdict that calls both pictures unseen holds nothing back and leaves unseen() empty.
  resources.judged(all.document, {}, {0, 1});
  EXPECT_TRUE(resources.releases(0) && resources.releases(1));
  EXPECT_TRUE(resources.unseen().empty());
}

TEST(InlineImageLoader, ServesTheUsersSignatureImagesWhenNoPartMatches) {
  QTemporaryDir dir;
  // Points the signature folder at the temporary one, so the user's real signature pictures play
  // no part.
  testsupport::ScopedHook folder(SignatureStore::directoryOverride(), std::filesystem::path(dir.path().toStdString()));
  const std::string name = "0123456789abcdef0123456789abcdef";
  std::ofstream(std::filesystem::path(dir.path().toStdString()) / (name + ".png"), std::ios::binary) << "png bytes";
  // Lets the "notes" row below meet a file that does exist in the folder but is not a signature
  // picture.
  std::ofstream(std::filesystem::path(dir.path().toStdString()) / "notes.txt") << "not a picture";
  auto engine = std::make_shared<testsupport::BodyTestEngine>();
  AttachmentInfo svg;
  svg.partID = PartID("2");
  svg.mimeType = "image/svg+xml";
  // The message has a part with exactly this content id, but as SVG. The loader has to pass it
  // over and go on to the signature folder.
  svg.contentID = "<" + name + "@sig.brisvane.invalid>";
  engine->stored[9] = {std::nullopt, "", "", {svg}, {}};
  InlineImageLoader loader(engine, MessageID(9));
  struct Row {
    std::string contentID;
    std::optional<std::string> bytes;
  };
  // Spaces, angle brackets and the case of the domain do not matter. An unknown name, a foreign
  // domain, a file that is no picture and a path leading out of the folder all find nothing.
  const std::vector<Row> rows = {
      {name + "@sig.brisvane.invalid", "png bytes"},
      {" <" + name + "@SIG.brisvane.invalid> ", "png bytes"},
      {"ffff456789abcdef0123456789abcdef@sig.brisvane.invalid", std::nullopt},
      {name + "@example.org", std::nullopt},
      {"notes@sig.brisvane.invalid", std::nullopt},
      {"../" + name + "@sig.brisvane.invalid", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(loader.load(row.contentID), row.bytes) << row.contentID;
  EXPECT_EQ(engine->downloads.load(), 0) << "an SVG part is never served";
}

TEST(MessageWebView, AViewWhoseWebModuleCannotLoadSaysWhyAndFails) {
  QTemporaryDir dir;
  // Runs the same checks for each way in which the module can fail to load.
  for (const auto& c : testsupport::unloadableModules(dir, MessageWebModule::fileName)) {
    SCOPED_TRACE(c.name);
    // Declared before the hook and the view, so it is destroyed after both and neither is left
    // with a dangling pointer.
    MessageWebModule module(c.path);
    testsupport::ScopedHook replaced(MessageWebModule::replacement, &module);
    MessageWebView view;
    view.resize(600, 300);
    view.show();
    bool failed = false;
    // Set after the view is already showing, as a host might do. A failure reported from the
    // constructor or from show() would be missed.
    view.onFailure = [&] { failed = true; };
    // The appearance and the background are set while there is no page to receive them, and both
    // calls must cope with that.
    view.setDarkAppearance(true);
    view.setPageBackground(Qt::black);
    view.showDocument("<p>Hello</p>");
    EXPECT_FALSE(failed) << "told after the host has set the view up";
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed; }));
    EXPECT_TRUE(view.failed());
    EXPECT_FALSE(view.loadedDocument());
    EXPECT_EQ(view.page(), nullptr);
    // The module keeps the reason for the failure. The notice has to quote it, so the user sees
    // more than the general sentence.
    EXPECT_FALSE(module.error().isEmpty());
    const auto* notice = view.findChild<QLabel*>("message.viewerUnavailable");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith("This message cannot be shown: the message viewer could not be loaded ("))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(module.error()));
    // Asked again, it fails again rather than wait for ever.
    failed = false;
    // The flag was cleared just before, so it can only become true through a second failure
    // report.
    view.reload();
    EXPECT_TRUE(testsupport::spinUntil([&] { return failed; }));
  }
}

TEST(MessageRuleList, OnlyTheMessageSchemesPass) {
  auto list = MessageRuleList::load();
  ASSERT_TRUE(list);
  struct Row {
    const char* url;
    bool permitted;
  };
  // The scheme of the whole URL decides. A blob address is refused even though it contains the
  // permitted zarodido-doc inside, and about:blank gets no exception.
  for (const Row& row : {Row{"zarodido-doc://v1/d1", true}, Row{"zarodido-cid://cid/a", true},
                         Row{"zarodido-remote://img/0", true}, Row{"data:image/png;base64,AA", true},
                         Row{"https://example.com/", false}, Row{"http://127.0.0.1:9/", false},
                         Row{"wss://example.com/", false}, Row{"ftp://example.com/", false},
                         Row{"file:///etc/passwd", false}, Row{"blob:zarodido-doc://v1/x", false},
                         Row{"about:blank", false}, Row{"chrome://settings", false}})
    EXPECT_EQ(list->permits(QUrl(row.url)), row.permitted) << row.url;
  // A rule with an empty trigger and text that is not JSON both yield no list, so a damaged rule
  // file cannot pass for a working filter.
  EXPECT_FALSE(MessageRuleList::compile("[{\"trigger\":{},\"action\":{\"type\":\"block\"}}]"));
  EXPECT_FALSE(MessageRuleList::compile("not json"));
}

/// A body of `paragraphs` paragraphs of prose: 3 are split at once, 400 are over
/// PlainBodyText::inlineBytes and split off the main thread.
std::vector<std::string> prose(int paragraphs) {
  std::vector<std::string> out;
  for (int i = 0; i < paragraphs; ++i) {
    std::string paragraph = "Paragraph " + std::to_string(i) + ":";
    // Each round adds 45 bytes, which makes a paragraph about 462 bytes long. With two bytes for
    // each separator, 3 paragraphs come to under 1,400 bytes and 400 to about 186,000.
    for (int word = 0; word < 10; ++word) paragraph += " some words that wrap at the edge of the view";
    out.push_back(paragraph);
  }
  return out;
}

// The text of a body is on screen once the view shows at a width, whatever the order in which it is
// made, split (a long body off the main thread), laid out, sized and shown: the view never waits
// for an event that came before the body was split.
TEST(PlainBodyText, TheTextShowsOnceTheViewShowsAtAWidthInEveryOrder) {
  // One window with its column for each row of the table. The layout and the body are children of
  // the window and are deleted with it; body stays null until make() has run.
  struct Host {
    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);
    PlainBodyText* body = nullptr;
    void split() {
      ASSERT_TRUE(testsupport::spinUntil([&] { return body->ready(); }));
    }
  };
  // The steps of a row differ only in the order of making, splitting, laying out and showing. The
  // checks after them are the same for all rows.
  struct Row {
    const char* order;
    int paragraphs;
    std::function<void(Host&, const std::vector<std::string>&)> steps;
  };
  auto make = [](Host& host, const std::vector<std::string>& text) {
    host.body = new PlainBodyText(text, 0, [](const QUrl&) {}, &host.window);
  };
  const std::vector<Row> rows = {
      {"short: laid out in a shown column", 3,
       [&](Host& host, const auto& text) {
         host.window.show();
         make(host, text);
         // A child made after its window was shown stays hidden until something shows it. The
         // layout does so through a queued call, so the body is not yet visible when this step
         // ends.
         host.column->addWidget(host.body);
       }},
      {"short: laid out in a hidden column, then shown", 3,
       [&](Host& host, const auto& text) {
         make(host, text);
         host.column->addWidget(host.body);
         host.window.show();
       }},
      {"short: shown where no layout sizes it", 3,
       [&](Host& host, const auto& text) {
         host.window.show();
         make(host, text);
         // No layout gives the body a size, so it shows at the default size Qt gives a child
         // widget. No resize follows that could trigger the text.
         host.body->setVisible(true);
       }},
      {"long: laid out in a shown column, split after", 400,
       [&](Host& host, const auto& text) {
         host.window.show();
         make(host, text);
         host.column->addWidget(host.body);
         host.split();
       }},
      {"long: split before it is laid out or shown", 400,
       [&](Host& host, const auto& text) {
         make(host, text);
         // The split ends while the body has neither its place nor visibility, so laying out and
         // showing have to bring the text up later.
         host.split();
         host.column->addWidget(host.body);
         host.window.show();
       }},
      {"long: laid out in a hidden column, split, then shown", 400,
       [&](Host& host, const auto& text) {
         make(host, text);
         host.column->addWidget(host.body);
         // Lays out the hidden column at once, so the body can have its width before the split
         // ends. Showing is then the one step still to come.
         host.column->activate();
         host.split();
         host.window.show();
       }},
      {"long: sized to no width while split, then widened", 400,
       [&](Host& host, const auto& text) {
         host.window.show();
         make(host, text);
         // Shown and split at width 0: two of the three conditions are met, and the text must
         // still wait for the third.
         host.body->setGeometry(0, 0, 0, 200);
         host.body->setVisible(true);
         host.split();
         ASSERT_EQ(host.body->width(), 0);
         // Not measured at no width, where every word would be a line of its own.
         EXPECT_TRUE(host.body->text()->text().isEmpty());
         // The widening is the last event of this row, so the text has to come from the resize
         // alone.
         host.body->setGeometry(0, 0, 500, 200);
       }},
      {"long: shown where no layout sizes it, split after", 400,
       [&](Host& host, const auto& text) {
         host.window.show();
         make(host, text);
         host.body->setVisible(true);
         host.split();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.order);
    const std::vector<std::string> text = prose(row.paragraphs);
    // Checks that the rows take the road their names promise: the long bodies must exceed
    // inlineBytes and the short ones must not. Were the limit moved past either, the test would
    // stop here instead of passing without covering both cases.
    ASSERT_EQ(std::accumulate(text.begin(), text.end(), std::size_t{0},
                              [](std::size_t n, const std::string& p) { return n + p.size() + 2; }) >
                  PlainBodyText::inlineBytes,
              row.paragraphs > 3);
    Host host;
    host.window.resize(600, 400);
    row.steps(host, text);
    // A failed ASSERT inside the steps or in split() leaves just that function. The test is given
    // up here, before it uses a body that may not be there.
    if (testing::Test::HasFatalFailure()) return;
    // The queued parts of showing and laying out run; the body is split.
    ASSERT_TRUE(testsupport::spinUntil([&] { return host.body->ready() && host.body->isVisible(); }));
    QCoreApplication::processEvents();
    ASSERT_GT(host.body->width(), 0);
    ASSERT_NE(host.body->text(), nullptr);
    const std::string shown = host.body->text()->text().toStdString();
    // Compared as a plain condition, so that a failure prints the length and the first 40 bytes
    // instead of two texts of up to 186,000 bytes.
    EXPECT_TRUE(shown == PlainBodyText::parts(text).shown) << shown.size() << " bytes shown: " << shown.substr(0, 40);
  }
}

} // namespace
} // namespace brisvane

namespace brisvane {
namespace {

class ModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    HTMLRenderCache::reset();
    store = fixture.make();
    engine = testsupport::attachEngine(*store);
    email = store->state().emails.front();
  }
  void TearDown() override { HTMLRenderCache::reset(); }
  // The key comes from the message's id, so two models made for the same message share one cache
  // entry. The tests use this to play a body that is opened again.
  std::unique_ptr<HTMLMessageModel> model(const ThreadMsg& msg) {
    return std::make_unique<HTMLMessageModel>(quuid(msg.id), RemoteContentStore::forDefaults(fixture.defaults),
                                              *fixture.settings, fixture.clock);
  }
  ThreadMsg message(int64_t id) {
    return ThreadMsg(false, "Ann", "ann@example.org", "Today", {"Plain text."}, {}, {}, {}, {}, id, true, {}, std::nullopt);
  }
  // Waits for one of two ends: a newly applied plan, or the plain phase, which comes without a
  // plan. The counter is read before load(), so a plan applied during the call is noticed too.
  void loadAndSettle(HTMLMessageModel& m, const ThreadMsg& msg, bool provisional = false) {
    const int before = m.plansApplied();
    m.load(*store, email.id, email.thread.size(), msg, 0, provisional);
    testsupport::spinUntil([&] { return m.plansApplied() > before || m.phase() == HTMLMessageModel::Phase::plain; });
  }
  StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  std::shared_ptr<testsupport::BodyTestEngine> engine;
  Email email = Email(0, "", "", "", "", "", false, false, "", "", {}, {}, {}, {}, std::nullopt, 0, false);
};

TEST_F(ModelTest, HTMLIsPlannedAndAShownBodyComesBackFromTheCacheWithoutTheEngine) {
  engine->stored[501] = {"<p>Hello <b>there</b></p>", "Hello there", "ann@example.org", {}, {}};
  const ThreadMsg msg = message(501);
  auto first = model(msg);
  EXPECT_EQ(first->phase(), HTMLMessageModel::Phase::loading);
  loadAndSettle(*first, msg);
  ASSERT_EQ(first->phase(), HTMLMessageModel::Phase::html);
  EXPECT_EQ(first->messageKey(), "501");
  EXPECT_EQ(engine->htmlReads.load(), 1);
  // The page reports its height while hidden: not cached; once revealed: cached.
  first->setHeight(480);
  // The entry exists since the plan was applied, but a height measured while the page is hidden is
  // not yet trusted to it.
  EXPECT_FALSE(HTMLRenderCache::entry(quuid(msg.id))->height);
  // Revealing the page writes the 480 reported earlier into the cache; no new report is needed.
  first->setRevealed(true);
  EXPECT_EQ(HTMLRenderCache::entry(quuid(msg.id))->height, 480);
  first->setHeight(20);
  EXPECT_EQ(HTMLRenderCache::entry(quuid(msg.id))->height, 480) << "24 or less never reaches the cache";
  // A second model for the same message starts in the html phase from its constructor, before any
  // load. It reserves the 480 from the cache but is not revealed, because its own page has not
  // been shown.
  auto again = model(msg);
  EXPECT_EQ(again->phase(), HTMLMessageModel::Phase::html) << "seeded with a current plan";
  EXPECT_EQ(again->reserved(), 480);
  EXPECT_FALSE(again->revealed());
  again->load(*store, email.id, email.thread.size(), msg, 0, false);
  EXPECT_EQ(engine->htmlReads.load(), 1) << "no engine call for a cached body";
}

TEST_F(ModelTest, NoHTMLWaitsWhileProvisionalAndIsRememberedOtherwise) {
  engine->stored[502] = {std::nullopt, "Only text", "ann@example.org", {}, {}};
  const ThreadMsg msg = message(502);
  auto provisional = model(msg);
  // The last argument marks the message as provisional: that it has no HTML is then no final
  // answer, so the model goes on loading and remembers nothing.
  provisional->load(*store, email.id, email.thread.size(), msg, 0, true);
  testsupport::spinUntil([&] { return engine->htmlReads.load() == 1; });
  // The engine has been read, and these rounds give its answer time to be delivered. Without them
  // the loading phase could be seen simply because the answer was still on its way.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(provisional->phase(), HTMLMessageModel::Phase::loading);
  auto final = model(msg);
  loadAndSettle(*final, msg);
  EXPECT_EQ(final->phase(), HTMLMessageModel::Phase::plain);
  EXPECT_FALSE(final->plan());
  EXPECT_TRUE(HTMLRenderCache::isPlainOnly(quuid(msg.id)));
  EXPECT_EQ(model(msg)->phase(), HTMLMessageModel::Phase::plain) << "known to have no HTML: plain at once";
}

TEST_F(ModelTest, ANewerPlanningOvertakesAnOlderOne) {
  engine->stored[503] = {"<p>Body</p>", "Body", "ann@example.org", {}, {}};
  const ThreadMsg msg = message(503);
  auto m = model(msg);
  loadAndSettle(*m, msg);
  // The older planning waits until the newer one (after a setting changed) has answered. The
  // planner holds only shared state, and the test waits for both plannings to end before it gives
  // the planner back.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  // Installed after the first plan was applied, so finished counts the two plannings below and not
  // the first one.
  testsupport::ScopedHook planner(HTMLMessageModel::planner(), [gate](const RenderPlanInput& input) {
    std::unique_lock lock(gate->mutex);
    // Only the planning for size 18 waits. The condition is checked under the lock, so neither a
    // chance wake-up nor a release given beforehand can mislead it.
    if (input.textSize == 18) gate->changed.wait(lock, [&] { return gate->release; });
    // Released while the plan is made, so the other planning can pass the gate and the test can
    // open it.
    lock.unlock();
    RenderPlan plan = RenderPlanner::plan(input);
    lock.lock();
    ++gate->finished;
    gate->changed.notify_all();
    return plan;
  });
  auto& prefs = RemoteContentStore::forDefaults(fixture.defaults);
  prefs.setTextSize(18);
  // Starts the planning for size 18, which stays at the gate. The one for size 20 is started later
  // but finishes first, and its document shows 20px.
  m->replan();
  prefs.setTextSize(20);
  m->replan();
  const int before = m->plansApplied();
  ASSERT_TRUE(testsupport::spinUntil([&] { return m->plansApplied() > before; }));
  EXPECT_NE(m->plan()->document.find("20px/1.5"), std::string::npos);
  {
    std::lock_guard lock(gate->mutex);
    // Set under the lock, so the waiting planner cannot miss the notification between checking the
    // flag and going to sleep.
    gate->release = true;
    gate->changed.notify_all();
  }
  ASSERT_TRUE(testsupport::spinUntil([&] {
    std::lock_guard lock(gate->mutex);
    return gate->finished == 2;
  }));
  // The older result arrives now and is dropped.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // One plan more than before: the result for size 20. Had the late one for 18 been applied as
  // well, it would be two.
  EXPECT_EQ(m->plansApplied(), before + 1);
  EXPECT_NE(m->plan()->document.find("20px/1.5"), std::string::npos) << "the older result was dropped";
  prefs.setTextSize(14);
}

TEST_F(ModelTest, APageThatNeverReportsIsRevealedAfterFiveSecondsOfTheAppsClock) {
  engine->stored[504] = {"<p>Body</p>", "Body", "ann@example.org", {}, {}};
  const ThreadMsg msg = message(504);
  auto m = model(msg);
  loadAndSettle(*m, msg);
  ASSERT_EQ(m->phase(), HTMLMessageModel::Phase::html);
  EXPECT_FALSE(m->revealed());
  // The fixture's clock is moved by hand: 4.9 seconds are not enough, and 0.1 more makes the full
  // 5. The test itself does not wait.
  fixture.clock.advance(4.9);
  EXPECT_FALSE(m->revealed());
  fixture.clock.advance(0.1);
  EXPECT_TRUE(m->revealed());
}

TEST_F(ModelTest, WithoutAnEngineTheBodyIsPlain) {
  StoreFixture demo;
  auto demoStore = demo.make();
  // This store never had an engine attached, and the model has no key under which a body could be
  // cached. Plain is the one phase left to reach.
  HTMLMessageModel m(std::nullopt, RemoteContentStore::forDefaults(demo.defaults), *demo.settings, demo.clock);
  m.load(*demoStore, email.id, email.thread.size(), message(505), 0, false);
  ASSERT_TRUE(testsupport::spinUntil([&] { return m.phase() == HTMLMessageModel::Phase::plain; }));
  EXPECT_FALSE(m.plan());
}

} // namespace
} // namespace brisvane

namespace brisvane {
namespace {

TEST_F(ModelTest, PicturesTheViewHoldsBackCountAsTrackersInTheChipBuiltFromThePlan) {
  engine->stored[503] = {"<p>Sale</p><img src=\"https://cdn.example.com/a.png\" width=\"100\" height=\"80\">"
                         "<img src=\"https://cdn.example.com/b.png\" width=\"100\" height=\"80\">",
                         "Sale", "ann@example.org", {}, {}};
  const ThreadMsg msg = message(503);
  auto m = model(msg);
  loadAndSettle(*m, msg);
  ASSERT_EQ(m->phase(), HTMLMessageModel::Phase::html);
  ASSERT_TRUE(m->plan()->judgesRemotePictures());
  // This chip is built on the model's own plan object, the next one on a copy of it. The verdict
  // below shows the difference.
  RemoteSummaryChip chip(*m->plan(), 0, {});
  RemoteSummaryChip copy(RenderPlan(*m->plan()), 0, {});
  EXPECT_EQ(chip.label(), "Remote content");
  int changes = 0;
  QObject::connect(m.get(), &HTMLMessageModel::changed, [&changes] { ++changes; });
  // Picture 0 was seen and 1 was not, so 1 moves from the loaded pictures to the blocked trackers.
  // The chip then reports one tracker, and the lines report one loaded and one blocked.
  m->resources()->judged(m->plan()->document, {0}, {1});
  EXPECT_EQ(m->plan()->unseenRemoteIDs, (std::set<int64_t>{1}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(chip.label(), "1 tracker blocked");
  const auto lines = RemoteCounts::lines(*m->plan(), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Remote content loaded: 1");
  EXPECT_EQ(lines[1].text, "Tracking pixels blocked: 1");
  EXPECT_EQ(copy.label(), "Remote content") << "a copy of the plan follows no model";
  // The same verdict again changes nothing; the body shown again from the cache keeps it.
  m->resources()->judged(m->plan()->document, {0}, {1});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(HTMLRenderCache::entry(quuid(msg.id))->plan->unseenRemoteIDs, (std::set<int64_t>{1}));
  // Seen after all (its quoted history opened, the pane widened): it loads and leaves the count.
  m->resources()->judged(m->plan()->document, {1}, {});
  // The verdict names picture 1 alone, and 0 keeps its earlier release. With nothing left unseen
  // the label returns to the general words.
  EXPECT_EQ(chip.label(), "Remote content");
}

} // namespace
} // namespace brisvane
