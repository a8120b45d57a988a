/*
 * Checks an IMAP-shaped session that answers from a shared account state and turns to a provider
 * backend when that state is not enough. A fixture wires a fake backend, an in-memory store and a
 * mailbox registry to the session, and tests walk it through connect, authenticate and select, in
 * that order. They then compare three things: the result or error, the backend's recorded calls,
 * and a copy of the account state. Many tests script the fake's next answers or failures, or edit
 * the state through mutate(), before the call under test. Expected UIDs follow the order in which
 * messages are listed in the fake's contents, starting at 1.
 */
#include "Providers/APIIMAPSession.h"

#include "MIME/DefaultMIMEParser.h"
#include "Providers/InMemoryAPIAdapterStateStore.h"
#include "support/MailErrorCapture.h"
#include "FakeBackend.h"
#include "Support/Concurrency/TaskHandle.h"

#include <condition_variable>
#include <mutex>

#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using testsupport::bytes;
using testsupport::failureOf;
using testsupport::flags;
using testsupport::text;

using testsupport::FakeBackend;
using testsupport::thrownMailErrorOf;
using Message = FakeBackend::Message;

// The token text is read back from the backend's client, which shows when a session hands it over
// and when it clears it.
const Credentials sessionOAuth = Credentials::oauth("token-1", "refresh", Date(0));



// Each fixture has its own backend, store and registry, so loops that build one per case carry no
// state from case to case.
struct SessionFixture {
  SessionFixture() { backend->contents["INBOX"] = {}; }

  // Every session made here shares the fixture's backend and registry, which is what lets two
  // sessions signed in to one account meet in the same mailbox. Each gets its own parser.
  std::unique_ptr<APIIMAPSession> makeSession() {
    return std::make_unique<APIIMAPSession>(backend, registry, std::make_shared<DefaultMIMEParser>(),
                                            MIMELimits{4096, 1024, 16, 512, 8'388'608});
  }
  // Usable once per connected session, because connect() on an open session throws. The order
  // matters too: authenticate() refuses a session that is not connected.
  APIIMAPSession& signedIn(const std::string& user = "ann@example.test") {
    session->connect();
    session->authenticate(user, sessionOAuth);
    return *session;
  }
  // Clears the recorded calls after selecting, so a test's expected call list starts with its own
  // action and not with the folder listing and refresh that sign-in and select cause.
  APIIMAPSession& selected(const std::string& path = "INBOX") {
    signedIn();
    session->select(path, false);
    backend->clearCalls();
    return *session;
  }
  // Returns a copy taken through read(), so a test must call it again to see later changes. It
  // needs a signed-in session, since mailbox() is empty before that.
  APIAccountState state() {
    return session->mailbox()->read([](const APIAccountState& s) { return s; });
  }
  // Looks the UID up in a fresh copy of the state on every call; an empty result means the folder
  // has no such entry.
  std::optional<APIMessageEntry> entry(uint32_t uid, const std::string& path = "INBOX") {
    return state().entry(path, IMAPUID(uid));
  }

  // Members are initialised in the order they are declared: the backend takes the clock, the
  // registry takes the store, and makeSession() uses backend and registry. Moving the session
  // above them would hand it pointers that are not yet built. The start time 5000 is also the date
  // expected for an append without one.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date(5000));
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(clock);
  std::shared_ptr<InMemoryAPIAdapterStateStore> store = std::make_shared<InMemoryAPIAdapterStateStore>();
  std::shared_ptr<APIMailboxRegistry> registry = std::make_shared<APIMailboxRegistry>(store);
  std::unique_ptr<APIIMAPSession> session = makeSession();
};

MailError sessionUnexpected(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, std::move(detail));
}
// Expected both before sign-in and after logout, so the two situations look the same to a caller.
const MailError sessionNotAuthenticated =
    MailError::network(NetworkFailureKind::connectionLost, "session is not authenticated");
const MailError noneSelected = sessionUnexpected("no mailbox selected");


