#pragma once

#include "Desktop/Notice.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zarodido {

/// The notices currently posted and the ids the user dismissed; it alone decides which notices
/// are live, in which order they show and how many show while the stack is collapsed. A plain
/// value without locking; ids are compared as exact strings and removals keep the order of what
/// remains.
struct NoticeBoard {
  /// Most recently posted first; ids unique.
  std::vector<Notice> notices;
  /// Dismissed ids, oldest first, no repeats, at most maxDismissed.
  std::vector<std::string> dismissed;

  static constexpr std::size_t collapsedLimit = 2;
  static constexpr std::size_t maxDismissed = 500;

  /// What the collapsed or expanded stack shows, and how many live notices it hides.
  struct Visible {
    std::vector<Notice> shown;
    std::size_t more = 0;
    friend bool operator==(const Visible&, const Visible&) = default;
  };

  bool isDismissed(const std::string& id) const;
  /// Puts the notice at the front, replacing one with its id, unless its id was dismissed.
  void post(const Notice& notice);
  /// Takes the notice off the board and forgets that its id was dismissed.
  void withdraw(const std::string& id);
  /// The user's dismissal: a dismissible notice on the board leaves it and its id is remembered
  /// as the newest dismissal (the oldest beyond maxDismissed are forgotten); otherwise nothing.
  void dismiss(const std::string& id);
  /// Drops the notices whose expiry is at or before now; dismissals stay.
  void expire(Date now);
  /// The live notices (no expiry, or one later than now), latest posted first (stable).
  std::vector<Notice> active(Date now) const;
  /// active, system notices first (each group in its order); collapsed, at most collapsedLimit
  /// shown and the rest counted in `more`.
  Visible visible(Date now, bool expanded) const;

  friend bool operator==(const NoticeBoard&, const NoticeBoard&) = default;
};

/// JSON: {"notices": [...], "dismissed": [...]}, both required.
void to_json(json::Value& value, const NoticeBoard& board);
void from_json(const json::Value& value, NoticeBoard& board);

} // namespace zarodido
