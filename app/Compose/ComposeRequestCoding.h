#pragma once

// The stored form of a compose request (crash-recovery files hold it): one JSON object whose keys
// are the field names, the id as an upper-case UUID, the kind as its raw value, absent optionals
// left out. Decoding is strict: a missing required key, a value of the wrong type or an unknown
// kind fails the whole request; unknown keys are ignored; a null optional is absent. Also the
// window title of a request. Pure; any thread.

#include "Contracts/Email.h"
#include "Shell/ComposeRequest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

/// "new", "reply", "replyAll", "forward".
std::string_view toString(ComposeKind kind);
std::optional<ComposeKind> composeKind(std::string_view raw);
/// The 36-character upper-case form.
std::string uuidString(const QUuid& id);

struct ComposeRequestCoding {
  /// Compact JSON text.
  static std::string encode(const ComposeRequest& request);
  /// None for text that is not a valid request.
  static std::optional<ComposeRequest> decode(std::string_view json);
  /// The title of the window of a request: the reply or forward subject of its conversation (or
  /// of its subject), "New Mail" for a new message, the subject or "Draft" for an edited draft.
  static std::string title(const ComposeRequest& request, const std::vector<zarodido::Email>& emails);
};

} // namespace brisvane
