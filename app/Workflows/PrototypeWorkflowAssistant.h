#pragma once

// The workflow assistant of the demo mailbox: fixed rules and no network, so that workflows with
// AI conditions, drafts, digests and extracted fields can be shown and tried without a provider.
// Categories match through the category's own words and a small table of hint words; replies are
// one of two canned texts; a digest lists each message with the gist of its body; fields are
// found by three patterns chosen by the field's name. A plain value: no state, never throws,
// never waits; safe from any thread.

#include "Contracts/WorkflowAssistant.h"

namespace brisvane {

class PrototypeWorkflowAssistant final : public zarodido::WorkflowAssistant {
public:
  bool classify(const zarodido::WorkflowMessage& message, const std::string& category,
                const std::string& description) const override;
  std::string draftReply(const zarodido::WorkflowMessage& message, const std::string& instruction,
                         const std::string& myName) const override;
  std::string summarize(const std::vector<zarodido::WorkflowMessage>& messages,
                        const std::string& title) const override;
  std::map<std::string, std::string> extract(const std::vector<std::string>& fields,
                                             const zarodido::WorkflowMessage& message) const override;
};

} // namespace brisvane
