/*
 * Words a planned effect for the run record and merges one run report into another.
 * WorkflowEngine::act calls phrase() on its effects before moving them into a report, and process
 * folds such reports together through append.
 */
#include "Workflows/WorkflowEffect.h"

#include "Workflows/WorkflowRunReport.h"

#include <utility>

namespace zarodido {

namespace {

// Merges the call operators of several lambdas into one overload set for std::visit, so an effect
// kind without a matching lambda fails to compile.
template <class... F> struct Visitor : F... { using F::operator()...; };
template <class... F> Visitor(F...) -> Visitor<F...>;

} // namespace

std::string WorkflowEffect::phrase() const {
  return std::visit(
      Visitor{
          [](const ApplyLabel& e) { return "Labeled \"" + e.label + "\""; },
          [](const MarkRead&) { return std::string("Marked read"); },
          [](const Star&) { return std::string("Starred"); },
          [](const Notify&) { return std::string("Notified you"); },
          [](const ShowNotice&) { return std::string("Showed a notice"); },
          [](const Resurface&) { return std::string("Moved back to the top"); },
          [](const AddToCollection& e) { return "Added to \"" + e.collection + "\""; },
          [](const CreateDraft& e) {
            return std::string(e.draft.digestTitle ? "Made a digest" : "Saved a draft");
          },
          [](const AppendRecord& e) { return "Saved a record to " + e.file + ".jsonl"; },
      },
      value);
}

// Takes its argument by value so the entries can be moved; they go after the existing ones, which
// keeps planning order.
void WorkflowRunReport::append(WorkflowRunReport other) {
  for (WorkflowPlannedEffect& effect : other.effects)
    effects.push_back(std::move(effect));
  for (WorkflowRunRecord& record : other.records)
    records.push_back(std::move(record));
}

} // namespace zarodido
