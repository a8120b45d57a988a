#pragma once

#include "Contracts/MailAddress.h"
#include "Contracts/MessageBuilder.h"
#include "Providers/APIMessageMeta.h"

#include <cstdint>
#include <vector>

namespace zarodido::APIMessageData {

/// A message head built from a provider's header list: for each pair in order whose name is
/// non-empty printable ASCII ("!" to "~") without ":", the name, ": ", the value with every CR
/// and every LF replaced by a space, and CR LF; then one more CR LF. Values are neither folded nor
/// encoded. An empty list gives CR LF alone. Never fails.
std::vector<uint8_t> headerBlock(const std::vector<APIHeaderPair>& headers);

/// The built message with a "Bcc: <a>, <b>" line (addresses unchanged, names left out) put in
/// front of its head; the data unchanged when bcc is empty. Never fails.
std::vector<uint8_t> withBcc(const BuiltMessage& message, const std::vector<MailAddress>& bcc);

} // namespace zarodido::APIMessageData
