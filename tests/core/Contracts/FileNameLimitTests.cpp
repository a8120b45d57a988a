/*
 * Checks that fittingFileName shortens a name to at most 255 bytes of UTF-8 without splitting a
 * character, and leaves shorter names as they are.
 */
#include "Contracts/FileNameLimit.h"

#include "Support/Text/UTF8.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

// Repeats a whole unit, so multi-byte characters stay intact and byte lengths are easy to work
// out: 63 four-byte characters make 252 bytes, and a 64th would make 256.
std::string fnlRepeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += unit;
  return out;
}

TEST(FileNameLimit, CutsToTheByteLimitOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // In the accent row, 254 letters plus a bare "e" would fit in 255 bytes, but its accent needs
  // two more, so both go. In the last row everything is one character, so the cut falls between
  // scalars: 1 + 127 × 2 = 255.
  const Case cases[] = {
      {"fits", "report.pdf", "report.pdf"},
      {"exactly at the limit", std::string(255, 'a'), std::string(255, 'a')},
      {"ASCII over the limit", std::string(300, 'a'), std::string(255, 'a')},
      // 85 three-byte characters make 255 bytes; the 86th would pass the limit.
      {"three-byte characters", fnlRepeat("\u20AC", 200), fnlRepeat("\u20AC", 85)},
      {"an accent stays with its letter", std::string(254, 'a') + "e\u0301x",
       std::string(254, 'a')},
      {"four-byte characters", fnlRepeat("\U0001F600", 70), fnlRepeat("\U0001F600", 63)},
      {"a single character longer than the limit is cut between scalars",
       "e" + fnlRepeat("\u0301", 200), "e" + fnlRepeat("\u0301", 127)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fitted = fittingFileName(c.input);
    EXPECT_EQ(fitted, c.expected);
    EXPECT_LE(fitted.size(), maxFileNameBytes);
    // A cut inside a multi-byte sequence could still meet the size limit, so validity is checked
    // separately.
    EXPECT_TRUE(text::isValidUTF8(fitted));
  }
}

} // namespace
} // namespace zarodido
