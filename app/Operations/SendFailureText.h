#pragma once

// The sentence a toast shows when sending a message or saving a draft failed.

#include "Contracts/MailError.h"

#include <optional>
#include <string>

namespace brisvane {

/// "Could not send the message." or "Could not save the draft." with the reason: for an outgoing
/// server without SMTPUTF8, a sentence naming what of the message needs it (the address with
/// non-English letters before the "@", or its own Message-ID; addresses in general when the error
/// names nothing); otherwise the engine bridge's sentence for the error's case, naming what
/// failed. Never empty.
std::string sendFailureText(const zarodido::MailError& error, bool saveOnly);

/// The sentence of sendFailureText for a refusal whose reason the user can act on (an outgoing
/// server without SMTPUTF8); none for every other error, whose general sentence says enough.
std::optional<std::string> sendRefusalText(const zarodido::MailError& error, bool saveOnly);

} // namespace brisvane
