// Sender pictures: which senders may be looked up on the network (the display gate and the
// remote-content consent), the look-up queue, what is kept on disk across a restart, and the
// checks that keep pixels, banners and flat pictures out of avatars.

#include "Body/RemoteContentStore.h"
#include "Body/SenderLogos.h"
#include "Body/SenderLookups.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace brisvane {
using testsupport::spinUntil;
using testsupport::StoreFixture;
namespace {

// Opaque and two-coloured, so the check for flat pictures has no reason to refuse it. Squares
// alternate by (x + y) / 8: at (8, 0) that is 1, red; at (8, 8) it is 2, dark blue. A picture of 8
// x 8 or less has one colour only.
QImage checkered(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  QPainter painter(&image);
  for (int y = 0; y < height; y += 8)
    for (int x = 0; x < width; x += 8) painter.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? Qt::red : Qt::darkBlue);
  return image;
}

// Dereferences the result unchecked, so it is only for images that can be encoded.
QByteArray png(const QImage& image) {
  return *SenderLogos::pngData(image);
}

/// Counts look-ups by kind; while `held`, every look-up waits until released (so the queue can be
/// seen with look-ups running).
class FakeLookups final : public SenderLookups {
public:
  // The answer is read after the wait in enter() ends, so a test may still change it, under the
  // mutex, while look-ups are held.
  std::optional<QByteArray> photo(const std::string& address) override {
    enter("p:" + address);
    std::lock_guard lock(mutex);
    return photoAnswer;
  }
  // An empty Brand is an answer without a logo, not a failed call.
  std::optional<Brand> brand(const std::string& domain) override {
    enter("b:" + domain);
    return Brand{};
  }
  std::optional<QByteArray> icon(const std::string& org) override {
    enter("i:" + org);
    return std::nullopt;
  }
  // Opens the gate for good: look-ups that arrive later find held false and pass straight through.
  // notify_all is needed because several may be waiting.
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    wake.notify_all();
  }
  // Returns a copy, as running look-ups may still be adding to the list.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return seen;
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool held = false;
  std::optional<QByteArray> photoAnswer;
  std::vector<std::string> seen;

private:
  // Notes the key before waiting, so a held look-up already shows in calls(). The wait gives up
  // the mutex, which lets other look-ups enter and lets release() change held.
  void enter(const std::string& key) {
    std::unique_lock lock(mutex);
    seen.push_back(key);
    wake.wait(lock, [this] { return !held; });
  }
};

// logos is declared last and so destroyed first, while the settings, folder, look-ups and clock it
// was given still exist. The clock callback captures this, so the fixture must stay where it was
// built.
struct LogosFixture {
  StoreFixture fixture;
  QTemporaryDir dir;
  std::shared_ptr<FakeLookups> lookups = std::make_shared<FakeLookups>();
  double now = 1.9e9;
  std::unique_ptr<SenderLogos> logos;

  LogosFixture() { restart(); }
  void restart() {
    // The old instance has to be gone before the new one opens the same folder. Assigning the new
    // one directly would build it while the old one is still alive.
    logos.reset();
    logos = std::make_unique<SenderLogos>(*fixture.settings, remote(), lookups, [this] { return now; });
    logos->start(dir.path().toStdString());
  }
  // Found through the fixture's defaults, so consent given in a test outlives restart().
  RemoteContentStore& remote() { return RemoteContentStore::forDefaults(fixture.defaults); }
  // Both counts matter: with look-ups held, some run while others still wait in the queue.
  bool idle() { return logos->running() == 0 && logos->queued() == 0; }
};

