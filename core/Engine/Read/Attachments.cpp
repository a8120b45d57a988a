// Attachment download: one MIME part of a stored message, fetched on the account's fetch lane,
// decoded and kept in the private attachment cache (folders 0700, files 0600, quarantine-marked),
// at <account>/<message>/<part with dashes>-<safe leaf name>. A cached copy is served at once,
// also offline. The account id is joined into the path only in the engine's own UUID form, and
// no file or folder of the cache is reached through a symbolic link.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/AttachmentCacheFiles.h"
#include "Engine/AttachmentExtractor.h"
#include "Engine/AttachmentSafety.h"
#include "Engine/EngineSupport.h"

#include <algorithm>

namespace zarodido {

namespace {

constexpr std::string_view quarantineAgent = "Brisvane";

std::optional<AttachmentInfo> listedPart(const std::vector<AttachmentInfo>& list, const PartID& partID) {
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const AttachmentInfo& info) { return info.partID == partID; });
  if (found == list.end()) return std::nullopt;
  return *found;
}

MailError partNotInStructure() {
  return MailError::storage(StorageFailureKind::notFound, "part not in message structure");
}

} // namespace

std::filesystem::path DefaultReadUnit::downloadAttachment(const MessageID& messageID,
                                                          const PartID& partID) {
  const StoredMessage message = requireStored(messageID);
  std::optional<AttachmentInfo> entry =
      listedPart(engine::converted([&] { return store().attachments(messageID); }), partID);
  if (!entry) {
    if (message.bodyState != BodyState::notFetched)
      throw MailError::storage(StorageFailureKind::notFound, "attachment not found");
    fetchAndStoreBody(messageID, std::nullopt);
    entry = listedPart(engine::converted([&] { return store().attachments(messageID); }), partID);
    if (!entry) throw MailError::storage(StorageFailureKind::notFound, "attachment not found");
  }

  const std::filesystem::path root = deps().attachmentDirectory.lexically_normal();
  if (entry->cachedPath) {
    // A stored path that leaves the cache, or whose file is gone, is not used; the fresh download
    // below replaces it.
    if (auto components = AttachmentCacheFiles::components(*entry->cachedPath);
        components && AttachmentCacheFiles::touchIfPresent(root, *components, deps().now()))
      return (root / *entry->cachedPath).lexically_normal();
  }

  if (!core().networkReachable()) throw MailError::offline();
  if (!message.fields.uid || message.localState != MessageLocalState::synced)
    throw MailError::storage(StorageFailureKind::notFound, "message has no server copy");
  const std::optional<FolderRecord> folder =
      engine::converted([&] { return store().folder(message.fields.folderID); });
  if (!folder) throw MailError::storage(StorageFailureKind::notFound, "message has no server copy");

  std::optional<StoredBody> body = engine::converted([&] { return store().body(messageID); });
  if (!body || !body->structure) {
    fetchAndStoreBody(messageID, std::nullopt);
    body = engine::converted([&] { return store().body(messageID); });
    if (!body || !body->structure) throw partNotInStructure();
  }
  const std::optional<BodyPart> part = AttachmentExtractor::find(partID, *body->structure);
  if (!part) throw partNotInStructure();

  const std::vector<uint8_t> raw = withIMAP(
      message.fields.accountID, IMAPLane::fetch, [&](IMAPSession& session, const IMAPCapabilities&) {
        session.select(folder->path, true);
        return session.fetchPart(*message.fields.uid, partID, tuning().attachmentMaxBytes);
      });
  const std::vector<uint8_t> content =
      deps().parser->decodePartBytes(raw, *part, deps().mimeLimits);

  // Only an account id of the engine's own form becomes a folder name.
  if (!AttachmentSafety::accountFolder(root, message.fields.accountID))
    throw MailError::storage(StorageFailureKind::ioError, "path escapes cache");
  std::string fileName = partID.rawValue();
  std::replace(fileName.begin(), fileName.end(), '.', '-');
  fileName += "-" + AttachmentSafety::leafName(entry->filename, "attachment-" + partID.rawValue());
  const std::vector<std::string> components{message.fields.accountID.rawValue(),
                                            messageID.description(), fileName};
  const std::filesystem::path file =
      AttachmentCacheFiles::writeAtomically(root, components, content, quarantineAgent, Date::now());
  const std::string relative = components[0] + "/" + components[1] + "/" + components[2];
  try {
    store().setAttachmentCachedPath(relative, partID, messageID);
  } catch (const MailError&) {
    throw;
  } catch (...) {
    throw MailError::storage(StorageFailureKind::ioError, "cannot write attachment");
  }
  return file;
}

} // namespace zarodido
