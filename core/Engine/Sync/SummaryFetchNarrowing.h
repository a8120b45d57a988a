#pragma once

// Summaries of messages whose answer is too large for one request: what could be read is kept,
// the rest narrowed until the message that caused it is alone, and that one asked for with fewer
// items, so that one message never stops the rest of its folder.

#include "Contracts/IMAPSession.h"

#include <vector>

namespace zarodido::engine {

/// What a narrowed request read: the summaries as fetchSummaries gives them (in the order they
/// were read), and the UIDs of messages of which not even the date and size could be read.
struct NarrowedSummaries {
  std::vector<IMAPMessageSummary> summaries;
  std::vector<IMAPUID> unreadable;
};

/// Whether error refused a summary request for the size of its answer with the session still
/// usable (the IMAP client keeps the connection when it read such an answer through).
bool refusedForSize(const MailError& error, IMAPSession& session);

/// The summaries of uids (the folder selected on session), keeping every answer that can be read
/// (fetchReadableSummaries). When some could not be read, the messages left without one are
/// halved and asked for again while the server may have more of them than answers it could not
/// read, and are otherwise each asked for alone: with everything in options (a fetch of one
/// message reads longer lines), then without its structure, then without its flags, then without
/// either, then for its date and size alone. The first answer that can be read is its summary; a
/// message none can be read of goes to unreadable; a message the server no longer has is simply
/// missing. Without an oversized answer this is one request; with some, each message's answer is
/// read about twice more, plus once per step alone for a refused one, every request bounded as
/// the session bounds it. Throws what the session throws otherwise (a size refusal that cost the
/// connection included).
NarrowedSummaries readableSummaries(IMAPSession& session, const std::vector<IMAPUID>& uids,
                                    SummaryFetchOptions options);

} // namespace zarodido::engine
