#include "MCPKit/MCPRedactor.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

struct Case {
  std::string name;
  std::string input;
  std::size_t limit;
  std::string output;
};

void expectScrubbed(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(MCPRedactor::scrub(c.input, c.limit), c.output) << c.name;
}

TEST(MCPRedactor, GivesTheExactTextForEachShape) {
  const std::string b32(32, 'A');
  expectScrubbed({
      {"token prefix with seven characters stays", "bmt_abcdefg", 60, "bmt_abcdefg"},
      {"token prefix with eight characters goes", "use bmt_abcdefgh now", 60, "use [token] now"},
      {"a long token is a token, not a run", "bmt_" + std::string(43, 'x'), 60, "[token]"},
      {"bearer in capitals", "BEARER abcdefgh", 60, "[token]"},
      {"bearer glued to the token is not masked", "bearerabcdefgh", 60, "bearerabcdefgh"},
      {"key prefix after a space", "key sk_live_123456789012", 60, "key [secret]"},
      {"key prefix glued to a letter", "xsk_live_123456789012", 60, "xsk_live_123456789012"},
      {"code-hosting token", "ghp_abcdefghijkl", 60, "[secret]"},
      {"chat token", "xoxb-123456789012", 60, "[secret]"},
      {"an address", "mail bob@example.com now", 60, "mail [email] now"},
      {"an address with a long local part stays an address", std::string(40, 'a') + "@example.com",
       60, "[email]"},
      {"31 base64 characters stay", std::string(31, 'A'), 60, std::string(31, 'A')},
      {"32 base64 characters go", b32, 60, "[redacted]"},
      {"two equals signs go with them", b32 + "==", 60, "[redacted]"},
      {"a third equals sign stays", b32 + "===", 60, "[redacted]="},
      {"line breaks and tabs become one space", "a\r\n\tb", 60, "a b"},
      {"form feed and vertical tab are removed", "a\fb\vc", 60, "abc"},
      {"DEL is removed",
       "a\x7F"
       "b",
       60, "ab"},
      {"exactly the limit", std::string(60, '.'), 60, std::string(60, '.')},
      {"one over the limit", std::string(61, '.'), 60, std::string(60, '.') + "..."},
      {"characters, not bytes", "e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301..."},
      {"cut after masking", "bob@example.com", 3, "[em..."},
      {"empty", "", 60, ""},
  });
}

// A caller with a wrong token can send a megabyte tool name, which the activity log scrubs. The
// redactor reads only the prefix its limit needs, on the linear engine (the address rule over the
// whole text took an hour of CPU per megabyte), and the answer is what scrubbing everything would
// give: a mask that runs past where reading would stop is still whole.
TEST(MCPRedactor, HostileLengthsCostOnlyThePrefixAndMaskWhole) {
  const std::size_t mebibyte = 1 << 20;
  const auto repeated = [](std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
      out += unit;
    return out;
  };
  expectScrubbed({
      {"one megabyte run is one mask", std::string(mebibyte, 'a'), 60, "[redacted]"},
      {"dotted name", repeated("a.", mebibyte), 8, "a.a.a.a...."},
      {"at signs without a domain", repeated("a@a", mebibyte), 7, "a@aa@aa..."},
      {"a token running past the first look",
       std::string(300, 'x') + " bmt_" + std::string(mebibyte, 'k') + " tail", 60,
       "[redacted] [token] tail"},
      {"an address whose domain runs on", "mail bob@" + std::string(mebibyte, 'e') + ".com", 60,
       "mail [email]"},
      {"masks shrink a long text below the limit",
       repeated(std::string(40, 'Q') + ",", mebibyte) + " end", 40,
       repeated("[redacted],", 40 * 11).substr(0, 40) + "..."},
      {"tabs and controls between long words", repeated("word\t\x01", mebibyte), 10,
       "word word ..."},
  });
}

} // namespace
} // namespace mcpkit
