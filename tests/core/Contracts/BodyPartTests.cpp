/*
 * Checks the tree of MIME body parts: the size estimate, the exact texts of its enums, the
 * computed members, and its JSON form in both directions. bodyPartLeaf makes a single part and
 * bodyPartTree joins several into a message, which the JSON tests write, parse back, alter or
 * damage. Leaf defaults matter, since the expected JSON spells them out. A fault in a nested part
 * must surface at the root.
 */
#include "Contracts/BodyPart.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace zarodido {
namespace {

// Whatever is not passed keeps its default: 7bit encoding, no parameters, no children and no
// optional members.
BodyPart bodyPartLeaf(std::string id, std::string type, std::string subtype) {
  BodyPart part;
  part.partID = PartID(std::move(id));
  part.mediaType = std::move(type);
  part.mediaSubtype = std::move(subtype);
  return part;
}

// multipart/mixed with a text part, an attached message holding one body, and an image.
BodyPart bodyPartTree() {
  BodyPart root = bodyPartLeaf("", "multipart", "mixed");
  root.parameters = {{"boundary", "b1"}};
  BodyPart text = bodyPartLeaf("1", "text", "plain");
  text.parameters = {{"charset", "utf-8"}, {"format", "flowed"}};
  text.transferEncoding = ContentTransferEncoding::quotedPrintable;
  text.encodedSize = 120;
  BodyPart forwarded = bodyPartLeaf("2", "message", "rfc822");
  forwarded.children = {bodyPartLeaf("2.1", "text", "html")};
  BodyPart image = bodyPartLeaf("3", "image", "png");
  image.parameters = {{"name", "logo.png"}};
  image.contentID = "logo@x";
  image.transferEncoding = ContentTransferEncoding::base64;
  image.encodedSize = 1370;
  image.disposition = ContentDisposition::inline_;
  image.filename = "logo.png";
  // Tests reach parts by position, so the order is fixed: children[2] is the image and
  // children[1].children[0] the HTML body of the forwarded message.
  root.children = {text, forwarded, image};
  return root;
}

TEST(BodyPart, EstimatedDecodedSize) {
  struct Row {
    ContentTransferEncoding encoding;
    std::optional<int64_t> encodedSize;
    std::optional<int64_t> expected;
  };
  using E = ContentTransferEncoding;
  // The base64 rows fit lines of 78 encoded bytes, two of them the break: take two bytes off for
  // each line begun, then three quarters, rounded down and not below 0. For 1370 that is 18 lines,
  // 1370 - 36 = 1334, and 1000. The other encodings listed give the size unchanged, and no size
  // gives no estimate.
  const Row rows[] = {
      {E::base64, 0, 0},
      {E::base64, 1, 0},
      {E::base64, 2, 0},
      {E::base64, 4, 1},
      {E::base64, 76, 55},
      {E::base64, 78, 57},
      {E::base64, 79, 56},  // a second line has begun: its break is subtracted too
      {E::base64, 1370, 1000},
      {E::base64, 100000, 73075},
      {E::base64, -5, 0},
      {E::base64, std::nullopt, std::nullopt},
      {E::quotedPrintable, 1000, 1000},
      {E::sevenBit, 1000, 1000},
      {E::binary, 0, 0},
      {E::quotedPrintable, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(toString(row.encoding)) + " " +
                 (row.encodedSize ? std::to_string(*row.encodedSize) : "none"));
    BodyPart part = bodyPartLeaf("1", "application", "octet-stream");
    part.transferEncoding = row.encoding;
    part.encodedSize = row.encodedSize;
    EXPECT_EQ(part.estimatedDecodedSize(), row.expected);
  }
}

TEST(BodyPart, EstimatedDecodedSizeDoesNotOverflowNearTheLimit) {
  BodyPart part = bodyPartLeaf("1", "application", "octet-stream");
  part.transferEncoding = ContentTransferEncoding::base64;
  constexpr int64_t largest = std::numeric_limits<int64_t>::max();
  // Multiplying the largest sizes by 3 before dividing by 4 would overflow, as would subtracting
  // from the smallest value. Even there the estimate must be at least 0 and below the maximum.
  for (int64_t size : {largest, largest - 40, std::numeric_limits<int64_t>::min()}) {
    part.encodedSize = size;
    const auto estimate = part.estimatedDecodedSize();
    ASSERT_TRUE(estimate.has_value());
    EXPECT_GE(*estimate, 0);
    EXPECT_LT(*estimate, std::numeric_limits<int64_t>::max());
  }
}

TEST(BodyPart, RawValuesMatchExactly) {
  struct Row {
    const char* text;
    std::optional<ContentTransferEncoding> expected;
  };
  // Texts are matched exactly, with no case folding or trimming, and the enumerator's own name
  // quotedPrintable is not accepted for quoted-printable.
  const Row rows[] = {
      {"7bit", ContentTransferEncoding::sevenBit},
      {"8bit", ContentTransferEncoding::eightBit},
      {"binary", ContentTransferEncoding::binary},
      {"base64", ContentTransferEncoding::base64},
      {"quoted-printable", ContentTransferEncoding::quotedPrintable},
      {"BASE64", std::nullopt},
      {" base64", std::nullopt},
      {"quotedPrintable", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(fromString<ContentTransferEncoding>(row.text), row.expected);
    // Rows with a value are also turned back into text, so both directions must agree.
    if (row.expected) {
      EXPECT_EQ(toString(*row.expected), row.text);
    }
  }
  EXPECT_EQ(fromString<ContentDisposition>("inline"), ContentDisposition::inline_);
  EXPECT_EQ(fromString<ContentDisposition>("attachment"), ContentDisposition::attachment);
  EXPECT_EQ(fromString<ContentDisposition>("Inline"), std::nullopt);
}

TEST(BodyPart, ComputedMembers) {
  BodyPart part = bodyPartLeaf("1", "Multipart", "Mixed");
  EXPECT_EQ(part.mimeType(), "Multipart/Mixed");
  EXPECT_FALSE(part.isMultipart());  // producers store lower case; the check is exact
  part.mediaType = "multipart";
  EXPECT_TRUE(part.isMultipart());
  EXPECT_EQ(part.charset(), std::nullopt);
  // The parameter name is matched exactly, in lower case, while its value is returned as it
  // stands, capitals included.
  part.parameters = {{"Charset", "latin1"}};
  EXPECT_EQ(part.charset(), std::nullopt);
  part.parameters = {{"charset", "ISO-8859-1"}};
  EXPECT_EQ(part.charset(), "ISO-8859-1");
}

TEST(BodyPart, PartIDsCompareAsTextAndCodeAsBareStrings) {
  // Part ids are not read as numbers, so 1.2 and 1.02 differ. In JSON an id is a plain string, and
  // the number 1 is refused.
  EXPECT_NE(PartID("1.2"), PartID("1.02"));
  EXPECT_EQ(PartID("1.2").sqlValue(), SQLValue::text("1.2"));
  EXPECT_EQ(json::write(json::Value(PartID("2.1"))), R"("2.1")");
  EXPECT_EQ(json::decode<PartID>(json::parse(R"("")")), PartID());
  EXPECT_THROW(json::decode<PartID>(json::parse("1")), json::DecodeError);
}

TEST(BodyPart, LeafJSONForm) {
  // Unset optionals leave no key, but empty parameters and children are written as an empty object
  // and an empty list, since decoding demands both keys.
  BodyPart minimal = bodyPartLeaf("1", "text", "plain");
  EXPECT_EQ(json::write(json::Value(minimal)),
            R"({"children":[],"mediaSubtype":"plain","mediaType":"text","parameters":{},)"
            R"("partID":"1","transferEncoding":"7bit"})");
  const BodyPart image = bodyPartTree().children[2];
  EXPECT_EQ(json::write(json::Value(image)),
            R"({"children":[],"contentID":"logo@x","disposition":"inline","encodedSize":1370,)"
            R"("filename":"logo.png","mediaSubtype":"png","mediaType":"image",)"
            R"("parameters":{"name":"logo.png"},"partID":"3","transferEncoding":"base64"})");
}

TEST(BodyPart, TreeRoundTripsThroughJSON) {
  const BodyPart tree = bodyPartTree();
  const auto decoded = json::decode<BodyPart>(json::parse(json::write(json::Value(tree))));
  EXPECT_EQ(decoded, tree);
  EXPECT_EQ(std::hash<BodyPart>{}(decoded), std::hash<BodyPart>{}(tree));
  BodyPart changed = tree;
  // The change sits two levels down, so equality has to compare children recursively.
  changed.children[1].children[0].mediaSubtype = "plain";
  EXPECT_NE(changed, tree);
  // A root whose parse left parts out says how many; the key stands only then.
  BodyPart cut = tree;
  cut.droppedParts = 4489;
  const std::string text = json::write(json::Value(cut));
  EXPECT_NE(text.find(R"("droppedParts":4489)"), std::string::npos) << text;
  EXPECT_EQ(json::decode<BodyPart>(json::parse(text)), cut);
  EXPECT_NE(cut, tree);
  EXPECT_EQ(json::write(json::Value(tree)).find("droppedParts"), std::string::npos);
}

TEST(BodyPart, DecodingFailsOnMissingKeysAndUnknownRawValues) {
  const json::Value good(bodyPartTree().children[2]);
  for (const char* key :
       {"partID", "mediaType", "mediaSubtype", "parameters", "transferEncoding", "children"}) {
    SCOPED_TRACE(key);
    json::Value missing = good;
    missing.erase(key);
    EXPECT_THROW(json::decode<BodyPart>(missing), json::DecodeError);
  }
  struct Change {
    const char* key;
    json::Value value;
  };
  // Each change is made to a fresh copy of a valid image part. A wrong type is not converted: 7.5
  // is not cut to 7, and the text "1370" is not read as a number.
  const Change changes[] = {
      {"transferEncoding", "BASE64"},
      {"transferEncoding", "x-uuencode"},
      {"disposition", "attached"},
      {"encodedSize", 7.5},
      {"encodedSize", "1370"},
      {"parameters", json::Value::array()},
      {"parameters", json::Value{{"name", 1}}},
      {"children", json::Value{{"partID", "3.1"}}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(std::string(change.key) + "=" + json::write(change.value));
    json::Value bad = good;
    bad[change.key] = change.value;
    EXPECT_THROW(json::decode<BodyPart>(bad), json::DecodeError);
  }
  // A broken grandchild fails the whole tree.
  json::Value tree(bodyPartTree());
  tree["children"][1]["children"][0].erase("mediaType");
  EXPECT_THROW(json::decode<BodyPart>(tree), json::DecodeError);
}

}  // namespace
}  // namespace zarodido
