// libFuzzer target: the IMAP value tokenizer, the response parser, the FETCH folding and the
// BODYSTRUCTURE reader over arbitrary bytes. Besides crashes and sanitizer reports it checks what
// the codec promises: every failure is a protocol violation, the tokenizer never moves past the
// end, the count limits and a command's budget hold and every text it returns is well-formed
// UTF-8.

#include "Contracts/MIMEParser.h"
#include "Contracts/MailError.h"
#include "Net/IMAP/IMAPBodyStructureReader.h"
#include "Net/IMAP/IMAPEncoding.h"
#include "Net/IMAP/IMAPResponseParser.h"
#include "Net/IMAP/IMAPTokenizer.h"
#include "Support/Text/UTF8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void requireCodecInvariant(bool holds) {
  if (!holds)
    std::abort();
}

void requireUTF8(const std::string& text) {
  requireCodecInvariant(zarodido::text::isValidUTF8(text));
}

void requireProtocolViolation(const zarodido::MailError& error) {
  requireCodecInvariant(error.errorCase() == zarodido::MailError::Case::protocolViolation);
}

/// Parameter decoding for the reader: names as given, values as given.
class FuzzParameterParser : public zarodido::MIMEParser {
public:
  zarodido::ParsedMessage parse(const std::vector<uint8_t>&,
                                const zarodido::MIMELimits&) const override {
    throw std::logic_error("unused");
  }
  zarodido::ParsedHeaders parseHeaders(std::span<const uint8_t>,
                                       const zarodido::MIMELimits&) const override {
    throw std::logic_error("unused");
  }
  std::vector<uint8_t> decodePartBytes(const std::vector<uint8_t>&, const zarodido::BodyPart&,
                                       const zarodido::MIMELimits&) const override {
    throw std::logic_error("unused");
  }
  zarodido::DecodedText decodePartText(const std::vector<uint8_t>&, const zarodido::BodyPart&,
                                       const zarodido::MIMELimits&) const override {
    throw std::logic_error("unused");
  }
  std::string decodeEncodedWords(std::string_view value) const override {
    return std::string(value);
  }
  zarodido::ParameterMap
  decodeParameters(const std::vector<zarodido::HeaderField>& parameters) const override {
    zarodido::ParameterMap decoded;
    for (const auto& field : parameters)
      decoded.assign(field.name, field.value);
    return decoded;
  }
};

void checkBodyPart(const zarodido::BodyPart& part) {
  requireUTF8(part.mediaType);
  requireUTF8(part.mediaSubtype);
  for (const auto& child : part.children)
    checkBodyPart(child);
}

void fuzzTokenizer(std::span<const uint8_t> bytes) {
  zarodido::IMAPTokenizer tokenizer(bytes);
  // Read values one after another the way a list body would be read, until the end or a failure.
  for (int guard = 0; guard < 4096 && !tokenizer.atEnd(); ++guard) {
    std::size_t before = tokenizer.position();
    try {
      tokenizer.parseValue(0, guard % 2 == 1);
    } catch (const zarodido::MailError& error) {
      requireProtocolViolation(error);
      return;
    }
    requireCodecInvariant(tokenizer.position() > before);
    requireCodecInvariant(tokenizer.position() <= bytes.size());
    tokenizer.skipSpaces();
  }
  requireUTF8(tokenizer.restText());
  requireCodecInvariant(tokenizer.atEnd());
}