TEST(APIIMAPSessionTest, ConnectingAndSigningInMoveOnlyTheState) {
  SessionFixture f;
  EXPECT_EQ(f.session->state(), IMAPSessionState::disconnected);
  // Capabilities are readable while still disconnected, so they cannot depend on a server
  // greeting.
  const auto capabilities = f.session->capabilities();
  EXPECT_EQ(capabilities.tokens.size(), 8u);
  EXPECT_TRUE(capabilities.has("X-PROVIDER-API"));
  EXPECT_TRUE(capabilities.supportsQResync());
  EXPECT_FALSE(capabilities.supportsIdle());
  EXPECT_EQ(failureOf([&] { f.session->authenticate("ann", sessionOAuth); }),
            sessionUnexpected("authenticate() needs a connected session"));
  f.session->connect();
  EXPECT_EQ(failureOf([&] { f.session->connect(); }), sessionUnexpected("connect() on an open session"));
  EXPECT_EQ(failureOf([&] { f.session->listFolders(); }), sessionNotAuthenticated);
  EXPECT_EQ(failureOf([&] { f.session->noop(); }),
            MailError::network(NetworkFailureKind::connectionLost, "session is not open"));
  // All refusals so far were decided from the session's own state, without reaching the provider.
  EXPECT_TRUE(f.backend->calls().empty());

  // A credential of the wrong kind is refused before the client is touched: token and user name
  // stay unset.
  EXPECT_EQ(failureOf([&] { f.session->authenticate("ann", Credentials::appPassword("pw")); }),
            MailError::auth(true, "the provider API adapter needs an OAuth token"));
  EXPECT_EQ(f.backend->client()->token(), std::nullopt);
  EXPECT_EQ(f.backend->client()->username(), "");

  // The token is given to the client before it is validated, so it is still there after the
  // failure, while the session stays connected and gets no mailbox.
  f.backend->failures.emplace("validate", MailError::auth(true, "HTTP 401 from provider API"));
  EXPECT_TRUE(failureOf([&] { f.session->authenticate("ann", sessionOAuth); }));
  EXPECT_EQ(f.session->state(), IMAPSessionState::connected);
  EXPECT_EQ(f.backend->client()->token(), "token-1");
  EXPECT_FALSE(f.session->mailbox());

  // The retry needs no second connect(), because the failed sign-in left the session in the
  // connected state.
  f.backend->failures.clear();
  f.session->authenticate("Ann", sessionOAuth);
  EXPECT_EQ(f.session->state(), IMAPSessionState::authenticated);
  f.session->noop();
  // Logout drops the token but leaves the user name, in the spelling it was given.
  f.session->logout();
  EXPECT_EQ(f.session->state(), IMAPSessionState::loggedOut);
  EXPECT_EQ(f.backend->client()->token(), std::nullopt);
  EXPECT_EQ(f.backend->client()->username(), "Ann");
  EXPECT_EQ(failureOf([&] { f.session->listFolders(); }), sessionNotAuthenticated);
  f.session->connect(); // allowed again after logout
  EXPECT_EQ(f.session->state(), IMAPSessionState::connected);
}

// Holds a select inside its backend refresh on a second thread, then logs out from this one. If
// logout waited for the running operation the test would hang, because the refresh is released
// only after logout returns.
TEST(APIIMAPSessionTest, LogoutDoesNotWaitForARunningOperation) {
  SessionFixture f;
  f.signedIn();
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;
  // Reports that the refresh has begun, then blocks. Waiting on the condition gives up the mutex,
  // which lets the main thread see inside and later set released.
  f.backend->onRefresh = [&] {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  // The select may end in an error once the session is logged out; catching it keeps the exception
  // from leaving the thread, and the test accepts either ending.
  TaskHandle selecting = TaskHandle::spawn([&] {
    try {
      f.session->select("INBOX", false);
    } catch (const MailError&) {
    }
  });
  {
    // Without this wait, logout could run before select had started and nothing would overlap. The
    // predicate also covers a notification sent before the wait begins.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  f.session->logout(); // returns although select holds the session
  EXPECT_EQ(f.session->state(), IMAPSessionState::loggedOut);
  EXPECT_EQ(f.backend->client()->token(), std::nullopt);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // The thread must finish before the last check, and before the mutex, condition and flags it
  // uses by reference go out of scope.
  selecting.wait();
  // The select that finished afterwards does not undo the logout.
  EXPECT_EQ(f.session->state(), IMAPSessionState::loggedOut);
}

// The two sign-ins differ only in letter case, and the mailbox key is lower case, so both sessions
// reach one mailbox rather than two competing states.
TEST(APIIMAPSessionTest, SessionsOfOneAccountShareOneMailbox) {
  SessionFixture f;
  auto other = f.makeSession();
  f.signedIn("Ann@Example.test");
  other->connect();
  other->authenticate("ann@example.TEST", sessionOAuth);
  EXPECT_EQ(f.session->mailbox(), other->mailbox());
  EXPECT_EQ(f.session->mailbox()->key(), "fake-ann@example.test");
}

// Calling idle() does not throw, even on a session that was never connected; the refusal arrives
// with the first next().
TEST(APIIMAPSessionTest, IdleIsRefusedThroughItsStream) {
  SessionFixture f;
  const auto stream = f.session->idle();
  EXPECT_EQ(failureOf([&] { stream->next(); }), MailError::unsupportedCapability("IDLE"));
}

TEST(APIIMAPSessionTest, LogoutOfANeverSignedInSessionSavesNothing) {
  SessionFixture f;
  // Put directly on the client, so there is a token to clear although this session never signed
  // in. Without a sign-in there is no account state, so the store stays empty.
  f.backend->client()->setToken("left-over");
  f.session->logout();
  EXPECT_EQ(f.session->state(), IMAPSessionState::loggedOut);
  EXPECT_EQ(f.backend->client()->token(), std::nullopt);
  EXPECT_FALSE(f.store->load("fake-ann@example.test"));
}

TEST(APIIMAPSessionTest, FoldersComeFromTheBackendAndTheFirstOfARepeatedPathWins) {
  SessionFixture f;
  // Repeats the path INBOX under another provider ID. The listing still shows it as its sixth and
  // last item, but the state keeps the ID that came first, so later calls go to one fixed folder.
  f.backend->folderList.push_back({"INBOX", "second-inbox", FolderRole::custom, {"x"}});
  f.signedIn();
  const auto listed = f.session->listFolders();
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0].delimiter, "/");
  EXPECT_EQ(listed[5].attributes, std::set<std::string>{"x"});
  f.session->status("INBOX");
  EXPECT_EQ(f.state().folders.at("INBOX").providerID, "inbox-id");
}

