// Narrowing summary requests whose answer is too large: what can be read is kept, the messages
// left are halved until each refused one is alone, and that one is asked for with fewer items.

#include "Engine/Sync/SummaryFetchNarrowing.h"

#include "Engine/EngineSupport.h"

#include <algorithm>
#include <iterator>
#include <set>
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

class Narrowing {
public:
  Narrowing(IMAPSession& session, SummaryFetchOptions options)
      : session_(session), options_(options) {}

  // Asks for uids, keeps what can be read and narrows what is left.
  void ask(std::span<const IMAPUID> uids) {
    if (uids.size() == 1) {
      alone(uids.front());
      return;
    }
    IMAPSession::ReadableSummaries read =
        session_.fetchReadableSummaries(UIDSet::fromUIDs(uids), options_);
    std::set<IMAPUID> answered;
    for (const IMAPMessageSummary& summary : read.summaries)
      answered.insert(summary.uid);
    keep(std::move(read.summaries));
    if (read.passedOver == 0)
      return; // what is missing, the server no longer has
    std::vector<IMAPUID> left;
    std::copy_if(uids.begin(), uids.end(), std::back_inserter(left),
                 [&](const IMAPUID& uid) { return !answered.contains(uid); });
    narrow(left, read.passedOver);
  }

  // uids were left without an answer while passedOver answers could not be read.
  void narrow(std::span<const IMAPUID> uids, int64_t passedOver) {
    if (uids.empty())
      return;
    // Every one of them may be a refused one: each alone at once.
    if (passedOver >= static_cast<int64_t>(uids.size())) {
      for (const IMAPUID& uid : uids)
        alone(uid);
      return;
    }
    const std::size_t half = uids.size() / 2;
    ask(uids.first(half));
    ask(uids.subspan(half));
  }

  // One message alone, with fewer and fewer items until its answer can be read.
  void alone(IMAPUID uid) {
    for (SummaryFetchOptions items : fewerItems(options_)) {
      IMAPSession::ReadableSummaries read = session_.fetchReadableSummaries(UIDSet(uid), items);
      const bool found =
          std::any_of(read.summaries.begin(), read.summaries.end(),
                      [&](const IMAPMessageSummary& summary) { return summary.uid == uid; });
      keep(std::move(read.summaries));
      if (found || read.passedOver == 0)
        return; // read, or gone from the server
    }
    out_.unreadable.push_back(uid);
  }

  NarrowedSummaries take() { return std::move(out_); }

private:
  void keep(std::vector<IMAPMessageSummary> summaries) {
    out_.summaries.insert(out_.summaries.end(), std::make_move_iterator(summaries.begin()),
                          std::make_move_iterator(summaries.end()));
  }

  IMAPSession& session_;
  const SummaryFetchOptions options_;
  NarrowedSummaries out_;
};

} // namespace

bool refusedForSize(const MailError& error, IMAPSession& session) {
  return isProtocolIssue(error, ProtocolIssueKind::responseTooLarge) &&
         session.state() == IMAPSessionState::selected;
}

NarrowedSummaries readableSummaries(IMAPSession& session, const std::vector<IMAPUID>& uids,
                                    SummaryFetchOptions options) {
  Narrowing narrowing(session, options);
  if (!uids.empty())
    narrowing.ask(uids);
  return narrowing.take();
}

} // namespace zarodido::engine
