#pragma once

#include "Contracts/AIProvider.h"

namespace zarodido {

/// The smallest useful request: no system prompt, one user message "ping", 1 output token,
/// temperature 0, no stop sequences, purpose connectionCheck.
AIRequest connectionCheckRequest();

/// The providers' checkConnection: reads stream to its end, dropping the text. Returns when the
/// stream ended normally (which needs the provider's end signal); throws MailError::wrapping of
/// any failure. Blocks; wakes when the current task is cancelled.
void drainForCheck(const AITextStream& stream);

} // namespace zarodido
