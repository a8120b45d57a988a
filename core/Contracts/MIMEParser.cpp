/*
 * Supplies the overloads without limits by forwarding to the virtual ones with the standard
 * limits, so an implementation overrides only the versions that take limits.
 */
#include "Contracts/MIMEParser.h"

namespace zarodido {

std::vector<uint8_t> MIMEParser::decodePartBytes(const std::vector<uint8_t>& data,
                                                 const BodyPart& structure) const {
  return decodePartBytes(data, structure, MIMELimits::standard());
}

std::string MIMEParser::decodePartText(const std::vector<uint8_t>& data,
                                       const BodyPart& structure) const {
  return decodePartText(data, structure, MIMELimits::standard()).text;
}

}  // namespace zarodido
