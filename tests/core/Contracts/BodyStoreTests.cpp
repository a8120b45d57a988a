/*
 * Tests the default behaviour that two store interfaces give to methods an implementation does not
 * override. The body store is a mock, the settings store a stub that keeps nothing.
 */
#include "Contracts/BodyStore.h"

#include "Contracts/SettingsStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarodido {
namespace {

using ::testing::Return;

using AttachmentsByThread = std::map<ThreadID, std::vector<AttachmentInfo>>;

class MockBodyStore : public BodyStore {
public:
  MOCK_METHOD(void, saveBody, (const StoredBody&), (override));
  MOCK_METHOD(std::optional<StoredBody>, body, (const MessageID&), (override));
  MOCK_METHOD(std::vector<CachedHTMLBody>, cachedHTMLBodies, (int64_t), (override));
  MOCK_METHOD(int64_t, evictBodies, (const BodyEvictionPolicy&), (override));
  MOCK_METHOD(int64_t, bodyBytes, (), (override));
  MOCK_METHOD(void, saveAttachments, (const std::vector<AttachmentInfo>&, const MessageID&),
              (override));
  MOCK_METHOD(std::vector<AttachmentInfo>, attachments, (const MessageID&), (override));
  // The return type is an alias because a bare comma inside std::map would split the macro's
  // arguments.
  MOCK_METHOD(AttachmentsByThread, nonInlineAttachmentsByThread, (), (override));
  MOCK_METHOD(void, setAttachmentCachedPath,
              (const std::optional<std::string>&, const PartID&, const MessageID&), (override));
};

TEST(BodyStoreDefaults, EvictableBytesAreAllBodyBytesAndUpkeepDoesNothing) {
  MockBodyStore mock;
  BodyStore& store = mock;
  // Exactly one call is allowed and required, so the evictable size must come from asking
  // bodyBytes once.
  EXPECT_CALL(mock, bodyBytes()).WillOnce(Return(4096));
  EXPECT_EQ(store.evictableBodyBytes(), 4096);
  // Neither method is mocked, so these calls run the interface's defaults, which must simply
  // return.
  store.touchBodies({MessageID(1)}, Date(5));
  store.clearAttachmentCachedPath("/tmp/x");
}

class MinimalSettingsStore : public SettingsStore {
public:
  std::optional<std::vector<uint8_t>> settingData(std::string_view) override { return {}; }
  void setSettingData(const std::optional<std::vector<uint8_t>>&, std::string_view) override {}
};

TEST(SettingsStoreDefaults, KeyListingIsEmptyAndTheAIKeyIsFixed) {
  MinimalSettingsStore store;
  EXPECT_TRUE(store.settingKeys("").empty());
  // The key text is pinned, as settings stored under it would not be found under another.
  EXPECT_EQ(SettingsKey::ai, "ai.settings.v1");
}

} // namespace
} // namespace zarodido
