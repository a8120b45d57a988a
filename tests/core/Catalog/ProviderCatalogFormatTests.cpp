/*
 * Tests the JSON form of the catalog types through json::decode and to_json directly, apart from
 * the schema and validator checks of a whole catalog. The reading table edits one valid provider
 * per case and states whether it still reads, so a value of the right type but without sense, such
 * as port -5, is accepted here. The writing tests guard the difference between an absent and an
 * empty list and send the bundled catalog through text and back. A last test covers the text
 * triple of a server.
 */
#include "Catalog/BundledCatalog.h"
#include "Catalog/ProviderCatalog.h"
#include "CatalogFixtures.h"
#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace zarodido {
namespace {

// Built anew on every call, so an edit made by one case cannot reach another.
json::Value providerJSON() {
  json::Value value;
  to_json(value, catalog_test::validProvider("alpha"));
  return value;
}

// When reads is false the edited value must throw and check is not consulted. When reads is true,
// a null check means that reading without an exception is enough.
struct ReadCase {
  const char* name;
  std::function<void(json::Value&)> change;
  bool reads;
  std::function<void(const CatalogProvider&)> check = nullptr;

  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogProviderReading : public testing::TestWithParam<ReadCase> {};

TEST_P(CatalogProviderReading, FollowsTheFormatRules) {
  json::Value value = providerJSON();
  GetParam().change(value);
  if (!GetParam().reads) {
    // The exception type matters: any other type thrown by the reader fails the case.
    EXPECT_THROW(json::decode<CatalogProvider>(value), json::DecodeError);
    return;
  }
  const auto provider = json::decode<CatalogProvider>(value);
  if (GetParam().check)
    GetParam().check(provider);
}

// Null in a required field fails, while null in an optional one reads as absent. Keys match by
// exact case, so "Listed" does not set listed. Ports must be whole numbers that fit in 64 bits:
// 993.5 and 1e30 fail, but -5 reads and is left to the validator.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogProviderReading,
    testing::Values(
        ReadCase{"MissingSourcesFails", [](json::Value& v) { v.erase("sources"); }, false},
        ReadCase{"EmptySourcesReads", [](json::Value& v) { v["sources"] = json::Value::array(); },
                 true, [](const CatalogProvider& p) { EXPECT_TRUE(p.sources.empty()); }},
        ReadCase{"MissingDomainsFails", [](json::Value& v) { v.erase("domains"); }, false},
        ReadCase{"NullRequiredFails", [](json::Value& v) { v["name"] = nullptr; }, false},
        ReadCase{"ListedNullIsAbsent", [](json::Value& v) { v["listed"] = nullptr; }, true,
                 [](const CatalogProvider& p) { EXPECT_EQ(p.listed, std::nullopt); }},
        ReadCase{"ListedTextFails", [](json::Value& v) { v["listed"] = "yes"; }, false},
        ReadCase{"OtherCaseKeyIsIgnored", [](json::Value& v) { v["Listed"] = true; }, true,
                 [](const CatalogProvider& p) { EXPECT_EQ(p.listed, std::nullopt); }},
        ReadCase{"PortAsTextFails", [](json::Value& v) { v["imap"]["port"] = "993"; }, false},
        ReadCase{"FractionalPortFails", [](json::Value& v) { v["imap"]["port"] = 993.5; }, false},
        ReadCase{"PortBeyondInt64Fails", [](json::Value& v) { v["imap"]["port"] = 1e30; }, false},
        ReadCase{"NegativePortReadsForTheValidator", [](json::Value& v) { v["smtp"]["port"] = -5; },
                 true, [](const CatalogProvider& p) { EXPECT_EQ(p.smtp.port, -5); }},
        ReadCase{"UnknownKeysAtEveryLevelAreIgnored",
                 [](json::Value& v) {
                   v["colour"] = "blue";
                   v["imap"]["tls"] = 3;
                   // A known key sits beside the unknown one, so the check can show that ignoring
                   // "speed" does not lose "idle".
                   v["quirks"] = json::Value{{"idle", true}, {"speed", "fast"}};
                 },
                 true,
                 [](const CatalogProvider& p) {
                   // ASSERT ends the check here if quirks is absent, before the next line
                   // dereferences it.
                   ASSERT_TRUE(p.quirks);
                   EXPECT_EQ(p.quirks->idle, true);
                 }},
        ReadCase{"QuirksOfWrongTypeFails", [](json::Value& v) { v["quirks"] = "none"; }, false},
        ReadCase{
            "RegionWithoutDomainsReads",
            [](json::Value& v) {
              // The region has every field except domains. That list is optional for a region,
              // although MissingDomainsFails shows it is required for the provider itself.
              v["regions"] = json::Value::array();
              v["regions"].push_back(json::Value{
                  {"id", "eu"},
                  {"name", "Europe"},
                  {"imap", {{"host", "imap.eu.example"}, {"port", 993}, {"security", "SSL/TLS"}}},
                  {"smtp", {{"host", "smtp.eu.example"}, {"port", 465}, {"security", "SSL/TLS"}}}});
            },
            true,
            [](const CatalogProvider& p) {
              ASSERT_TRUE(p.regions);
              ASSERT_EQ(p.regions->size(), 1u);
              EXPECT_EQ((*p.regions)[0].domains, std::nullopt);
            }},
        ReadCase{"RegionWithoutImapFails",
                 [](json::Value& v) {
                   v["regions"] = json::Value::array();
                   v["regions"].push_back(json::Value{{"id", "eu"}, {"name", "Europe"}});
                 },
                 false},
        ReadCase{"FolderMapWithNonTextValueFails",
                 [](json::Value& v) {
                   // The folder map is an object of texts, so the number 1 under "sent" makes the
                   // whole provider fail rather than dropping that entry.
                   v["quirks"] = json::Value{{"folders", {{"sent", 1}}}};
                 },
                 false},
        ReadCase{"TextsAreKeptAsWritten",
                 [](json::Value& v) { v["domains"] = json::Value::array({" Alpha.Example "}); },
                 true,
                 [](const CatalogProvider& p) {
                   // Reading neither trims nor lower-cases, so the spaces and capitals must
                   // survive.
                   EXPECT_EQ(p.domains, std::vector<std::string>{" Alpha.Example "});
                 }}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// The two states mean different things and compare unequal, so the writer must leave the key out
// for an absent list and write [] for an empty one. If both took the same form, one of the two
// could not read back equal.
TEST(CatalogProviderWriting, AbsentAndEmptyListsStayDistinctThroughARoundTrip) {
  CatalogProvider withoutMX = catalog_test::validProvider("alpha");
  CatalogProvider withEmptyMX = withoutMX;
  withEmptyMX.mx = std::vector<std::string>{};

  json::Value absentForm;
  to_json(absentForm, withoutMX);
  json::Value emptyForm;
  to_json(emptyForm, withEmptyMX);

  EXPECT_FALSE(absentForm.contains("mx"));
  ASSERT_TRUE(emptyForm.contains("mx"));
  EXPECT_TRUE(emptyForm["mx"].is_array() && emptyForm["mx"].empty());
  EXPECT_EQ(json::decode<CatalogProvider>(absentForm), withoutMX);
  EXPECT_EQ(json::decode<CatalogProvider>(emptyForm), withEmptyMX);
  EXPECT_NE(withoutMX, withEmptyMX);
}

// contains() is also true for a key holding null, so this check rejects both a written value and a
// written null.
TEST(CatalogProviderWriting, AbsentOptionalsLeaveNoKeyNorNull) {
  json::Value value;
  to_json(value, catalog_test::validProvider("alpha"));
  for (const char* key : {"listed", "mx", "mxName", "authservIds", "username", "regions",
                          "enableImap", "unsupported", "quirks"}) {
    EXPECT_FALSE(value.contains(key)) << key;
  }
  EXPECT_FALSE(value["authMethods"][0].contains("steps"));
}

// The catalog goes through json::write and json::parse, not just to_json, so a value that changes
// in text form, for instance through escaping, would also break the equality.
TEST(ProviderCatalogWriting, TheBuiltInCatalogReadsBackEqualFromItsWrittenForm) {
  const ProviderCatalog& bundled = BundledCatalog::catalog();
  json::Value written;
  to_json(written, bundled);
  const auto text = json::write(written);
  EXPECT_EQ(json::decode<ProviderCatalog>(json::parse(text)), bundled);
}

// The port becomes plain decimal text, and an empty host is passed through instead of being
// refused. The outer parentheses are needed because the preprocessor would split the braced list
// at its commas.
TEST(CatalogServerTriple, GivesHostPortInDecimalAndSecurity) {
  EXPECT_EQ((CatalogServer{"imap.example.com", 993, "SSL/TLS"}.triple()),
            (std::vector<std::string>{"imap.example.com", "993", "SSL/TLS"}));
  EXPECT_EQ((CatalogServer{"", 1025, "STARTTLS"}.triple()),
            (std::vector<std::string>{"", "1025", "STARTTLS"}));
}

} // namespace
} // namespace zarodido
