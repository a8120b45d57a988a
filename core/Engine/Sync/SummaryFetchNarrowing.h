#pragma once

// Summaries of messages whose answer is too large for one request: the request is narrowed until
// the message that caused it is alone, and that one is asked for with fewer items, so that one
// message never stops the rest of its folder.

#include "Contracts/IMAPSession.h"

#include <vector>

namespace zarodido::engine {

/// What a narrowed request read: the summaries as fetchSummaries gives them (in ascending UID
/// order of the parts asked for), and the UIDs of messages of which not even the date and size
/// could be read.
struct NarrowedSummaries {
  std::vector<IMAPMessageSummary> summaries;
  std::vector<IMAPUID> unreadable;
};

/// Whether error refused a summary request for the size of its answer with the session still
/// usable (the IMAP client keeps the connection when it read such an answer through).
bool refusedForSize(const MailError& error, IMAPSession& session);

/// The summaries of uids (ascending; the folder selected on session), given that a request for all
/// of them was refused for size: halves are asked for in turn, a refused half halved again, until
/// a refused message is alone. Alone, a message is asked for with everything in options (a fetch
/// of one message reads longer lines), then without its structure, then without its flags, then
/// without either, then for its date and size alone; the first answer that can be read is its
/// summary, and a message none can be read of goes to unreadable. A message the server no longer
/// has is simply missing. At most two requests per UID and four more per refused message; each
/// request is bounded as the session bounds it. Throws what fetchSummaries throws otherwise, and a
/// size refusal that cost the connection.
NarrowedSummaries narrowedSummaries(IMAPSession& session, const std::vector<IMAPUID>& uids,
                                    SummaryFetchOptions options);

/// fetchSummaries for uids, narrowed as above when its answer is too large.
NarrowedSummaries readableSummaries(IMAPSession& session, const std::vector<IMAPUID>& uids,
                                    SummaryFetchOptions options);

} // namespace zarodido::engine
