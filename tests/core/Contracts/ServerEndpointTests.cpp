/*
 * Checks the settings labels of TransportSecurity and the JSON form, equality and hashing of
 * ServerEndpoint. Labels are read leniently, whereas the JSON decoder wants the exact case name
 * and a port no higher than 65535.
 */
#include "Contracts/ServerEndpoint.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zarodido {
namespace {

TEST(TransportSecurity, SettingLabels) {
  EXPECT_EQ(settingLabel(TransportSecurity::implicitTLS), "SSL/TLS");
  EXPECT_EQ(settingLabel(TransportSecurity::startTLS), "STARTTLS");

  // Letter case is ignored and blanks around the label are dropped, including a tab and the
  // no-break space (bytes C2 A0), but a trailing line feed is not. Inner blanks count, so "START
  // TLS" gives nullopt.
  const std::pair<const char*, std::optional<TransportSecurity>> cases[] = {
      {"SSL/TLS", TransportSecurity::implicitTLS},
      {" ssl/tls ", TransportSecurity::implicitTLS},
      {"\tSsl\xC2\xA0", TransportSecurity::implicitTLS},
      {"tls", TransportSecurity::implicitTLS},
      {"StartTLS", TransportSecurity::startTLS},
      {"STARTTLS", TransportSecurity::startTLS},
      {"SSL/TLS\n", std::nullopt},
      {"", std::nullopt},
      {"START TLS", std::nullopt},
      {"none", std::nullopt},
  };
  for (const auto& [label, expected] : cases) {
    EXPECT_EQ(transportSecurityFromSettingLabel(label), expected) << label;
  }
  // A label read back from the settings screen converts to the same case.
  for (auto security : {TransportSecurity::implicitTLS, TransportSecurity::startTLS}) {
    EXPECT_EQ(transportSecurityFromSettingLabel(settingLabel(security)), security);
  }
}

TEST(ServerEndpoint, JSONAndEquality) {
  ServerEndpoint imap{"imap.Example.com", 993, TransportSecurity::implicitTLS};
  EXPECT_EQ(json::write(json::Value(imap)),
            R"({"host":"imap.Example.com","port":993,"security":"implicitTLS"})");
  // Key order does not matter and the unknown key x is ignored.
  EXPECT_EQ(json::decode<ServerEndpoint>(
                json::parse(R"({"security":"startTLS","port":65535,"host":"h","x":1})")),
            (ServerEndpoint{"h", 65535, TransportSecurity::startTLS}));

  // One defect per text: port too high, port negative, port as a string, the settings label in
  // place of the case name, then security or host missing.
  const char* const invalid[] = {
      R"({"host":"h","port":65536,"security":"startTLS"})",
      R"({"host":"h","port":-1,"security":"startTLS"})",
      R"({"host":"h","port":"993","security":"startTLS"})",
      R"({"host":"h","port":993,"security":"STARTTLS"})",
      R"({"host":"h","port":993})",
      R"({"port":993,"security":"startTLS"})",
  };
  for (const char* text : invalid) {
    EXPECT_THROW(json::decode<ServerEndpoint>(json::parse(text)), json::DecodeError) << text;
  }

  // Four entries leave three: the repeated imap collapses, while the host in other letter case and
  // the other security each stay separate.
  std::unordered_set<ServerEndpoint> set{imap,
                                         imap,
                                         {"imap.example.com", 993, TransportSecurity::implicitTLS},
                                         {"imap.Example.com", 993, TransportSecurity::startTLS}};
  EXPECT_EQ(set.size(), 3u);
}

} // namespace
} // namespace zarodido
