/*
 * Pins how JSON values become C++ values and back: strict number ranges, no conversion between
 * kinds, and errors that name the path to the bad value. Small local records with their own
 * from_json stand in for real ones, and decode<T> reaches them through argument-dependent lookup.
 * Most failures are checked by the exact DecodeError text, so a change of wording in the decoders
 * shows up here. The later tests cover raw-value enums, field accessors and enumeration cases
 * written as objects keyed by the case name.
 */
#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::json {
namespace {

// A small record coded the way every stored record is.
struct CodingSample {
  std::string name;
  uint32_t port = 0;
  std::optional<std::string> note;
  std::vector<uint8_t> blob;
};

// Found by argument-dependent lookup, so it must stay in the namespace of CodingSample. Fields are
// read in this order, and the first bad one throws, which decides the message when several are
// wrong. Members that aren't asked for are never looked at, so unknown ones pass.
void from_json(const Value& v, CodingSample& s) {
  s.name = decodeField<std::string>(v, "name");
  s.port = decodeField<uint32_t>(v, "port");
  s.note = decodeOptionalField<std::string>(v, "note");
  s.blob = decodeField<std::vector<uint8_t>>(v, "blob");
}

// A record decoder written with nlohmann's own accessors.
struct CodingLaxSample {
  int n = 0;
};

// at() and get() throw nlohmann's exceptions, not DecodeError. That is the point of this decoder:
// the last test checks that decode translates them.
void from_json(const Value& v, CodingLaxSample& s) { s.n = v.at("n").get<int>(); }

// Runs the call and returns the message of the DecodeError it throws. Any other exception type
// passes through and fails the calling test, while a call that succeeds gives a text no expected
// message equals.
std::string decodeErrorOf(auto&& decodeCall) {
  try {
    decodeCall();
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(JSONCoding, UnsignedDecodingIsStrict) {
  const struct {
    const char* text;
    // nullopt means that decoding must throw.
    std::optional<uint32_t> expected;
  } cases[] = {
      {"0", 0u},
      {"7", 7u},
      {"7.0", 7u},
      {"4294967295", 4294967295u},
      {"4294967295.0", 4294967295u},
      {"7.5", std::nullopt},
      {"-1", std::nullopt},
      {"-1.0", std::nullopt},
      {"4294967296", std::nullopt},
      {"1e300", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[7]", std::nullopt},
  };
  // The value decides, not the spelling: 7.0 is a float in the tree but a whole number, so it
  // reads as 7, while 7.5 is refused rather than truncated. 4294967295 is the largest uint32_t,
  // and one more must throw instead of wrapping to 0.
  for (const auto& c : cases) {
    const Value v = parse(c.text);
    if (c.expected) {
      EXPECT_EQ(decode<uint32_t>(v), *c.expected) << c.text;
    } else {
      EXPECT_THROW(decode<uint32_t>(v), DecodeError) << c.text;
    }
  }
}

TEST(JSONCoding, WideIntegersKeepTheirFullRange) {
  EXPECT_EQ(decode<int64_t>(parse("-9223372036854775808")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(decode<int64_t>(parse("9223372036854775807")), std::numeric_limits<int64_t>::max());
  EXPECT_THROW(decode<int64_t>(parse("9223372036854775808")), DecodeError);
  // This is 2^63 as a double, one above the int64_t maximum. That maximum has no exact double and
  // rounds up to 2^63, so a range check comparing with the rounded limit by <= would let this
  // value through.
  EXPECT_THROW(decode<int64_t>(parse("9223372036854775808.0")), DecodeError);
  // The lower limit, -2^63, is a power of two and exact as a double, so it is accepted in float
  // form.
  EXPECT_EQ(decode<int64_t>(parse("-9223372036854775808.0")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(decode<uint64_t>(parse("18446744073709551615")), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(decode<uint64_t>(parse("9223372036854775808")), uint64_t{1} << 63);
  // 2^64 is exact as a double and the first value past the range.
  EXPECT_THROW(decode<uint64_t>(parse("18446744073709551616.0")), DecodeError);
  EXPECT_THROW(decode<uint64_t>(parse("-1")), DecodeError);
  EXPECT_EQ(decode<int32_t>(parse("-2147483648")), std::numeric_limits<int32_t>::min());
  EXPECT_THROW(decode<int32_t>(parse("2147483648")), DecodeError);
  EXPECT_THROW(decode<int16_t>(parse("-32769")), DecodeError);
  // Cast to a signed type before the range check, this would turn into -1 and be accepted.
  EXPECT_THROW(decode<int32_t>(parse("18446744073709551615")), DecodeError);
}

TEST(JSONCoding, KindsAreNotConverted) {
  EXPECT_THROW(decode<std::string>(Value(5)), DecodeError);
  EXPECT_THROW(decode<bool>(Value(1)), DecodeError);
  EXPECT_THROW(decode<bool>(Value("true")), DecodeError);
  EXPECT_THROW(decode<double>(Value(true)), DecodeError);
  EXPECT_THROW(decode<double>(Value("1.5")), DecodeError);
  EXPECT_THROW(decode<int>(Value(false)), DecodeError);
  // Integers do widen to double; it is the one step between kinds that this test allows.
  EXPECT_EQ(decode<double>(Value(3)), 3.0);
  // Neither side is exact: 2^64 - 1 rounds to 2^64 in both, so the comparison holds.
  EXPECT_EQ(decode<double>(parse("18446744073709551615")), 18446744073709551615.0);
  EXPECT_TRUE(decode<bool>(Value(true)));
  EXPECT_EQ(decode<std::string>(Value("x")), "x");
}

TEST(JSONCoding, DatesAndBytesUseTheStoredForms) {
  // A quarter is exact in binary, so the date can be compared for equality after passing through
  // text.
  const Date d(700000000.25);
  EXPECT_EQ(write(encodeDate(d)), "700000000.25");
  EXPECT_EQ(decode<Date>(parse("700000000.25")), d);
  EXPECT_EQ(decode<Date>(parse("-5")), Date(-5));
  EXPECT_THROW(decode<Date>(Value("2024-01-01T00:00:00Z")), DecodeError);
  Value viaAdl;
  to_json(viaAdl, Date(12));
  EXPECT_EQ(write(viaAdl), "12");

  const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x10};
  // The bits of 00 FF 10 regroup as 0, 15, 60, 16, which are the letters A, P, 8, Q.
  EXPECT_EQ(encodeBytes(bytes), Value("AP8Q"));
  EXPECT_EQ(decodeBytes(Value("AP8Q")), bytes);
  EXPECT_EQ(decode<std::vector<uint8_t>>(Value("")), std::vector<uint8_t>{});
  EXPECT_THROW(decodeBytes(Value("AP8")), DecodeError);
  // The hyphen belongs to the URL alphabet, and stored bytes use the standard one.
  EXPECT_THROW(decodeBytes(Value("AP-Q")), DecodeError);
  // An array of numbers is refused although it holds the same three bytes.
  EXPECT_THROW(decodeBytes(Value::array({0, 255, 16})), DecodeError);
}

TEST(JSONCoding, RecordFieldsRequiredOptionalAndUnknown) {
  const CodingSample full = decode<CodingSample>(
      parse(R"({"name":"a","port":993,"note":"n","blob":"AQ==","unknown":[1]})"));
  EXPECT_EQ(full.name, "a");
  EXPECT_EQ(full.port, 993u);
  EXPECT_EQ(full.note, "n");
  EXPECT_EQ(full.blob, std::vector<uint8_t>{1});

  // A missing member and an explicit null both read as no value for an optional field.
  for (const char* text : {R"({"name":"a","port":993,"blob":""})",
                           R"({"name":"a","port":993,"blob":"","note":null})"}) {
    EXPECT_EQ(decode<CodingSample>(parse(text)).note, std::nullopt) << text;
  }

  const struct {
    const char* text;
    const char* message;
  } failures[] = {
      {R"({"port":993,"blob":""})", R"(keyNotFound: "name")"},
      {R"({"name":null,"port":993,"blob":""})", R"(valueNotFound: "name" is null)"},
      {R"({"name":1,"port":993,"blob":""})",
       R"("name": typeMismatch: expected a string, found an integer)"},
      {R"({"name":"a","port":7.5,"blob":""})",
       R"("port": dataCorrupted: the number 7.5 is not an integer in 0...4294967295)"},
      {R"({"name":"a","port":1,"blob":"","note":3})",
       R"("note": typeMismatch: expected a string, found an integer)"},
      {R"([])", R"(typeMismatch: expected an object, found an array)"},
  };
  // The quoted field name comes first when the value itself is bad, but a missing or null member
  // is reported by the enclosing object, so there the name follows the error kind.
  for (const auto& f : failures) {
    EXPECT_EQ(decodeErrorOf([&] { decode<CodingSample>(parse(f.text)); }), f.message) << f.text;
  }
}

TEST(JSONCoding, ErrorsNameThePathThroughNestedValues) {
  // The second record lacks its port. Array indices in the path count from zero, hence [1].
  const Value v = parse(R"({"items":[{"name":"a","port":1,"blob":""},{"name":"b","blob":""}]})");
  EXPECT_EQ(decodeErrorOf([&] { decodeField<std::vector<CodingSample>>(v, "items"); }),
            R"("items"[1]: keyNotFound: "port")");
  // Object keys are joined to the path with a dot, and the range quoted is that of uint16_t, the
  // element type.
  const Value m = parse(R"({"ports":{"imap":993,"smtp":-1}})");
  EXPECT_EQ(decodeErrorOf([&] { decodeField<std::map<std::string, uint16_t>>(m, "ports"); }),
            R"("ports"."smtp": dataCorrupted: the number -1 is not an integer in 0...65535)");
  EXPECT_EQ(decodeErrorOf([&] { decodeArray<int>(Value("x")); }),
            "typeMismatch: expected an array, found a string");
}

TEST(JSONCoding, ContainersDecodeTheirElementsStrictly) {
  EXPECT_EQ(decode<std::vector<uint32_t>>(parse("[1,2.0]")), (std::vector<uint32_t>{1, 2}));
  EXPECT_THROW(decode<std::vector<uint32_t>>(parse("[1,2.5]")), DecodeError);
  // Null is accepted here because the target is optional; for a plain uint32_t it throws.
  EXPECT_EQ(decode<std::optional<int>>(Value(nullptr)), std::nullopt);
  EXPECT_EQ(decode<std::optional<int>>(Value(4)), 4);
  const auto m = decode<std::map<std::string, std::string>>(parse(R"({"b":"2","a":"1"})"));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // Asking for a Value returns the tree unchanged.
  EXPECT_EQ(decode<Value>(parse("[1]")), parse("[1]"));
}

enum class CodingShade { light, dark };

// Matching is exact and case-sensitive; nullopt tells decodeRawValue that the text is unknown.
std::optional<CodingShade> codingShadeFromText(std::string_view text) {
  if (text == "light")
    return CodingShade::light;
  if (text == "dark")
    return CodingShade::dark;
  return std::nullopt;
}

TEST(JSONCoding, RawValuesDecodeOnlyKnownTexts) {
  EXPECT_EQ(decodeRawValue<CodingShade>(Value("dark"), "Shade", &codingShadeFromText),
            CodingShade::dark);
  // The capital D makes the text unknown. The message uses the type name passed as the second
  // argument.
  EXPECT_EQ(decodeErrorOf([] {
              decodeRawValue<CodingShade>(Value("Dark"), "Shade", &codingShadeFromText);
            }),
            "Cannot initialize Shade from invalid String value Dark");
  EXPECT_THROW(decodeRawValue<CodingShade>(Value(1), "Shade", &codingShadeFromText), DecodeError);
}

TEST(JSONCoding, FieldAccessors) {
  const Value v = parse(R"({"a":1,"n":null})");
  EXPECT_EQ(field(v, "a"), 1);
  // A null pointer stands for both a null member and a missing one, so callers can't tell them
  // apart.
  EXPECT_EQ(optionalField(v, "n"), nullptr);
  EXPECT_EQ(optionalField(v, "missing"), nullptr);
  ASSERT_NE(optionalField(v, "a"), nullptr);
  EXPECT_THROW(optionalField(Value(1), "a"), DecodeError);
  EXPECT_THROW(field(Value::array(), "a"), DecodeError);
  EXPECT_EQ(decodeOptionalField<int>(v, "n"), std::nullopt);
  EXPECT_EQ(decodeErrorOf([&] { decodeOptionalField<std::string>(v, "a"); }),
            R"("a": typeMismatch: expected a string, found an integer)");

  // An empty optional adds no member at all, not a null, so "x" is absent from the text. Bytes and
  // dates take their stored forms, Base64 text and a number.
  Value out = Value::object();
  putOptional(out, "x", std::optional<int>());
  putOptional(out, "y", std::optional<int>(2));
  putOptional(out, "b", std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{1}));
  putOptional(out, "d", std::optional<Date>(Date(1.5)));
  EXPECT_EQ(write(out), R"({"b":"AQ==","d":1.5,"y":2})");
}

TEST(JSONCoding, EnumerationCases) {
  // A case without a payload still gets an empty object as its value.
  EXPECT_EQ(write(encodeCase("plain")), R"({"plain":{}})");
  EXPECT_EQ(write(encodeCase("network", Value::object({{"_0", "timeout"}}))),
            R"({"network":{"_0":"timeout"}})");

  const Value auth = parse(R"({"auth":{"_0":"bad password"}})");
  const auto [name, payload] = decodeCase(auth);
  EXPECT_EQ(name, "auth");
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(decodeField<std::string>(*payload, "_0"), "bad password");

  // No key and two keys are equally ambiguous, so both give the same message.
  for (const char* text : {"{}", R"({"a":{},"b":{}})"}) {
    EXPECT_EQ(decodeErrorOf([&] { decodeCase(parse(text)); }),
              "Invalid number of keys found, expected one.")
        << text;
  }
  EXPECT_THROW(decodeCase(Value("auth")), DecodeError);
  // The payload must itself be an object.
  EXPECT_THROW(decodeCase(parse(R"({"auth":"x"})")), DecodeError);
}

TEST(JSONCoding, EnumerationCasesAmongKnownNames) {
  constexpr std::array<std::string_view, 3> names = {"network", "auth", "offline"};
  struct Case {
    const char* text;
    std::optional<std::size_t> index;
  };
  // Exactly one of the known names must be present. With an unknown member alone none matches, and
  // with two known members the choice is unclear.
  const Case cases[] = {
      {R"({"auth":{"_0":"x"}})", 1},
      {R"({"offline":{},"addedLater":5})", 2},  // members beside the case are ignored
      {R"({"addedLater":{}})", std::nullopt},
      {"{}", std::nullopt},
      {R"({"network":{},"auth":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Kept in a variable because the payload returned below is a pointer into this tree.
    const Value value = parse(c.text);
    if (c.index) {
      const auto [index, payload] = decodeCase(value, names);
      EXPECT_EQ(index, *c.index) << c.text;
      // The address is compared, not the content, which proves the payload is not a copy.
      EXPECT_EQ(payload, &value.at(std::string(names[index]))) << c.text;
    } else {
      EXPECT_EQ(decodeErrorOf([&] { decodeCase(value, names); }),
                "Invalid number of keys found, expected one.")
          << c.text;
    }
  }
  EXPECT_THROW(decodeCase(parse(R"({"auth":"x"})"), names), DecodeError);
  EXPECT_THROW(decodeCase(Value::array(), names), DecodeError);
}

TEST(JSONCoding, LibraryExceptionsFromRecordDecodersBecomeDecodeErrors) {
  // The library's own text starts with a bracketed exception id; the expected message has the
  // error kind in its place.
  EXPECT_EQ(decodeErrorOf([&] { decode<CodingLaxSample>(parse("{}")); }),
            "keyNotFound: key 'n' not found");
  EXPECT_EQ(decodeErrorOf([&] { decode<CodingLaxSample>(parse(R"({"n":"x"})")); }),
            "typeMismatch: type must be number, but is string");
  EXPECT_EQ(decode<CodingLaxSample>(parse(R"({"n":3})")).n, 3);
}

}  // namespace
}  // namespace zarodido::json
