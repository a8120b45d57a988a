/*
 * Builds the part of the workflow sheet that shows which messages a workflow would pick up. The
 * constructor does all the work from its arguments: without a preview it shows a waiting row and
 * stops; with one it stacks the next run, a summary, a limited list of matches, the notes and
 * possibly a checkbox. The free functions before it supply the wording and decide whether the
 * checkbox appears. The number of matches is taken once and feeds the summary, the list and the
 * checkbox, so they agree.
 */
#include "Workflows/WorkflowPreviewSection.h"

#include "Body/SenderLogos.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/Avatar.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Workflows/WorkflowViews.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

// The wording follows the trigger kind, with separate forms for none, one and several: a noReply
// count of 1 gives "1 thread is already waiting on a reply.", 3 gives "3 threads are already
// waiting on a reply."
std::string matchSummary(WorkflowTrigger::Kind kind, std::size_t n) {
  const std::string count = std::to_string(n);
  switch (kind) {
  case WorkflowTrigger::Kind::schedule:
    if (n == 0) return "Nothing from the last day would be included.";
    return count + " message" + (n == 1 ? "" : "s") + " from the last day would be included.";
  case WorkflowTrigger::Kind::noReply:
    if (n == 0) return "No threads are waiting on a reply right now.";
    return count + " thread" + (n == 1 ? " is" : "s are") + " already waiting on a reply.";
  case WorkflowTrigger::Kind::newMessage: break;
  }
  // Reached for newMessage, whose case leaves the switch instead of returning.
  if (n == 0) return "Nothing in your recent mail matches.";
  if (n == 1) return "1 recent message matches.";
  return count + " recent messages match.";
}

// Has no wording of its own for zero, which would read "these 0 messages"; offersApplyNow keeps
// the checkbox away in that case.
std::string applyNowText(std::size_t n) {
  return std::string("Also apply it to ") + (n == 1 ? "this message" : "these " + std::to_string(n) + " messages") +
         " now";
}

// All three conditions must hold, so schedule and noReply workflows never get the checkbox,
// however many messages match.
bool offersApplyNow(bool pending, WorkflowTrigger::Kind kind, std::size_t matched) {
  return pending && kind == WorkflowTrigger::Kind::newMessage && matched > 0;
}

namespace {

// One line of the list: avatar, sender, subject. The widgets are children of the returned holder,
// which belongs to the given parent, so the caller has nothing to delete.
QWidget* matchedRow(const WorkflowMessage& message, bool showPhotos, QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName("agents.workflow.sheet.match");
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 5, 0, 5);
  row->setSpacing(10);
  Avatar::Options options;
  options.initials = dsInitials(message.fromName, "");
  options.email = message.fromEmail;
  options.size = 22;
  options.font = 9;
  row->addWidget(new Avatar(options, SenderLogos::current(), showPhotos, holder), 0, Qt::AlignVCenter);
  auto* name = elidedTokenLabel(mailLine(message.fromName), 12.5, DSFontWeight::medium, DS::text, holder);
  // A fixed width makes the subjects start at the same place in every row.
  name->setFixedWidth(130);
  name->setObjectName("agents.workflow.sheet.match.from");
  row->addWidget(name);
  auto* subject =
      elidedTokenLabel(mailLine(message.subject), 12.5, DSFontWeight::regular, DS::text2, holder);
  subject->setObjectName("agents.workflow.sheet.match.subject");
  // The stretch gives the subject the width left over by the avatar and the name.
  row->addWidget(subject, 1);
  return holder;
}

} // namespace

// An empty preview means the check has not delivered a result yet, which differs from a preview
// with no matches: that one still gets its summary and notes.
WorkflowPreviewSection::WorkflowPreviewSection(const std::optional<WorkflowPreview>& preview, const Workflow& workflow,
                                               bool pending, bool applyNow, std::function<void(bool)> setApplyNow,
                                               bool showPhotos, QWidget* parent)
    : QWidget(parent) {
  setObjectName("agents.workflow.sheet.preview");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  if (!preview) {
    auto* waiting = new QWidget(this);
    auto* row = new QHBoxLayout(waiting);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* spinner = new QProgressBar(waiting);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 6);
    row->addWidget(spinner);
    auto* label = tokenLabel(QString::fromUtf8("Checking your mail\u2026"), 13, DSFontWeight::regular, DS::text3, waiting);
    label->setObjectName("agents.workflow.sheet.checking");
    row->addWidget(label);
    row->addStretch();
    column->addWidget(waiting);
    // Everything below reads the preview, so the waiting state has to end here.
    return;
  }
  if (preview->nextRun) {
    auto* next = tokenLabel(QString::fromStdString("Next run " + abbreviatedDateTime(*preview->nextRun) + "."), 13,
                            DSFontWeight::regular, DS::text, this, true);
    next->setObjectName("agents.workflow.sheet.nextRun");
    column->addWidget(next);
  }
  // Counts all matches, not just the listed ones.
  const std::size_t n = preview->matched.size();
  auto* summary = tokenLabel(QString::fromStdString(matchSummary(workflow.spec.trigger.kind, n)), 13,
                             DSFontWeight::regular, DS::text, this, true);
  summary->setObjectName("agents.workflow.sheet.summary");
  column->addWidget(summary);
  if (n > 0) {
    auto* list = new QWidget(this);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Both bounds are needed: there may be fewer matches than the limit.
    for (std::size_t i = 0; i < n && i < listedMessages; ++i)
      rows->addWidget(matchedRow(preview->matched[i], showPhotos, list));
    // The check also keeps the unsigned subtraction from wrapping around. With a limit of 5, 8
    // matches would give five rows and "and 3 more".
    if (n > listedMessages) {
      auto* more = tokenLabel(QString::fromStdString("and " + std::to_string(n - listedMessages) + " more"), 12,
                              DSFontWeight::regular, DS::text3, list);
      more->setContentsMargins(0, 2, 0, 0);
      more->setObjectName("agents.workflow.sheet.more");
      rows->addWidget(more);
    }
    column->addWidget(list);
  }
  // Outside the check for matches, so notes appear even when nothing matched.
  for (const std::string& note : preview->notes) {
    auto* line = tokenLabel(QString::fromStdString(note), 12, DSFontWeight::regular, DS::text3, this, true);
    line->setObjectName("agents.workflow.sheet.note");
    column->addWidget(line);
  }
  if (offersApplyNow(pending, workflow.spec.trigger.kind, n)) {
    // The label names the full count, including matches that the list cuts off.
    auto* box = new QCheckBox(QString::fromStdString(applyNowText(n)), this);
    box->setFont(Theme::font(13));
    // Set before the signal is connected, so restoring the earlier choice does not call
    // setApplyNow.
    box->setChecked(applyNow);
    box->setContentsMargins(0, 4, 0, 0);
    ax(box, "agents.workflow.sheet.applyNow", "Apply to existing messages");
    // The callback is moved into the connection, so the parameter must not be used after this. It
    // may be empty, and calling an empty std::function would throw.
    connect(box, &QCheckBox::toggled, this, [setApplyNow = std::move(setApplyNow)](bool on) {
      if (setApplyNow) setApplyNow(on);
    });
    column->addWidget(box);
  }
}

} // namespace brisvane
