/*
 * Seeds one fixture with a proposal and five run records, then renders two scenes from the same
 * store and model into PNG files. The proposal and the runs go in first because adding runs
 * rebuilds the model, and only the rebuilt one is attached to the store. The card scene closes its
 * page before the labels scene adds labels to messages and opens a main window.
 */
#pragma once

// The workflow screens for `make screenshots`: the Workflows card (both groups and recent runs),
// the review sheet of an agent's pending proposal with its dry run over the demo mailbox and of an
// approved workflow, and message rows with workflow labels. Header-only.

#include "MainWindow/RowChips.h"
#include "Main/MainWindow.h"
#include "Workflows/WorkflowReviewSheet.h"
#include "Workflows/WorkflowsCard.h"
#include "app/Workflows/WorkflowsViewFixture.h"
#include "app/support/ScopedHook.h"

#include <QApplication>
#include <QVBoxLayout>

namespace brisvane::testsupport {

// The folder must already exist, since saving a pixmap creates no directories. The suffix ends
// each file name, so calls with different suffixes can share a folder.
inline void shootWorkflows(const QString& folder, const QString& suffix) {
  using namespace zarodido;
  using Outcome = WorkflowRunRecord::Outcome;
  WorkflowsViewFixture fx;
  fx.propose({{"name", "Label receipts from my bank as Finance"},
              {"note", "You asked me to keep bank mail in one place. I'll only label it, nothing else."},
              {"trigger", {{"type", "new_message"}}},
              {"match", "any"},
              {"conditions", {{{"type", "from_domain"}, {"values", {"norrowsavings.example"}}},
                              {{"type", "subject"}, {"values", {"receipt", "statement"}}}}},
              {"actions", {{{"type", "apply_label"}, {"label", "Finance"}}, {{"type", "star"}}}}});
  // These are copies on purpose: named() returns a reference into the model's registry, and
  // withRuns() below destroys that model.
  const Workflow finance = fx.named("File bank statements and invoices");
  const Workflow digest = fx.named("Weekday morning digest");
  // Dates count back in seconds from fx.now, newest first: -240 is 4 minutes ago, -5400 is 90
  // minutes and -90'000 is 25 hours.
  fx.withRuns({runRecord(finance.id, finance.spec.name, fx.now.addingTimeInterval(-240), "Your March statement",
                         "Labeled \"Finance\"; Marked read", Outcome::applied),
               runRecord(digest.id, digest.spec.name, fx.now.addingTimeInterval(-5400), std::nullopt,
                         "Digest of 4 messages saved", Outcome::applied),
               runRecord(finance.id, finance.spec.name, fx.now.addingTimeInterval(-9000), "Receipt 2291",
                         "Held back: more than 60 changes in the last hour", Outcome::rateLimited),
               runRecord(digest.id, digest.spec.name, fx.now.addingTimeInterval(-90'000), std::nullopt,
                         "AI check \"newsletter\" failed: no provider", Outcome::failed),
               runRecord(finance.id, finance.spec.name, fx.now.addingTimeInterval(-180'000), "Lunch on Friday",
                         "Nothing to change", Outcome::skipped)});
  auto store = fx.store.make();
  fx.model->attach(*store);
  // Handling one event can queue others, such as layout and repaint, so a single pass may not be
  // enough before a grab.
  const auto settle = [] {
    for (int i = 0; i < 8; ++i) QApplication::processEvents();
  };
  {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Theme::shared().color(DS::bg));
    page.setPalette(palette);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 24, 24, 24);
    auto* card = new WorkflowsCard(*fx.model, [] { return false; }, &page, [&] { return fx.now; });
    column->addWidget(card);
    column->addStretch();
    page.resize(808, 900);
    page.show();
    settle();
    page.grab().save(folder + "/workflows-card-" + suffix + ".png");

    const Workflow proposed = fx.named("Label receipts from my bank as Finance");
    card->openSheet(proposed);
    // The preview arrives on its own time, which the fixed passes of settle() can't guarantee, so
    // this waits for it.
    spinUntil([&] { return card->sheet() && card->sheet()->preview().has_value(); });
    settle();
    if (card->sheet()) card->sheet()->grab().save(folder + "/workflow-sheet-" + suffix + ".png");
    // Looks the workflow up again by id, which the reload from the file kept, to show the model's
    // current copy.
    card->openSheet(*fx.model->registry().workflow(finance.id));
    spinUntil([&] { return card->sheet() && card->sheet()->preview().has_value(); });
    settle();
    if (card->sheet()) card->sheet()->grab().save(folder + "/workflow-sheet-active-" + suffix + ".png");
    if (card->sheet()) card->sheet()->reject();
  }
  {
    // Message rows with the labels workflows put on them.
    const auto& rows = store->state().emails;
    // The first message gets Finance and Receipts, the second and third only Finance; a shorter
    // list is fine.
    for (std::size_t i = 0; i < rows.size() && i < 3; ++i) {
      fx.model->addLabel("Finance", rows[i].id);
      if (i == 0) fx.model->addLabel("Receipts", rows[i].id);
    }
    WorkflowsModel* model = fx.model.get();
    // Declared before the window so that it is destroyed after it, keeping the label lookup in
    // place for the window's whole life.
    ScopedHook labels(RowChips::shared().workflowLabels,
                      [model](int64_t id) { return model->labels(id); });
    MainWindow window(*store, *fx.store.settings);
    window.setRoute(MainWindow::Route::mail);
    window.resize(1280, 800);
    window.show();
    settle();
    window.grab().save(folder + "/workflow-labels-" + suffix + ".png");
  }
}

} // namespace brisvane::testsupport
