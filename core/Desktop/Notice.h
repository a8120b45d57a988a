#pragma once

#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// A short in-app message shown above the message list. Equal when all fields are equal;
/// identified by `id`.
struct Notice {
  /// Raw values "system", "workflow", "info".
  enum class Kind { system, workflow, info };

  /// A button of the notice; its id is an opaque command agreed between poster and handler.
  struct Action {
    std::string id;
    std::string title;
    friend bool operator==(const Action&, const Action&) = default;
  };

  /// The board holds at most one notice per id.
  std::string id;
  Kind kind = Kind::info;
  /// The name of a symbol image, as the poster chose it.
  std::string icon;
  std::string title;
  std::string body;
  /// In display order; may be empty.
  std::vector<Action> actions;
  /// Whether the user may dismiss it.
  bool dismissible = true;
  /// The moment from which it is no longer live; absent: never.
  std::optional<Date> expires;
  /// Emphasis for system notices; the board's rules never read it.
  bool critical = false;
  /// When it was posted: the display order, latest first.
  Date posted;

  /// The id of the sync-status notice.
  static constexpr std::string_view syncID = "system.sync";

  friend bool operator==(const Notice&, const Notice&) = default;
};

std::string_view toString(Notice::Kind kind);
std::optional<Notice::Kind> noticeKindFromString(std::string_view text);

/// JSON: {"id", "kind" (raw value), "icon", "title", "body", "actions" ([{"id", "title"}]),
/// "dismissible", "expires" (left out when absent), "critical", "posted"}; dates as seconds since
/// 2001-01-01 UTC. Every key but "expires" is required; a wrong type or an unknown kind fails.
void to_json(json::Value& value, const Notice::Action& action);
void from_json(const json::Value& value, Notice::Action& action);
void to_json(json::Value& value, const Notice& notice);
void from_json(const json::Value& value, Notice& notice);

} // namespace zarodido