// A look-up tells the avatar service (or the sender's DNS and web site) about the sender, so it
// follows the same consent as the sender's remote images, on top of the display gate.
TEST(SenderLogos, LookUpsFollowTheSendersRemoteContentConsent) {
  // The inputs of one decision. dmarcPass counts only when verdictKnown is set; without a verdict,
  // an earlier notePassing decides.
  struct Row {
    const char* what;
    std::string address;
    bool remoteImages;
    bool allowSender;
    bool dmarcPass;
    bool verdictKnown;
    bool junk;
    bool showPhotos;
    bool notePassing;
    bool expected;
  };
  const std::vector<Row> rows = {
      {"remote images allowed for everyone", "ann@shop.example", true, false, true, true, false, true, false, true},
      {"remote images blocked, sender not allowed", "ann@shop.example", false, false, true, true, false, true, false,
       false},
      {"remote images blocked, sender always allowed", " Ann@Shop.Example ", false, true, true, true, false, true, false,
       true},
      {"junk", "ann@shop.example", true, true, true, true, true, true, false, false},
      {"sender photos off", "ann@shop.example", true, true, true, true, false, false, false, false},
      {"DMARC failed", "ann@shop.example", true, false, false, true, false, true, false, false},
      {"no verdict, never seen passing", "ann@shop.example", true, false, false, false, false, true, false, false},
      {"no verdict, seen passing before", "ann@shop.example", true, false, false, false, false, true, true, true},
      {"no @", "postmaster", true, false, true, true, false, true, false, false},
  };
  for (const auto& row : rows) {
    // A new fixture for each row keeps consent and remembered passes from leaking into the next
    // one.
    LogosFixture f;
    f.fixture.settings->setRemoteImages(row.remoteImages);
    f.fixture.settings->setShowSenderPhotos(row.showPhotos);
    // Allowed in display form, while the row asks with different case and outer spaces. Both must
    // come down to the same bare address.
    if (row.allowSender) f.remote().allow("Ann <ann@shop.example>");
    if (row.notePassing) f.logos->notePassing(row.address);
    EXPECT_EQ(f.logos->mayLookUp(row.address, row.dmarcPass, row.verdictKnown, row.junk), row.expected) << row.what;
    f.logos->want(row.address, row.dmarcPass, row.verdictKnown, row.junk);
    // Without this wait, the check for no calls could pass simply because a look-up had not
    // started yet.
    ASSERT_TRUE(spinUntil([&] { return f.idle(); }));
    EXPECT_EQ(f.lookups->calls().empty(), !row.expected) << row.what;
  }
}

TEST(SenderLogos, RevokingASenderStopsFurtherLookUps) {
  LogosFixture f;
  f.fixture.settings->setRemoteImages(false);
  f.remote().allow("ann@shop.example");
  EXPECT_TRUE(f.logos->mayLookUp("ann@shop.example", true, true, false));
  f.remote().revoke("ann@shop.example");
  EXPECT_FALSE(f.logos->mayLookUp("ann@shop.example", true, true, false));
  // Never started, so it has to refuse even a sender who meets every other condition. Consent is
  // given again on the next line so that the missing start is the only reason left.
  SenderLogos unstarted(*f.fixture.settings, f.remote(), f.lookups);
  f.remote().allow("ann@shop.example");
  EXPECT_FALSE(unstarted.mayLookUp("ann@shop.example", true, true, false)) << "nothing before start";
}

TEST(SenderLogos, AtMostFourRunAndEachLookUpIsQueuedOnce) {
  LogosFixture f;
  // Set before the first want, so no look-up can finish and the counts below stay still.
  f.lookups->held = true;
  // Each sender at a company domain is due for a photo, a brand and an icon look-up.
  f.logos->want("ann@alpha.example", true, true, false);
  f.logos->want("ann@alpha.example", true, true, false);
  f.logos->want("bob@beta.example", true, true, false);
  // Two senders with three look-ups each make 6: 4 run and 6 - 4 = 2 wait.
  EXPECT_EQ(f.logos->running(), 4);
  EXPECT_EQ(f.logos->queued(), 2u) << "3 + 3 look-ups, the repeated want adds none";
  f.lookups->release();
  ASSERT_TRUE(spinUntil([&] { return f.idle(); }));
  auto calls = f.lookups->calls();
  // Look-ups that run side by side are recorded in no fixed order.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"b:alpha.example", "b:beta.example", "i:alpha.example", "i:beta.example",
                                             "p:ann@alpha.example", "p:bob@beta.example"}));
}

TEST(SenderLogos, FoundPhotoIsKeptAcrossARestartAndDroppedWhenARecheckFindsNone) {
  LogosFixture f;
  f.lookups->photoAnswer = png(checkered(64, 64));
  f.logos->want("ann@shop.example", true, true, false);
  ASSERT_TRUE(spinUntil([&] { return f.idle(); }));
  ASSERT_TRUE(f.logos->image("ann@shop.example", true, true, false).has_value());
  EXPECT_FALSE(f.logos->image("ann@shop.example", true, true, true).has_value()) << "never for junk";
  // Blocking remote images stops new look-ups but does not hide a picture already held. The
  // setting is restored afterwards because the later want calls need it.
  f.fixture.settings->setRemoteImages(false);
  EXPECT_TRUE(f.logos->image("ann@shop.example", true, true, false).has_value()) << "held pictures keep showing";
  f.fixture.settings->setRemoteImages(true);

  f.restart();
  EXPECT_TRUE(f.logos->image("ANN@shop.example", true, true, false).has_value()) << "restored from disk";
  // The fake outlives the restart with its list of calls, so the test compares counts instead of
  // expecting an empty list.
  const std::size_t before = f.lookups->calls().size();
  f.logos->want("ann@shop.example", true, true, false);
  ASSERT_TRUE(spinUntil([&] { return f.idle(); }));
  EXPECT_EQ(f.lookups->calls().size(), before) << "nothing is due again within a day";

  // Moves the fake clock one second past the interval, which makes the photo due again. The
  // recheck then finds nothing, and that must remove both the picture in memory and its file.
  f.now += SenderLogos::foundPhotoInterval + 1;
  // Can be changed without the mutex here, since the wait above left no look-up running.
  f.lookups->photoAnswer.reset();
  f.logos->want("ann@shop.example", true, true, false);
  ASSERT_TRUE(spinUntil([&] { return f.idle(); }));
  EXPECT_FALSE(f.logos->image("ann@shop.example", true, true, false).has_value());
  // The name is built the way the store builds it; a wrong name would let the check for a missing
  // file pass for nothing.
  const auto file = std::filesystem::path(f.dir.path().toStdString()) / "sender-logos" /
                    ("g-" + SenderLogos::fileName("ann@shop.example"));
  EXPECT_FALSE(std::filesystem::exists(file));
  // File names are hashes: no address on disk.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find("shop"), std::string::npos);
}

