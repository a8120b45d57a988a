// The subject that goes out: every run of line breaks in it becomes one space, however long.

#include "Operations/Operations.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {

TEST(OutgoingSubject, LineBreakRunsBecomeOneSpace) {
  struct Case {
    std::string subject;
    std::string sent;
  };
  const Case cases[] = {
      {"Plans", "Plans"},
      {"a\r\nb", "a b"},
      {"a\n\n\u2028\u2029b\r", "a b "},
      {"\u0085x", " x"},
      {"tab\tand\u00a0space stay", "tab\tand\u00a0space stay"},
      {"a" + std::string(1 << 20, '\n') + "b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Operations::cleanSubject(c.subject), c.sent) << c.subject.substr(0, 20);
}

} // namespace
} // namespace brisvane
