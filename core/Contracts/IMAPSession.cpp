/*
 * Holds the state names and ranking, and the default fetch methods that session classes inherit.
 * Those defaults are built on the virtual fetchMessage and fetchSummaries, so a session that
 * overrides only these two gets working batch calls. They differ in which failures they absorb:
 * streamMessages skips single messages, fetchReadableSummaries counts an oversized answer, and
 * fetchSummarySets lets every failure through.
 */
#include "Contracts/IMAPSession.h"

#include <ostream>

namespace zarodido {

namespace {

// The rank of a state for requirement checks; 0 means "no connection".
int imapSessionStateRank(IMAPSessionState state) {
  switch (state) {
  case IMAPSessionState::connected:
    return 1;
  case IMAPSessionState::authenticated:
    return 2;
  case IMAPSessionState::selected:
    return 3;
  case IMAPSessionState::disconnected:
  case IMAPSessionState::loggedOut:
    return 0;
  }
  return 0;
}

} // namespace

std::string_view toString(IMAPSessionState state) {
  switch (state) {
  case IMAPSessionState::disconnected:
    return "disconnected";
  case IMAPSessionState::connected:
    return "connected";
  case IMAPSessionState::authenticated:
    return "authenticated";
  case IMAPSessionState::selected:
    return "selected";
  case IMAPSessionState::loggedOut:
    return "loggedOut";
  }
  return "disconnected";
}

template <> std::optional<IMAPSessionState> fromString<IMAPSessionState>(std::string_view text) {
  for (auto state :
       {IMAPSessionState::disconnected, IMAPSessionState::connected,
        IMAPSessionState::authenticated, IMAPSessionState::selected, IMAPSessionState::loggedOut}) {
    if (toString(state) == text)
      return state;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, IMAPSessionState state) {
  return out << toString(state);
}

bool imapSessionStateSatisfies(IMAPSessionState current, IMAPSessionState required) {
  int have = imapSessionStateRank(current);
  int need = imapSessionStateRank(required);
  // Selected (3) meets a need for authenticated (2), while connected (1) does not. Without need >
  // 0, a required state of rank 0 would be met by any open connection.
  return have > 0 && need > 0 && have >= need;
}

void IMAPSession::streamMessages(const std::vector<IMAPUID>& uids, int64_t maxBytes,
                                 const FetchedMessageSink& each) {
  for (IMAPUID uid : uids) {
    std::vector<uint8_t> bytes;
    try {
      bytes = fetchMessage(uid, maxBytes);
    } catch (const MailError& error) {
      // Left out: the caller asks again for this one message and learns why.
      const auto* issue = error.as<MailError::ProtocolViolation>();
      // Only these two kinds concern a single message. Anything else, a lost connection or
      // responseTooLarge included, ends the loop, and the remaining UIDs are not asked for.
      if (issue == nullptr || (issue->kind != ProtocolIssueKind::messageGone &&
                               issue->kind != ProtocolIssueKind::missingRequiredData))
        throw;
      continue;
    }
    // Outside the try block, so a MailError thrown by the sink reaches the caller and is never
    // taken for a missing message.
    each(IMAPFetchedMessage{uid, std::move(bytes)});
  }
}

IMAPSession::ReadableSummaries IMAPSession::fetchReadableSummaries(const UIDSet& uids,
                                                                   SummaryFetchOptions options) {
  try {
    return ReadableSummaries{fetchSummaries(uids, options), 0};
  } catch (const MailError& error) {
    const auto* violation = error.as<MailError::ProtocolViolation>();
    // The state is read after the failure: if the session is no longer selected, the error must go
    // on to the caller, who would otherwise keep using it.
    if (violation == nullptr || violation->kind != ProtocolIssueKind::responseTooLarge ||
        state() != IMAPSessionState::selected)
      throw;
  }
  // Counts one answer, however many UIDs the set held.
  return ReadableSummaries{{}, 1};
}

void IMAPSession::fetchSummarySets(const std::vector<UIDSet>& sets, SummaryFetchOptions options,
                                   const SummarySetSink& each) {
  // Each set is handed over before the next is fetched, so a failure at index 2 comes after sets 0
  // and 1 were delivered.
  for (std::size_t index = 0; index < sets.size(); ++index)
    each(index, fetchSummaries(sets[index], options));
}

std::vector<IMAPFetchedMessage> IMAPSession::fetchMessages(const std::vector<IMAPUID>& uids,
                                                          int64_t maxBytes) {
  std::vector<IMAPFetchedMessage> fetched;
  // Capturing by reference works because the sink runs before streamMessages returns. If that call
  // throws, the messages collected so far are lost with the local vector.
  streamMessages(uids, maxBytes,
                 [&](IMAPFetchedMessage message) { fetched.push_back(std::move(message)); });
  return fetched;
}

} // namespace zarodido
