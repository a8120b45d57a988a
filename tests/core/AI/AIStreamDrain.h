#pragma once

#include "Contracts/AIProvider.h"
#include "Contracts/MailError.h"

#include <optional>
#include <string>

namespace zarodido::testsupport {

/// Reads a stream to its end: its text, or the error it ended with.
struct StreamOutcome {
  std::string text;
  std::optional<MailError> error;
};

inline StreamOutcome drain(const AITextStream& stream) {
  StreamOutcome outcome;
  try {
    while (auto piece = stream->next())
      outcome.text += *piece;
  } catch (const MailError& error) {
    outcome.error = error;
  }
  return outcome;
}

} // namespace zarodido::testsupport