TEST(SenderLogos, InlineLogoOfAPassingSendersMessageBecomesItsThumbnail) {
  LogosFixture f;
  const std::string inline_ = "<img alt=\"logo\" width=\"64\" height=\"64\" src=\"data:image/png;base64," +
                              png(checkered(64, 64)).toBase64().toStdString() + "\">";
  // Only pictures embedded in the message count; fetching a remote one would need the network.
  EXPECT_FALSE(SenderLogos::resolve("<img src=\"https://cdn.example.com/logo.png\" alt=\"logo\">")) << "remote: none";
  ASSERT_TRUE(SenderLogos::resolve(inline_));
  f.logos->offerThumbnail("Shop@Example.org", "<p>Hi</p>" + inline_);
  // The thumbnail is not ready when offerThumbnail returns, so the test polls for it. The address
  // was offered in mixed case and is found in lower case.
  ASSERT_TRUE(spinUntil([&] { return f.logos->image("shop@example.org", true, true, false).has_value(); }));
  EXPECT_TRUE(f.lookups->calls().empty()) << "no network";
  // An index of the earlier layout is dropped with its files; the thumbnail comes back.
  const auto folder = std::filesystem::path(f.dir.path().toStdString()) / "sender-logos";
  std::ofstream(folder / "old.img") << "x";
  // Maps addresses straight to file names, and one entry points outside the folder. After the
  // restart both the index and the file it lists must be gone, while the thumbnail saved in the
  // current layout survives.
  std::ofstream(folder / "index.json") << R"({"a@b.example":"old.img","bad":"../escape"})";
  f.restart();
  EXPECT_FALSE(std::filesystem::exists(folder / "old.img"));
  EXPECT_FALSE(std::filesystem::exists(folder / "index.json"));
  EXPECT_TRUE(f.logos->image("shop@example.org", true, true, false).has_value());
}

// The same bytes go through both checks, which differ in the smallest size they accept: 24 x 24
// will do for a thumbnail but not for a site icon.
TEST(SenderLogos, PictureChecksRejectPixelsBannersAndFlatPictures) {
  // 64 x 64 is a size both checks accept, so this picture and the transparent one can only be
  // refused for their content.
  QImage flat(64, 64, QImage::Format_ARGB32);
  flat.fill(Qt::white);
  QImage clear(64, 64, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  struct Row {
    const char* what;
    QByteArray bytes;
    bool thumbnail;
    bool siteIcon;
  };
  const std::vector<Row> rows = {
      {"square checkered picture", png(checkered(64, 64)), true, true},
      {"small but acceptable avatar", png(checkered(24, 24)), true, false},
      {"tracking pixel", png(checkered(1, 1)), false, false},
      {"banner", png(checkered(200, 40)), false, false},
      {"too large", png(checkered(300, 300)), false, false},
      {"one flat colour", png(flat), false, false},
      {"transparent", png(clear), false, false},
      {"SVG", QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'></svg>"), false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SenderLogos::thumbnail(row.bytes).has_value(), row.thumbnail) << row.what;
    EXPECT_EQ(SenderLogos::siteIcon(row.bytes).has_value(), row.siteIcon) << row.what;
  }
  // The length is passed because the text holds zero bytes, which would otherwise end it early.
  // The mark fills 4 + 4 + 4 = 12 bytes, so the 11-byte text below is cut short and must be
  // refused.
  EXPECT_TRUE(SenderLogos::isBitmap(QByteArray("RIFF\0\0\0\0WEBP", 12)));
  EXPECT_FALSE(SenderLogos::isBitmap(QByteArray("RIFF\0\0\0\0WEB", 11)));
  EXPECT_TRUE(SenderLogos::isBitmap(QByteArray("\xFF\xD8\xFF\xE0", 4)));
  EXPECT_TRUE(SenderLogos::isBitmap(QByteArray("GIF89a")));
}

} // namespace
} // namespace brisvane
