/*
 * Checks how colour tokens resolve for an appearance and a contrast setting, and pins the size and
 * consistency of the token table. Most checks pass the contrast flag explicitly, while the last
 * test uses the form of resolve that takes it from DSContrast. That setting is process-wide state,
 * filled by an installed reader and cached until a change callback runs, so the test that installs
 * a reader also removes it.
 */
#include "Desktop/DesignTokens.h"

#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

namespace zarodido::design_tokens_tests {
namespace {

using A = DSAppearance;

// Leaves out the opacity, which the overlay test compares through the whole resolved colour.
uint32_t rgb(const DSColor& color, A appearance, bool increased) {
  return color.resolve(appearance, increased).rgb;
}

TEST(DesignTokens, ContrastAwareColours) {
  EXPECT_EQ(rgb(DS::text2, A::dark, false), 0xAEAEB2u);
  EXPECT_EQ(rgb(DS::text2, A::dark, true), 0xC7C7CCu);
  EXPECT_EQ(rgb(DS::text2, A::light, false), 0x58585Du);
  EXPECT_EQ(rgb(DS::text2, A::light, true), 0x3A3A3Cu);
  EXPECT_EQ(rgb(DS::teal, A::light, true), 0x003F47u);
  EXPECT_EQ(rgb(DS::teal, A::dark, true), 0x5FB3B8u);
  EXPECT_EQ(rgb(DS::fieldBorder, A::unmatched, false), 0xDCDCDCu);
  EXPECT_EQ(rgb(DS::fieldBorder, A::unmatched, true), 0x8E8E93u);
  // A dark value without its own increased-contrast value never falls back to the light one.
  const DSColor partial = DSColor::hex(0x111111, 0x222222, 0x333333, std::nullopt);
  // The arguments are light, light increased, dark and dark increased. With the last one absent,
  // increased dark gives the plain dark 0x333333 and not the light 0x222222.
  EXPECT_EQ(rgb(partial, A::dark, true), 0x333333u);
  // No dark value: the light values in every appearance.
  const DSColor lightOnly = DSColor::hex(0x111111, 0x222222);
  // Contrast still counts without a dark value: dark resolves to 0x222222 when increased and to
  // 0x111111 when not.
  EXPECT_EQ(rgb(lightOnly, A::dark, true), 0x222222u);
  EXPECT_EQ(rgb(lightOnly, A::dark, false), 0x111111u);
}

TEST(DesignTokens, OverlaysAndFixedColours) {
  for (bool increased : {false, true}) {
    EXPECT_EQ(DS::selection.resolve(A::light, increased), (DSResolvedColor{0x000000, 0.065}));
    EXPECT_EQ(DS::selection.resolve(A::dark, increased), (DSResolvedColor{0xFFFFFF, 0.10}));
    // An appearance that is neither light nor dark gets the light overlay.
    EXPECT_EQ(DS::selection.resolve(A::unmatched, increased), (DSResolvedColor{0x000000, 0.065}));
    for (A appearance : {A::light, A::dark, A::unmatched}) {
      EXPECT_EQ(DS::star.resolve(appearance, increased), (DSResolvedColor{0xF5B301, 1.0}));
      EXPECT_EQ(DS::toastAction.resolve(appearance, increased), (DSResolvedColor{0x8FC3C8, 1.0}));
      EXPECT_EQ(DS::onAccent.resolve(appearance, increased), (DSResolvedColor{0xFFFFFF, 1.0}));
    }
  }
  const DSResolvedColor warn = DS::warn.resolve(A::light, false);
  // Each channel is its byte divided by 255, so 0xB4 is 180 / 255, about 0.706.
  EXPECT_DOUBLE_EQ(warn.red(), 0xB4 / 255.0);
  EXPECT_DOUBLE_EQ(warn.green(), 0x53 / 255.0);
  EXPECT_DOUBLE_EQ(warn.blue(), 0x09 / 255.0);
}

TEST(DesignTokens, TheTable) {
  EXPECT_EQ(DS::colors.size(), 47u);
  // The set drops duplicates, so a size equal to the table's proves that the names are unique.
  std::set<std::string_view> names;
  int withContrast = 0;
  int fixed = 0;
  for (const auto& [name, color] : DS::colors) {
    names.insert(name);
    if (color.lightIncreasedContrast()) {
      ++withContrast;
      // Without its own dark value, such a colour would ignore increased contrast in dark
      // appearance, as the partial colour above does.
      EXPECT_TRUE(color.darkIncreasedContrast().has_value()) << name;
    }
    if (!color.isDynamic())
      ++fixed;
  }
  EXPECT_EQ(names.size(), 47u);
  EXPECT_EQ(withContrast, 8);
  EXPECT_EQ(fixed, 3);
  EXPECT_EQ(DS::tealDark, DS::tealFillPressed);
  EXPECT_EQ(DS::teal.light(), DS::tealFill.light());
  EXPECT_EQ(DS::rCard, 14);
  EXPECT_EQ(DS::rPill, 21);
  EXPECT_EQ(DSFont::dsTitle(15), DSFont::dsSemibold(15));
  EXPECT_EQ(DSFont::dsHeading(15), DSFont::dsSemibold(15));
  EXPECT_NE(DSFont::dsMedium(15), DSFont::dsSemibold(15));
  EXPECT_EQ(Brand::appName, "Brisvane");
  EXPECT_EQ(text::characterCount(Brand::tagline), 73u);
}

TEST(DesignTokens, ContrastIsReadOnceUntilItMayHaveChanged) {
  std::atomic<int> reads{0};
  bool increased = true;
  std::function<void()> notify;
  int registrations = 0;
  // The first function reads the setting. The second receives the change callback, which the test
  // stores so that it can play the platform's part.
  DSContrast::install(
      [&] {
        ++reads;
        return increased;
      },
      [&](std::function<void()> onChange) {
        ++registrations;
        notify = std::move(onChange);
      });
  EXPECT_EQ(DS::text2.resolve(A::dark).rgb, 0xC7C7CCu);
  EXPECT_EQ(DS::text3.resolve(A::dark).rgb, 0xAEAEB2u);
  EXPECT_EQ(reads, 1);
  increased = false;
  EXPECT_TRUE(DSContrast::isIncreased()) << "cached until the platform says it may have changed";
  notify();
  // Only after the callback does the new value show: reads goes from 1 to 2, and the callback is
  // not registered again.
  EXPECT_EQ(DS::text2.resolve(A::dark).rgb, 0xAEAEB2u);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(registrations, 1);
  // The installed functions hold references to this test's locals, so they must be gone before it
  // returns. Without a reader, contrast counts as not increased.
  DSContrast::install(nullptr, nullptr);
  EXPECT_FALSE(DSContrast::isIncreased());
}

} // namespace
} // namespace zarodido::design_tokens_tests
