#pragma once

#include "Contracts/AttachmentInfo.h"
#include "Contracts/Identifiers.h"
#include "Contracts/PartID.h"
#include "Contracts/StoredBody.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// The store's cached bodies and attachment lists. Every operation blocks and throws MailError
/// (storage, or cancelled for a cancelled task).
class BodyStore {
public:
  virtual ~BodyStore() = default;

  /// Stores the body, replacing an earlier one of the same message. Throws storage/notFound
  /// "message not found" for an unknown message, storage/other "encode failed" when the
  /// structure cannot be encoded.
  virtual void saveBody(const StoredBody& body) = 0;
  /// None when the message has no stored body. Throws storage/corrupted when the stored
  /// structure does not decode.
  virtual std::optional<StoredBody> body(const MessageID& messageID) = 0;
  /// Up to limit stored HTML bodies (non-empty, at most 100,000 characters each) with their
  /// sender's address, most recently fetched first.
  virtual std::vector<CachedHTMLBody> cachedHTMLBodies(int64_t limit) = 0;
  /// Evicts evictable bodies as the policy says; answers how many were removed.
  virtual int64_t evictBodies(const BodyEvictionPolicy& policy) = 0;
  /// The size of every stored body.
  virtual int64_t bodyBytes() = 0;
  /// Replaces the message's attachment list. Throws storage/notFound "message not found".
  virtual void saveAttachments(const std::vector<AttachmentInfo>& attachments,
                               const MessageID& messageID) = 0;
  /// The message's attachments in stored order; empty for none or an unknown message.
  virtual std::vector<AttachmentInfo> attachments(const MessageID& messageID) = 0;
  /// For every thread, its non-inline attachments of messages not pending deletion, newest
  /// message first and in part order within a message.
  virtual std::map<ThreadID, std::vector<AttachmentInfo>> nonInlineAttachmentsByThread() = 0;
  /// Sets (or with none clears) the cached file of one part. Throws storage/notFound
  /// "attachment not found" when the message has no such part.
  virtual void setAttachmentCachedPath(const std::optional<std::string>& path, const PartID& partID,
                                       const MessageID& messageID) = 0;
  /// Stamps the read time of the bodies shown. Does nothing unless a store keeps read times.
  virtual void touchBodies(const std::vector<MessageID>& messageIDs, Date at);
  /// Makes every attachment that names this file forget it. Does nothing unless overridden.
  virtual void clearAttachmentCachedPath(const std::string& path);
  /// The size of the bodies that eviction may remove; bodyBytes() unless overridden.
  virtual int64_t evictableBodyBytes();
};

} // namespace zarodido
