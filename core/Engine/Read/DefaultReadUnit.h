#pragma once

// The read unit's implementation (private to Read/).

#include "Contracts/BounceReport.h"
#include "Contracts/BulkWriting.h"
#include "Contracts/FolderRecord.h"
#include "Contracts/ParsedMessage.h"
#include "Contracts/ReceiptRequest.h"
#include "Contracts/UnsubscribeMethod.h"
#include "Engine/AISettingsHolder.h"
#include "Engine/EngineCore.h"
#include "Engine/Read/ReadUnit.h"

#include "Support/Concurrency/LockLevels.h"

#include <condition_variable>
#include <map>
#include <string_view>
#include <utility>

namespace zarodido {

class DefaultReadUnit final : public ReadUnit, private EngineUnit {
public:
  /// Makes the AI service once (when the dependencies name a factory).
  explicit DefaultReadUnit(EngineCore& core);

  // ---- The read path (ReadPath.cpp) ----

  std::vector<FolderSummary> folders(const std::optional<AccountID>& accountID) override;
  MessageListPage messages(const MessageQuery& query) override;
  MessageDetail message(const MessageID& id, BodyFetchPolicy fetchBody) override;
  ThreadDetail thread(const ThreadID& id, BodyFetchPolicy fetchBodies) override;
  StoredMessage requireStored(const MessageID& id) override;
  MessageDetail makeDetail(const StoredMessage& message);
  SanitizedText sanitizedText(const StoredBody& body,
                              const PlainTextOptions& options) const override;

  // ---- Bodies (Bodies.cpp) ----

  void fetchAndStoreBody(const MessageID& id, std::optional<int64_t> maxWholeBytes) override;
  /// fetchAndStoreBody's first part: the message fetched and made ready to store (a message the
  /// server no longer has leaves the store here, as there); nothing is stored.
  FetchedBodyToStore fetchBody(const MessageID& id, std::optional<int64_t> maxWholeBytes);
  /// Its second part: stores what fetchBody made. Throws the store's error (converted), or
  /// storage / notFound "message not found" when the message left the store meanwhile.
  void storeBody(const FetchedBodyToStore& stored);
  std::map<MessageID, MailError> fetchAndStoreBodies(const std::vector<MessageID>& ids,
                                                     std::optional<int64_t> maxWholeBytes,
                                                     bool stopAtConnectionLoss) override;
  std::unique_ptr<BodyDownload> bodyDownload(std::optional<int64_t> maxWholeBytes,
                                             bool stopAtConnectionLoss, bool holdWhenFull) override;
  /// The BodyDownload of this unit, and one fetched set of it on its way to the store.
  class Download;
  struct FetchedSet;
  /// A stored message whose body can be fetched, and its folder.
  struct BodyTarget {
    StoredMessage message;
    FolderRecord folder;
  };
  /// The message and its folder; throws what fetchAndStoreBody throws before any server work.
  BodyTarget bodyTarget(const MessageID& id);
  /// The same for a message and its folder (none: not found) already read.
  BodyTarget bodyTarget(StoredMessage message, const std::optional<FolderRecord>& folder);
  /// A message as fetched: parsed, with the raw bytes when it was fetched whole.
  struct FetchedBody {
    ParsedMessage parsed;
    std::optional<std::vector<uint8_t>> raw;
  };
  /// Whose authentication results an account trusts, read once for many of its messages.
  struct AuthenticationTrust {
    /// False when the account is gone or the catalog could not be read: nothing vouches then.
    bool known = false;
    /// The authserv-ids of the account's provider when it serves the account's IMAP host.
    std::optional<std::vector<std::string>> authservIds;
  };
  /// Opens the folder read-only unless the session already has it open so, under the stored
  /// UIDVALIDITY, with highest below the UIDNEXT it reported (a later message may not be in the
  /// session's view yet). Throws "UIDVALIDITY changed" when the server's differs from the stored,
  /// after asking for the folder's resync.
  void openForBodies(IMAPSession& session, const FolderRecord& folder, IMAPUID highest);
  /// What gets stored for a fetched message: body, snippet, search text, attachment list and
  /// side records (unsubscribe, authentication, bounce, read-receipt request). The account's
  /// trust is read for this message alone unless trust (read for many) is given.
  FetchedBodyToStore bodyToStore(const StoredMessage& message, FetchedBody fetched,
                                 const AuthenticationTrust* trust = nullptr);
  /// The message built from its BODYSTRUCTURE and its text parts only (at most two part
  /// fetches); session has the folder selected.
  ParsedMessage fetchTextParts(IMAPUID uid, IMAPSession& session);
  /// The plain text shown, indexed and given to the AI layer: from the HTML when it yields text,
  /// else from the plain body. Never fails.
  SanitizedText displayedPlainText(const std::optional<std::string>& html,
                                   const std::optional<std::string>& text,
                                   const PlainTextOptions& options) const;
  /// displayedPlainText for each of options in turn, the HTML read once for all of them where
  /// the sanitizer can.
  std::vector<SanitizedText> displayedPlainTexts(const std::optional<std::string>& html,
                                                 const std::optional<std::string>& text,
                                                 const std::vector<PlainTextOptions>& options) const;

  // ---- Attachments and stored HTML (Attachments.cpp, Rendering.cpp) ----

  std::filesystem::path downloadAttachment(const MessageID& message, const PartID& partID) override;
  std::optional<std::string> rawHTMLBody(const MessageID& id) override;
  std::optional<std::string> wholeText(const MessageID& id) override;
  std::vector<CachedHTMLBody> cachedHTMLBodies(int64_t limit) override;
  std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread() override;

  // ---- Side records (SideRecords.cpp); none of them fails ----

