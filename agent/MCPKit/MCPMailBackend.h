#pragma once

// The mail operations behind the agent tools. The app implements them over its engine; the tool
// service knows nothing else of mail. Every operation blocks the calling thread and may be called
// from several threads at once. Failures: throw MCPToolError for a sentence the agent may read
// ("Message not found."); any other exception reaches the agent only as "The request failed.".

#include "MCPKit/MCPMailRecords.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mcpkit {

class MCPMailBackend {
public:
  virtual ~MCPMailBackend() = default;

  struct SearchPage {
    /// One page of hits.
    std::vector<MCPMessageSummary> items;
    /// The number of all matches.
    int64_t total = 0;
  };

  /// The accounts in the app's order. Never fails.
  virtual std::vector<MCPAccount> accounts() = 0;
  virtual std::vector<MCPFolder> folders(const std::string& account) = 0;
  virtual SearchPage search(const MCPSearchQuery& query) = 0;
  virtual MCPMessage readMessage(const std::string& handle) = 0;
  /// The attachment's bytes; fails when it is larger than maxBytes.
  virtual std::string attachmentData(const std::string& handle, const std::string& name,
                                     int64_t maxBytes) = 0;
  /// The address of the account that holds the message or draft; none when the handle is unknown.
  /// Never fails.
  virtual std::optional<std::string> account(const std::string& ofHandle) = 0;
  virtual void setRead(const std::string& handle, bool read) = 0;
  /// The draft's id when the app already knows it, else none.
  virtual std::optional<std::string> createDraft(const MCPOutgoing& draft,
                                                 const std::optional<std::string>& inReplyTo) = 0;
  virtual void applyLabel(const std::string& handle, const std::optional<std::string>& label,
                          std::optional<bool> star) = 0;
  virtual MCPOutgoing draftContents(const std::string& draftID) = 0;
  virtual MCPSendDelivery sendDraft(const std::string& draftID) = 0;
  virtual MCPSendDelivery sendNew(const MCPOutgoing& message) = 0;
};

} // namespace mcpkit
