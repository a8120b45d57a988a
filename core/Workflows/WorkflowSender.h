#pragma once

#include "Contracts/WorkflowMessage.h"

namespace zarodido {

/// Whether the sender of the message does not take replies: the view says the message is
/// automated, or the local part of its address (lower-cased, only letters and digits kept; the
/// first non-empty piece between at signs) begins with "noreply" or "donotreply" or is
/// "mailerdaemon" or "postmaster". Reply drafts are never planned for such senders, and digests
/// list their mail apart from mail from people. Pure; never fails.
bool isNoReplySender(const WorkflowMessage& message);

} // namespace zarodido
