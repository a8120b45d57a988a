#pragma once

// The read unit: what the app reads and the work behind it. Folder lists, list pages, one message
// and one thread as display-ready details answered from the store; a body that was never fetched
// is fetched on the fetch lane and stored with its snippet, search text, attachment list and side
// records (unsubscribe headers, authentication results, bounce reports, read-receipt requests);
// attachment downloads into the private cache; stored HTML; search (the index, and the servers
// for localAndServer); read receipts; cache usage and trimming; the AI layer's settings, service
// and input. Its files are in Read/.

#include "Contracts/MailEngine.h"
#include "Contracts/MailEngineExtras.h"
#include "Contracts/ParsedHeaders.h"
#include "Contracts/PlainTextSanitizing.h"
#include "Contracts/StoredBody.h"
#include "Contracts/StoredMessage.h"
#include "Engine/Read/BodyDownload.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido {

class EngineCore;

class ReadUnit {
public:
  virtual ~ReadUnit() = default;
  static std::unique_ptr<ReadUnit> make(EngineCore& core);

  // ---- The MailEngine requirements ----

  virtual std::vector<FolderSummary> folders(const std::optional<AccountID>& accountID) = 0;
  virtual MessageListPage messages(const MessageQuery& query) = 0;
  virtual MessageDetail message(const MessageID& id, BodyFetchPolicy fetchBody) = 0;
  virtual ThreadDetail thread(const ThreadID& id, BodyFetchPolicy fetchBodies) = 0;
  virtual std::filesystem::path downloadAttachment(const MessageID& message,
                                                   const PartID& partID) = 0;
  virtual std::optional<std::string> rawHTMLBody(const MessageID& id) = 0;
  virtual std::optional<std::string> wholeText(const MessageID& id) = 0;
  virtual std::vector<CachedHTMLBody> cachedHTMLBodies(int64_t limit) = 0;
  virtual std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread() = 0;
  virtual std::vector<SearchHit> search(const SearchQuery& query, SearchScope scope) = 0;
  virtual std::shared_ptr<MailAIService> ai() = 0;
  virtual AISettings aiSettings() = 0;
  virtual void updateAISettings(const AISettings& settings,
                                const std::optional<std::string>& apiKey) = 0;
  virtual AIMessageInput aiInput(const MessageID& id) = 0;
  virtual AIThreadInput aiInput(const ThreadID& id) = 0;
  virtual std::set<MessageID> dmarcPassed(const std::vector<MessageID>& ids) = 0;
  virtual void sendReadReceipt(const MessageID& id) = 0;
  virtual void ignoreReadReceipt(const MessageID& id) noexcept = 0;
  virtual CacheUsage cacheUsage() noexcept = 0;
  virtual CacheTrimResult trimCache(const CachePolicy& policy) noexcept = 0;

  // ---- For the other units ----

  /// The stored message; throws storage/notFound "message not found".
  virtual StoredMessage requireStored(const MessageID& id) = 0;
  /// The stored body's text as the sanitizer gives it (the plain part, else the HTML's text).
  virtual SanitizedText sanitizedText(const StoredBody& body,
                                      const PlainTextOptions& options) const = 0;
  /// Fetches the message's body on its account's fetch lane and stores it with its snippet,
  /// index text, attachment list and side records: the whole message when its stored size is
  /// within min(maxWholeBytes, bodyFetchMaxBytes), else only its text parts. Throws offline,
  /// storage/notFound "message has no server copy yet", "folder not found", "message no longer
  /// on the server" (the message is then removed), and the session's errors.
  virtual void fetchAndStoreBody(const MessageID& id,
                                 std::optional<int64_t> maxWholeBytes = std::nullopt) = 0;
  /// The bodies of several messages as fetchAndStoreBody stores each one, fetched in few commands
  /// on the fetch lane: messages within the whole-message limit go in UID sets bounded by a byte
  /// budget from their stored sizes, a folder opened once and kept open between sets, and each
  /// set's bodies stored as they arrive, in groups of about a megabyte, each in one transaction
  /// with their side records. A message the set could not deliver, and every message above the limit, is fetched
  /// alone; what a set delivered before its answer broke off is stored; a body already stored
  /// when its message is taken is not fetched again. Returns the error each message
  /// that was not stored ended with; absent ids were stored. After a network, auth, rate-limit or
  /// offline failure, with stopAtConnectionLoss, nothing more is tried and every message left
  /// carries that error. Throws offline (nothing tried) and cancelled.
  virtual std::map<MessageID, MailError>
  fetchAndStoreBodies(const std::vector<MessageID>& ids, std::optional<int64_t> maxWholeBytes,
                      bool stopAtConnectionLoss) = 0;
  /// fetchAndStoreBodies as a stream (BodyDownload): each add fetches, parsing and storing go on
  /// in the background, outcomes are taken when known. With stopAtConnectionLoss as there; with
  /// holdWhenFull the bodies the store refuses for want of space are kept for storeHeld().
  virtual std::unique_ptr<BodyDownload> bodyDownload(std::optional<int64_t> maxWholeBytes,
                                                     bool stopAtConnectionLoss,
                                                     bool holdWhenFull) = 0;
  /// Records the sender's authentication results for a new message (its DMARC pass). Never fails.
  virtual void saveAuthentication(const ParsedHeaders& headers, const MessageID& id,
                                  const AccountID& accountID) = 0;
  /// The side record saveAuthentication writes for a new message with these headers, for a bulk
  /// write that stores it with the message's row; none when nothing vouches for the sender.
  /// Never fails.
  virtual std::optional<MessageSideRecord> authenticationRecord(const ParsedHeaders& headers,
                                                                const AccountID& accountID) = 0;
  /// Trims with the tuning's cachePolicy unless a trim started less than an hour ago. Never fails.
  virtual void trimCacheIfDue() = 0;
};

} // namespace zarodido
