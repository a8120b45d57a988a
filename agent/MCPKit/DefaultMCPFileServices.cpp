/*
 * Answers attachment and draft-file questions mostly by passing them to the reader, risk and
 * draft-file helpers, and adds a cache around extraction. A request looks in the cache, waits for
 * its turn at the gate, looks again and only then runs the extractor. The mutex covers just the
 * list and its byte count, so cached texts can be fetched while an extraction is running.
 */
#include "MCPKit/DefaultMCPFileServices.h"

#include "MCPKit/MCPAttachmentReader.h"
#include "MCPKit/MCPAttachmentRisk.h"
#include "MCPKit/MCPDigest.h"

namespace mcpkit {

DefaultMCPFileServices::DefaultMCPFileServices(std::shared_ptr<MCPTextExtractor> extractor,
                                               std::filesystem::path home)
    : extractor_(std::move(extractor)), secrets_(MCPDraftFiles::secretLocations(home)) {}

std::optional<MCPAttachmentFormat> DefaultMCPFileServices::format(std::string_view bytes,
                                                                  const std::string& name,
                                                                  const std::string& type) {
  return MCPAttachmentReader::format(bytes, name, type);
}

std::optional<MCPAttachmentText> DefaultMCPFileServices::cached(const std::string& key) {
  std::lock_guard guard(lock_);
  for (auto it = cache_.begin(); it != cache_.end(); ++it)
    if (it->key == key) {
      // Splicing relinks the node without copying its text and keeps the eviction order by last
      // use. The caller gets a copy, since the entry may be evicted once the lock is released.
      cache_.splice(cache_.begin(), cache_, it);
      return cache_.front().text;
    }
  return std::nullopt;
}

MCPAttachmentText DefaultMCPFileServices::extract(std::string_view bytes, const std::string& name,
                                                  const std::string& type) {
  // The digest of the bytes with the name and type (which decide the format) names the text.
  const std::string key = sha256Hex(bytes, 32) + "\n" + name + "\n" + type;
  if (std::optional<MCPAttachmentText> text = cached(key))
    return *text;
  // The turn lasts until the function returns or throws, so the text is cached before the next
  // waiter makes its second lookup. If the extractor throws, nothing is cached and that waiter
  // tries for itself.
  const zarodido::AsyncGate::Guard turn = extractions_.acquireGuard();
  // The extraction just before this one may have read the same attachment.
  if (std::optional<MCPAttachmentText> text = cached(key))
    return *text;
  MCPAttachmentText text = extractor_->extract(bytes, name, type);
  const std::size_t size = text.text.size();
  if (size <= cacheBytes) {
    std::lock_guard guard(lock_);
    cache_.push_front({key, text});
    cachedBytes_ += size;
    // Evicts from the least recently used end. As the new text alone fits the limit, the loop
    // stops at the latest when only that entry is left.
    while (cache_.size() > cacheEntries || cachedBytes_ > cacheBytes) {
      cachedBytes_ -= cache_.back().text.text.size();
      cache_.pop_back();
    }
  }
  return text;
}

MCPAttachmentPage DefaultMCPFileServices::page(const std::string& text, int64_t offset,
                                               int64_t limit) {
  return MCPAttachmentReader::page(text, offset, limit);
}

std::optional<std::string> DefaultMCPFileServices::assess(std::optional<std::string_view> bytes,
                                                          const std::string& name) {
  const std::optional<MCPAttachmentRisk::Finding> finding =
      MCPAttachmentRisk::assess(bytes.value_or(std::string_view()), name);
  if (!finding)
    return std::nullopt;
  return finding->description();
}

std::vector<MCPOutgoingFile>
DefaultMCPFileServices::resolveDraftFiles(const std::vector<std::string>& paths,
                                          const std::vector<std::filesystem::path>& protectedRoots,
                                          const std::optional<std::filesystem::path>& savedFolder) {
  return MCPDraftFiles::resolve(paths, protectedRoots, savedFolder, secrets_);
}

} // namespace mcpkit
