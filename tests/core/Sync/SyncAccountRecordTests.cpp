// Synced account records: conversions to and from the engine's account types, the checks made
// when a record becomes an account request, and the JSON form.

#include "Sync/SyncAccountRecord.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zarodido {
namespace {

AccountConfig sampleAccount() {
  AccountConfig config;
  config.id = AccountID("local-1");
  config.displayName = "Ann";
  config.email = "ann@example.org";
  config.providerKey = "example";
  config.username = "ann";
  config.imap = ServerEndpoint{"imap.example.org", 993, TransportSecurity::implicitTLS};
  config.smtp = ServerEndpoint{"smtp.example.org", 587, TransportSecurity::startTLS};
  config.authKind = ProviderAuth::password;
  config.syncWindow = SyncWindow::year1;
  config.createdAt = Date(12345);
  return config;
}

TEST(SyncedAccountConfig, CarriesCaseNamesAndNoIdentity) {
  const SyncedAccountConfig synced(sampleAccount());
  EXPECT_EQ(synced.imap.security, "implicitTLS");
  EXPECT_EQ(synced.smtp.security, "startTLS");
  EXPECT_EQ(synced.authKind, "password");
  EXPECT_EQ(synced.syncWindow, "year1");
  AccountConfig other = sampleAccount();
  other.id = AccountID("another");
  other.createdAt = Date(99);
  EXPECT_EQ(SyncedAccountConfig(other), synced);
}

TEST(SyncedAccountConfig, RequestChecksEveryEnumerationAndPort) {
  const SyncedAccountConfig valid(sampleAccount());
  const Credentials password = Credentials::password("pw");
  const auto request = valid.request(password);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->imap, sampleAccount().imap);
  EXPECT_EQ(request->syncWindow, SyncWindow::year1);
  EXPECT_EQ(request->credentials, password);

  struct Row {
    std::string name;
    std::function<void(SyncedAccountConfig&)> change;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"label instead of case name", [](auto& c) { c.syncWindow = "Everything"; }, false},
      {"label 1 year", [](auto& c) { c.syncWindow = "1 year"; }, false},
      {"everything", [](auto& c) { c.syncWindow = "everything"; }, true},
      {"OAuth capitalised", [](auto& c) { c.authKind = "OAuth"; }, false},
      {"oauth", [](auto& c) { c.authKind = "oauth"; }, true},
      {"port 65536", [](auto& c) { c.imap.port = 65536; }, false},
      {"port -1", [](auto& c) { c.smtp.port = -1; }, false},
      {"port 0", [](auto& c) { c.smtp.port = 0; }, true},
      {"port 65535", [](auto& c) { c.imap.port = 65535; }, true},
      {"unknown security", [](auto& c) { c.smtp.security = "STARTTLS"; }, false},
  };
  for (const Row& row : rows) {
    SyncedAccountConfig changed = valid;
    row.change(changed);
    EXPECT_EQ(changed.request(password).has_value(), row.accepted) << row.name;
  }
}

TEST(SyncedCredentials, ConversionTable) {
  const Date expiry = Date::fromUnixSeconds(1700000000.9);
  const SyncedCredentials oauth(Credentials::oauth("at", "rt", expiry));
  EXPECT_EQ(oauth.kind, "oauth");
  EXPECT_EQ(oauth.expiry, 1700000000);
  EXPECT_EQ(oauth.credentials(), Credentials::oauth("at", "rt", Date::fromUnixSeconds(1700000000)));

  struct Row {
    SyncedCredentials synced;
    std::optional<Credentials> expected;
  };
  auto make = [](std::string kind, std::optional<std::string> secret,
                 std::optional<std::string> access, std::optional<std::string> refresh,
                 std::optional<int64_t> expiryValue) {
    SyncedCredentials c;
    c.kind = std::move(kind);
    c.secret = std::move(secret);
    c.accessToken = std::move(access);
    c.refreshToken = std::move(refresh);
    c.expiry = expiryValue;
    return c;
  };
  const std::vector<Row> rows = {
      {make("oauth", {}, "at", {}, {}), std::nullopt},
      {make("oauth", {}, "at", {}, 5),
       Credentials::oauth("at", std::nullopt, Date::fromUnixSeconds(5))},
      {make("password", "pw", "ignored", {}, {}), Credentials::password("pw")},
      {make("password", {}, {}, {}, {}), std::nullopt},
      {make("appPassword", "ap", {}, {}, {}), Credentials::appPassword("ap")},
      {make("Password", "pw", {}, {}, {}), std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.synced.credentials(), row.expected) << row.synced.kind;
}

TEST(SyncedCredentials, TextFormNeverShowsASecret) {
  const SyncedCredentials credentials(Credentials::oauth("token-123", "refresh-456", Date(1)));
  std::ostringstream out;
  out << credentials;
  SyncAccountRecord record{"sid",
                           1,
                           "dev",
                           false,
                           SyncedAccountConfig(sampleAccount()),
                           SyncedCredentials(Credentials::password("hunter2"))};
  PrintTo(record, &out);
  EXPECT_EQ(credentials.description(), "SyncedCredentials(oauth, <redacted>)");
  for (const char* secret : {"token-123", "refresh-456", "hunter2"})
    EXPECT_EQ(out.str().find(secret), std::string::npos) << secret;
}

TEST(SyncAccountRecord, JSONLeavesAbsentMembersOutAndReadsBackEqual) {
  SyncedAccountConfig config(sampleAccount());
  SyncAccountRecord record{"sid", 3, "dev", false, config, std::nullopt};
  json::Value value;
  to_json(value, record);
  EXPECT_FALSE(value.contains("credentials"));
  EXPECT_FALSE(value["config"].contains("senderName"));
  EXPECT_EQ(json::decode<SyncAccountRecord>(value), record);
  record.credentials = SyncedCredentials(Credentials::appPassword("x"));
  record.config->senderName = "Ann A.";
  to_json(value, record);
  EXPECT_EQ(json::decode<SyncAccountRecord>(value), record);
  value.erase("deleted");
  EXPECT_THROW(json::decode<SyncAccountRecord>(value), json::DecodeError);
}

} // namespace
} // namespace zarodido
