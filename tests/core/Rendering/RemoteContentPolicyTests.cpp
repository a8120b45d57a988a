/*
 * Pins down the decisions about remote images in mail: which mode applies, how a sender is reduced
 * to a key, which hosts and addresses count as local, and which URLs and media types are accepted.
 * The checks call static functions of RemoteContentPolicy with literal inputs, so the tests share
 * no state and can run in any order. Most are tables with a failure message naming the row. The
 * host rules are tested alone first and then again through isFetchable, which relies on them.
 */
#include "Rendering/RemoteContentPolicy.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace zarodido {
namespace {

TEST(RemoteContentPolicyMode, FollowsTheChoiceTable) {
  using C = RemoteContentChoice;
  using M = RemoteImageMode;
  // Rows are filled by position, and three neighbouring fields are bools, so swapping two of them
  // compiles and quietly tests another case.
  struct Row {
    C choice;
    bool senderAllowed, globalBlock, blockTrackers;
    M expected;
  };
  // loadAll wins over both the global block and the tracker setting. loadOnce and alwaysForSender
  // lift the block but still hold trackers back when blockTrackers is set. With blocked, an
  // allowed sender or a global block that is off has the same effect as loadOnce; otherwise the
  // mode is block.
  const std::vector<Row> rows = {
      {C::loadAll, false, true, true, M::all},
      {C::loadAll, false, false, false, M::all},
      {C::loadOnce, false, true, true, M::nonTrackers},
      {C::loadOnce, false, true, false, M::all},
      {C::alwaysForSender, false, true, true, M::nonTrackers},
      {C::alwaysForSender, true, false, false, M::all},
      {C::blocked, false, true, true, M::block},
      {C::blocked, false, true, false, M::block},
      {C::blocked, true, true, true, M::nonTrackers},
      {C::blocked, true, true, false, M::all},
      {C::blocked, false, false, true, M::nonTrackers},
      {C::blocked, false, false, false, M::all},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RemoteContentPolicy::mode(row.choice, row.senderAllowed, row.globalBlock,
                                        row.blockTrackers),
              row.expected)
        << toString(row.choice) << " " << row.senderAllowed << row.globalBlock << row.blockTrackers;
  }
}

TEST(RemoteContentPolicySenderKey, ReducesToTheAddress) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  Ann@Example.ORG \n", "ann@example.org"},
      {"Ann Lee <Ann@Example.org>", "ann@example.org"},
      {"a>b<c", "a>b<c"},
      {"<>", ""},
      {"x <a@b.org> <c@d.org>", "c@d.org"},
  };
  for (const auto& [input, key] : rows) {
    EXPECT_EQ(RemoteContentPolicy::senderKey(input), key) << input;
  }
}

TEST(RemoteContentPolicyLocalHost, NamesAndLabels) {
  // One trailing dot is tolerated, but two leave an empty label and make the host local. A name
  // without an inner dot is local whatever it says, which is why "notlocal" is true and
  // "example.notlocal" is not. The last label must be letters or an xn-- form: "c0m" and "co-uk"
  // fail that. Anything the rules can't read as a public name, such as an underscore or raw
  // non-ASCII bytes, is answered as local, so the doubtful case leads to a refusal.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"example.com", false},
      {"Example.COM.", false},
      {"example.com..", true},
      {"", true},
      {"localhost", true},
      {"printer.local", true},
      {"nas.home.arpa", true},
      {"corp", true},
      {"x.corp", true},
      {"mycorp.com", false},
      {"notlocal", true},
      {"example.notlocal", false},
      {"example.xn--p1ai", false},
      {"example.c0m", true},
      {"example.co-uk", true},
      {"ex_ample.com", true},
      {"bücher.de", true},
      {"[::1]", true},
      {"::1", true},
      {"a." + std::string(63, 'b') + ".com", false},
      {"a." + std::string(64, 'b') + ".com", true},
  };
  for (const auto& [host, local] : rows) {
    EXPECT_EQ(RemoteContentPolicy::isLocalHost(host), local) << host;
  }
  // 253 bytes are judged by the later rules; 254 are local by length alone.
  std::string name253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                        std::string(63, 'c') + "." + std::string(57, 'd') + ".com";
  // Three labels of 63, one of 57, "com" and four dots: 189 + 57 + 3 + 4 = 253. The assertion
  // guards this sum if a label is edited.
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_FALSE(RemoteContentPolicy::isLocalHost(name253));
  EXPECT_TRUE(RemoteContentPolicy::isLocalHost("e" + name253));
}

TEST(RemoteContentPolicyLocalHost, DottedQuads) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"10.0.0.1", true},        {"127.1.2.3", true},       {"100.64.0.1", true},
      {"172.31.255.255", true},  {"192.0.2.1", true},       {"198.19.0.1", true},
      {"224.0.0.1", true},       {"0.1.2.3", true},         {"169.254.1.1", true},
      {"192.168.1.1", true},     {"192.0.0.9", true},       {"198.51.100.2", true},
      {"203.0.113.5", true},     {"100.63.255.255", false}, {"172.32.0.1", false},
      {"198.20.0.1", false},     {"8.8.8.8", false},        {"010.1.1.1", true},
      {"1.2.3.256", true},       {"1.2.3", true},           {"1.2.3.4.5", true},
      {"-1.2.3.4", true},        {"1.2.3.0", false},
  };
  for (const auto& [host, local] : rows) {
    EXPECT_EQ(RemoteContentPolicy::isLocalHost(host), local) << host;
  }
}

