#pragma once

// The tool service's attachment and draft-file work: the format choice, the text (through an
// extractor, by default a child process with limits) kept in a small cache so that an agent
// paging through a long attachment costs one extraction, the paging, the risk check of files
// handed out, and the check of draft attachments against the app's protected folders and the
// user's key, password and agent-token stores. Safe from any thread.
//
// One extraction runs at a time (the app has one of these): agents reading attachments at once
// wait their turn in order, and a waiting reader whose request is cancelled leaves the queue. Each
// extraction may cost its child's whole memory limit, so two at once would cost twice that.

#include "MCPKit/MCPDraftFiles.h"
#include "MCPKit/MCPFileServices.h"
#include "MCPKit/MCPTextExtractor.h"
#include "Support/Concurrency/AsyncGate.h"

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>

namespace mcpkit {

class DefaultMCPFileServices final : public MCPFileServices {
public:
  /// Texts kept: at most `cacheEntries` of them, together at most `cacheBytes` (a text larger than
  /// that is not kept).
  static constexpr std::size_t cacheEntries = 8;
  static constexpr std::size_t cacheBytes = std::size_t(128) << 20;

  /// `home` locates the secret stores that draft attachments may not come from.
  DefaultMCPFileServices(std::shared_ptr<MCPTextExtractor> extractor, std::filesystem::path home);

  std::optional<MCPAttachmentFormat> format(std::string_view bytes, const std::string& name,
                                            const std::string& type) override;
  /// The cached text of the same bytes, name and type, else the extractor's (failures are not
  /// kept), once no other extraction runs. Throws zarodido::CancellationError when the current
  /// request is cancelled while it waits for its turn.
  MCPAttachmentText extract(std::string_view bytes, const std::string& name,
                            const std::string& type) override;
  MCPAttachmentPage page(const std::string& text, int64_t offset, int64_t limit) override;
  /// Readers waiting for their turn (for diagnostics and tests; stale as soon as returned).
  std::size_t waiting() const { return extractions_.waiterCount(); }
  /// MCPAttachmentRisk's finding, described; absent bytes are judged by the name alone.
  std::optional<std::string> assess(std::optional<std::string_view> bytes,
                                    const std::string& name) override;
  std::vector<MCPOutgoingFile>
  resolveDraftFiles(const std::vector<std::string>& paths,
                    const std::vector<std::filesystem::path>& protectedRoots,
                    const std::optional<std::filesystem::path>& savedFolder) override;

private:
  struct Cached {
    std::string key;
    MCPAttachmentText text;
  };

  std::optional<MCPAttachmentText> cached(const std::string& key);

  std::shared_ptr<MCPTextExtractor> extractor_;
  /// Held for the whole of one extraction.
  zarodido::AsyncGate extractions_;
  MCPDraftFiles::SecretLocations secrets_;
  std::mutex lock_;
  /// Most recently used first.
  std::list<Cached> cache_;
  std::size_t cachedBytes_ = 0;
};

} // namespace mcpkit
