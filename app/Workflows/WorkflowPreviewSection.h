#pragma once

// The "Preview" section of the workflow review sheet: the dry run's result over recent mail. While
// there is none, a waiting row; then when a scheduled workflow runs next, one sentence on how much
// mail it would act on, up to five of those messages (sender and subject, as plain text), the
// engine's notes, and for a pending new-mail workflow with matches the switch that applies it to
// them once approved. Holds no state: the sheet rebuilds it when its preview, its switch or the
// shown workflow change. Main thread only.

// The library headers are more than moc can read; moc needs none of them.
#ifndef Q_MOC_RUN
#include "Workflows/Workflow.h"
#include "Workflows/WorkflowPreview.h"
#endif

#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace brisvane {

/// The sentence on how much mail the workflow would act on, by its trigger and the matches.
std::string matchSummary(zarodido::WorkflowTrigger::Kind kind, std::size_t matched);
/// "Also apply it to this message now" or "Also apply it to these N messages now".
std::string applyNowText(std::size_t matched);
/// Whether the section offers the switch.
bool offersApplyNow(bool pending, zarodido::WorkflowTrigger::Kind kind, std::size_t matched);

class WorkflowPreviewSection final : public QWidget {
  Q_OBJECT
public:
  static constexpr std::size_t listedMessages = 5;

  /// `setApplyNow` is called with the switch's new value; `showPhotos` whether avatars may show
  /// sender pictures.
  WorkflowPreviewSection(const std::optional<zarodido::WorkflowPreview>& preview, const zarodido::Workflow& workflow,
                         bool pending, bool applyNow, std::function<void(bool)> setApplyNow, bool showPhotos,
                         QWidget* parent = nullptr);
};

} // namespace brisvane
