/*
 * Checks which hosts an unsubscribe request may reach. One table puts each host through isBlocked
 * twice, first with loopback refused and then with it allowed. A separate test pins the numbers
 * that ipv4Value reads from lenient IPv4 spellings, because a host such as 127.1 can be matched to
 * an address range once it has a numeric value.
 */
#include "Desktop/UnsubscribeHostPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarodido::unsubscribe_host_policy_tests {
namespace {

struct HostCase {
  std::optional<std::string> host;
  bool blocked;
  bool blockedWithLoopbackAllowed;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. The
// quotes tell an empty host from an absent one.
void PrintTo(const HostCase& c, std::ostream* out) {
  *out << (c.host ? "\"" + *c.host + "\"" : std::string("absent"));
}

class UnsubscribeHostPolicyTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(UnsubscribeHostPolicyTest, RefusesWhatIsNotAPublicHost) {
  EXPECT_EQ(UnsubscribeHostPolicy::isBlocked(GetParam().host, false), GetParam().blocked);
  EXPECT_EQ(UnsubscribeHostPolicy::isBlocked(GetParam().host, true),
            GetParam().blockedWithLoopbackAllowed);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UnsubscribeHostPolicyTest,
    ::testing::Values(
        // Names.
        HostCase{std::nullopt, true, true}, HostCase{"", true, true},
        HostCase{"LOCALHOST.", true, false}, HostCase{"app.localhost", true, false},
        HostCase{"printer.local", true, true}, HostCase{"intranet", true, true},
        HostCase{"lists.example.com", false, false}, HostCase{"Lists.Example.COM.", false, false},
        // IPv4 in every classic form.
        HostCase{"127.0.0.1", true, false}, HostCase{"127.1", true, false},
        HostCase{"2130706433", true, false}, HostCase{"0x7f000001", true, false},
        HostCase{"0X7F.0.0.1", true, false}, HostCase{"0177.0.0.1", true, false},
        HostCase{"010.0.0.1", false, false}, // octal 010 is 8
        HostCase{"0.0.0.0", true, true}, HostCase{"255.255.255.255", true, true},
        HostCase{"10.20.30.40", true, true}, HostCase{"100.63.0.1", false, false},
        HostCase{"100.64.0.1", true, true}, HostCase{"100.128.0.1", false, false},
        HostCase{"169.254.169.254", true, true}, HostCase{"172.15.0.1", false, false},
        HostCase{"172.31.255.255", true, true}, HostCase{"172.32.0.1", false, false},
        HostCase{"192.168.1.1", true, true}, HostCase{"224.0.0.1", true, true},
        HostCase{"192.0.2.1", false, false}, HostCase{"198.18.0.1", false, false},
        HostCase{"1..1", false, false}, HostCase{"8.8.8.8.", false, false},
        HostCase{"1.2.3.4.5", true, true}, HostCase{"1.256.0.1", true, true},
        HostCase{"1.2.65536", true, true}, HostCase{"0x", true, true},
        HostCase{"09.1.1.1", true, true}, HostCase{"123abc", true, true},
        HostCase{"example.123abc", true, true}, HostCase{"18446744073709551616", true, true},
        // IPv6.
        HostCase{"::1", true, false}, HostCase{"::", true, true}, HostCase{"::2", true, true},
        HostCase{"fe80::1%eth0", true, true}, HostCase{"fec0::1", false, false},
        HostCase{"fd00::1", true, true}, HostCase{"ff02::1", true, true},
        HostCase{"::ffff:10.0.0.1", true, true}, HostCase{"::ffff:127.0.0.1", true, false},
        HostCase{"::ffff:192.0.2.1", false, false}, HostCase{"64:ff9b::a00:1", true, true},
        HostCase{"::10.0.0.1", true, true}, HostCase{"2001:db8::1", false, false},
        HostCase{"[::1]", true, true}, HostCase{"2001:db8::zz", true, true}));

TEST(UnsubscribeHostPolicyIPv4, ReadsTheLenientForms) {
  // The last part fills all the bytes left over, so 127.1 is 127 in the top byte and 1 in the
  // lower three.
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("127.1"), 0x7F000001u);
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("0x7f.0.0.1"), 0x7F000001u);
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("0177.0.0.1"), 0x7F000001u);
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("2130706433"), 0x7F000001u);
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("010.0.0.1"), 0x08000001u);
  // An empty part counts as zero: 1, 0, and a final 1 spread over two bytes.
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("1..1"), 0x01000001u);
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("+1.-0.0.1"), 0x01000001u);
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("1.-1.0.1"), std::nullopt);
  // 4294967296 is 2^32, one more than 32 bits can hold, so there is no value instead of a wrapped
  // one.
  EXPECT_EQ(UnsubscribeHostPolicy::ipv4Value("4294967296"), std::nullopt);
}

} // namespace
} // namespace zarodido::unsubscribe_host_policy_tests
