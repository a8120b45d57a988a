// libFuzzer target: the DNS response walker and name reader over arbitrary bytes, for every
// record type the lookups ask for. Checks that every name read is non-empty well-formed UTF-8
// within the bound that 255 wire bytes give, and that no more answers come out than the message
// can hold.

#include "Platform/DNS/DNSAnswers.h"
#include "Support/Text/UTF8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void checkName(const std::string& name) {
  // 255 wire bytes hold at most 254 bytes of labels and dots; a raw byte becomes at most the
  // three bytes of U+FFFD.
  if (name.empty() || name.size() > 3 * 254 || !zarodido::text::isValidUTF8(name))
    std::abort();
}

void checkCount(std::size_t answers, std::string_view response) {
  // Each answer takes at least a one-byte owner name and ten bytes of fields after the header.
  if (answers > 0 && (response.size() < 12 || answers > (response.size() - 12) / 11))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarodido::dns;
  const std::string_view response(reinterpret_cast<const char*>(data), size);

  const auto mx = readMXAnswers(response);
  checkCount(mx.size(), response);
  for (const MXAnswer& answer : mx)
    checkName(answer.exchange);

  const auto srv = readSRVAnswers(response);
  checkCount(srv.size(), response);
  for (const SRVAnswer& answer : srv)
    checkName(answer.target);

  const auto cname = readCNAMEAnswers(response);
  checkCount(cname.size(), response);
  for (const std::string& target : cname)
    checkName(target);

  const auto txt = readTXTAnswers(response);
  checkCount(txt.size(), response);
  for (const std::string& text : txt)
    if (text.size() >= response.size())
      std::abort();
  return 0;
}
