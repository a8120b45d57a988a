#pragma once

#include "Desktop/WorkflowDigest.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// The bounded shelf of workflow digests the app keeps, newest first, and the ids the user closed
/// so that a dismissed digest does not come back when it is posted again. A plain value.
struct DigestShelf {
  /// By `posted`, newest first; at most `limit`.
  std::vector<WorkflowDigest> digests;
  /// Closed ids, oldest first, each once when changed through close(); at most `maxClosed`.
  std::vector<std::string> closed;

  static constexpr std::size_t limit = 20;
  static constexpr std::size_t maxClosed = 200;

  /// Adds the digest, replacing one with the same id, unless its id was closed. The shelf stays
  /// sorted newest first (a digest posted at the same moment as others goes after them) and drops
  /// its oldest beyond `limit`, which may be the new one.
  void keep(const WorkflowDigest& digest);
  /// Removes the digest with that id, whether or not it is on the shelf remembers the id as the
  /// newest closed one, and forgets the oldest beyond `maxClosed`.
  void close(const std::string& id);
  /// The first digest with that id; nullptr for no id or an id not on the shelf. Valid until the
  /// shelf changes.
  const WorkflowDigest* digest(const std::optional<std::string>& id) const;

  friend bool operator==(const DigestShelf&, const DigestShelf&) = default;
};

/// JSON: {"digests": [...], "closed": [...]}, both required; taken as written (order and limits
/// not enforced). Unknown keys ignored.
void to_json(json::Value& value, const DigestShelf& shelf);
void from_json(const json::Value& value, DigestShelf& shelf);

} // namespace zarodido
