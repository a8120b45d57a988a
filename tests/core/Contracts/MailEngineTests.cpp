/*
 * Tests the behaviour the mail engine interface supplies by itself when an implementation does not
 * override it. A mock fills in the other operations, and the tests call through a MailEngine
 * reference so that the base class versions run. One default forwards to a mocked operation, which
 * is verified by an expectation; the others answer with nothing or an empty collection.
 */
#include "Contracts/MailEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarodido {
namespace {

using ::testing::Eq;
using ::testing::Return;

using AttachmentsByThread = std::map<ThreadID, std::vector<AttachmentInfo>>;
using AccountLists = std::shared_ptr<Channel<std::vector<AccountSummary>>>;
using ProgressStream = std::shared_ptr<Channel<SyncProgress>>;
using EventStream = std::shared_ptr<Channel<EngineEvent>>;

// Implements only the required operations, so that the interface's own defaults are what runs.
class MockMailEngine : public MailEngine {
public:
  // With override on each entry, a changed signature in the interface fails to compile here
  // instead of leaving a mock that is never called.
  MOCK_METHOD(void, start, (), (override));
  // The noexcept must be repeated: an override may not have a looser exception specification than
  // the function it overrides.
  MOCK_METHOD(void, stop, (), (noexcept, override));
  MOCK_METHOD(AccountSummary, addAccount, (const AddAccountRequest&), (override));
  MOCK_METHOD(void, removeAccount, (const AccountID&), (override));
  MOCK_METHOD(void, reauthorize, (const AccountID&, const Credentials&), (override));
  // A second overload with its own account changes. The two are told apart by argument count, so
  // an expectation must list the matching number of arguments.
  MOCK_METHOD(void, reauthorize, (const AccountID&, const Credentials&, const AccountUpdate&), (override));
  MOCK_METHOD(void, setSyncWindow, (const AccountID&, const SyncWindow&), (override));
  MOCK_METHOD(void, updateAccount, (const AccountID&, const AccountUpdate&), (override));
  MOCK_METHOD(AccountLists, accounts, (), (override));
  MOCK_METHOD(std::vector<FolderSummary>, folders, (const std::optional<AccountID>&), (override));
  MOCK_METHOD(MessageListPage, messages, (const MessageQuery&), (override));
  MOCK_METHOD(FolderSummary, createFolder,
              (const AccountID&, const std::string&, const std::optional<FolderID>&), (override));
  MOCK_METHOD(FolderSummary, renameFolder, (const FolderID&, const std::string&), (override));
  MOCK_METHOD(void, deleteFolder, (const FolderID&), (override));
  MOCK_METHOD(MessageDetail, message, (const MessageID&, BodyFetchPolicy), (override));
  MOCK_METHOD(ThreadDetail, thread, (const ThreadID&, BodyFetchPolicy), (override));
  MOCK_METHOD(std::filesystem::path, downloadAttachment, (const MessageID&, const PartID&),
              (override));
  // Declaring sync here hides the one-argument overload of the base class from calls made on the
  // mock itself, which is why the tests go through a base reference.
  MOCK_METHOD(ProgressStream, sync, (const AccountID&, const SyncScope&), (override));
  MOCK_METHOD(EventStream, events, (), (override));
  MOCK_METHOD(DraftRecord, compose, (const ComposeKind&, const std::optional<AccountID>&),
              (override));
  MOCK_METHOD(void, saveDraft, (const DraftRecord&), (override));
  MOCK_METHOD(void, discardDraft, (const DraftID&), (override));
  MOCK_METHOD(std::vector<DraftRecord>, drafts, (const std::optional<AccountID>&), (override));
  MOCK_METHOD(OutboxItemID, send, (const DraftID&, double), (override));
  MOCK_METHOD(bool, cancelSend, (const OutboxItemID&), (override));
  MOCK_METHOD(void, markRead, (const std::vector<MessageID>&, bool), (override));
  MOCK_METHOD(void, setStarred, (const std::vector<MessageID>&, bool), (override));
  MOCK_METHOD(void, move, (const std::vector<MessageID>&, const FolderID&), (override));
  MOCK_METHOD(void, archive, (const std::vector<MessageID>&), (override));
  // The trailing underscore is needed because delete is a C++ keyword.
  MOCK_METHOD(void, delete_, (const std::vector<MessageID>&), (override));
  MOCK_METHOD(std::vector<OutboxItem>, outbox, (const std::optional<AccountID>&), (override));
  MOCK_METHOD(void, retryOutboxItem, (const OutboxItemID&), (override));
  MOCK_METHOD(void, discardOutboxItem, (const OutboxItemID&), (override));
  MOCK_METHOD(std::vector<SearchHit>, search, (const SearchQuery&, SearchScope), (override));
  MOCK_METHOD(std::shared_ptr<MailAIService>, ai, (), (override));
  MOCK_METHOD(AISettings, aiSettings, (), (override));
  MOCK_METHOD(void, updateAISettings, (const AISettings&, const std::optional<std::string>&),
              (override));
  MOCK_METHOD(AIMessageInput, aiInput, (const MessageID&), (override));
  // Shares its name with the message form above; the distinct identifier types select the right
  // one, which plain integers could not do.
  MOCK_METHOD(AIThreadInput, aiInput, (const ThreadID&), (override));
  MOCK_METHOD(std::set<MessageID>, dmarcPassed, (const std::vector<MessageID>&), (override));
};

TEST(MailEngineDefaults, SyncOfAnAccountSynchronisesAllFolders) {
  // The mock can be created only while it covers every pure virtual function. A new required
  // operation in the interface therefore needs a MOCK_METHOD entry before this compiles.
  MockMailEngine mock;
  MailEngine& engine = mock;
  // A real channel, so the comparison at the end tells the forwarded stream from the null pointer
  // an unconfigured mock would return.
  const auto stream = Channel<SyncProgress>::make();
  // WillOnce demands exactly one call with this account and scope. A default that skipped the
  // call, repeated it or asked for a narrower scope would fail the test.
  EXPECT_CALL(mock, sync(AccountID("A"), Eq(SyncScope::allFolders()))).WillOnce(Return(stream));
  // Shared pointers compare by address, so the caller must receive the very same channel and not a
  // copy or a wrapper.
  EXPECT_EQ(engine.sync(AccountID("A")), stream);
}

TEST(MailEngineDefaults, OptionalReadsAnswerNothing) {
  MockMailEngine mock;
  MailEngine& engine = mock;
  // An absent body is reported as nullopt, which callers can tell apart from a body that is empty
  // text.
  EXPECT_EQ(engine.rawHTMLBody(MessageID(1)), std::nullopt);
  // The argument of 10 has no influence here, as the default has no bodies to give.
  EXPECT_TRUE(engine.cachedHTMLBodies(10).empty());
  EXPECT_TRUE(engine.nonInlineAttachmentsByThread().empty());
  // The dereference relies on normalizing accepting this text, which it does: there are no
  // brackets, spaces or control characters in it. An engine without this lookup simply reports no
  // matches.
  EXPECT_TRUE(engine.messagesWithMessageID(FolderID(1), *InternetMessageID::normalizing("a@example.test")).empty());
}

} // namespace
} // namespace zarodido
