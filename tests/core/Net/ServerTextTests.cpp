#include "Net/ServerText.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

struct ServerTextCase {
  const char* label;
  std::string bytes;
  std::string expected;
};

class ServerTextTest : public ::testing::TestWithParam<ServerTextCase> {};

TEST_P(ServerTextTest, DecodesAsUTF8ElseWindows1252ElseRepaired) {
  EXPECT_EQ(decodeServerBytes(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerTextTest,
    ::testing::Values(
        ServerTextCase{"Empty", "", ""}, ServerTextCase{"ASCII", "250 OK ready", "250 OK ready"},
        ServerTextCase{"UTF8", "caf\xC3\xA9", "caf\xC3\xA9"},
        ServerTextCase{"Latin1Byte", "caf\xE9", "caf\xC3\xA9"},
        // The euro sign and curly quotes live in the range where Windows-1252 and Latin-1 differ.
        ServerTextCase{"Windows1252Punctuation", "\x80 \x93x\x94",
                       "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
        // 0x81 has no Windows-1252 character: the UTF-8 reading with replacements is used.
        ServerTextCase{"NeitherEncoding", "a\x81\xE9", "a\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ServerTextTest, AcceptsByteBuffers) {
  std::vector<uint8_t> bytes = {'c', 'a', 'f', 0xE9};
  EXPECT_EQ(decodeServerBytes(bytes), "caf\xC3\xA9");
}

} // namespace
} // namespace zarodido
