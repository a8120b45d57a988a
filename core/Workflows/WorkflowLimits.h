#pragma once

#include <cstdint>

namespace zarodido {

/// The bounds that validation, the registry and the engine share. Never stored: the app builds
/// the registry and the engine with the defaults below.
struct WorkflowLimits {
  /// Workflows one agent client may own, whatever their status.
  int64_t maxWorkflowsPerHarness = 25;
  /// Characters of the trimmed name and of a digest's title.
  int64_t maxNameLength = 80;
  /// Characters of the note.
  int64_t maxNoteLength = 500;
  int64_t maxConditions = 12;
  int64_t maxActions = 8;
  int64_t maxValuesPerCondition = 50;
  /// Characters of each condition value.
  int64_t maxValueLength = 200;
  /// Characters of a trimmed label or collection name.
  int64_t maxLabelLength = 40;
  int64_t maxTemplateLength = 5000;
  int64_t maxInstructionLength = 1000;
  /// Upper bound of a no_reply trigger's after_hours (the lower bound is 1); at least 1.
  int64_t maxNoReplyHours = 720;
  /// Entries of an extract action's fields (the lower bound is 1).
  int64_t maxExtractFields = 20;
  /// AI calls one workflow may make in any 3,600-second window.
  int64_t aiCallsPerHour = 30;
  /// Effects one workflow may plan in any 3,600-second window.
  int64_t effectsPerHour = 60;
  /// Drafts one workflow may plan in any 3,600-second window.
  int64_t draftsPerHour = 10;
  /// Messages at most in one digest.
  int64_t maxDigestMessages = 50;

  friend bool operator==(const WorkflowLimits&, const WorkflowLimits&) = default;
};

} // namespace zarodido
