#pragma once

// The error of an account check (adding an account, signing in again) that failed at one of its
// server steps: the incoming server's sign-in or the outgoing server's. It is the MailError the
// server step threw, unchanged, with the step beside it, so that a caller catching MailError
// sees the same error as before and one that wants the step asks for it. Errors raised before any
// server is reached (an invalid address, an account already added, no network) and after both
// servers accepted (a failed write) are plain MailErrors: they belong to no step.

#include "Contracts/MailError.h"

#include <optional>

namespace zarodido {

/// The server steps of an account check, in the order they run.
enum class AccountCheckStep {
  /// Connecting to the incoming (IMAP) server, signing in and listing its folders.
  incomingServer,
  /// Reaching the outgoing (SMTP) server: the connection, its greeting, EHLO and STARTTLS.
  outgoingServer,
  /// Signing in to the outgoing server once it answered (AUTH); nothing is sent.
  outgoingSignIn,
};

class AccountCheckError : public MailError {
public:
  AccountCheckError(MailError error, AccountCheckStep step)
      : MailError(std::move(error)), step_(step) {}
  AccountCheckStep step() const { return step_; }

  /// The step `error` failed at: none for a plain MailError.
  static std::optional<AccountCheckStep> stepOf(const MailError& error) {
    if (const auto* checked = dynamic_cast<const AccountCheckError*>(&error)) return checked->step();
    return std::nullopt;
  }

private:
  AccountCheckStep step_;
};

} // namespace zarodido
