#pragma once

#include "Contracts/WorkflowMessage.h"

#include <map>
#include <string>
#include <vector>

namespace zarodido {

/// The workflow engine's way to AI work. The app builds its workflow engine with the AI layer's
/// assistant (over the standard provider factory and the secure fence-token source); only its
/// demo mode puts a canned assistant in its place, and an engine built without one makes no AI
/// calls. Every operation blocks, may run on any thread, wakes when the current task is cancelled
/// (throwing MailError cancelled) and throws MailError on failure: unsupportedCapability "ai"
/// while AI is switched off, the provider factory's and the provider's errors, and
/// protocolViolation malformedResponse for an answer that cannot be used.
class WorkflowAssistant {
public:
  virtual ~WorkflowAssistant() = default;

  /// Whether the message belongs to the category (name and description).
  virtual bool classify(const WorkflowMessage& message, const std::string& category,
                        const std::string& description) const = 0;
  /// The body of a reply to the message following the workflow's instruction; myName may be
  /// empty.
  virtual std::string draftReply(const WorkflowMessage& message, const std::string& instruction,
                                 const std::string& myName) const = 0;
  /// A summary of the messages under the title.
  virtual std::string summarize(const std::vector<WorkflowMessage>& messages,
                                const std::string& title) const = 0;
  /// One value text for every field name (empty where the message states none).
  virtual std::map<std::string, std::string> extract(const std::vector<std::string>& fields,
                                                     const WorkflowMessage& message) const = 0;
};

} // namespace zarodido
