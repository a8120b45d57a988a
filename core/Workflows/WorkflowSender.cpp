/*
 * Decides whether a sender is one that takes no replies, trusting the message's automated flag
 * first and otherwise judging the address by its part before the "@".
 */
#include "Workflows/WorkflowSender.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <string>
#include <string_view>

namespace zarodido {

bool isNoReplySender(const WorkflowMessage& message) {
  if (message.isAutomated)
    return true;
  const std::string address = text::lowercased(message.fromEmail);
  std::string_view local;
  std::size_t start = 0;
  // Takes the first non-empty piece between "@" signs, so a leading "@" is skipped; an empty
  // address leaves local empty and yields false.
  while (start <= address.size()) {
    const std::size_t at = address.find('@', start);
    const std::size_t end = at == std::string::npos ? address.size() : at;
    if (end > start) {
      local = std::string_view(address).substr(start, end - start);
      break;
    }
    if (at == std::string::npos)
      break;
    start = at + 1;
  }
  std::string cleaned;
  // Dropping punctuation lets one spelling cover many: "no-reply+42" becomes "noreply42", which
  // the prefix test accepts.
  for (std::size_t offset = 0; offset < local.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(local, offset);
    if (text::isLetter(scalar.scalar) || text::isNumber(scalar.scalar))
      cleaned.append(local.substr(offset, scalar.length));
    offset += scalar.length;
  }
  return cleaned.starts_with("noreply") || cleaned.starts_with("donotreply") ||
         cleaned == "mailerdaemon" || cleaned == "postmaster";
}

} // namespace zarodido
