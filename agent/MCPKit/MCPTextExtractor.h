#pragma once

#include "MCPKit/MCPAttachmentText.h"

#include <string_view>

namespace mcpkit {

/// Turns an attachment into text (MCPAttachmentReader::extract, wherever it runs). Must be safe
/// from any thread; throws MCPToolError with a sentence for the agent.
class MCPTextExtractor {
public:
  virtual ~MCPTextExtractor() = default;
  virtual MCPAttachmentText extract(std::string_view bytes, std::string_view name,
                                    std::string_view type) = 0;
};

/// Extracts in the calling process; for the extractor program itself and for tests.
class MCPInProcessExtractor final : public MCPTextExtractor {
public:
  MCPAttachmentText extract(std::string_view bytes, std::string_view name,
                            std::string_view type) override;
};

} // namespace mcpkit
