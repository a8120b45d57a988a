/*
 * Tests the convenience overloads of the MIME parser interface, which take no limits. They are
 * expected to forward to the full overloads with the standard limits, so a recording parser stands
 * behind the interface and remembers what it was handed. Errors from the full forms must come
 * through as they are.
 */
#include "Contracts/MIMEParser.h"

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Answers the two decoding requirements from fixed values and records the limits it was given.
class RecordingMIMEParser final : public MIMEParser {
public:
  // Mutable because the decoding overrides are const yet have to record their argument.
  mutable std::optional<MIMELimits> lastLimits;
  // When set, both decoding overrides throw after recording the limits.
  bool fail = false;

  using MIMEParser::decodePartBytes;
  using MIMEParser::decodePartText;

  // The tests do not depend on parsing, so this and the other remaining overrides return empty or
  // unchanged values just to make the class concrete.
  ParsedMessage parse(const std::vector<uint8_t>&, const MIMELimits&) const override { return {}; }
  ParsedHeaders parseHeaders(std::span<const uint8_t>, const MIMELimits&) const override {
    return {};
  }
  std::vector<uint8_t> decodePartBytes(const std::vector<uint8_t>& data, const BodyPart&,
                                       const MIMELimits& limits) const override {
    lastLimits = limits;
    if (fail) {
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "part exceeds size limit");
    }
    return data;
  }
  DecodedText decodePartText(const std::vector<uint8_t>& data, const BodyPart&,
                             const MIMELimits& limits) const override {
    lastLimits = limits;
    if (fail) {
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "part exceeds size limit");
    }
    // Truncation is always reported as true, so the short text form has a flag to drop.
    return DecodedText{std::string(data.begin(), data.end()), true};
  }
  std::string decodeEncodedWords(std::string_view value) const override {
    return std::string(value);
  }
  ParameterMap decodeParameters(const std::vector<HeaderField>&) const override {
    return {};
  }
};

TEST(MIMEParser, ShortFormsUseTheStandardLimits) {
  // Spelled out field by field, so changing any default limit has to be a deliberate edit here
  // too.
  const MIMELimits standard{67'108'864, 262'144, 16, 512, 8'388'608};
  EXPECT_EQ(MIMELimits::standard(), standard);

  RecordingMIMEParser parser;
  // Calling through the base reference exercises the overloads as users of the interface see them.
  // The derived class needs its using declarations because its overrides would otherwise hide the
  // short forms.
  const MIMEParser& asInterface = parser;
  const std::vector<uint8_t> data{'a', 'b'};
  EXPECT_EQ(asInterface.decodePartBytes(data, BodyPart{}), data);
  EXPECT_EQ(parser.lastLimits, standard);

  // Cleared so that the next check cannot pass on limits left over from the bytes call.
  parser.lastLimits.reset();
  // The short text form drops the truncation flag and keeps the text.
  EXPECT_EQ(asInterface.decodePartText(data, BodyPart{}), "ab");
  EXPECT_EQ(parser.lastLimits, standard);
}

TEST(MIMEParser, ShortFormsFailAsTheFullForms) {
  RecordingMIMEParser parser;
  parser.fail = true;
  const MIMEParser& asInterface = parser;
  // Even empty data reaches the full form, which is what throws here.
  EXPECT_THROW(asInterface.decodePartBytes({}, BodyPart{}), MailError);
  EXPECT_THROW(asInterface.decodePartText({}, BodyPart{}), MailError);
}

}  // namespace
}  // namespace zarodido
