/*
 * Pins down how ProviderCatalog::decode turns bytes into a catalog or into one of three errors:
 * unsupported schema, malformed or invalid. Most inputs are a valid catalog written as JSON with a
 * small edit, so the edit alone decides the outcome, and decodeFailure turns the thrown error into
 * a value that can be compared. The cases also fix the precedence: a foreign schema version is
 * reported even when the rest has the wrong shape, and validator messages appear for documents
 * that read correctly.
 */
#include "Catalog/ProviderCatalog.h"
#include "CatalogFixtures.h"
#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace zarodido {
namespace {

using DecodeError = ProviderCatalog::DecodeError;

// The edit is applied to the JSON value rather than to the catalog, so a case can build shapes the
// C++ types cannot hold, such as a port given as text or a required key that is gone.
std::string validDocument(const std::function<void(json::Value&)>& change = nullptr) {
  json::Value document;
  to_json(document, catalog_test::validCatalog());
  if (change)
    change(document);
  return json::write(document);
}

// Only DecodeError is caught; another exception type escapes and fails the test by itself.
// ADD_FAILURE is used because FAIL returns void and cannot appear in a function with a result, so
// a dummy error is returned to let the caller finish.
DecodeError decodeFailure(std::string_view bytes) {
  try {
    ProviderCatalog::decode(bytes);
  } catch (const DecodeError& error) {
    return error;
  }
  ADD_FAILURE() << "decode succeeded for " << bytes;
  return DecodeError::malformed("(none)");
}

TEST(ProviderCatalogDecode, ReturnsTheCatalogAsRead) {
  EXPECT_EQ(ProviderCatalog::decode(validDocument()), catalog_test::validCatalog());
}

struct SchemaCase {
  const char* name;
  std::string bytes;
  int64_t version;

  // GoogleTest finds this through argument-dependent lookup and prints the case name instead of
  // the document.
  friend void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }
};

class ProviderCatalogDecodeSchema : public testing::TestWithParam<SchemaCase> {};

TEST_P(ProviderCatalogDecodeSchema, RefusesAnotherVersionWhateverTheShape) {
  EXPECT_EQ(decodeFailure(GetParam().bytes), DecodeError::unsupportedSchema(GetParam().version));
}

// A whole number written as 3.0 counts as version 3, whereas 1.5 is malformed in the table further
// down. BadShape has text where a list belongs and still reports version 2, which shows that the
// version is judged first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderCatalogDecodeSchema,
    testing::Values(SchemaCase{"BadShape", R"({"schemaVersion": 2, "providers": "none"})", 2},
                    SchemaCase{"IntegralFloat", R"({"schemaVersion": 3.0})", 3},
                    SchemaCase{"Negative", R"({"schemaVersion": -1})", -1},
                    SchemaCase{"OtherwiseValid",
                               validDocument([](json::Value& d) { d["schemaVersion"] = 2; }), 2}),
    [](const testing::TestParamInfo<SchemaCase>& info) { return info.param.name; });

struct MalformedCase {
  const char* name;
  std::string bytes;

  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class ProviderCatalogDecodeMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(ProviderCatalogDecodeMalformed, ReportsMalformedWithADescription) {
  const auto error = decodeFailure(GetParam().bytes);
  EXPECT_EQ(error.kind(), DecodeError::Kind::malformed) << error.description();
  EXPECT_FALSE(error.malformedDescription().empty());
}

// The edits to schemaVersion here leave no usable integer, so the error is malformed and not an
// unsupported version. InvalidUTF8 has an acceptable version and correct JSON syntax around the
// byte 0xff, which cannot occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderCatalogDecodeMalformed,
    testing::Values(MalformedCase{"NotJSON", "{not json"}, MalformedCase{"Empty", ""},
                    MalformedCase{"TopLevelArray", "[1, 2]"},
                    MalformedCase{"SchemaVersionAsText",
                                  validDocument([](json::Value& d) { d["schemaVersion"] = "1"; })},
                    MalformedCase{"SchemaVersionFraction", R"({"schemaVersion": 1.5})"},
                    MalformedCase{"MissingSchemaVersion",
                                  validDocument([](json::Value& d) { d.erase("schemaVersion"); })},
                    MalformedCase{"ProviderWithoutSources", validDocument([](json::Value& d) {
                                    d["providers"][0].erase("sources");
                                  })},
                    MalformedCase{"PortAsText", validDocument([](json::Value& d) {
                                    d["providers"][0]["imap"]["port"] = "993";
                                  })},
                    MalformedCase{"InvalidUTF8",
                                  std::string("{\"schemaVersion\": 1, \"issuedAt\": \"\xff\"}")}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// The second provider is damaged here, and only the field name is looked for, so the rest of the
// wording is free to change.
TEST(ProviderCatalogDecode, MalformedDescriptionNamesWhereTheFailureIs) {
  const auto error = decodeFailure(
      validDocument([](json::Value& d) { d["providers"][1]["imap"]["port"] = "993"; }));
  EXPECT_NE(error.malformedDescription().find("port"), std::string::npos)
      << error.malformedDescription();
}

// One document carries three faults, and all must be reported, catalog level first and then the
// provider's key and server. The key edit also changes the label: the port message says "provider
// Alpha", not the key the fixture started with.
TEST(ProviderCatalogDecode, InvalidCarriesTheValidatorsWholeListInOrder) {
  const auto bytes = validDocument([](json::Value& d) {
    d["version"] = 0;
    d["providers"][0]["key"] = "Alpha";
    d["providers"][0]["imap"]["port"] = 0;
  });
  EXPECT_EQ(decodeFailure(bytes),
            DecodeError::invalid({"version must be positive", "provider Alpha: bad key",
                                  "provider Alpha imap: bad port 0"}));
}

TEST(ProviderCatalogDecodeError, DescribesCaseAndPayload) {
  EXPECT_EQ(DecodeError::malformed("keyNotFound: \"key\"").description(),
            "malformed: keyNotFound: \"key\"");
  EXPECT_EQ(DecodeError::unsupportedSchema(7).description(), "unsupportedSchema: 7");
  EXPECT_EQ(DecodeError::invalid({"no providers", "version must be positive"}).description(),
            "invalid: no providers; version must be positive");
  EXPECT_NE(DecodeError::invalid({"a"}), DecodeError::invalid({"b"}));
  // The same text under two kinds must compare unequal, so equality has to look at the kind as
  // well as the payload.
  EXPECT_NE(DecodeError::malformed("1"), DecodeError::invalid({"1"}));
}

} // namespace
} // namespace zarodido
