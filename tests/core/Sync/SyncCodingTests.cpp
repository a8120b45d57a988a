// The sync JSON value and the encodings every synced record uses: their golden values and the
// inputs they must refuse.

#include "Sync/Base64URL.h"
#include "Sync/CanonicalJSON.h"
#include "Sync/CrockfordBase32.h"
#include "Sync/SyncError.h"
#include "Sync/SyncJSON.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

using synctest::bytes;

SyncJSON readText(const std::string& text) {
  return SyncJSON::fromJSON(json::parse(text));
}

TEST(SyncJSON, ReadsEachCaseAndRefusesFractionsAtAnyDepth) {
  struct Row {
    std::string text;
    std::optional<SyncJSON> expected; // none: refused
  };
  const std::vector<Row> rows = {
      {"true", SyncJSON::boolean(true)},
      {"1", SyncJSON::integer(1)},
      {"\"1\"", SyncJSON::string("1")},
      {"null", SyncJSON::null()},
      {"[]", SyncJSON::array({})},
      {"{}", SyncJSON::object({})},
      {"-9223372036854775808", SyncJSON::integer(INT64_MIN)},
      {"[1, \"a\", [false, null]]",
       SyncJSON::array({SyncJSON::integer(1), SyncJSON::string("a"),
                        SyncJSON::array({SyncJSON::boolean(false), SyncJSON::null()})})},
      {"1.5", std::nullopt},
      {"[1, 2.5]", std::nullopt},
      {"{\"a\": 0.5}", std::nullopt},
      {"{\"a\": {\"b\": [1, {\"c\": 1e-3}]}}", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    if (row.expected) {
      EXPECT_EQ(readText(row.text), *row.expected);
      continue;
    }
    try {
      readText(row.text);
      ADD_FAILURE() << "read";
    } catch (const json::DecodeError& error) {
      EXPECT_STREQ(error.what(), "unsupported JSON value (only integers are allowed)");
    }
  }
}

TEST(SyncJSON, EqualityIsStructuralAndHashFollowsIt) {
  EXPECT_NE(SyncJSON::boolean(true), SyncJSON::integer(1));
  const SyncJSON a = readText("{\"x\": 1, \"y\": [true]}");
  const SyncJSON b = readText("{\"y\": [true], \"x\": 1}");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(readText("[1, 2]"), readText("[2, 1]"));
  EXPECT_EQ(SyncJSON::integer(7).intValue(), 7);
  EXPECT_EQ(SyncJSON::integer(7).boolValue(), std::nullopt);
  EXPECT_EQ(SyncJSON::string("a").stringValue(), "a");
}

TEST(Base64URL, GoldenValuesAndStrictDecoding) {
  EXPECT_EQ(Base64URL::encode(bytes({0xFB, 0xFF})), "-_8");
  EXPECT_EQ(Base64URL::encode({}), "");
  EXPECT_EQ(Base64URL::decode("-_8"), bytes({0xFB, 0xFF}));
  EXPECT_EQ(Base64URL::decode(""), crypto::Bytes());
  for (const char* refused : {"-_8=", "+/8", "A", "ab cd", "ab\ncd", "abc\t"})
    EXPECT_EQ(Base64URL::decode(refused), std::nullopt) << refused;
}

TEST(CrockfordBase32, GoldenValues) {
  EXPECT_EQ(CrockfordBase32::encode(bytes({0xFF})), "ZW");
  EXPECT_EQ(CrockfordBase32::encode(bytes({1, 2, 3, 4, 5})), "04106105");
  EXPECT_EQ(CrockfordBase32::encode({}), "");
  EXPECT_EQ(CrockfordBase32::encode(crypto::Bytes(24, 0)).size(), 39u);
}

TEST(CrockfordBase32, DecodingTable) {
  struct Row {
    std::string text;
    std::size_t count;
    std::optional<crypto::Bytes> expected;
  };
  const std::vector<Row> rows = {
      {"zw", 1, bytes({0xFF})},
      {"ZX", 1, std::nullopt}, // left-over bits not zero
      {"ZW", 2, std::nullopt}, // too few symbols for two bytes
      {"0410-6105", 5, bytes({1, 2, 3, 4, 5})},
      {"0410 6105", 5, bytes({1, 2, 3, 4, 5})},
      {"O41O61O5", 5, bytes({1, 2, 3, 4, 5})},
      {"i", 0, std::nullopt},
      {"ZU", 1, std::nullopt},  // U is not in the alphabet
      {"Z_W", 1, std::nullopt}, // only "-" and " " are skipped
      {"", 0, crypto::Bytes()},
      {"0410610500", 5, std::nullopt}, // a sixth byte
  };
  for (const Row& row : rows)
    EXPECT_EQ(CrockfordBase32::decode(row.text, row.count), row.expected) << row.text;
  // "I" and "L" in either case read as 1.
  EXPECT_EQ(CrockfordBase32::decode("0L", 1), CrockfordBase32::decode("01", 1));
  EXPECT_EQ(CrockfordBase32::decode("0i", 1), CrockfordBase32::decode("01", 1));
}

TEST(CanonicalJSON, SortsEveryObjectKeepsSlashesAndIsStable) {
  json::Value first = json::Value::object();
  first["b"] = "x/y";
  first["a"] = json::Value::object();
  first["a"]["z"] = 1;
  first["a"]["c"] = json::Value::array({true, nullptr});
  json::Value second = json::Value::object();
  second["a"] = json::Value::object();
  second["a"]["c"] = json::Value::array({true, nullptr});
  second["a"]["z"] = 1;
  second["b"] = "x/y";
  EXPECT_EQ(CanonicalJSON::encode(first), "{\"a\":{\"c\":[true,null],\"z\":1},\"b\":\"x/y\"}");
  EXPECT_EQ(CanonicalJSON::encode(first), CanonicalJSON::encode(second));
  EXPECT_EQ(CanonicalJSON::encode(json::Value(INT64_MIN)), "-9223372036854775808");
}

TEST(RandomBytes, CountsAndFreshness) {
  EXPECT_TRUE(randomBytes(0).empty());
  EXPECT_EQ(randomBytes(16).size(), 16u);
  EXPECT_NE(randomBytes(16), randomBytes(16));
}

TEST(SyncError, TextFormsNameTheCaseAndPayload) {
  EXPECT_EQ(SyncError::tampered("version").description(), "tampered(\"version\")");
  EXPECT_EQ(SyncError::relay(409, "version_conflict").description(),
            "relay(status: 409, code: \"version_conflict\")");
  EXPECT_EQ(SyncError::transport("the sync relay must use https").description(),
            "transport(\"the sync relay must use https\")");
  EXPECT_EQ(SyncError::revoked().description(), "revoked");
  EXPECT_EQ(SyncError::relay(404, "a"), SyncError::relay(404, "a"));
  EXPECT_NE(SyncError::relay(404, "a"), SyncError::relay(403, "a"));
  EXPECT_NE(SyncError::tampered("a"), SyncError::transport("a"));
}

} // namespace
} // namespace zarodido
