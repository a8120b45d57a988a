#pragma once

// The state behind the body of one message in the reader: it loads the raw HTML and plain text from
// the engine's local store (or from the render cache, so a body shown before shows again without a
// load), builds the planning input from the settings and remote-content choices, plans the display
// off the main thread (a newer planning overtakes an older one), and publishes the phase
// (loading, plain, html) with the plan, the measured height and whether the page was revealed; a
// revealed height goes back into the render cache. The view's verdict on the pictures a plan holds
// back (its resources hear it) goes into the plan as its unseen pictures, which count as trackers.
// Every failure on the way ends in `plain` with no plan, silently. Main thread only.

#ifndef Q_MOC_RUN
#include "Body/HTMLMessageResources.h"
#endif
#ifndef Q_MOC_RUN
#include "Body/HTMLRenderCache.h"
#endif
#ifndef Q_MOC_RUN
#include "Contracts/Email.h"
#endif
#ifndef Q_MOC_RUN
#include "Rendering/RenderPlanner.h"
#endif
#include "Shell/MainClock.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace brisvane {

class AppStore;
class RemoteContentStore;
class SettingsStore;

/// The id of a thread message as the reader keys bodies.
QUuid quuid(const zarodido::UUID& id);

class HTMLMessageModel final : public QObject {
  Q_OBJECT
public:
  enum class Phase { loading, plain, html };
  static constexpr double revealFallbackSeconds = 5;

  /// With a key, seeds itself from the render cache (or starts `plain` for a body known to have
  /// no HTML); without one it waits for load.
  HTMLMessageModel(std::optional<QUuid> key, RemoteContentStore& prefs, SettingsStore& settings, MainClock& clock,
                   QObject* parent = nullptr);
  ~HTMLMessageModel() override;

  /// Loads the body of `msg` (index `idx` of the `threadSize` messages of the conversation whose
  /// Email id is `conversation`); see the file comment.
  void load(AppStore& store, int64_t conversation, std::size_t threadSize, const zarodido::ThreadMsg& msg, int idx,
            bool provisional);
  /// Plans again from the current settings and choices (nothing when the input is unchanged).
  void replan();

  Phase phase() const { return phase_; }
  const std::optional<zarodido::RenderPlan>& plan() const { return plan_; }
  double height() const { return height_; }
  bool revealed() const { return revealed_; }
  bool viewFailed() const { return viewFailed_; }
  std::optional<double> reserved() const { return reserved_; }
  HTMLMessageResources* resources() { return &resources_; }
  const std::optional<std::string>& rawHTML() const { return rawHTML_; }
  const std::string& plainText() const { return plainText_; }
  const std::string& messageKey() const { return messageKey_; }
  const std::string& sender() const { return sender_; }
  const std::optional<QUuid>& cacheKey() const { return cacheKey_; }
  /// Plannings finished and applied (tests).
  int plansApplied() const { return plansApplied_; }
  /// Engine reads made by load (tests).
  int engineReads() const { return engineReads_; }

  void setHeight(double height);
  void setRevealed(bool revealed);
  void setViewFailed(bool failed);

  /// The planner (tests replace it); default RenderPlanner::plan.
  static std::function<zarodido::RenderPlan(const zarodido::RenderPlanInput&)>& planner();
  /// The model whose current plan is `plan` itself (not a copy of it), so that what is built from
  /// the plan can follow the model; none when no model holds it.
  static HTMLMessageModel* owning(const zarodido::RenderPlan& plan);

Q_SIGNALS:
  void changed();

private:
  friend struct HTMLMessageModelLoad;
  void seed(const QUuid& key, const HTMLRenderCache::Entry& entry);
  zarodido::RenderPlanInput planInput() const;
  void fallToPlain();
  void applyPlan(uint64_t token, const zarodido::RenderPlanInput& input, zarodido::RenderPlan plan);
  /// The pictures the view holds back now, for the current plan.
  void applyVerdict(const std::set<int64_t>& unseen);
  void storeHeight();

  RemoteContentStore& prefs_;
  SettingsStore& settings_;
  MainClock& clock_;
  Phase phase_ = Phase::loading;
  std::optional<zarodido::RenderPlan> plan_;
  double height_ = 24;
  bool revealed_ = false;
  bool viewFailed_ = false;
  std::optional<double> reserved_;
  HTMLMessageResources resources_;
  std::optional<std::string> rawHTML_;
  std::string plainText_;
  std::string messageKey_;
  std::string sender_;
  uint64_t planToken_ = 0;
  std::optional<MainClock::TimerID> revealFallback_;
  std::optional<zarodido::RenderPlanInput> lastInput_;
  std::optional<QUuid> cacheKey_;
  int plansApplied_ = 0;
  int engineReads_ = 0;
};

} // namespace brisvane
