#pragma once

#include "Workflows/WorkflowLimits.h"
#include "Workflows/WorkflowSpec.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Validation of workflow definitions, and the one rule for hidden and text-direction characters.
/// Every operation is pure, never throws and may run on any thread.
struct WorkflowPolicy {
  WorkflowPolicy() = delete;

  /// Every problem of spec as a finished English sentence naming the JSON field, in a fixed order
  /// (name, note, permission, accounts, trigger, conditions, breadth, hidden characters, actions,
  /// drafts); empty when the definition is valid. grantedTools holds the permission names agent
  /// access grants the calling agent client; knownAccounts, when present, the valid account keys
  /// (absent: keys are not compared). Lengths count user-perceived characters; texts compare as
  /// canonically equivalent. Linear in the size of the definition.
  static std::vector<std::string>
  problems(const WorkflowSpec& spec, const std::set<std::string>& grantedTools,
           const std::optional<std::set<std::string>>& knownAccounts, const WorkflowLimits& limits);

  /// True for U+00AD, U+061C, U+200B, U+200C, U+200E, U+200F, U+202A–U+202E, U+2060–U+2064,
  /// U+2066–U+2069, U+FEFF and every control character (category Cc); false for U+200D (the
  /// zero-width joiner, which emoji sequences need) and everything else.
  static bool isHiddenScalar(char32_t scalar);
  /// text without its hidden scalars, everything else kept in order.
  static std::string visibleText(std::string_view text);

  /// At most one sentence about a short name-like value: empty after trimming white space and
  /// newlines, longer than max characters after trimming, or holding a control character
  /// (category Cc or Cf).
  static std::vector<std::string> checkName(std::string_view value, std::string_view field,
                                            int64_t max);
  /// One sentence per text field of spec that holds a hidden scalar (tab, line feed and carriage
  /// return are allowed in the multi-line fields: the note, a classified description, a notice
  /// body, a template and an instruction), in the order the fields first offend.
  static std::vector<std::string> hiddenCharacterProblems(const WorkflowSpec& spec);
};

} // namespace zarodido
