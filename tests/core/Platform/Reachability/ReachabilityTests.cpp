#include "Platform/Reachability/ManualReachability.h"
#include "Platform/Reachability/NetlinkReachability.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace zarodido::reachability_test {

TEST(ManualReachabilityTest, NewStreamsStartWithTheCurrentStateAndSkipRepeats) {
  ManualReachability reachability;
  EXPECT_TRUE(reachability.isOnline());
  auto early = reachability.updates();
  EXPECT_EQ(early->tryNext(), true);
  EXPECT_FALSE(reachability.set(true)); // unchanged: nothing passed on
  EXPECT_EQ(early->tryNext(), std::nullopt);
  EXPECT_TRUE(reachability.set(false));
  EXPECT_EQ(early->tryNext(), false);
  auto late = reachability.updates();
  EXPECT_EQ(late->tryNext(), false);
  EXPECT_EQ(late->tryNext(), std::nullopt);
}

TEST(ManualReachabilityTest, ASlowReaderKeepsTheNewestEight) {
  ManualReachability reachability;
  auto stream = reachability.updates();
  for (int i = 0; i < 20; ++i) reachability.set(i % 2 == 0 ? false : true);
  std::vector<bool> seen;
  while (auto value = stream->tryNext()) seen.push_back(*value);
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen.back(), true);
}

// One netlink message of a route dump, with an optional RTA_TABLE attribute.
std::vector<uint8_t> routeMessage(uint8_t dstLength, uint8_t type, uint8_t table,
                                  std::optional<uint32_t> tableAttribute = std::nullopt) {
  const std::size_t attributeLength = tableAttribute ? RTA_SPACE(sizeof(uint32_t)) : 0;
  std::vector<uint8_t> bytes(NLMSG_SPACE(sizeof(rtmsg)) + attributeLength);
  auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
  header->nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(sizeof(rtmsg)) + attributeLength);
  header->nlmsg_type = RTM_NEWROUTE;
  auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
  route->rtm_family = AF_INET;
  route->rtm_dst_len = dstLength;
  route->rtm_type = type;
  route->rtm_table = table;
  if (tableAttribute) {
    auto* attribute = reinterpret_cast<rtattr*>(bytes.data() + NLMSG_SPACE(sizeof(rtmsg)));
    attribute->rta_len = RTA_LENGTH(sizeof(uint32_t));
    attribute->rta_type = RTA_TABLE;
    std::memcpy(RTA_DATA(attribute), &*tableAttribute, sizeof(uint32_t));
  }
  return bytes;
}

std::vector<uint8_t> doneMessage() {
  std::vector<uint8_t> bytes(NLMSG_SPACE(sizeof(int)));
  auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
  header->nlmsg_len = NLMSG_LENGTH(sizeof(int));
  header->nlmsg_type = NLMSG_DONE;
  return bytes;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(NetlinkReachabilityParsing, DefaultUnicastRouteOfTheMainTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool found;
    bool done;
  };
  const std::vector<Case> cases = {
      {"default", joined({routeMessage(0, RTN_UNICAST, RT_TABLE_MAIN), doneMessage()}), true, true},
      {"onlySubnet", joined({routeMessage(24, RTN_UNICAST, RT_TABLE_MAIN), doneMessage()}), false,
       true},
      {"localTable", joined({routeMessage(0, RTN_UNICAST, RT_TABLE_LOCAL)}), false, false},
      {"unreachableDefault", joined({routeMessage(0, RTN_UNREACHABLE, RT_TABLE_MAIN)}), false, false},
      {"tableFromAttribute",
       joined({routeMessage(0, RTN_UNICAST, RT_TABLE_COMPAT, RT_TABLE_MAIN), doneMessage()}), true,
       true},
      {"otherTableAttribute", joined({routeMessage(0, RTN_UNICAST, RT_TABLE_MAIN, 100)}), false,
       false},
  };
  for (const Case& c : cases) {
    bool done = false;
    EXPECT_EQ(NetlinkReachability::holdsDefaultRoute(c.bytes, done), c.found) << c.name;
    EXPECT_EQ(done, c.done) << c.name;
  }
}

TEST(NetlinkReachabilityParsing, TruncatedAndLyingLengthsStopTheReading) {
  std::vector<uint8_t> message = routeMessage(0, RTN_UNICAST, RT_TABLE_MAIN);
  bool done = false;
  EXPECT_FALSE(NetlinkReachability::holdsDefaultRoute(
      std::span(message.data(), message.size() - 4), done));
  auto* header = reinterpret_cast<nlmsghdr*>(message.data());
  header->nlmsg_len = 0xFFFFFFF0u;
  EXPECT_FALSE(NetlinkReachability::holdsDefaultRoute(message, done));
  header->nlmsg_len = 3;
  EXPECT_FALSE(NetlinkReachability::holdsDefaultRoute(message, done));
  EXPECT_FALSE(done);
}

// Whether /proc/net/route or /proc/net/ipv6_route lists a default route of the main table: the
// kernel's own answer, to compare the watcher with.
bool procHasDefaultRoute() {
  std::ifstream v4("/proc/net/route");
  std::string line;
  std::getline(v4, line);
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, refs, use, metric, mask;
    fields >> interface >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
    if (destination == "00000000" && mask == "00000000") return true;
  }
  std::ifstream v6("/proc/net/ipv6_route");
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix;
    fields >> destination >> prefix;
    if (destination == std::string(32, '0') && prefix == "00" && line.find("lo") == std::string::npos)
      return true;
  }
  return false;
}

TEST(NetlinkReachabilityWatcher, FirstReadingMatchesTheKernelAndStopsPromptly) {
  const bool expected = procHasDefaultRoute();
  auto reachability = std::make_unique<NetlinkReachability>();
  auto stream = reachability->updates();
  std::optional<bool> value = stream->next(); // the starting value, true
  ASSERT_TRUE(value);
  if (!expected) value = stream->next(); // the first reading changes it
  EXPECT_EQ(*value, expected);
  reachability.reset(); // joins the watcher thread: must not hang
}

} // namespace zarodido::reachability_test