void fuzzResponse(std::span<const uint8_t> bytes) {
  std::optional<zarodido::IMAPResponse> response;
  try {
    response = zarodido::IMAPResponseParser::parse(bytes);
  } catch (const zarodido::MailError& error) {
    requireProtocolViolation(error);
    return;
  }
  if (const auto* continuation = response->as<zarodido::IMAPResponse::Continuation>()) {
    requireUTF8(continuation->text);
    return;
  }
  if (const auto* tagged = response->as<zarodido::IMAPResponse::Tagged>()) {
    requireCodecInvariant(!tagged->tag.empty());
    requireUTF8(tagged->text);
    return;
  }
  const auto& untagged = *response->as<zarodido::IMAPUntagged>();
  if (const auto* search = untagged.as<zarodido::IMAPUntagged::Search>())
    requireCodecInvariant(search->numbers.size() <= zarodido::IMAPResponseParser::maxSearchNumbers);
  if (const auto* list = untagged.as<zarodido::IMAPUntagged::List>())
    requireUTF8(list->entry.name);
  if (const auto* fetch = untagged.as<zarodido::IMAPUntagged::Fetch>()) {
    requireCodecInvariant(fetch->attributes.size() <=
                          zarodido::IMAPResponseParser::maxFetchAttributes);
    zarodido::IMAPFetchData data(fetch->sequence, fetch->attributes);
    if (data.bodyStructure) {
      FuzzParameterParser parser;
      zarodido::IMAPBodyStructureReader reader(parser);
      try {
        checkBodyPart(reader.node(*data.bodyStructure, std::nullopt, 0));
        requireCodecInvariant(reader.partCount() >= 1);
      } catch (const zarodido::MailError& error) {
        requireProtocolViolation(error);
      }
    }
  }
}

// The same bytes parsed on a small command budget: a parse that spends more values, UIDs or
// SEARCH numbers than the budget had must fail, and one that succeeds leaves none of them
// overdrawn; the fold of the whole response gives what the fold of its attributes gives.
void fuzzBudget(std::span<const uint8_t> bytes) {
  zarodido::IMAPParseBudget budget{64, 1000, 1000};
  std::optional<zarodido::IMAPResponse> response;
  try {
    response = zarodido::IMAPResponseParser::parse(bytes, budget);
  } catch (const zarodido::MailError& error) {
    requireProtocolViolation(error);
    return;
  }
  requireCodecInvariant(budget.values >= 0 && budget.expandedUIDs >= 0 &&
                        budget.searchNumbers >= 0);
  auto* untagged = response->as<zarodido::IMAPUntagged>();
  auto* fetch = untagged != nullptr ? untagged->as<zarodido::IMAPUntagged::Fetch>() : nullptr;
  if (fetch == nullptr)
    return;
  zarodido::IMAPFetchData copied(fetch->sequence, fetch->attributes);
  zarodido::IMAPFetchData moved(*fetch);
  requireCodecInvariant(copied.uid == moved.uid && copied.size == moved.size &&
                        copied.sections.size() == moved.sections.size());
  for (std::size_t i = 0; i < copied.sections.size(); ++i) {
    const auto& a = copied.sections[i].data;
    const auto& b = moved.sections[i].data;
    requireCodecInvariant(copied.sections[i].section == moved.sections[i].section &&
                          a.has_value() == b.has_value() &&
                          (!a || std::ranges::equal(*a, *b)));
  }
}

void fuzzEncodings(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string decoded = zarodido::ModifiedUTF7::decode(text);
  requireUTF8(decoded);
  // A decoded name without NUL, CR or LF (which a mailbox name cannot hold) must survive being
  // encoded and decoded again.
  if (decoded.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos) {
    requireCodecInvariant(zarodido::ModifiedUTF7::decode(zarodido::ModifiedUTF7::encode(decoded)) ==
                          decoded);
  }
  std::string sanitized = zarodido::sanitizeServerText(text, 200);
  requireUTF8(sanitized);
  requireCodecInvariant(zarodido::text::scalarCount(sanitized) <= 200);
  (void)zarodido::IMAPDate::parse(text);
  try {
    auto numbers = zarodido::IMAPSequenceSet::expand(text, 100000);
    requireCodecInvariant(numbers.size() <= 100000);
  } catch (const zarodido::MailError& error) {
    requireProtocolViolation(error);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::span<const uint8_t> bytes(data, size);
  fuzzTokenizer(bytes);
  fuzzResponse(bytes);
  fuzzBudget(bytes);
  fuzzEncodings(bytes);
  return 0;
}
