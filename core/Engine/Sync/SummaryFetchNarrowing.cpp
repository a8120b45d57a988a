// Summaries of a failed range: the messages left without an answer halved until each failing one
// is alone (engine::RangeNarrowing), and that one asked for with fewer and fewer items.

#include "Engine/Sync/SummaryFetchNarrowing.h"

#include "Engine/EngineSupport.h"
#include "Engine/RangeNarrowing.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <span>
#include <utility>

namespace zarodido::engine {

namespace {

// What to ask of one message that fails alone, in order: everything, then without the structure
// (a digest, a thousand attachments), without the flags (thousands of keywords), without either,
// without what needs the message's file (headers and structure: a file the server cannot open),
// its date and size alone, its flags alone; each step only where it asks for something the steps
// before did not, within options.
std::vector<SummaryFetchOptions> fewerItems(SummaryFetchOptions options) {
  const SummaryFetchOptions structure = SummaryFetchOptions::bodyStructure;
  const SummaryFetchOptions flags = SummaryFetchOptions::flags;
  const SummaryFetchOptions headers = SummaryFetchOptions::headers;
  std::vector<SummaryFetchOptions> steps;
  for (SummaryFetchOptions step :
       {options, options.subtracting(structure), options.subtracting(flags),
        options.subtracting(structure | flags), options.subtracting(headers | structure),
        options.intersection(SummaryFetchOptions::internalDate | SummaryFetchOptions::size),
        options.intersection(flags | SummaryFetchOptions::modSeq)}) {
    if (!step.isEmpty() && std::find(steps.begin(), steps.end(), step) == steps.end())
      steps.push_back(step);
  }
  return steps;
}

// An answer that did not come for a message the server still lists.
MailError unanswered() {
  return MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                      "FETCH left a listed message unanswered");
}

class Recovery {
public:
  Recovery(FolderSession& folder, SummaryFetchOptions options, const MailError& failure,
           OthersReadable othersReadable)
      : folder_(folder), options_(options), lastFailure_(failure),
        othersReadable_(std::move(othersReadable)) {}

  // Asks for uids with items: what is read is kept; what the server no longer lists is settled as
  // missing; the rest is left unsettled with the failure that left it.
  RangeTry ask(std::span<const IMAPUID> uids, SummaryFetchOptions items) {
    ensureOpen();
    IMAPSession::ReadableSummaries read;
    try {
      read = folder_.session.fetchReadableSummaries(UIDSet::fromUIDs(
                                                        std::vector<IMAPUID>(uids.begin(), uids.end())),
                                                    items);
    } catch (const MailError& error) {
      if (!isRangeFailure(error)) throw;
      lastFailure_ = error;
      return RangeTry{error, false, false};
    }
    const bool readSomething = !read.summaries.empty();
    const std::set<IMAPUID> asked(uids.begin(), uids.end());
    for (IMAPMessageSummary& summary : read.summaries) {
      if (!asked.contains(summary.uid) || !settled_.insert(summary.uid).second) continue;
      const bool partial = items != options_;
      if (partial) out_.partial.push_back(summary.uid);
      out_.summaries.push_back(std::move(summary));
      if (partial) serverStillReads();
    }
    const std::vector<IMAPUID> missing = unsettled(uids);
    if (missing.empty()) return RangeTry{std::nullopt, false, true};
    if (read.passedOver > 0) {
      const MailError tooLarge =
          MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "FETCH answer too large");
      return RangeTry{tooLarge, read.passedOver >= static_cast<int64_t>(missing.size()),
                      readSomething};
    }
    // No answer and none passed over: gone from the folder, unless a search still lists them.
    std::vector<IMAPUID> listed;
    try {
      listed = stillListed(missing);
    } catch (const MailError& error) {
      if (!isRangeFailure(error)) throw;
      lastFailure_ = error;
      return RangeTry{error, false, readSomething};
    }
    for (const IMAPUID& uid : missing) {
      if (!std::binary_search(listed.begin(), listed.end(), uid)) settled_.insert(uid);
    }
    if (listed.empty()) return RangeTry{std::nullopt, false, true};
    lastFailure_ = unanswered();
    return RangeTry{lastFailure_, false, readSomething};
  }

