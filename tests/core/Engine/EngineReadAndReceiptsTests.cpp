// The read path and read receipts over an in-memory store: folder order across accounts, the
// plain text of stored bodies, a thread whose one body fails, the rules that decide whether a
// receipt is offered, the receipt's single sign-in retry, and flagging on the server.

#include "support/EngineErrors.h"
#include "support/EngineFakes.h"
#include "support/EngineSyncFakes.h"

#include <gtest/gtest.h>

namespace zarodido::engine_read_test {

using testsupport::EngineFixture;
using testsupport::thrownBy;

// Stores one message (uid 5) from `from` in the account's folder with `role`.
MessageID storedMessage(EngineFixture& fixture, const AccountID& account, FolderRole role,
                        const std::string& from, std::set<std::string> keywords = {}) {
  // The last folder listed with the role wins. If the account has none, the ID stays
  // default-constructed and goes into the message as it is, so a test must first give the account
  // a folder of the role it asks for.
  FolderID folder;
  for (const FolderRecord& record : fixture.store->folders(account)) {
    if (record.role == role) folder = record.id;
  }
  MessageIndexFields fields;
  fields.accountID = account;
  fields.folderID = folder;
  // The UID is fixed, and tests below spell it out in the server's log entries, such as
  // "fetchMessage 5" and "storeFlags 5 add $MDNSent". Changing it here means changing those
  // strings too.
  fields.uid = IMAPUID(5);
  // Shared by all messages made here; the lookup by Message-ID further down searches for this very
  // value.
  fields.threading.messageID = InternetMessageID("original@example.test");
  fields.subject = "Quarterly numbers";
  fields.from = {MailAddress(from)};
  fields.date = fixture.clock->now();
  fields.flags = MessageFlags({}, std::move(keywords));
  return fixture.store->upsertMessages({fields}).at(0).id;
}

// A missing part and an empty one are different inputs: std::nullopt leaves the part out, while ""
// stores a text part with nothing in it, and the display text depends on which it was.
void storeBody(EngineFixture& fixture, const MessageID& id, std::optional<std::string> text,
               std::optional<std::string> html, bool truncated = false) {
  StoredBody body;
  body.messageID = id;
  body.text = std::move(text);
  body.html = std::move(html);
  body.isTruncated = truncated;
  body.fetchedAt = fixture.clock->now();
  fixture.store->saveBody(body);
}

void storeRequest(EngineFixture& fixture, const MessageID& id, const std::string& address,
                  bool fromList = false, bool automated = false) {
  const std::string json = "{\"address\":\"" + address + "\",\"automated\":" +
                           (automated ? "true" : "false") + ",\"fromList\":" +
                           (fromList ? "true" : "false") + "}";
  // The key ties the request to one message. The answer is kept apart from it, under
  // "mdnanswered:" and the same ID, which the keyword test reads.
  fixture.store->setSettingData(std::vector<uint8_t>(json.begin(), json.end()),
                                "mdn:" + id.description());
}

TEST(EngineReadPath, InboxesOfEveryAccountComeFirstThenEachRole) {
  EngineFixture fixture;
  // The custom folders are listed with zeta ahead of alpha, so the expected order cannot come from
  // merely repeating the server's list. "Lists/" ends in its delimiter and so has no last part to
  // be shown by.
  fixture.imap->setFolders({IMAPFolder{"INBOX", "/", {}, FolderRole::inbox},
                            IMAPFolder{"Drafts", "/", {"drafts"}, FolderRole::drafts},
                            IMAPFolder{"zeta", "/", {}, FolderRole::custom},
                            IMAPFolder{"Lists/alpha", "/", {}, FolderRole::custom},
                            IMAPFolder{"Lists/", "/", {}, FolderRole::custom}});
  const AccountID first = fixture.storedAccount("ann").id;
  const AccountID second = fixture.storedAccount("bob").id;
  fixture.startWithoutPush();
  std::vector<std::pair<std::string, AccountID>> shown;
  for (const FolderSummary& folder : fixture.engine->folders(std::nullopt))
    shown.emplace_back(folder.name, folder.accountID);
  // Inboxes and drafts are grouped by role across the accounts, but custom folders stay together
  // per account and sort by shown name. Case is ignored there: by bytes, "Lists/" (L is 76) would
  // come before "alpha" (a is 97). "Lists/alpha" shows as its last part, while "Lists/" keeps its
  // whole name.
  const std::vector<std::pair<std::string, AccountID>> expected = {
      {"INBOX", first},  {"INBOX", second}, {"Drafts", first}, {"Drafts", second},
      {"alpha", first},  {"Lists/", first}, {"zeta", first},   {"alpha", second},
      {"Lists/", second}, {"zeta", second}};
  EXPECT_EQ(shown, expected);
}

TEST(EngineReadPath, BodiesBecomeDisplayText) {
  EngineFixture fixture;
  const AccountID account = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> html;
    bool storedTruncated;
    std::string shown;
    bool truncated;
    bool hasHTML;
  };
  // The HTML is turned into text only when there is no text part at all: an empty text part still
  // wins, so emptyText shows nothing although HTML exists. The HTML is handed out beside the text
  // in either case, and the stored truncation mark is carried through.
  const std::vector<Case> cases = {
      {"textWins", "plain words", "<p>html words</p>", false, "plain words", false, true},
      {"htmlOnly", std::nullopt, "<p>html <b>words</b></p>", false, "html words", false, true},
      {"neither", std::nullopt, std::nullopt, false, "", false, false},
      {"emptyText", "", "<p>html</p>", false, "", false, true},
      {"storedCut", "partial", std::nullopt, true, "partial", true, false},
  };
  for (const Case& c : cases) {
    const MessageID id = storedMessage(fixture, account, FolderRole::inbox, "x@example.test");
    storeBody(fixture, id, c.text, c.html, c.storedTruncated);
    const MessageDetail detail = fixture.engine->message(id, BodyFetchPolicy::cachedOnly);
    // Even the row with neither part must give a body, with empty text: a stored body that is
    // empty is not the same as no body. The assertion also guards the dereferences below.
    ASSERT_TRUE(detail.body) << c.name;
    EXPECT_EQ(detail.body->plainText, c.shown) << c.name;
    EXPECT_EQ(detail.body->wasTruncated, c.truncated) << c.name;
    EXPECT_EQ(detail.body->html.has_value(), c.hasHTML) << c.name;
  }
  // An unknown ID is an error and not an empty result. The whole error is compared, so its text is
  // part of what is checked.
  EXPECT_EQ(
      thrownBy([&] { fixture.engine->message(MessageID(999'999), BodyFetchPolicy::cachedOnly); }),
      MailError::storage(StorageFailureKind::notFound, "message not found"));
  EXPECT_EQ(
      thrownBy([&] { fixture.engine->thread(ThreadID(999'999), BodyFetchPolicy::cachedOnly); }),
      MailError::storage(StorageFailureKind::notFound, "thread not found"));
}

// Found again by its Message-ID (its domain's case aside) in the folder the store holds it in: a
// message moved there locally is listed there, and no longer where it was.
TEST(EngineReadPath, AMessageIsFoundByItsMessageIDInTheFolderItIsIn) {
  EngineFixture fixture;
  const AccountID account = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  const MessageID id = storedMessage(fixture, account, FolderRole::inbox, "x@example.test");
  std::map<FolderRole, FolderID> folders;
  for (const FolderRecord& record : fixture.store->folders(account)) folders[record.role] = record.id;
  // Stops the test here if a role is missing, since folders.at() in the lambda would otherwise
  // throw.
  ASSERT_TRUE(folders.contains(FolderRole::inbox) && folders.contains(FolderRole::sent));
  const auto found = [&](FolderRole role, const std::string& messageID) {
    // The result of normalizing is dereferenced unchecked, so each string passed in must be a
    // valid Message-ID. Angle brackets are optional, as the first two lookups show.
    return fixture.engine->messagesWithMessageID(folders.at(role), *InternetMessageID::normalizing(messageID));
  };
  const std::vector<MessageID> alone = {id};
  EXPECT_EQ(found(FolderRole::inbox, "<original@example.test>"), alone);
  EXPECT_EQ(found(FolderRole::inbox, "original@EXAMPLE.test"), alone);
  EXPECT_TRUE(found(FolderRole::inbox, "other@example.test").empty());
  EXPECT_TRUE(found(FolderRole::sent, "original@example.test").empty());
  // A folder that does not exist gives an empty list, unlike message() and thread(), which throw
  // for an unknown ID.
  EXPECT_TRUE(fixture.engine
                  ->messagesWithMessageID(FolderID(999'999), *InternetMessageID::normalizing("original@example.test"))
                  .empty());
  // Nothing here brings the network up, so the lookups that follow must already see the move from
  // the local store, without waiting for the server.
  fixture.engine->move({id}, folders.at(FolderRole::sent));
  EXPECT_EQ(found(FolderRole::sent, "original@example.test"), alone);
  EXPECT_TRUE(found(FolderRole::inbox, "original@example.test").empty());
}

TEST(EngineReadPath, AThreadCarriesAFailedFetchInThatMessageOnly) {
  // Online (a body fetch refuses to start offline), without push.
  testsupport::SyncFixture fixture;
  const AccountID account = fixture.start();
  const MessageID id = storedMessage(fixture, account, FolderRole::inbox, "x@example.test");
  // The hook is given the bare operation name, while the log entries counted below also carry the
  // UID. It stays in place to the end, so a later fetch would fail as well.
  fixture.imap->setHook([](const std::string& operation) {
    if (operation == "fetchMessage")
      throw MailError::network(NetworkFailureKind::connectionLost, "gone");
  });
  // No body was stored for this message, so ifMissing has to go to the server and runs into the
  // hook. The call must still return: the error belongs to the message's entry, not to the thread.
  const ThreadDetail thread =
      fixture.engine->thread(fixture.store->message(id)->threadID, BodyFetchPolicy::ifMissing);
  ASSERT_EQ(thread.messages.size(), 1u);
  EXPECT_EQ(thread.messages[0].loadError,
            MailError::network(NetworkFailureKind::connectionLost, "gone"));
  EXPECT_FALSE(thread.messages[0].body);
  // The same failure fails a single message's read.
  EXPECT_EQ(thrownBy([&] { fixture.engine->message(id, BodyFetchPolicy::ifMissing); }).errorCase(),
            MailError::Case::network);
  // With cachedOnly nothing is fetched.
  const std::size_t fetches = fixture.imap->count("fetchMessage 5");
  // The hook would still make a fetch throw, so returning normally already speaks for the cache;
  // the unchanged count confirms it.
  fixture.engine->message(id, BodyFetchPolicy::cachedOnly);
  EXPECT_EQ(fixture.imap->count("fetchMessage 5"), fetches);
}

TEST(EngineReceipts, WhenAReceiptIsOffered) {
  struct Case {
    const char* name;
    FolderRole role;
    std::string from;
    std::string requestTo;
    std::set<std::string> keywords;
    bool fromList;
    bool automated;
    bool offered;
  };
  // The first two rows are offered, and each later one breaks a single rule: the folder's role,
  // the sender or the requested address being the account's own, a list, an automated message, or
  // a receipt already marked as sent. "ANN" and "$mdnsent" are written in another case than the
  // account's address and the keyword the engine sets, so both comparisons must ignore case.
  const std::vector<Case> cases = {
      {"inbox",
       FolderRole::inbox,
       "boss@example.test",
       "boss@example.test",
       {},
       false,
       false,
       true},
      {"custom",
       FolderRole::custom,
       "boss@example.test",
       "boss@example.test",
       {},
       false,
       false,
       true},
      {"sent", FolderRole::sent, "boss@example.test", "boss@example.test", {}, false, false, false},
      {"fromMe",
       FolderRole::inbox,
       "ANN@example.test",
       "boss@example.test",
       {},
       false,
       false,
       false},
      {"toMe", FolderRole::inbox, "boss@example.test", "ann@example.test", {}, false, false, false},
      {"list", FolderRole::inbox, "boss@example.test", "boss@example.test", {}, true, false, false},
      {"automated",
       FolderRole::inbox,
       "boss@example.test",
       "boss@example.test",
       {},
       false,
       true,
       false},
      {"keywordLowerCase",
       FolderRole::inbox,
       "boss@example.test",
       "boss@example.test",
       {"$mdnsent"},
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    // A fresh fixture per row keeps a request, keyword or body from one case out of the next.
    EngineFixture fixture;
    // storedMessage finds its folder by role, so a folder is needed for each role the table uses:
    // inbox, sent and custom.
    fixture.imap->setFolders({IMAPFolder{"INBOX", "/", {}, FolderRole::inbox},
                              IMAPFolder{"Sent", "/", {"sent"}, FolderRole::sent},
                              IMAPFolder{"Mine", "/", {}, FolderRole::custom}});
    const AccountID account = fixture.storedAccount("ann").id;
    fixture.startWithoutPush();
    const MessageID id = storedMessage(fixture, account, c.role, c.from, c.keywords);
    storeRequest(fixture, id, c.requestTo, c.fromList, c.automated);
    storeBody(fixture, id, "hello", std::nullopt);
    EXPECT_EQ(fixture.engine->message(id, BodyFetchPolicy::cachedOnly).readReceipt.has_value(),
              c.offered)
        << c.name;
  }
}

TEST(EngineReceipts, SendingSignsInOnceMoreWithARefreshedToken) {
  struct Case {
    const char* name;
    ProviderAuth auth;
    int logins;
    bool sent;
  };
  // With OAuth the stale token is refused, a refreshed one is fetched and the second login
  // succeeds, which makes two logins and one message. A password has nothing to refresh, so its
  // single refusal is final.
  for (const Case& c : {Case{"oauth", ProviderAuth::oauth, 2, true},
                        Case{"password", ProviderAuth::password, 1, false}}) {
    EngineFixture fixture;
    const AccountID account = fixture.storedAccount("ann", c.auth).id;
    fixture.startWithoutPush();
    // Sending refuses to start while offline, and startWithoutPush leaves the engine in that
    // state.
    fixture.reachability->set(true);
    const MessageID id = storedMessage(fixture, account, FolderRole::inbox, "boss@example.test");
    storeRequest(fixture, id, "boss@example.test");
    storeBody(fixture, id, "hello", std::nullopt);
    if (c.auth == ProviderAuth::oauth) {
      fixture.provider->stored = Credentials::oauth("stale", "refresh", Date(0));
      fixture.provider->refreshed = Credentials::oauth("fresh", "refresh", Date(0));
    }
    // Accepts the refreshed token alone. Password credentials are not OAuth, so the cast gives
    // null and they are refused too.
    fixture.smtp->authenticator = [](const Credentials& credentials) {
      const auto* oauth = credentials.as<Credentials::OAuth>();
      if (!oauth || oauth->accessToken != "fresh") throw MailError::auth(true, "refused");
    };
    if (c.sent) {
      EXPECT_NO_THROW(fixture.engine->sendReadReceipt(id)) << c.name;
    } else {
      EXPECT_EQ(thrownBy([&] { fixture.engine->sendReadReceipt(id); }).errorCase(),
                MailError::Case::auth);
      // Nothing recorded: the offer stays.
      EXPECT_TRUE(fixture.engine->message(id, BodyFetchPolicy::cachedOnly).readReceipt) << c.name;
    }
    // Refused logins count as well, hence two for OAuth although one receipt goes out.
    EXPECT_EQ(fixture.smtp->logins.load(), c.logins) << c.name;
    EXPECT_EQ(fixture.smtp->quits.load(), c.logins) << c.name; // every session was quit
    EXPECT_EQ(fixture.smtp->sent().size(), c.sent ? 1u : 0u) << c.name;
  }
}

TEST(EngineReceipts, TheKeywordGoesOnlyWhereTheUIDStillNamesTheMessage) {
  struct Case {
    const char* name;
    uint32_t serverValidity;
    std::optional<std::vector<std::string>> permanentFlags;
    bool flagged;
  };
  // UID 5 names the same message only while the folder's UIDVALIDITY is the one stored with it; at
  // 8 against the stored 7 it may name another, so no flag is set. Where the server gives no list
  // of permanent flags the keyword is tried, and "\*" in the list allows new keywords. A list
  // without either "\*" or the keyword rules it out.
  const std::vector<Case> cases = {
      {"sameValidity", 7, std::nullopt, true},
      {"wildcard", 7, std::vector<std::string>{"\\Seen", "\\*"}, true},
      {"noKeywords", 7, std::vector<std::string>{"\\Seen"}, false},
      {"validityChanged", 8, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EngineFixture fixture;
    const AccountID account = fixture.storedAccount("ann").id;
    fixture.startWithoutPush();
    fixture.reachability->set(true);
    const MessageID id = storedMessage(fixture, account, FolderRole::inbox, "boss@example.test");
    const FolderID folder = fixture.store->message(id)->fields.folderID;
    FolderSyncCursor cursor;
    // The validity the local UID was learned under, to be compared with what the server reports on
    // select.
    cursor.uidValidity = UIDValidity(7);
    fixture.store->updateCursor(cursor, folder);
    storeRequest(fixture, id, "boss@example.test");
    storeBody(fixture, id, "hello", std::nullopt);
    fixture.imap->setUIDValidity(c.serverValidity);
    fixture.imap->setPermanentFlags(c.permanentFlags);
    fixture.engine->sendReadReceipt(id);
    // The receipt goes out in all four cases, and the answer is recorded locally as "sent" even
    // where the keyword could not be set: flagging the server's copy is an extra that must not
    // fail the send.
    EXPECT_EQ(fixture.smtp->sent().size(), 1u) << c.name;
    EXPECT_EQ(fixture.imap->count("storeFlags 5 add $MDNSent"), c.flagged ? 1u : 0u) << c.name;
    EXPECT_EQ(fixture.store->settingData("mdnanswered:" + id.description()),
              (std::vector<uint8_t>{'s', 'e', 'n', 't'}))
        << c.name;
  }
}

TEST(EngineReceipts, OfflineAndNothingToSend) {
  EngineFixture fixture;
  const AccountID account = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  const MessageID id = storedMessage(fixture, account, FolderRole::inbox, "boss@example.test");
  storeBody(fixture, id, "hello", std::nullopt);
  // The engine is offline here as well, yet the missing request is what gets reported: that check
  // comes before the one for the network.
  EXPECT_EQ(
      thrownBy([&] { fixture.engine->sendReadReceipt(id); }),
      MailError::protocolViolation(ProtocolIssueKind::invalidInput, "no read receipt to send"));
  // With a request in place the first check passes, and being offline is the only obstacle left.
  storeRequest(fixture, id, "boss@example.test");
  EXPECT_EQ(thrownBy([&] { fixture.engine->sendReadReceipt(id); }), MailError::offline());
  EXPECT_TRUE(fixture.smtp->sent().empty());
}

} // namespace zarodido::engine_read_test
