#pragma once

// Summaries of a range whose request failed in a way one of its messages can cause (a dropped
// connection, BYE, NO or BAD, an answer that cannot be read, an answer too large to read): the
// messages left without an answer are halved (engine::RangeNarrowing) until each that still fails
// is alone, and that one is asked for with fewer and fewer items, so that one message never stops
// the rest of its folder. A message the server still lists but leaves unanswered counts as failing
// too: it is never silently absent.

#include "Contracts/IMAPSession.h"

#include <functional>
#include <vector>

namespace zarodido::engine {

/// The session a folder's summary requests run on, and how to make it good again after a request
/// cost it its connection: reopen connects and signs the same session in again and opens the folder
/// as it was (same mode, same UIDVALIDITY, or it throws "UIDVALIDITY changed during sync"). Without
/// reopen a failure that cost the connection is thrown, not narrowed.
struct FolderSession {
  IMAPSession& session;
  std::function<void()> reopen;
};

/// Asked once, when the first message of a narrowing fails alone (nothing read, or read with
/// fewer items) with nothing read whole before it: whether the server still reads another message
/// of the folder. False means the server fails every message, and the narrowing stops there with
/// the range's failure rather than asking for every other message alone at the cost of several
/// connections each.
using OthersReadable = std::function<bool()>;

/// What a narrowed request read.
struct NarrowedSummaries {
  /// The summaries as fetchSummaries gives them, in the order they were read.
  std::vector<IMAPMessageSummary> summaries;
  /// Among them, the messages read with fewer items than asked for.
  std::vector<IMAPUID> partial;
  /// Messages the server lists of which nothing could be read.
  std::vector<IMAPUID> unreadable;
};

/// The summaries of uids (the folder selected on folder.session) after their request, made by the
/// caller, failed with `failure` (isRangeFailure; with eachAlone when it only counted answers too
/// large to read): the messages are halved and asked for again, each message that still fails
/// alone is asked for with everything in options (a fetch of one message reads longer lines), then
/// without its structure, without its flags, without either, without its headers and structure,
/// for its date and size alone, and for its flags alone; the first answer read is its summary
/// (partial unless it had everything). A message the server leaves unanswered while a search of the
/// range still lists it fails the same way; one it no longer lists is simply missing. Throws what
/// is not the range's failure (cancellation, a failed reopen, ...), `failure` when the server
/// fails every request (RangeNarrowing's limit), and the range's latest failure when
/// othersReadable (asked once, see there) says the server reads no other message either. With k
/// failing messages, about 2·k·log2(n) requests plus at most eight each alone, every request
/// bounded as the session bounds it.
NarrowedSummaries recoveredSummaries(FolderSession& folder, const std::vector<IMAPUID>& uids,
                                     SummaryFetchOptions options, const MailError& failure,
                                     bool eachAlone = false, OthersReadable othersReadable = {});

/// The summaries of uids asked for in one request (fetchReadableSummaries), recovered as above
/// when that request fails or leaves listed messages unanswered.
NarrowedSummaries readableSummaries(FolderSession& folder, const std::vector<IMAPUID>& uids,
                                    SummaryFetchOptions options,
                                    OthersReadable othersReadable = {});

} // namespace zarodido::engine