  /// A settings entry written with a fetched body: full key and value.
  using SettingEntry = std::pair<std::string, std::vector<uint8_t>>;
  /// The message's unsubscribe header fields as a settings entry; none without List-Unsubscribe.
  std::optional<SettingEntry> unsubscribeRecord(const ParsedHeaders& headers, const MessageID& id);
  void saveUnsubscribeHeaders(const ParsedHeaders& headers, const MessageID& id);
  void saveAuthentication(const ParsedHeaders& headers, const MessageID& id,
                          const AccountID& accountID) override;
  std::optional<MessageSideRecord> authenticationRecord(const ParsedHeaders& headers,
                                                        const AccountID& accountID) override;
  /// The account's trust as authenticationRecord reads it now. Never fails.
  AuthenticationTrust authenticationTrust(const AccountID& accountID);
  /// authenticationRecord with the account's trust read before: the same record for the same
  /// headers. Never fails.
  static std::optional<MessageSideRecord> authenticationRecord(const ParsedHeaders& headers,
                                                               const AuthenticationTrust& trust);
  /// Stores the report and links it to the reported message: only stored messages of the account
  /// whose Message-ID, subject and recipients all equal those the report quotes (a report that
  /// quotes none of them links nothing), so that a forged bounce naming a Message-ID cannot mark
  /// a message bounced.
  std::vector<SettingEntry> bounceRecords(const BounceReport& report, const MessageID& id,
                                          const AccountID& accountID);
  void saveBounce(const BounceReport& report, const MessageID& id, const AccountID& accountID);
  std::optional<std::pair<MessageID, BounceReport>> bouncedBy(const MessageID& id);
  std::optional<BounceReport> bounceReport(const MessageID& id);
  std::set<MessageID> dmarcPassed(const std::vector<MessageID>& ids) override;
  bool dmarcPassed(const MessageID& id);
  std::optional<UnsubscribeMethod> unsubscribeMethod(const MessageID& id);

  // ---- Read receipts (Receipts.cpp) ----

  /// The IMAP keyword of a message whose receipt was sent.
  static constexpr std::string_view mdnSentKeyword = "$MDNSent";
  /// The message's read-receipt request as a settings entry (automated when it is a
  /// delivery-failure report); none when it asks for none. Never fails.
  std::optional<SettingEntry> receiptRequestRecord(const ParsedHeaders& headers, bool isReport,
                                                   const MessageID& id);
  /// The request to offer for the message, or none. Never fails.
  std::optional<ReceiptRequest> offeredReceipt(const StoredMessage& message);
  void sendReadReceipt(const MessageID& id) override;
  void ignoreReadReceipt(const MessageID& id) noexcept override;
  void sendReadReceiptOnce(const MessageID& id);
  void submitReceipt(const AccountConfig& config, const OutgoingMessage& message);
  void markReceiptSentOnServer(const StoredMessage& message);

  // ---- Search (Search.cpp) ----

  std::vector<SearchHit> search(const SearchQuery& query, SearchScope scope) override;
  /// The ids of the account's server matches, folder after folder, highest UID first; stops at a
  /// folder boundary once a newer search of the account began. Throws only cancelled.
  std::vector<MessageID> serverSearch(const AccountID& accountID, const SearchQuery& query,
                                      int64_t most);
  /// One folder's server matches, missing summaries fetched and stored first.
  std::vector<MessageID> serverSearch(const AccountID& accountID, const FolderRecord& folder,
                                      const std::string& text, int64_t most, int64_t generation);

  // ---- The AI layer (AISettings.cpp, AIInput.cpp) ----

  std::shared_ptr<MailAIService> ai() override { return ai_; }
  AISettings aiSettings() override;
  void updateAISettings(const AISettings& settings,
                        const std::optional<std::string>& apiKey) override;
  AIMessageInput aiInput(const MessageID& id) override;
  AIThreadInput aiInput(const ThreadID& id) override;
  AIMessageInput messageInput(const StoredMessage& message, int64_t maxCharacters);
  /// One line of at most limit characters: line breaks become single spaces.
  std::string cleanLine(std::string_view text, int64_t limit) const;
  /// The short upper-case kind of an attachment: its extension (1 to 5 characters), else the
  /// last piece of its type.
  static std::string kindLabel(const AttachmentInfo& attachment);

  // ---- Cache (Cache.cpp) ----

  CacheUsage cacheUsage() noexcept override;
  CacheTrimResult trimCache(const CachePolicy& policy) noexcept override;
  void trimCacheIfDue() override;
  struct CacheFile;
  std::vector<CacheFile> attachmentCacheFiles() const;
  std::optional<std::set<std::string>> attachmentFilesInUse();

  /// The bodies each download of this unit is fetching or storing, by the download that took
  /// them: the new-mail prefetch and the offline download may start together and ask for the same
  /// new messages, and the second to ask waits for the first and takes its outcome from the store
  /// instead of fetching the body again.
  struct BodyClaims {
    LeafMutex mutex;
    std::condition_variable_any released;
    std::map<MessageID, const void*> held;
  };
  BodyClaims bodyClaims_;

private:
  /// Read-receipt sends in flight, by message: a second request waits for the first's outcome.
  struct ReceiptFlight;

  // ---- guarded by the engine's mutex ----
  Guarded<std::map<MessageID, std::shared_ptr<ReceiptFlight>>> receiptSends_;
  Guarded<std::optional<Date>> lastCacheTrim_;
  // ---- thread-safe on their own ----
  std::shared_ptr<AISettingsHolder> aiSettingsHolder_;
  std::shared_ptr<MailAIService> ai_;
};

} // namespace zarodido
