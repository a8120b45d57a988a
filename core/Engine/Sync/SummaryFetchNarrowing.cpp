// Narrowing a summary request whose answer is too large: halves until the message that caused it
// is alone, then that message with fewer items.

#include "Engine/Sync/SummaryFetchNarrowing.h"

#include "Engine/EngineSupport.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace zarodido::engine {

namespace {

// What to ask of one message whose answer is too large, in order: everything, then without the
// structure (a digest, a thousand attachments), then without the flags (thousands of keywords),
// then without either, then its date and size alone; each step only where it asks for something
// the steps before did not leave out.
std::vector<SummaryFetchOptions> fewerItems(SummaryFetchOptions options) {
  const SummaryFetchOptions structure = SummaryFetchOptions::bodyStructure;
  const SummaryFetchOptions flags = SummaryFetchOptions::flags;
  std::vector<SummaryFetchOptions> steps;
  for (SummaryFetchOptions step :
       {options, options.subtracting(structure), options.subtracting(flags),
        options.subtracting(structure | flags),
        options.intersection(SummaryFetchOptions::internalDate | SummaryFetchOptions::size)}) {
    if (!step.isEmpty() && std::find(steps.begin(), steps.end(), step) == steps.end())
      steps.push_back(step);
  }
  return steps;
}

void append(std::vector<IMAPMessageSummary>& to, std::vector<IMAPMessageSummary> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// One message alone, from the step after `from` on (the steps before it were refused already).
void readAlone(IMAPSession& session, IMAPUID uid, SummaryFetchOptions options, std::size_t from,
               NarrowedSummaries& out) {
  const std::vector<SummaryFetchOptions> steps = fewerItems(options);
  for (std::size_t step = from; step < steps.size(); ++step) {
    try {
      append(out.summaries, session.fetchSummaries(UIDSet(uid), steps[step]));
      return;
    } catch (const MailError& error) {
      if (!refusedForSize(error, session)) throw;
    }
  }
  out.unreadable.push_back(uid);
}

// uids were refused together: each half is asked for, a refused one narrowed further.
void narrow(IMAPSession& session, std::span<const IMAPUID> uids, SummaryFetchOptions options,
            NarrowedSummaries& out) {
  if (uids.size() == 1) {
    // Asked for alone already, with everything: the fewer items come next.
    readAlone(session, uids.front(), options, 1, out);
    return;
  }
  const std::size_t half = uids.size() / 2;
  for (std::span<const IMAPUID> part : {uids.first(half), uids.subspan(half)}) {
    try {
      append(out.summaries, session.fetchSummaries(
                                UIDSet::fromUIDs(std::vector<IMAPUID>(part.begin(), part.end())),
                                options));
    } catch (const MailError& error) {
      if (!refusedForSize(error, session)) throw;
      narrow(session, part, options, out);
    }
  }
}

} // namespace

bool refusedForSize(const MailError& error, IMAPSession& session) {
  return isProtocolIssue(error, ProtocolIssueKind::responseTooLarge) &&
         session.state() == IMAPSessionState::selected;
}

NarrowedSummaries narrowedSummaries(IMAPSession& session, const std::vector<IMAPUID>& uids,
                                    SummaryFetchOptions options) {
  NarrowedSummaries out;
  if (!uids.empty()) narrow(session, uids, options, out);
  return out;
}

NarrowedSummaries readableSummaries(IMAPSession& session, const std::vector<IMAPUID>& uids,
                                    SummaryFetchOptions options) {
  try {
    return NarrowedSummaries{session.fetchSummaries(UIDSet::fromUIDs(uids), options), {}};
  } catch (const MailError& error) {
    if (!refusedForSize(error, session)) throw;
  }
  return narrowedSummaries(session, uids, options);
}

} // namespace zarodido::engine
