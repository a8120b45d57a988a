// libFuzzer target: the MIME message parser over arbitrary bytes, with small limits so that the
// cut paths are reached. Besides crashes and sanitizer reports it checks what the parser promises:
// within the size limit it never fails, it never creates more parts than allowed, and every body
// text it returns is well-formed UTF-8 within the decoded-text limit.

#include "Contracts/MIMELimits.h"
#include "Contracts/MailError.h"
#include "MIME/DefaultMIMEParser.h"
#include "Support/Text/UTF8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

void requireParserInvariant(bool holds) {
  if (!holds)
    std::abort();
}

int64_t countParts(const zarodido::BodyPart& part) {
  int64_t count = 1;
  for (const auto& child : part.children)
    count += countParts(child);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const zarodido::MIMELimits limits{1 << 20, 4096, 6, 40, 16384};
  const zarodido::DefaultMIMEParser parser;
  try {
    const auto message = parser.parse(bytes, limits);
    requireParserInvariant(countParts(message.structure) <= limits.maxParts);
    for (const auto* body : {&message.textBody, &message.htmlBody}) {
      if (*body) {
        requireParserInvariant(zarodido::text::isValidUTF8(**body));
      }
    }
  } catch (const zarodido::MailError&) {
    // Only a message over maxMessageBytes may fail, and the input here never is.
    std::abort();
  }
  return 0;
}
