// The pairing QR code: what the Devices screen draws decodes, read by a real QR reader (zbarimg)
// from a PNG of the drawn widget, to the invitation that the joining side accepts; a text too long
// for level M draws nothing.

#include "DeviceSync/QRCodeView.h"
#include "Sync/PairingPayload.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

zarodido::PairingPayload invitation() {
  zarodido::PairingPayload payload;
  payload.relay = "https://relay.example.net/sync";
  payload.rid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  for (uint8_t i = 0; i < zarodido::PairingPayload::secretLength; ++i) payload.secret.push_back(uint8_t(i * 17 + 3));
  std::array<uint8_t, 32> key{};
  for (uint8_t i = 0; i < 32; ++i) key[i] = uint8_t(255 - i * 7);
  payload.initiatorKey = key;
  return payload;
}

/// What zbarimg reads from the PNG, or a failure with its output.
::testing::AssertionResult decode(const QString& png, std::string& text) {
  const QString zbar = QStandardPaths::findExecutable("zbarimg");
  if (zbar.isEmpty()) return ::testing::AssertionFailure() << "zbarimg is not installed (scripts/install-deps)";
  QProcess process;
  process.start(zbar, {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", png});
  if (!process.waitForFinished(60'000)) return ::testing::AssertionFailure() << "zbarimg did not finish";
  if (process.exitCode() != 0) {
    return ::testing::AssertionFailure() << "zbarimg exit " << process.exitCode() << ": "
                                         << process.readAllStandardError().toStdString();
  }
  text = process.readAllStandardOutput().toStdString();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return ::testing::AssertionSuccess();
}

TEST(QRCodeTest, DrawnCodeDecodesToTheInvitationTheJoinerAccepts) {
  const auto payload = invitation();
  const std::string uri = payload.uri();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // As the pairing card shows it (168 points square), in both appearances' card colour.
  QRCodeView view(uri);
  view.resize(168, 168);
  const QString png = folder.filePath("pairing.png");
  ASSERT_TRUE(view.grab().save(png));
  std::string read;
  ASSERT_TRUE(decode(png, read));
  EXPECT_EQ(read, uri);
  // The joining side reads the scanned text as the same invitation, the relay and key included.
  EXPECT_EQ(zarodido::PairingPayload::parse(read, std::string("https://other.example.org")), payload);
}

TEST(QRCodeTest, ImageHasOnePixelPerModuleAndSharpModules) {
  const QImage image = QRCodeView::render(invitation().uri());
  ASSERT_FALSE(image.isNull());
  // A version 1..40 code is 21 + 4k modules wide, plus the quiet zone on both sides.
  const int modules = image.width() - 2 * QRCodeView::quietZone;
  EXPECT_EQ(image.width(), image.height());
  EXPECT_EQ((modules - 21) % 4, 0) << modules;
  // Only black and white: nothing smoothed.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const int v = qGray(image.pixel(x, y));
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
    }
  }
  // The quiet zone is white and the finder pattern's corner dark.
  EXPECT_EQ(qGray(image.pixel(0, 0)), 255);
  EXPECT_EQ(qGray(image.pixel(QRCodeView::quietZone, QRCodeView::quietZone)), 0);
}

TEST(QRCodeTest, TextTooLongForLevelMGivesNoImage) {
  // Level M holds at most 2331 bytes in byte mode.
  EXPECT_FALSE(QRCodeView::render(std::string(2331, 'a')).isNull());
  EXPECT_TRUE(QRCodeView::render(std::string(2332, 'a')).isNull());
  QRCodeView view(std::string(5000, 'x'));
  view.resize(168, 168);
  QImage shot(168, 168, QImage::Format_ARGB32);
  shot.fill(Qt::transparent);
  // The class's own `render` hides QWidget's: draw through the base.
  static_cast<QWidget&>(view).render(&shot, QPoint(), QRegion(), QWidget::RenderFlags());
  EXPECT_EQ(shot.pixelColor(84, 84).alpha(), 0);
}

} // namespace
} // namespace brisvane