TEST(APIIMAPSessionTest, StatusAndSelectRefreshAndSelectOmitsUnseen) {
  SessionFixture f;
  f.backend->contents["INBOX"] = {{"a", flags(0), Date(1), 10, {}, {}},
                                  {"b", flags(1), Date(2), 20, {}, {}}};
  f.signedIn();
  f.backend->clearCalls();
  // Message "a" lacks the seen bit (1) and "b" has it, which gives two messages with one unseen.
  // Asking for status leaves the session authenticated, with nothing selected.
  const FolderStatus status = f.session->status("INBOX");
  EXPECT_EQ(status.exists, 2);
  EXPECT_EQ(status.unseen, 1);
  EXPECT_EQ(f.session->state(), IMAPSessionState::authenticated);
  const FolderStatus selected = f.session->select("INBOX", true);
  EXPECT_EQ(selected.exists, 2);
  EXPECT_FALSE(selected.unseen);
  EXPECT_EQ(f.session->state(), IMAPSessionState::selected);
  // The folder list is read once, then each status and select refreshes.
  EXPECT_EQ(f.backend->calls(), (std::vector<std::string>{"folders", "refresh INBOX", "refresh INBOX"}));
  EXPECT_TRUE(f.store->load("fake-ann@example.test"));

  f.backend->clearCalls();
  // A path missing from the known folders makes the session read the list once more before it
  // refuses, and no refresh follows.
  EXPECT_EQ(failureOf([&] { f.session->status("Nope"); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no folder named Nope"));
  EXPECT_EQ(f.backend->calls(), (std::vector<std::string>{"folders"}));

  // A failed select leaves no folder selected.
  EXPECT_TRUE(failureOf([&] { f.session->select("Nope", false); }));
  EXPECT_EQ(f.session->state(), IMAPSessionState::authenticated);
  // INBOX was selected before the failed select, so this error shows that the old selection was
  // dropped and not kept.
  EXPECT_EQ(failureOf([&] { f.session->fetchChanges(ModSeq(0), UIDValidity(1)); }), noneSelected);
}

TEST(APIIMAPSessionTest, SearchesAnswerFromTheStateOrMapProviderResults) {
  SessionFixture f;
  f.backend->contents["INBOX"] = {{"a", flags(0), {}, {}, {}, {}},
                                  {"b", flags(0), {}, {}, {}, {}},
                                  {"c", flags(0), {}, {}, {}, {}}};
  f.selected();
  // Removes "b" from the state only, leaving UIDs 1 and 3. UIDs are not renumbered, so the range
  // starting at 2 finds just 3.
  f.session->mailbox()->mutate([](APIAccountState& s) { s.remove("INBOX", "b"); });
  const auto raw = [](const std::vector<IMAPUID>& uids) {
    std::vector<uint32_t> values;
    for (auto uid : uids)
      values.push_back(uid.rawValue());
    return values;
  };
  EXPECT_EQ(raw(f.session->uidSearch(IMAPSearchCriteria::all())), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(raw(f.session->uidSearch(IMAPSearchCriteria::uids(UIDRange::from(IMAPUID(2))))),
            (std::vector<uint32_t>{3}));
  EXPECT_TRUE(f.session->uidSearch(IMAPSearchCriteria::deleted()).empty());
  // Searches by all, UID and deleted flag are answered from the state alone.
  EXPECT_TRUE(f.backend->calls().empty());

  // Text search goes to the provider, whose IDs are mapped back to UIDs: the unknown ID is
  // dropped, the repeated "c" counts once, and the answer "c", "a" comes out in ascending order as
  // 1, 3.
  f.backend->searchAnswer = {"c", "unknown", "a", "c"};
  EXPECT_EQ(raw(f.session->uidSearch(IMAPSearchCriteria::text("hello"))),
            (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(f.backend->calls(), (std::vector<std::string>{"search INBOX"}));
}

TEST(APIIMAPSessionTest, SummariesAskTheProviderOnlyForWhatTheStateLacks) {
  SessionFixture f;
  f.backend->contents["INBOX"] = {
      {"a", flags(1), Date(10), 100, {}, {{"Subject", "Hello"}, {"From", "ann@example.test"}}},
      {"b", flags(0), Date(20), 200, {}, {{"Subject", "Second"}}}};
  f.selected();
  // An open-ended range from UID 1, which covers both messages.
  const UIDSet all({UIDRange::from(IMAPUID(1))});

  // Select already stored the flags, so no provider call is needed. Fields that were not asked for
  // stay empty, even where the state could fill them.
  const auto flagsOnly = f.session->fetchSummaries(all, SummaryFetchOptions::flags);
  ASSERT_EQ(flagsOnly.size(), 2u);
  EXPECT_EQ(flagsOnly[0].flags, flags(1));
  EXPECT_FALSE(flagsOnly[0].internalDate);
  EXPECT_FALSE(flagsOnly[0].modSeq);
  EXPECT_TRUE(f.backend->calls().empty());

  // Both messages are asked for in one metadata call. The body structure is requested as well but
  // stays empty in the summary, so callers must cope without it.
  const auto withHeaders = f.session->fetchSummaries(
      all, SummaryFetchOptions(SummaryFetchOptions::listSync.rawValue |
                               SummaryFetchOptions::bodyStructure.rawValue));
  EXPECT_EQ(f.backend->calls(), (std::vector<std::string>{"metadata a b +headers"}));
  ASSERT_EQ(withHeaders.size(), 2u);
  ASSERT_TRUE(withHeaders[0].headers);
  EXPECT_EQ(withHeaders[0].headers->subject, "Hello");
  EXPECT_EQ(withHeaders[0].internalDate, Date(10));
  EXPECT_EQ(withHeaders[0].size, 100);
  EXPECT_TRUE(withHeaders[0].modSeq);
  EXPECT_FALSE(withHeaders[0].bodyStructure);
}

TEST(APIIMAPSessionTest, AMessageTheProviderNoLongerHasVanishes) {
  SessionFixture f;
  f.backend->contents["INBOX"] = {{"a", flags(1), {}, {}, {}, {}}, {"b", flags(1), {}, {}, {}, {}}};
  f.selected();
  // Read before the fetch discovers that "b" is gone, so that the removal counts as a change after
  // this cursor.
  const uint64_t cursor = f.state().folders.at("INBOX").highestModSeq;
  // The entry is still in the state when the fetch starts. The missing metadata removes it, which
  // shortens the summaries to one and makes UID 2 appear as vanished in the next delta.
  f.backend->gone = {"b"};
  const auto summaries = f.session->fetchSummaries(UIDSet({UIDRange::from(IMAPUID(1))}),
                                                   SummaryFetchOptions::headers);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].uid, IMAPUID(1));
  const auto delta = f.session->fetchChanges(ModSeq(cursor), UIDValidity(12345));
  EXPECT_EQ(delta.vanished, std::vector<IMAPUID>{IMAPUID(2)});
}

TEST(APIIMAPSessionTest, ProviderFlagsMergeWithLocalBitsInSummaries) {
  const int64_t seen = 1, answered = 2, flagged = 4;
  // Here stored is what the state holds before the fetch, empty meaning unknown; summary is what
  // the caller gets, empty when flags were not requested.
  struct Case {
    std::string name;
    std::optional<MessageFlags> stored;
    MessageFlags provider;
    SummaryFetchOptions options;
    std::optional<MessageFlags> summary;
  };
  // In the first case the state holds 2|4 with a keyword and the provider reports 1. Seen and
  // flagged follow the provider, answered and the keyword stay local, so 6 becomes 3 with "$k".
  // With unknown flags there is nothing local to keep and the provider's value is taken whole.
  const std::vector<Case> cases = {
      {"local bits kept", flags(answered | flagged, {"$k"}), flags(seen), SummaryFetchOptions::headers,
       std::nullopt},
      {"unknown takes provider's whole", std::nullopt, flags(flagged, {"$p"}), SummaryFetchOptions::flags,
       flags(flagged, {"$p"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    f.backend->contents["INBOX"] = {{"a", c.provider, {}, {}, {}, {}}};
    f.selected();
    // Overwrites what select recorded, so that state and provider disagree. Entries are keyed by
    // UID.
    f.session->mailbox()->mutate([&](APIAccountState& s) {
      s.folders.at("INBOX").entries.at(1).flags = c.stored;
    });
    const auto summaries = f.session->fetchSummaries(UIDSet(IMAPUID(1)), c.options);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].flags, c.summary);
    // This expected value is written for the one case with stored flags; a further such case would
    // need its own.
    if (c.stored)
      EXPECT_EQ(f.entry(1)->flags, flags(answered | seen, {"$k"}));
    else
      EXPECT_EQ(f.entry(1)->flags, c.provider);
  }
  // A failed metadata call changes nothing.
  SessionFixture f;
  f.backend->contents["INBOX"] = {{"a", flags(1), {}, {}, {}, {}}};
  f.selected();
  // Known flags would be answered without a provider call, and the prepared failure would never be
  // met.
  f.session->mailbox()->mutate([](APIAccountState& s) { s.folders.at("INBOX").entries.at(1).flags.reset(); });
  f.backend->failures.emplace("metadata", MailError::network(NetworkFailureKind::timeout, "slow"));
  EXPECT_TRUE(failureOf([&] { f.session->fetchSummaries(UIDSet(IMAPUID(1)), SummaryFetchOptions::flags); }));
  EXPECT_FALSE(f.entry(1)->flags); // a failed metadata call changes nothing
}

TEST(APIIMAPSessionTest, MessagesAndPartsAreCheckedAgainstTheirLimits) {
  SessionFixture f;
  // A multipart message whose single part has no headers and a body of ten bytes. The line break
  // before the closing boundary belongs to the boundary, so it does not count towards the part.
  const std::string message = "Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                              "--b\r\n\r\n0123456789\r\n--b--\r\n";
  f.backend->contents["INBOX"] = {{"a", flags(1), {}, {}, bytes(message), {}}};
  f.selected();
  const int64_t length = static_cast<int64_t>(message.size());
  // The limit is inclusive: a message of exactly maxBytes passes, and one byte less makes it too
  // large.
  EXPECT_EQ(f.session->fetchMessage(IMAPUID(1), length).size(), message.size());
  EXPECT_EQ(failureOf([&] { f.session->fetchMessage(IMAPUID(1), length - 1); }),
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "message is " + std::to_string(length) + " bytes"));
  EXPECT_EQ(failureOf([&] { f.session->fetchMessage(IMAPUID(1), 0); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "maxBytes must be positive"));
  EXPECT_EQ(failureOf([&] { f.session->fetchMessage(IMAPUID(9), 100); }),
            MailError::protocolViolation(ProtocolIssueKind::messageGone, "no message with UID 9"));
  // The part limit is below the message's size; the whole message is fetched within the MIME limit.
  EXPECT_EQ(f.session->fetchPart(IMAPUID(1), PartID("1"), 10), bytes("0123456789"));
  // Ten bytes against a limit of nine. The limit is applied to the part itself, not to the message
  // it is cut from.
  EXPECT_EQ(failureOf([&] { f.session->fetchPart(IMAPUID(1), PartID("1"), 9); }),
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "part is 10 bytes"));
  EXPECT_EQ(failureOf([&] { f.session->fetchPart(IMAPUID(1), PartID("2"), 100); }),
            MailError::protocolViolation(ProtocolIssueKind::missingRequiredData, "no part 2"));
  // An empty part ID stands for the whole message.
  EXPECT_EQ(f.session->fetchPart(IMAPUID(1), PartID(""), 1000).size(), message.size());
  EXPECT_EQ(failureOf([&] { f.session->fetchPart(IMAPUID(1), PartID("1"), 0); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "maxBytes must be positive"));
}

// Which flag stores reach the provider, and what the entry holds afterwards.
TEST(APIIMAPSessionTest, OnlyProviderBitsThatReallyChangeReachTheProvider) {
  const int64_t seen = 1, answered = 2, flagged = 4;
  // In each case stored is the starting point on both sides, and providerCalls shows the bits sent
  // as added and removed masks.
  struct Case {
    std::string name;
    MessageFlags stored;
    FlagOperation operation;
    MessageFlags requested;
    std::vector<std::string> providerCalls;
    MessageFlags after;
  };
  // For replace, 1|2 becomes 4: flagged is added and seen removed, giving "+4 -1". Answered
  // disappears from the entry too, but it is a local bit, so the mask is -1 and not -3. Keywords
  // likewise change the entry without a provider call.
  const std::vector<Case> cases = {
      {"seen already set", flags(seen), FlagOperation::add, flags(seen), {}, flags(seen)},
      {"answered only", flags(0), FlagOperation::add, flags(answered), {}, flags(answered)},
      {"keyword only", flags(0), FlagOperation::add, flags(0, {"$Work"}), {}, flags(0, {"$Work"})},
      {"replace swaps seen for flagged", flags(seen | answered), FlagOperation::replace, flags(flagged),
       {"updateFlags a +4 -1"}, flags(flagged)},
      {"remove seen", flags(seen, {"$k"}), FlagOperation::remove, flags(seen, {"$k"}),
       {"updateFlags a +0 -1"}, flags(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    f.backend->contents["INBOX"] = {{"a", c.stored, {}, {}, {}, {}}};
    f.selected();
    // Sets the entry to exactly the case's flags, local bits and keywords included, whatever
    // select recorded.
    f.session->mailbox()->mutate(
        [&](APIAccountState& s) { s.folders.at("INBOX").entries.at(1).flags = c.stored; });
    f.session->storeFlags(UIDSet(IMAPUID(1)), c.operation, c.requested, true);
    EXPECT_EQ(f.backend->calls(), c.providerCalls);
    EXPECT_EQ(f.entry(1)->flags, c.after);
  }
  SessionFixture none;
  none.selected();
  // A UID that matches no entry is neither an error nor a reason to call the provider.
  none.session->storeFlags(UIDSet(IMAPUID(7)), FlagOperation::add, flags(seen), false);
  EXPECT_TRUE(none.backend->calls().empty());
}

TEST(APIIMAPSessionTest, UnknownFlagsAreLearntBeforeAStoreAppliesToThem) {
  SessionFixture f;
  f.backend->contents["INBOX"] = {{"a", flags(4), {}, {}, {}, {}}};
  // The same provider ID sits in two folders, so the state has two entries for one message.
  f.backend->contents["Archive"] = {{"a", flags(4), {}, {}, {}, {}}};
  f.signedIn();
  // Both folders must be selected to get their entries into the state; INBOX comes last because
  // the store acts on the selected folder.
  f.session->select("Archive", false);
  f.session->select("INBOX", false);
  f.session->mailbox()->mutate(
      [](APIAccountState& s) { s.folders.at("INBOX").entries.at(1).flags.reset(); });
  f.backend->clearCalls();
  // The current flags are fetched first. Adding 1 to the learnt 4 gives 5; without that step the
  // flagged bit would be missing from the recorded result.
  f.session->storeFlags(UIDSet(IMAPUID(1)), FlagOperation::add, flags(1), false);
  EXPECT_EQ(f.backend->calls(), (std::vector<std::string>{"metadata a", "updateFlags a +1 -0"}));
  EXPECT_EQ(f.entry(1)->flags, flags(5));
  EXPECT_EQ(f.entry(1, "Archive")->flags, flags(5)); // the provider bits reach every folder
}

TEST(APIIMAPSessionTest, TransfersRecordTheMovedMessagesInTheState) {
  SessionFixture f;
  f.backend->contents["INBOX"] = {{"a", flags(1), Date(3), 30, {}, {}},
                                  {"b", flags(2), {}, {}, {}, {}},
                                  {"c", flags(0), {}, {}, {}, {}}};
  f.selected();
  // With no matching message there is no mapping and no provider call, yet the destination is
  // still checked, as the next refusal shows.
  EXPECT_EQ(f.session->move(UIDSet(IMAPUID(9)), "Archive"), std::nullopt);
  EXPECT_EQ(f.backend->calls(), (std::vector<std::string>{}));
  EXPECT_EQ(failureOf([&] { f.session->move(UIDSet(IMAPUID(9)), "Missing"); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no folder named Missing"));

  // Maps each moved message's old provider ID to its new one. Only "a" is named although "a" and
  // "b" were asked for, so the mapping lists UID 1 alone, and "a2" becomes the first entry, UID 1,
  // in Archive with the flags and size of "a".
  f.backend->transferAnswer = std::map<std::string, std::string>{{"a", "a2"}};
  const auto mapping = f.session->move(UIDSet({UIDRange(IMAPUID(1), IMAPUID(2))}), "Archive");
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->sourceUIDs, std::vector<IMAPUID>{IMAPUID(1)});
  EXPECT_EQ(mapping->destinationUIDs, std::vector<IMAPUID>{IMAPUID(1)});
  EXPECT_EQ(mapping->destinationUIDValidity, UIDValidity(f.state().folders.at("Archive").uidValidity));
  EXPECT_EQ(f.entry(1, "Archive")->flags, flags(1));
  EXPECT_EQ(f.entry(1, "Archive")->size, 30);
  EXPECT_FALSE(f.entry(1));
  EXPECT_TRUE(f.entry(2)); // "b" was not in the answer: not moved
  // An empty answer means that nothing moved, so no mapping is returned.
  f.backend->transferAnswer = std::map<std::string, std::string>{};
  EXPECT_EQ(f.session->move(UIDSet(IMAPUID(2)), "Archive"), std::nullopt);

  // Copies leave the source alone; a message already known in the destination keeps its UID.
  f.backend->transferAnswer = std::map<std::string, std::string>{{"c", "a2"}};
  const auto copied = f.session->copy(UIDSet(IMAPUID(3)), "Archive");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->destinationUIDs, std::vector<IMAPUID>{IMAPUID(1)});
  EXPECT_TRUE(f.entry(3));

  // Moving into the selected folder itself leaves no tombstone.
  f.backend->transferAnswer = std::map<std::string, std::string>{{"c", "c"}};
  f.session->move(UIDSet(IMAPUID(3)), "INBOX");
  EXPECT_TRUE(f.state().folders.at("INBOX").tombstones.size() == 1u); // only "a"'s
}

TEST(APIIMAPSessionTest, APartialTransferIsRecordedAndSavedBeforeItsErrorIsThrown) {
  SessionFixture f;
  f.backend->contents["INBOX"] = {{"a", flags(1), {}, {}, {}, {}}, {"b", flags(1), {}, {}, {}, {}}};
  f.selected();
  const MailError cut = MailError::network(NetworkFailureKind::connectionLost, "cut");
  // The provider finished "a" and then lost the connection. That move must be kept in the state,
  // or "a" would still seem to be in INBOX.
  f.backend->partial = APIPartialTransfer({{"a", "a"}}, cut);
  EXPECT_EQ(failureOf([&] { f.session->move(UIDSet({UIDRange::from(IMAPUID(1))}), "Archive"); }), cut);
  EXPECT_FALSE(f.entry(1));
  EXPECT_TRUE(f.entry(2));
  EXPECT_TRUE(f.entry(1, "Archive"));
  const auto saved = f.store->load("fake-ann@example.test");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"a\""), std::string::npos);
  // Equal revisions show that the change was already saved when the error reached the caller.
  EXPECT_EQ(f.session->mailbox()->revision(), f.session->mailbox()->savedRevision());
}

TEST(APIIMAPSessionTest, AppendsRecordWhatTheProviderStored) {
  const MessageFlags requested = flags(1 | 2, {"$sent"});
  // The outcome pairs the new message's ID, if the provider gave one, with whether it stored the
  // flags.
  struct Case {
    std::string name;
    APIAppendOutcome outcome;
    std::optional<Date> date;
    bool mapped;
    std::optional<MessageFlags> recorded;
    Date recordedDate;
  };
  // Without a date the clock's 5000 is recorded. If the flags were not stored, the entry's flags
  // stay unknown instead of claiming the requested ones. The last row's flags and date are never
  // compared, because the loop moves on when there is no mapping.
  const std::vector<Case> cases = {
      {"stored with id", {std::string("new"), true}, Date(77), true, requested, Date(77)},
      {"no date given", {std::string("new"), true}, std::nullopt, true, requested, Date(5000)},
      {"flags not stored", {std::string("new"), false}, Date(77), true, std::nullopt, Date(77)},
      {"stored without an id", {std::nullopt, true}, Date(77), false, std::nullopt, Date(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    f.signedIn();
    f.backend->appendOutcome = c.outcome;
    const auto mapping = f.session->append(bytes("Subject: x\r\n\r\nbody"), "Archive", requested, c.date);
    EXPECT_EQ(mapping.has_value(), c.mapped);
    const APIAccountState state = f.state();
    ASSERT_TRUE(state.folders.contains("Archive"));
    // Without an ID no entry can be tied to the message, so the folder is known but holds nothing
    // and the caller gets no UID.
    if (!c.mapped) {
      EXPECT_TRUE(state.folders.at("Archive").entries.empty());
      continue;
    }
    EXPECT_TRUE(mapping->sourceUIDs.empty());
    const APIMessageEntry entry = *state.entry("Archive", mapping->destinationUIDs.at(0));
    EXPECT_EQ(entry.flags, c.recorded);
    EXPECT_EQ(entry.date, c.recordedDate);
    // The appended bytes: 10 for the subject line, 4 for two line breaks and 4 for the body.
    EXPECT_EQ(entry.size, 18);
  }
}

TEST(APIIMAPSessionTest, ExpungeDeletesOnlyMessagesFlaggedDeleted) {
  // Bit 8 marks a message as deleted, so "a" and "c" qualify. Without a UID set both go in one
  // call; with UID 3 only "c" goes and "a" stays.
  for (const bool withSet : {false, true}) {
    SCOPED_TRACE(withSet);
    SessionFixture f;
    f.backend->contents["INBOX"] = {{"a", flags(8), {}, {}, {}, {}},
                                    {"b", flags(1), {}, {}, {}, {}},
                                    {"c", flags(8 | 1), {}, {}, {}, {}}};
    f.selected();
    f.session->expunge(withSet ? std::optional(UIDSet(IMAPUID(3))) : std::nullopt);
    EXPECT_EQ(f.backend->calls(),
              (std::vector<std::string>{withSet ? "delete INBOX c" : "delete INBOX a c"}));
    EXPECT_EQ(f.entry(1).has_value(), withSet);
    EXPECT_TRUE(f.entry(2));
    EXPECT_FALSE(f.entry(3));
  }
  SessionFixture none;
  none.backend->contents["INBOX"] = {{"b", flags(1), {}, {}, {}, {}}};
  none.selected();
  // With nothing flagged as deleted, expunge does not call the provider.
  none.session->expunge(std::nullopt);
  EXPECT_TRUE(none.backend->calls().empty());
}

TEST(APIIMAPSessionTest, FolderChangesDropTheirStateAndTheSelectionBelowThem) {
  SessionFixture f;
  f.backend->contents["A/B"] = {{"x", flags(1), {}, {}, {}, {}}};
  f.signedIn();
  f.backend->clearCalls();
  // INBOX already exists, so creating it reads the folder list and does nothing more.
  f.session->createFolder("INBOX");
  EXPECT_EQ(f.backend->calls(), (std::vector<std::string>{"folders"}));
  EXPECT_EQ(failureOf([&] { f.session->renameFolder("Missing", "New"); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no folder named Missing"));
  EXPECT_EQ(failureOf([&] { f.session->renameFolder("A", "AB"); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                         "a folder named AB already exists"));
  f.backend->clearCalls();
  // Deleting a folder that does not exist succeeds quietly after one look at the list, whereas
  // renaming one is refused.
  f.session->deleteFolder("Missing");
  EXPECT_EQ(f.backend->calls(), (std::vector<std::string>{"folders"}));

  struct Case {
    std::string changed;
    bool deleteIt;
    bool selectionDropped;
  };
  // "A/B" lies below "A", so changing "A" drops its state and the selection. "AB" merely starts
  // with the same letter and must survive, so a plain prefix comparison without the delimiter
  // would fail here.
  for (const Case& c : {Case{"AB", false, false}, Case{"A", false, true}, Case{"A", true, true}}) {
    SessionFixture g;
    g.backend->contents["A/B"] = {{"x", flags(1), {}, {}, {}, {}}};
    g.selected("A/B");
    // Brings "AB" into the state; otherwise the last check could not tell a kept folder from one
    // that was never loaded.
    g.session->status("AB");
    if (c.deleteIt)
      g.session->deleteFolder(c.changed);
    else
      g.session->renameFolder(c.changed, "Z");
    EXPECT_EQ(g.session->state() == IMAPSessionState::selected, !c.selectionDropped) << c.changed;
    EXPECT_EQ(g.state().folders.contains("A/B"), !c.selectionDropped) << c.changed;
    EXPECT_EQ(g.state().folders.contains("AB"), c.changed != "AB") << c.changed;
  }
}

} // namespace
} // namespace zarodido
