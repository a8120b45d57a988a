#pragma once

// What the body view learned about the last 40 message bodies it loaded, for the process's life:
// texts, the keys of the remote-content choices, the inline image loader, the last planning input
// and plan, and the measured page height; and, separately, the bounded set of messages known to
// have no HTML body. Eviction is by the age of the last store (a re-store refreshes, a read does
// not). Nothing is written to disk. Main thread only.

#include "Body/InlineImageLoader.h"
#include "Rendering/RenderPlanner.h"

#include <QUuid>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace brisvane {

struct HTMLRenderCache {
  static constexpr std::size_t capacity = 40;
  /// The most messages remembered as plain-only; the oldest is forgotten first.
  static constexpr std::size_t plainOnlyCapacity = 4096;

  struct Entry {
    std::string rawHTML;
    std::string plainText;
    std::string messageKey;
    std::string sender;
    std::shared_ptr<InlineImageLoader> cidLoader;
    std::optional<zarodido::RenderPlanInput> input;
    std::optional<zarodido::RenderPlan> plan;
    std::optional<double> height;
  };

  /// The entry under the key, for reading or for an in-place update (which keeps its place); none
  /// when its inline image loader's engine has gone (the entry is dropped then).
  static Entry* entry(const QUuid& key);
  /// Stores the entry as the newest; evicts the oldest beyond 40.
  static void store(const QUuid& key, Entry entry);
  static bool isPlainOnly(const QUuid& key);
  static void insertPlainOnly(const QUuid& key);
  static void removePlainOnly(const QUuid& key);
  /// Empties everything (tests).
  static void reset();
  static std::size_t size();
};

} // namespace brisvane