  // One message that failed in a range, asked for alone with fewer and fewer items. A step whose
  // connection dropped (which the network does now and then, unlike an answer the server gives)
  // is asked once more before the next, until a step drops it twice: then it is the server that
  // drops the connection for this message (as it does after "* BYE FETCH failed"), and each later
  // step is asked once.
  void alone(const IMAPUID& uid) {
    bool dropsAreTheNetworks = true;
    for (SummaryFetchOptions items : fewerItems(options_)) {
      for (int attempt = 0; attempt < (dropsAreTheNetworks ? 2 : 1); ++attempt) {
        const RangeTry tried = ask(std::span<const IMAPUID>(&uid, 1), items);
        tries_.note(tried);
        if (settled_.contains(uid)) return; // read, or gone
        if (!tried.failure || tried.failure->errorCase() != MailError::Case::network) break;
        if (attempt == 1) dropsAreTheNetworks = false;
      }
    }
    settled_.insert(uid);
    out_.unreadable.push_back(uid);
    serverStillReads();
  }

  // After the first message that cannot be read whole, when none was before it: the server may
  // be failing every message (a folder it cannot read at all), which asking for each alone would
  // only find out at the cost of several connections a message.
  void serverStillReads() {
    if (!othersReadable_ || std::exchange(othersAsked_, true)) return;
    const bool readWhole = out_.summaries.size() > out_.partial.size();
    if (!readWhole && !othersReadable_()) throw lastFailure_;
  }

  std::vector<IMAPUID> unsettled(std::span<const IMAPUID> uids) const {
    std::vector<IMAPUID> left;
    std::copy_if(uids.begin(), uids.end(), std::back_inserter(left),
                 [&](const IMAPUID& uid) { return !settled_.contains(uid); });
    return left;
  }

  RangeNarrowing<IMAPUID> narrowing() {
    return RangeNarrowing<IMAPUID>(
        tries_, [this](std::span<const IMAPUID> range) { return ask(range, options_); },
        [this](std::span<const IMAPUID> range) { return unsettled(range); },
        [this](const IMAPUID& uid, const MailError&) { alone(uid); });
  }

  NarrowedSummaries take() { return std::move(out_); }

private:
  // The connection a failure cost is made good before the next request.
  void ensureOpen() {
    if (folder_.session.state() == IMAPSessionState::selected) return;
    if (!folder_.reopen) throw lastFailure_;
    folder_.reopen();
  }

  // Which of uids (ascending, not empty) a search of their span still finds; ascending.
  std::vector<IMAPUID> stillListed(const std::vector<IMAPUID>& uids) {
    const auto [low, high] = std::minmax_element(uids.begin(), uids.end());
    const std::vector<IMAPUID> found =
        folder_.session.uidSearch(IMAPSearchCriteria::uids(UIDRange(*low, *high)));
    std::vector<IMAPUID> wanted(uids);
    std::sort(wanted.begin(), wanted.end());
    std::vector<IMAPUID> listed;
    std::set_intersection(wanted.begin(), wanted.end(), found.begin(), found.end(),
                          std::back_inserter(listed));
    return listed;
  }

  FolderSession& folder_;
  const SummaryFetchOptions options_;
  MailError lastFailure_;
  const OthersReadable othersReadable_;
  bool othersAsked_ = false;
  FruitlessTries tries_;
  std::set<IMAPUID> settled_;
  NarrowedSummaries out_;
};

} // namespace

NarrowedSummaries recoveredSummaries(FolderSession& folder, const std::vector<IMAPUID>& uids,
                                     SummaryFetchOptions options, const MailError& failure,
                                     bool eachAlone, OthersReadable othersReadable) {
  Recovery recovery(folder, options, failure, std::move(othersReadable));
  if (uids.size() == 1) {
    recovery.alone(uids.front());
    return recovery.take();
  }
  recovery.narrowing().narrow(uids, failure, eachAlone);
  return recovery.take();
}

NarrowedSummaries readableSummaries(FolderSession& folder, const std::vector<IMAPUID>& uids,
                                    SummaryFetchOptions options, OthersReadable othersReadable) {
  if (uids.empty()) return {};
  Recovery recovery(folder, options, unanswered(), std::move(othersReadable));
  if (uids.size() == 1) {
    recovery.alone(uids.front());
    return recovery.take();
  }
  const RangeTry first = recovery.ask(uids, options);
  if (first.failure)
    recovery.narrowing().narrow(recovery.unsettled(uids), *first.failure, first.eachAlone);
  return recovery.take();
}

} // namespace zarodido::engine
