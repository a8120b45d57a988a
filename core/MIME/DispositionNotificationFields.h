#pragma once

// The machine-readable report lines of a read receipt (RFC 8098), in the order they are written.

#include "Contracts/DispositionNotification.h"
#include "Contracts/MessageHeaders.h"

#include <vector>

namespace zarodido {

/// The report fields of a notification, in order: Reporting-UA, Final-Recipient ("rfc822;"
/// directly followed by the recipient), Original-Message-ID ("<" id ">", only when the
/// notification has one) and Disposition ("manual-action/MDN-sent-manually; displayed"). Values
/// are taken as they are; whether they can be written is the message builder's check.
std::vector<HeaderField> fields(const DispositionNotification& notification);

} // namespace zarodido
