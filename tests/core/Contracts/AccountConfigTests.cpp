/*
 * Pins the stored JSON text of an account, its strict decoding, equality and hash, the sender
 * address built from it, and the texts and cutoff dates of the sync window. sampleConfig and
 * sampleJSON describe the same account, so a change to one needs the same change in the other.
 * Written JSON is compared as a whole string, which makes key order and spacing part of the
 * contract. The sync window tests use tables of their own.
 */
#include "Contracts/AccountConfig.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zarodido {
namespace {

// senderName stays unset, which is why sampleJSON has no such key. The fraction .25 has an exact
// binary form, so the date survives writing and parsing without rounding.
AccountConfig sampleConfig() {
  AccountConfig config;
  config.id = AccountID("A1");
  config.displayName = "Work";
  config.email = "ann@ex.org";
  config.providerKey = "generic";
  config.username = "ann";
  config.imap = {"imap.ex.org", 993, TransportSecurity::implicitTLS};
  config.smtp = {"smtp.ex.org", 587, TransportSecurity::startTLS};
  config.authKind = ProviderAuth::app;
  config.syncWindow = SyncWindow::year1;
  config.isEnabled = true;
  config.createdAt = Date(760000000.25);
  return config;
}

const char* const sampleJSON =
    R"({"authKind":"app","createdAt":760000000.25,"displayName":"Work","email":"ann@ex.org",)"
    R"("id":"A1","imap":{"host":"imap.ex.org","port":993,"security":"implicitTLS"},)"
    R"("isEnabled":true,"providerKey":"generic","smtp":{"host":"smtp.ex.org","port":587,)"
    R"("security":"startTLS"},"syncWindow":"year1","username":"ann"})";

TEST(AccountConfig, StoredJSONForm) {
  AccountConfig config = sampleConfig();
  EXPECT_EQ(json::write(json::Value(config)), sampleJSON);
  EXPECT_EQ(json::decode<AccountConfig>(json::parse(sampleJSON)), config);

  // An empty sender name is a value of its own: it is written as an empty string and read back as
  // one, while an unset name is left out.
  config.senderName = "";
  std::string withEmptyName = json::write(json::Value(config));
  EXPECT_NE(withEmptyName.find(R"("senderName":"")"), std::string::npos);
  EXPECT_EQ(json::decode<AccountConfig>(json::parse(withEmptyName)).senderName, "");
}

TEST(AccountConfig, DecodingIsStrictExceptForSenderNameAndUnknownMembers) {
  auto withMember = [](const char* key, json::Value member) {
    json::Value object = json::parse(sampleJSON);
    // A discarded value is not real JSON content, so it can serve as the mark for erasing the key
    // instead of setting it.
    if (member.is_discarded()) {
      object.erase(key);
    } else {
      object[key] = std::move(member);
    }
    return object;
  };
  const json::Value removed(json::Value::value_t::discarded);

  EXPECT_EQ(json::decode<AccountConfig>(withMember("senderName", nullptr)).senderName,
            std::nullopt);
  EXPECT_EQ(json::decode<AccountConfig>(withMember("senderName", "Ann")).senderName, "Ann");
  EXPECT_EQ(json::decode<AccountConfig>(withMember("extra", 1)), sampleConfig());

  // Each row breaks one member of an otherwise valid object. Enum texts must match exactly, so the
  // label "30 days" is refused where days30 is stored, and port 70000 is beyond the 16-bit limit
  // of 65535.
  const std::pair<const char*, json::Value> invalid[] = {
      {"isEnabled", removed},
      {"createdAt", removed},
      {"id", removed},
      {"imap", removed},
      {"isEnabled", "true"},
      {"id", 1},
      {"authKind", "oAuth"},
      {"syncWindow", "30 days"},
      {"createdAt", "2024-01-01"},
      {"senderName", 5},
      {"smtp", json::parse(R"({"host":"h","port":70000,"security":"startTLS"})")},
      {"imap", json::parse(R"({"host":"h","port":993,"security":"SSL/TLS"})")},
  };
  for (const auto& [key, member] : invalid) {
    EXPECT_THROW(json::decode<AccountConfig>(withMember(key, member)), json::DecodeError) << key;
  }
}

TEST(AccountConfig, EqualityAndHashCoverEveryField) {
  AccountConfig a = sampleConfig();
  AccountConfig b = a;
  b.createdAt = a.createdAt.addingTimeInterval(0.001);
  EXPECT_NE(a, b);
  AccountConfig c = a;
  c.senderName = "";
  EXPECT_NE(a, c);
  // The second a collapses into the first only if equal configs hash alike; b and c stay apart
  // through equality, giving 3.
  std::unordered_set<AccountConfig> set{a, a, b, c};
  EXPECT_EQ(set.size(), 3u);
}

TEST(AccountConfig, FromAddressTrimsTheSenderName) {
  AccountConfig config = sampleConfig();
  EXPECT_EQ(config.fromAddress(), MailAddress("ann@ex.org"));
  config.senderName = "  ";
  EXPECT_EQ(config.fromAddress().name, std::nullopt);
  config.senderName = " Ann Lee ";
  EXPECT_EQ(config.fromAddress().description(), "Ann Lee <ann@ex.org>");
}

TEST(SyncWindow, TextsAndLabels) {
  const std::tuple<SyncWindow, const char*, const char*> rows[] = {
      {SyncWindow::days30, "days30", "30 days"},
      {SyncWindow::year1, "year1", "1 year"},
      {SyncWindow::everything, "everything", "Everything"},
  };
  // Rows must stand in the order of allSyncWindows, as i steps through both together.
  size_t i = 0;
  for (const auto& [window, text, windowLabel] : rows) {
    EXPECT_EQ(allSyncWindows[i++], window);
    EXPECT_EQ(toString(window), text);
    EXPECT_EQ(fromString<SyncWindow>(text), window);
    EXPECT_EQ(label(window), windowLabel);
    EXPECT_EQ(syncWindowFromLabel(windowLabel), window);
  }
  EXPECT_EQ(syncWindowFromLabel("30 Days"), std::nullopt);
  EXPECT_EQ(syncWindowFromLabel(" 1 year"), std::nullopt);
  EXPECT_EQ(fromString<ProviderAuth>("oauth"), ProviderAuth::oauth);
  EXPECT_EQ(fromString<ProviderAuth>("OAuth"), std::nullopt);
}

// The window is taken off the local calendar date, not as a fixed number of seconds. The Berlin
// row spans 2,588,400 seconds, 3,600 short of 30 days, and the leap day row spans 366 days because
// 29 February falls back to 28 February 2023.
TEST(SyncWindow, CutoffUsesCalendarArithmetic) {
  struct Row {
    SyncWindow window;
    double now; // unix seconds
    const char* zone;
    std::optional<double> cutoff; // unix seconds
  };
  const Row rows[] = {
      // 2024-03-31 12:00 UTC -> 2024-03-01 12:00 UTC.
      {SyncWindow::days30, 1711886400, "UTC", 1709294400},
      // 2024-03-31 12:00 Berlin (summer time) -> 2024-03-01 12:00 Berlin (winter time): one hour
      // less than 30 × 86,400 seconds.
      {SyncWindow::days30, 1711879200, "Europe/Berlin", 1709290800},
      // 2024-02-29 08:00 UTC -> 2023-02-28 08:00 UTC.
      {SyncWindow::year1, 1709193600, "UTC", 1677571200},
      {SyncWindow::everything, 1709193600, "UTC", std::nullopt},
  };
  for (const auto& row : rows) {
    Calendar calendar(TimeZone::named(row.zone).value());
    auto result = cutoff(row.window, Date::fromUnixSeconds(row.now), calendar);
    // Ends the test when only one side has a value, so the expected cutoff is dereferenced below
    // only when set.
    ASSERT_EQ(result.has_value(), row.cutoff.has_value()) << row.zone;
    if (result) {
      EXPECT_DOUBLE_EQ(result->unixSeconds(), *row.cutoff) << row.zone;
    }
  }
}

} // namespace
} // namespace zarodido
