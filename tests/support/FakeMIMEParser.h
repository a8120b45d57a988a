// A MIME parser with only what the IMAP client and its body-structure reader ask of one.
#pragma once

#include "Contracts/MIMEParser.h"
#include "Contracts/MailError.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::testsupport {

/// Headers: the Subject line only; a block holding "BROKEN" is refused as the real parser refuses
/// an oversized one. Parameters: names lower-cased, values as given. Encoded words pass unchanged.
/// Whole messages and part decoding are not used and throw std::logic_error.
class FakeMIMEParser : public MIMEParser {
public:
  ParsedMessage parse(const std::vector<uint8_t>&, const MIMELimits&) const override {
    throw std::logic_error("not used");
  }
  ParsedHeaders parseHeaders(std::span<const uint8_t> data, const MIMELimits&) const override {
    std::string text(data.begin(), data.end());
    if (text.find("BROKEN") != std::string::npos)
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "header block exceeds size limit");
    ParsedHeaders headers;
    std::size_t at = text.find("Subject: ");
    if (at != std::string::npos)
      headers.subject = text.substr(at + 9, text.find('\r', at) - at - 9);
    return headers;
  }
  std::vector<uint8_t> decodePartBytes(const std::vector<uint8_t>&, const BodyPart&,
                                       const MIMELimits&) const override {
    throw std::logic_error("not used");
  }
  DecodedText decodePartText(const std::vector<uint8_t>&, const BodyPart&,
                             const MIMELimits&) const override {
    throw std::logic_error("not used");
  }
  std::string decodeEncodedWords(std::string_view value) const override {
    return std::string(value);
  }
  ParameterMap decodeParameters(const std::vector<HeaderField>& parameters) const override {
    ParameterMap decoded;
    for (const auto& field : parameters) {
      std::string name = field.name;
      for (auto& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      decoded.assign(name, field.value);
    }
    return decoded;
  }
};

} // namespace zarodido::testsupport
