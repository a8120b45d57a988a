/*
 * Gives the message operations a uniform refusal: run() is handed the required state and a time
 * limit, and the lambda throws through imapNotBuilt(). The return statements after run() only
 * satisfy the signatures, since the lambda never ends normally.
 */
#include "Net/IMAP/IMAPClient.h"

// The search, fetch, message-change and IDLE commands are not built yet. Until they are,
// each checks the session like every operation and then fails with unsupportedCapability naming
// its command, without sending anything, so the connection stays as it was.

namespace zarodido {

namespace {

// Declared noreturn because it always throws; the name is copied into a string for the error.
[[noreturn]] void imapNotBuilt(std::string_view command) {
  throw MailError::unsupportedCapability(std::string(command));
}

} // namespace

std::vector<IMAPUID> IMAPClient::uidSearch(const IMAPSearchCriteria&) {
  run(IMAPSessionState::selected, timeouts_.command, [] { imapNotBuilt("UID SEARCH"); });
  return {};
}

std::vector<IMAPMessageSummary> IMAPClient::fetchSummaries(const UIDSet&, SummaryFetchOptions) {
  run(IMAPSessionState::selected, timeouts_.command, [] { imapNotBuilt("UID FETCH"); });
  return {};
}

IMAPFlagDelta IMAPClient::fetchChanges(ModSeq, UIDValidity) {
  run(IMAPSessionState::selected, timeouts_.command, [] { imapNotBuilt("UID FETCH"); });
  return {};
}

// Whole messages and parts use the bulkCommand limit, while searches and summaries use the command
// limit.
std::vector<uint8_t> IMAPClient::fetchMessage(IMAPUID, int64_t) {
  run(IMAPSessionState::selected, timeouts_.bulkCommand, [] { imapNotBuilt("UID FETCH"); });
  return {};
}

std::vector<uint8_t> IMAPClient::fetchPart(IMAPUID, const PartID&, int64_t) {
  run(IMAPSessionState::selected, timeouts_.bulkCommand, [] { imapNotBuilt("UID FETCH"); });
  return {};
}

void IMAPClient::storeFlags(const UIDSet&, FlagOperation, const MessageFlags&, bool) {
  run(IMAPSessionState::selected, timeouts_.command, [] { imapNotBuilt("UID STORE"); });
}

// The empty mapping is never a result callers can read as success, because the exception comes
// first.
std::optional<IMAPUIDMapping> IMAPClient::move(const UIDSet&, const std::string&) {
  run(IMAPSessionState::selected, timeouts_.bulkCommand, [] { imapNotBuilt("UID MOVE"); });
  return std::nullopt;
}

std::optional<IMAPUIDMapping> IMAPClient::copy(const UIDSet&, const std::string&) {
  run(IMAPSessionState::selected, timeouts_.bulkCommand, [] { imapNotBuilt("UID COPY"); });
  return std::nullopt;
}

// Needs only the authenticated state, as APPEND names its target mailbox itself and works without
// a selected one.
std::optional<IMAPUIDMapping> IMAPClient::append(const std::vector<uint8_t>&, const std::string&,
                                                 const MessageFlags&, std::optional<Date>) {
  run(IMAPSessionState::authenticated, timeouts_.bulkCommand, [] { imapNotBuilt("APPEND"); });
  return std::nullopt;
}

void IMAPClient::expunge(const std::optional<UIDSet>&) {
  run(IMAPSessionState::selected, timeouts_.command, [] { imapNotBuilt("EXPUNGE"); });
}

// Being noexcept, it reports the error through the stream: the channel is already finished with
// unsupportedCapability when the caller receives it, and is never null. It doesn't go through
// run(), so the session state plays no part.
std::shared_ptr<Channel<IMAPIdleEvent>> IMAPClient::idle() noexcept {
  auto events = Channel<IMAPIdleEvent>::make();
  events->finish(std::make_exception_ptr(MailError::unsupportedCapability("IDLE")));
  return events;
}

} // namespace zarodido