TEST(RemoteContentPolicyFetchable, StringForm) {
  struct Row {
    std::string url;
    bool allowLocal;
    bool fetchable;
  };
  // allowLocal admits plain http and local hosts but nothing else: ftp and an address with "@"
  // before the host stay refused, even when the user part is empty. A port may be missing after
  // its colon, or have five digits, but not six or a letter. The backslash row holds a single
  // backslash once C++ has read the literal.
  const std::vector<Row> rows = {
      {"https://example.com/a.png", false, true},
      {"HTTPS://Example.com/a.png", false, true},
      {"http://example.com/a.png", false, false},
      {"http://example.com/a.png", true, true},
      {"http://127.0.0.1:8080/a.png", true, true},
      {"ftp://example.com/a.png", true, false},
      {"https://example.com:123456/a", false, false},
      {"https://example.com:12345/a", false, true},
      {"https://example.com:8a/a", false, false},
      {"https://example.com:/a", false, true},
      {"https://user@example.com/a", false, false},
      {"https://@example.com/a", false, false},
      {"https://@example.com/a", true, false},
      {"https://example.com/a\\b", false, false},
      {"https://[2001:4860::1]/a", false, false},
      {"https://10.0.0.1/a", false, false},
      {"https://printer.local/a", false, false},
      {"example.com/a.png", false, false},
      {"", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RemoteContentPolicy::isFetchable(row.url, row.allowLocal), row.fetchable)
        << row.url << " allowLocal=" << row.allowLocal;
  }
}

// The second argument is the host as another URL parser saw it, and the policy also reads the host
// from the string itself. If either reading is local the URL is refused, and a missing host is
// refused too unless local addresses are allowed.
TEST(RemoteContentPolicyFetchable, ParsedFormNeedsBothReadingsToAgree) {
  EXPECT_TRUE(RemoteContentPolicy::isFetchable("https://example.com/", std::string("example.com"),
                                               false));
  EXPECT_FALSE(RemoteContentPolicy::isFetchable("https://example.com/", std::string("127.0.0.1"),
                                                false));
  EXPECT_FALSE(RemoteContentPolicy::isFetchable("https://example.com/", std::nullopt, false));
  EXPECT_TRUE(RemoteContentPolicy::isFetchable("http://localhost/", std::nullopt, true));
  EXPECT_FALSE(RemoteContentPolicy::isFetchable("https://10.1.1.1/", std::string("example.com"),
                                                false));
}

// Writes each 16-bit group high byte first, the network order of an IPv6 address, so 0x2001
// becomes 0x20, 0x01. Eight groups are needed for 16 bytes; the count isn't checked here.
std::vector<std::uint8_t> policyIPv6(std::initializer_list<std::uint16_t> groups) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t group : groups) {
    bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    bytes.push_back(static_cast<std::uint8_t>(group & 0xFF));
  }
  return bytes;
}

TEST(RemoteContentPolicyPublicAddress, IPv4AndIPv6) {
  struct Row {
    std::string label;
    std::vector<std::uint8_t> bytes;
    bool isPublic;
  };
  const std::vector<Row> rows = {
      {"5.6.7.8", {5, 6, 7, 8}, true},
      {"10.0.0.1", {10, 0, 0, 1}, false},
      {"255.255.255.255", {255, 255, 255, 255}, false},
      {"::1", policyIPv6({0, 0, 0, 0, 0, 0, 0, 1}), false},
      {"::ffff:5.6.7.8", policyIPv6({0, 0, 0, 0, 0, 0xffff, 0x0506, 0x0708}), false},
      {"64:ff9b::506:708", policyIPv6({0x64, 0xff9b, 0, 0, 0, 0, 0x0506, 0x0708}), true},
      {"64:ff9b::a00:1", policyIPv6({0x64, 0xff9b, 0, 0, 0, 0, 0x0a00, 0x0001}), false},
      {"2001:db8::1", policyIPv6({0x2001, 0x0db8, 0, 0, 0, 0, 0, 1}), false},
      {"2002::1", policyIPv6({0x2002, 0, 0, 0, 0, 0, 0, 1}), false},
      {"2001::1", policyIPv6({0x2001, 0, 0, 0, 0, 0, 0, 1}), false},
      {"fe80::1", policyIPv6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), false},
      {"fc00::1", policyIPv6({0xfc00, 0, 0, 0, 0, 0, 0, 1}), false},
      {"2400::1", policyIPv6({0x2400, 0, 0, 0, 0, 0, 0, 1}), true},
      {"2001:4860::8888", policyIPv6({0x2001, 0x4860, 0, 0, 0, 0, 0, 0x8888}), true},
      {"3 bytes", {1, 2, 3}, false},
      {"5 bytes", {1, 2, 3, 4, 5}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RemoteContentPolicy::isPublicAddress(row.bytes), row.isPublic) << row.label;
  }
}

TEST(RemoteContentPolicyImageType, ParametersAndCaseIgnored) {
  // The type is cut at the semicolon, and empty pieces are skipped, so ";image/gif" still finds
  // image/gif. Surrounding spaces are trimmed but a newline is not, which makes "image/png\n"
  // fail.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"IMAGE/PNG; charset=binary", true}, {" image/jpeg", true},
      {"image/svg+xml", false},            {"text/html", false},
      {"", false},                         {";image/gif", true},
      {"image/vnd.microsoft.icon", true},  {"image/png\n", false},
  };
  for (const auto& [type, allowed] : rows) {
    EXPECT_EQ(RemoteContentPolicy::isAllowedImageType(type), allowed) << type;
  }
}

} // namespace
} // namespace zarodido
