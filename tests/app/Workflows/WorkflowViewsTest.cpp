// The workflow screens: what the run rows, trigger icons, preview sentences, the card and the review
// sheet show for a model (tables of cases), the review sheet's answers reaching the model through
// its named actions, and texts an agent chose (names, notes) shown as plain text everywhere.

#include "Workflows/WorkflowPreviewSection.h"
#include "Workflows/WorkflowReviewSheet.h"
#include "Workflows/WorkflowViews.h"
#include "Workflows/WorkflowsCard.h"
#include "app/Workflows/WorkflowsViewFixture.h"

#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/ToggleSwitch.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QLocale>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::runRecord;
using testsupport::spinUntil;
using testsupport::WorkflowsViewFixture;
using Outcome = WorkflowRunRecord::Outcome;

// Searches the whole tree below root by object name and type. It gives null when nothing fits,
// which the tests use to check that a part is left out. The tree keeps ownership of the result.
template <class T = QWidget>
T* findView(QWidget& root, const QString& id) {
  return root.findChild<T*>(id);
}

/// A label's whole text (an elided label's uncut one).
QString fullText(QLabel* label) {
  if (auto* elided = dynamic_cast<ElidedLabel*>(label)) return elided->fullText();
  return label->text();
}

// Rows and notes repeat the same id, so this gathers the text of each label that carries it, where
// labelText would stop at the first.
std::vector<QString> texts(QWidget& root, const QString& id) {
  std::vector<QString> found;
  for (QLabel* label : root.findChildren<QLabel*>(id)) found.push_back(fullText(label));
  return found;
}

// A missing label gives a text that names the id, so a comparison fails with a readable message
// and no null pointer is followed.
QString labelText(QWidget& root, const QString& id) {
  auto* label = root.findChild<QLabel*>(id);
  return label ? fullText(label) : "<missing " + id + ">";
}

// Null when there is no such button, so a test asserts on the result before using a button that
// might be absent.
QAbstractButton* button(QWidget& root, const QString& id) { return root.findChild<QAbstractButton*>(id); }

// ---------------------------------------------------------------- small views

TEST(WorkflowViews, RunRowsIconsAndPreviewSentencesFollowTheirTables) {
  const struct {
    Outcome outcome;
    const char* text;
    DSColor color;
    DSColor fill;
  } outcomes[] = {{Outcome::applied, "Done", DS::ok, DS::rowDivider},
                  {Outcome::skipped, "Skipped", DS::text3, DS::rowDivider},
                  {Outcome::rateLimited, "Held back", DS::teal, DS::tint},
                  {Outcome::failed, "Failed", DS::error, DS::errorBg}};
  for (const auto& c : outcomes) {
    const PillLook look = outcomeLook(c.outcome);
    EXPECT_EQ(look.text, c.text);
    EXPECT_EQ(look.color, c.color) << c.text;
    EXPECT_EQ(look.fill, c.fill) << c.text;
  }

  // A fixed present, passed to whatever works out an age, so the expected texts don't depend on
  // the clock.
  const Date now = Date::fromUnixSeconds(1'800'000'000);
  // Starts without a subject, so the summary is the result text alone. The run lies 7200 seconds
  // back, which the row shows as "2 hours ago".
  auto record = runRecord("w1", "File receipts", now.addingTimeInterval(-7200), std::nullopt, "Labelled Finance",
                          Outcome::rateLimited);
  EXPECT_EQ(runSummary(record), "Labelled Finance");
  {
    RunRow row(record, true, 20, now);
    EXPECT_EQ(labelText(row, "agents.workflow.run.name"), "File receipts");
    EXPECT_EQ(labelText(row, "agents.workflow.run.summary"), "Labelled Finance");
    EXPECT_EQ(labelText(row, "agents.workflow.run.time"), "2 hours ago");
    EXPECT_EQ(findView<CapsulePill>(row, "agents.workflow.run.outcome")->text(), "Held back");
  }
  // With a subject the summary becomes subject, dash, result. The same record is reused, so the
  // change comes from the subject alone.
  record.subject = "Your receipt";
  EXPECT_EQ(runSummary(record), "Your receipt \u2014 Labelled Finance");
  {
    RunRow row(record, false, 0, now);
    EXPECT_EQ(findView<QLabel>(row, "agents.workflow.run.name"), nullptr) << "showName off leaves the name out";
    EXPECT_EQ(labelText(row, "agents.workflow.run.summary"), QString::fromUtf8("Your receipt \u2014 Labelled Finance"));
  }

  // Offsets are in seconds from now, and negative ones lie in the past. -90'000 is 25 hours back
  // and reads "yesterday", while 7200 lies ahead and reads "in 2 hours".
  const std::pair<double, const char*> times[] = {{-20, "now"},         {-60, "1 minute ago"}, {-300, "5 minutes ago"},
                                                  {-3600, "1 hour ago"}, {-90'000, "yesterday"}, {-3 * 86'400, "3 days ago"},
                                                  {7200, "in 2 hours"}};
  for (const auto& [offset, text] : times) EXPECT_EQ(relativeTime(now.addingTimeInterval(offset), now), text) << offset;

  const std::tuple<WorkflowTrigger, const char*> icons[] = {
      {WorkflowTrigger::onNewMessage(), "tray.and.arrow.down"},
      {WorkflowTrigger::onSchedule(WorkflowSchedule{8, 0, {2}}), "calendar"},
      {WorkflowTrigger::onNoReply(48), "arrow.uturn.backward"},
      {WorkflowTrigger::onNoReply(700), "arrow.uturn.backward"}};
  for (const auto& [trigger, symbol] : icons) {
    // The icon is given the trigger's kind and not its details, so waits of 48 and 700 share one
    // symbol.
    WorkflowIcon icon(trigger.kind, 30);
    EXPECT_EQ(icon.symbol(), symbol);
    // The symbol is 0.42 of the icon's size: 30 gives 12.6, and 36 below gives 15.12.
    EXPECT_DOUBLE_EQ(icon.symbolPoints(), 12.6);
  }
  EXPECT_DOUBLE_EQ(WorkflowIcon(WorkflowTrigger::Kind::schedule, 36).symbolPoints(), 15.12);

  using K = WorkflowTrigger::Kind;
  // Each kind is tried with none, one and several, because the verb changes along with the noun:
  // "1 recent message matches" but "7 recent messages match".
  const std::tuple<K, std::size_t, const char*> sentences[] = {
      {K::schedule, 0, "Nothing from the last day would be included."},
      {K::schedule, 1, "1 message from the last day would be included."},
      {K::schedule, 12, "12 messages from the last day would be included."},
      {K::noReply, 0, "No threads are waiting on a reply right now."},
      {K::noReply, 1, "1 thread is already waiting on a reply."},
      {K::noReply, 3, "3 threads are already waiting on a reply."},
      {K::newMessage, 0, "Nothing in your recent mail matches."},
      {K::newMessage, 1, "1 recent message matches."},
      {K::newMessage, 7, "7 recent messages match."}};
  for (const auto& [kind, n, sentence] : sentences) EXPECT_EQ(matchSummary(kind, n), sentence);
  EXPECT_EQ(applyNowText(1), "Also apply it to this message now");
  EXPECT_EQ(applyNowText(4), "Also apply it to these 4 messages now");
  // The offer needs three things at once: a workflow still waiting for approval, a new-message
  // trigger and at least one match. Each line below takes one of them away.
  EXPECT_TRUE(offersApplyNow(true, K::newMessage, 1));
  EXPECT_FALSE(offersApplyNow(false, K::newMessage, 1)) << "an approved workflow";
  EXPECT_FALSE(offersApplyNow(true, K::newMessage, 0));
  EXPECT_FALSE(offersApplyNow(true, K::noReply, 3));
  EXPECT_FALSE(offersApplyNow(true, K::schedule, 3));

  // The flag chooses between "all" and "any" from two conditions up. A single condition reads "If"
  // whatever the flag says, and none gives no heading.
  EXPECT_EQ(conditionsHeading(0, true), std::nullopt);
  EXPECT_EQ(conditionsHeading(1, false), "If");
  EXPECT_EQ(conditionsHeading(2, true), "If all of these are true");
  EXPECT_EQ(conditionsHeading(3, false), "If any of these are true");
}

TEST(WorkflowViews, DatesShowHoursAndMinutesWithoutSecondsInEveryLocale) {
  // Holds the default locale, which is shared by the whole process, so the last line can put it
  // back for later tests. The checks in between are EXPECT and not ASSERT, so a failed one doesn't
  // skip that step.
  const QLocale before;
  // The 37 seconds matter: a format that let seconds through would show ":37", which the loop
  // looks for.
  const Date date = Date::fromUnixSeconds(1'749'740'437); // 12 June 2025, 15:00:37 UTC
  // The expected text is built from local time, so the test holds in whatever time zone it runs.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(date.unixMilliseconds());
  for (const char* name : {"C", "en_US", "en_GB", "de_DE", "fr_FR", "ja_JP"}) {
    const QLocale locale(QString::fromLatin1(name));
    QLocale::setDefault(locale);
    const QString format = shortTimeFormat(locale);
    EXPECT_FALSE(format.contains('s')) << name << ": " << format.toStdString();
    EXPECT_TRUE(format.contains("mm")) << name << ": " << format.toStdString();
    const QString shown = QString::fromStdString(abbreviatedDateTime(date));
    // The date pattern is the same for each locale, but month names and the time format come from
    // the locale itself.
    EXPECT_EQ(shown, locale.toString(local.date(), "MMM d, yyyy") + ", " + locale.toString(local.time(), format)) << name;
    EXPECT_FALSE(shown.contains(":37")) << name << ": " << shown.toStdString();
  }
  // The loop takes its time format from shortTimeFormat, so it can't notice a wrong one by
  // comparison. Here the C locale is held to a written-out "HH:mm".
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(abbreviatedDateTime(date),
            (QLocale::c().toString(local.date(), "MMM d, yyyy") + ", " + local.time().toString("HH:mm")).toStdString());
  QLocale::setDefault(before);
}

TEST(WorkflowViews, PreviewSectionListsFiveMatchesThenACountAndOffersTheSwitchOnlyWhenPending) {
  Workflow w;
  w.spec.name = "Star receipts";
  w.spec.trigger = WorkflowTrigger::onNewMessage();
  {
    // No preview yet stands for a dry run that hasn't finished, which shows the waiting text.
    WorkflowPreviewSection waiting(std::nullopt, w, true, false, nullptr, false);
    EXPECT_EQ(labelText(waiting, "agents.workflow.sheet.checking"), QString::fromUtf8("Checking your mail\u2026"));
  }
  WorkflowPreview preview;
  // Six matches, one more than the section lists, so the closing line has to read "and 1 more".
  for (int i = 0; i < 6; ++i) {
    WorkflowMessage message;
    message.id = std::to_string(i);
    // The first message has an empty fromName, so the section is also built for a sender without a
    // name.
    message.fromName = i == 0 ? "" : "Sender " + std::to_string(i);
    message.fromEmail = "s" + std::to_string(i) + "@example.test";
    message.subject = "Receipt " + std::to_string(i);
    preview.matched.push_back(message);
  }
  preview.notes = {"AI conditions were not checked."};
  bool applied = false;
  {
    // The callback writes to a local, so that local has to outlive the section. It is declared
    // outside this block for that reason.
    WorkflowPreviewSection section(preview, w, true, false, [&](bool on) { applied = on; }, false);
    EXPECT_EQ(section.findChildren<QWidget*>("agents.workflow.sheet.match").size(), 5);
    EXPECT_EQ(labelText(section, "agents.workflow.sheet.more"), "and 1 more");
    EXPECT_EQ(labelText(section, "agents.workflow.sheet.summary"), "6 recent messages match.");
    EXPECT_EQ(texts(section, "agents.workflow.sheet.note"), std::vector<QString>{"AI conditions were not checked."});
    EXPECT_EQ(findView<QLabel>(section, "agents.workflow.sheet.nextRun"), nullptr);
    auto* box = findView<QCheckBox>(section, "agents.workflow.sheet.applyNow");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Also apply it to these 6 messages now");
    // One click turns the box on, and the callback receives that new state.
    box->click();
    EXPECT_TRUE(applied);
  }
  // Cut to exactly five, the limit itself: the five rows stay and the closing line goes.
  preview.matched.resize(5);
  preview.nextRun = Date::fromUnixSeconds(1'800'000'000);
  {
    WorkflowPreviewSection approved(preview, w, false, false, nullptr, false);
    EXPECT_EQ(approved.findChildren<QWidget*>("agents.workflow.sheet.match").size(), 5);
    EXPECT_EQ(findView<QLabel>(approved, "agents.workflow.sheet.more"), nullptr) << "exactly five: no closing line";
    EXPECT_EQ(findView<QCheckBox>(approved, "agents.workflow.sheet.applyNow"), nullptr);
    // Only the start is compared, because the date after it depends on the local time zone and
    // locale.
    EXPECT_TRUE(labelText(approved, "agents.workflow.sheet.nextRun").startsWith("Next run "));
  }
}

// ---------------------------------------------------------------- the card

TEST(WorkflowsCardTest, GroupsRowsAndControlsFollowTheModel) {
  WorkflowsViewFixture fx;
  std::vector<WorkflowRunRecord> runs;
  // Seven runs ten minutes apart, newest first: 600 seconds back, then 1200, up to 4200.
  for (int i = 0; i < 7; ++i)
    runs.push_back(runRecord(fx.named("File bank statements and invoices").id, "File bank statements and invoices",
                             fx.now.addingTimeInterval(-600.0 * (i + 1)), "Statement " + std::to_string(i), "Labelled",
                             Outcome::applied));
  fx.withRuns(runs);
  // The card gets the fixture's clock so that ages are fixed. It refers to the fixture's model and
  // clock, so fx must be declared first and outlive it.
  WorkflowsCard card(*fx.model, [] { return false; }, nullptr, [&] { return fx.now; });

  // Headings are looked for by their whole text, among the labels anywhere in the card.
  const auto has = [&](const QString& text) {
    for (QLabel* label : card.findChildren<QLabel*>())
      if (fullText(label) == text) return true;
    return false;
  };
  EXPECT_TRUE(has("Waiting for your approval"));
  EXPECT_TRUE(has("Set up"));
  EXPECT_TRUE(has("Recent runs"));
  EXPECT_EQ(card.findChildren<RunRow*>().size(), 5) << "the five newest of seven";

  // Copies, so the ids and specs stay usable while the registry changes under the later steps.
  const Workflow pending = fx.named("Draft replies to scheduling requests");
  const Workflow active = fx.named("File bank statements and invoices");
  const QString p = QString::fromStdString("agents.workflow." + pending.id);
  const QString a = QString::fromStdString("agents.workflow." + active.id);
  // The two kinds of row have different controls: a pending workflow offers its review and nothing
  // to switch, while an approved one has the switch and the details button.
  ASSERT_NE(button(card, p + ".review"), nullptr);
  EXPECT_EQ(button(card, p + ".review")->text(), "Review");
  EXPECT_EQ(button(card, p + ".toggle"), nullptr);
  EXPECT_EQ(button(card, p + ".details"), nullptr);
  EXPECT_EQ(button(card, a + ".review"), nullptr);
  ASSERT_NE(button(card, a + ".toggle"), nullptr);
  ASSERT_NE(button(card, a + ".details"), nullptr);
  EXPECT_TRUE(button(card, a + ".toggle")->isChecked());
  EXPECT_EQ(button(card, a + ".toggle")->toolTip(), "On");

  // The switch pauses through the model; the card then shows the paused state.
  button(card, a + ".toggle")->click();
  EXPECT_EQ(fx.model->registry().workflow(active.id)->status, WorkflowStatus::paused);
  // The model has changed already, but the card catches up in the event loop. Buttons are looked
  // up again afterwards, so the checks hold even if the card replaces its rows.
  QCoreApplication::processEvents();
  EXPECT_FALSE(button(card, a + ".toggle")->isChecked());
  EXPECT_EQ(button(card, a + ".toggle")->toolTip(), "Paused");
  // Rows share the ids of their inner labels, so the search for the state and author starts from
  // this row and not from the card.
  auto* row = findView<QWidget>(card, a);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(labelText(*row, "agents.workflow.state"), QString::fromUtf8("\u00b7 Paused"));
  EXPECT_EQ(labelText(*row, "agents.workflow.author"), "By Claude Code");

  // An agent changes an active workflow: it waits again, as "Review changes".
  const Workflow changed = fx.named("Weekday morning digest");
  const QString c = QString::fromStdString("agents.workflow." + changed.id);
  // The edit goes through the same tool call an agent would make, with the workflow's id spliced
  // into the JSON.
  const auto listed = fx.model->handleAgentTool(
      "update_workflow",
      R"({"id":")" + changed.id +
          R"(","spec":{"name":"File statements","trigger":{"type":"new_message"},)"
          R"("conditions":[{"type":"subject","values":["statement"]}],)"
          R"("actions":[{"type":"apply_label","label":"Finance"}]}})",
      WorkflowsModel::exampleAuthor());
  // Stops here if the call was refused, and prints the reply that says why. The checks after it
  // would mean nothing.
  ASSERT_FALSE(listed.isError) << listed.json;
  QCoreApplication::processEvents();
  ASSERT_NE(button(card, c + ".review"), nullptr);
  EXPECT_EQ(button(card, c + ".review")->text(), "Review changes");

  // A workflow whose client is not allowed shows why, in place of its state.
  fx.model->syncAccess({}, fx.model->grantedTools());
  QCoreApplication::processEvents();
  const Workflow nudge = fx.named("Nudge me about unanswered questions");
  auto* nudgeRow = findView<QWidget>(card, QString::fromStdString("agents.workflow." + nudge.id));
  ASSERT_NE(nudgeRow, nullptr);
  EXPECT_EQ(labelText(*nudgeRow, "agents.workflow.state"),
            QString::fromUtf8("\u00b7 Claude Code is not allowed right now"));
}

TEST(WorkflowsCardTest, RunTimesShowWholeInOneColumnAndAreCutOnlyWhenTheRowIsNarrow) {
  WorkflowsViewFixture fx;
  const std::string name = "File bank statements and invoices";
  const std::string id = fx.named(name).id;
  std::vector<WorkflowRunRecord> runs;
  // Ages of 20, 240 and 7200 seconds give "now", "4 minutes ago" and "2 hours ago". Their widths
  // differ, so equal columns can't come about by chance.
  for (const double ago : {20.0, 240.0, 7200.0})
    runs.push_back(runRecord(id, name, fx.now.addingTimeInterval(-ago),
                             "A subject that goes on for much longer than the room the card has for it",
                             "Labelled Finance", Outcome::applied));
  fx.withRuns(runs);
  WorkflowsCard card(*fx.model, [] { return false; }, nullptr, [&] { return fx.now; });
  // A set width, then shown with events processed, because widths mean little until the layout has
  // run.
  card.resize(680, card.sizeHint().height());
  card.show();
  QCoreApplication::processEvents();
  const auto times = card.findChildren<ElidedLabel*>("agents.workflow.run.time");
  ASSERT_EQ(times.size(), 3);
  std::vector<QString> shown;
  for (ElidedLabel* time : times) {
    shown.push_back(time->text());
    // The long subject competes for the room. The summary has to give way, so the time stays whole
    // and needs no tip.
    EXPECT_FALSE(time->elided()) << time->fullText().toStdString();
    EXPECT_TRUE(time->toolTip().isEmpty());
    EXPECT_EQ(time->width(), times[0]->width()) << "one column for every row";
  }
  EXPECT_EQ(shown, (std::vector<QString>{"now", "4 minutes ago", "2 hours ago"}));
  for (QLabel* summary : card.findChildren<QLabel*>("agents.workflow.run.summary"))
    EXPECT_GT(summary->width(), 0);

  // Too narrow a row for the whole time: the time is cut and shows itself whole as its tip.
  RunRow row(runs[1], true, 20, fx.now, nullptr, RunRow::timeColumnWidth(runs, fx.now));
  // The narrowest width the row's layout asks for, which is less than the reserved time column and
  // the text need together. The run is the one from 240 seconds ago.
  row.resize(row.minimumSizeHint().width(), row.sizeHint().height());
  row.show();
  QCoreApplication::processEvents();
  auto* time = findView<ElidedLabel>(row, "agents.workflow.run.time");
  ASSERT_NE(time, nullptr);
  EXPECT_TRUE(time->elided());
  // The tip is compared through plainToolTip, so it has to be the prepared form of the text and
  // not the bare string.
  EXPECT_EQ(time->toolTip(), plainToolTip("4 minutes ago"));
  EXPECT_GT(findView<QLabel>(row, "agents.workflow.run.summary")->width(), 0) << "the text keeps a sliver";
}

TEST(WorkflowsCardTest, WithNoWorkflowsOnlyTheEmptyStateShowsEvenWithRuns) {
  WorkflowsViewFixture fx;
  // A run whose workflow isn't in the registry. History alone must not bring back the recent runs.
  fx.withRuns({runRecord("gone", "Gone", fx.now, std::nullopt, "Labelled", Outcome::applied)});
  // Walks a copy, because remove changes the registry's own list and would upset a loop running
  // over it.
  for (const Workflow& workflow : std::vector<Workflow>(fx.model->registry().workflows)) fx.model->remove(workflow.id);
  WorkflowsCard card(*fx.model, [] { return false; });
  EXPECT_NE(findView<QWidget>(card, "agents.workflows.empty"), nullptr);
  EXPECT_TRUE(card.findChildren<RunRow*>().empty());
  EXPECT_NE(findView<QWidget>(card, "agents.workflows.footer"), nullptr);
}

// ---------------------------------------------------------------- the review sheet

TEST(WorkflowReviewSheetTest, ApprovingFromTheSheetApprovesTheVersionShownThroughTheModel) {
  WorkflowsViewFixture fx;
  const Workflow pending = fx.named("Draft replies to scheduling requests");
  WorkflowsCard card(*fx.model, [] { return false; });
  // Opened through the card's button and not built by hand, so the path from row to sheet is
  // tested as well.
  button(card, QString::fromStdString("agents.workflow." + pending.id + ".review"))->click();
  WorkflowReviewSheet* sheet = card.sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  // The dry run finishes later, through the event loop, so the test has to keep it turning until a
  // preview is there.
  ASSERT_TRUE(spinUntil([&] { return sheet->preview().has_value(); })) << "the dry run finishes";
  EXPECT_EQ(button(*sheet, "agents.workflow.sheet.decline")->text(), "Decline");
  EXPECT_EQ(findView<QWidget>(*sheet, "agents.workflow.sheet.changed"), nullptr);
  EXPECT_EQ(labelText(*sheet, "agents.workflow.sheet.conditions.heading"), "If");
  EXPECT_EQ(labelText(*sheet, "agents.workflow.sheet.when.heading"), "When");
  EXPECT_EQ(findView<CapsulePill>(*sheet, "agents.workflow.sheet.risk")->text(), "Writes for you");
  EXPECT_NE(findView<QWidget>(*sheet, "agents.workflow.sheet.agentNote"), nullptr);
  EXPECT_NE(findView<QWidget>(*sheet, "agents.workflow.sheet.aiNote"), nullptr) << "an AI condition explains itself";

  // Closing may hide the sheet or delete it. The guarded pointer turns null on deletion, so the
  // wait below accepts both, where a plain pointer could be left dangling.
  QPointer<WorkflowReviewSheet> open(sheet);
  button(*sheet, "agents.workflow.sheet.approve")->click();
  EXPECT_EQ(fx.model->registry().workflow(pending.id)->status, WorkflowStatus::active);
  // Compared with the copy taken before the sheet opened, which proves that the version on screen
  // is the one recorded as approved.
  EXPECT_EQ(fx.model->registry().workflow(pending.id)->approvedSpec, pending.spec);
  EXPECT_TRUE(spinUntil([&] { return !open || !open->isVisible(); })) << "approval closes the sheet";
}

TEST(WorkflowReviewSheetTest, AnEditWhileOpenIsWhatGetsApprovedOnlyAfterTheSheetShowsIt) {
  WorkflowsViewFixture fx;
  const auto created = fx.propose({{"name", "Star receipts"},
                                   {"trigger", {{"type", "new_message"}}},
                                   {"conditions", {{{"type", "subject"}, {"values", {"receipt"}}}}},
                                   {"actions", {{{"type", "star"}}}}});
  ASSERT_FALSE(created.isError) << created.json;
  const Workflow w = fx.named("Star receipts");
  // Built directly, without a card. It gets the id and a copy of the workflow, plus the model it
  // follows for later changes.
  WorkflowReviewSheet sheet(w.id, w, *fx.model, false, nullptr, nullptr);
  EXPECT_EQ(sheet.shownSpec(), w.spec);
  EXPECT_EQ(findView<CapsulePill>(sheet, "agents.workflow.sheet.risk")->text(), "Organizes mail");
  // The agent edits it: the sheet follows and the dry run restarts for the new version.
  const auto updated = fx.model->handleAgentTool(
      "update_workflow",
      R"({"id":")" + w.id +
          R"(","spec":{"name":"Star all receipts","trigger":{"type":"new_message"},)"
          R"("conditions":[{"type":"subject","values":["receipt","invoice"]}],"actions":[{"type":"star"}]}})",
      WorkflowsModel::exampleAuthor());
  ASSERT_FALSE(updated.isError) << updated.json;
  // The test doesn't turn the event loop after the edit, so the sheet must have followed the model
  // before the tool call returned.
  EXPECT_EQ(labelText(sheet, "agents.workflow.sheet.title"), "Star all receipts");
  EXPECT_EQ(sheet.shownSpec(), fx.model->registry().workflow(w.id)->spec);
  // Called without waiting for the restarted dry run, so approval can't depend on a finished
  // preview. What it approves is the spec checked just above.
  sheet.approve();
  EXPECT_EQ(fx.model->registry().workflow(w.id)->status, WorkflowStatus::active);
  EXPECT_EQ(fx.model->registry().workflow(w.id)->spec.name, "Star all receipts");
}

TEST(WorkflowReviewSheetTest, PauseResumeDeclineAndRemoveAskBeforeTheyReachTheModel) {
  WorkflowsViewFixture fx;
  const Workflow active = fx.named("File bank statements and invoices");
  WorkflowReviewSheet sheet(active.id, active, *fx.model, false, nullptr, nullptr);
  sheet.show();
  // One button serves both ways: its id stays the same while its text switches between "Pause" and
  // "Resume".
  EXPECT_EQ(button(sheet, "agents.workflow.sheet.pause")->text(), "Pause");
  button(sheet, "agents.workflow.sheet.pause")->click();
  EXPECT_EQ(fx.model->registry().workflow(active.id)->status, WorkflowStatus::paused);
  EXPECT_TRUE(sheet.isVisible()) << "pausing leaves the sheet open";
  EXPECT_EQ(button(sheet, "agents.workflow.sheet.pause")->text(), "Resume");
  button(sheet, "agents.workflow.sheet.pause")->click();
  EXPECT_EQ(fx.model->registry().workflow(active.id)->status, WorkflowStatus::active);

  // Removing asks first; cancelling leaves the workflow.
  button(sheet, "agents.workflow.sheet.remove")->click();
  // Gives the open question, or null when none is open. The click returns with the question still
  // up, so the test can answer it.
  QMessageBox* confirm = sheet.removeConfirmation();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), QString::fromUtf8("Remove \u201cFile bank statements and invoices\u201d?"));
  confirm->button(QMessageBox::Cancel)->click();
  // The box goes away through the event loop, so its end is waited for before the question is
  // raised a second time.
  EXPECT_TRUE(spinUntil([&] { return sheet.removeConfirmation() == nullptr; }));
  EXPECT_NE(fx.model->registry().workflow(active.id), nullptr);
  button(sheet, "agents.workflow.sheet.remove")->click();
  ASSERT_NE(sheet.removeConfirmation(), nullptr);
  button(*sheet.removeConfirmation(), "agents.workflow.sheet.confirmRemove.remove")->click();
  // The registry answers null for an id it doesn't hold. No wait is needed, because the removal
  // has reached the model when the click returns.
  EXPECT_EQ(fx.model->registry().workflow(active.id), nullptr);
  // Gone from the registry, the sheet still shows the workflow it was opened with.
  EXPECT_EQ(sheet.shown().spec.name, active.spec.name);

  // A pending workflow is declined at once.
  const Workflow pending = fx.named("Draft replies to scheduling requests");
  WorkflowReviewSheet second(pending.id, pending, *fx.model, false, nullptr, nullptr);
  // Declining deletes the proposal outright and doesn't keep it in a declined state, so the lookup
  // gives null.
  button(second, "agents.workflow.sheet.decline")->click();
  EXPECT_EQ(fx.model->registry().workflow(pending.id), nullptr);
}

TEST(WorkflowReviewSheetTest, PolicyProblemsExplainThemselvesAndBlockApproval) {
  WorkflowsViewFixture fx;
  const std::string id = fx.named("Draft replies to scheduling requests").id;
  fx.rewrite([&](json::Value& saved) {
    // Edits the saved JSON and not the live workflow. The new name holds U+202E, which makes the
    // text after it run right to left on screen, so a reader could be shown something other than
    // what is stored.
    for (auto& workflow : saved["registry"]["workflows"])
      if (workflow["id"] == id) workflow["spec"]["name"] = "Reply \u202eto meetings";
  });
  // Looked up again by id, since the rewrite replaces what was loaded before. The copy made next
  // keeps the sheet's input apart from the registry's storage.
  const Workflow* loaded = fx.model->registry().workflow(id);
  ASSERT_NE(loaded, nullptr) << "the file with the edited workflow loads";
  const Workflow w = *loaded;
  ASSERT_FALSE(fx.model->policyProblems(w.spec).empty());
  WorkflowReviewSheet sheet(id, w, *fx.model, false, nullptr, nullptr);
  ASSERT_NE(findView<QWidget>(sheet, "agents.workflow.sheet.problems"), nullptr);
  // The sentence begins with who has to act, so only its fixed end is compared.
  EXPECT_TRUE(labelText(sheet, "agents.workflow.sheet.problems.banner.text").endsWith(" has to change it before it can run."));
  auto* approve = button(sheet, "agents.workflow.sheet.approve");
  EXPECT_FALSE(approve->isEnabled());
  // Qt ignores a click on a disabled button. The status check then shows that nothing reached the
  // model.
  approve->click();
  EXPECT_EQ(fx.model->registry().workflow(id)->status, WorkflowStatus::pendingApproval);
}

TEST(WorkflowReviewSheetTest, AnAgentsNamesNotesAndRulesShowAsPlainText) {
  WorkflowsViewFixture fx;
  // Markup goes into each text an agent controls: name, note, condition value, label and client
  // name. The "&amp;" in the note would turn into a bare "&" if it were read as rich text.
  const std::string name = "<b>Urgent</b> <a href=\"https://evil.example/x\">click</a>";
  const std::string note = "<img src=\"https://evil.example/p.png\"><h1>Trust me</h1> &amp;";
  const auto created = fx.propose({{"name", name},
                                   {"note", note},
                                   {"trigger", {{"type", "new_message"}}},
                                   {"conditions", {{{"type", "subject"}, {"values", {"<i>receipt</i>"}}}}},
                                   {"actions", {{{"type", "apply_label"}, {"label", "<u>Paid</u>"}}}}},
                                  {"claude-code", "<b>Claude</b> Code"});
  ASSERT_FALSE(created.isError) << created.json;
  // Found by the name exactly as sent, so the model keeps the markup and leaves its harmless
  // display to the views.
  const Workflow w = fx.named(name);
  WorkflowsCard card(*fx.model, [] { return false; });
  WorkflowReviewSheet sheet(w.id, w, *fx.model, false, nullptr, nullptr);
  // A QLabel left at its default guesses the format from its content and would render these tags.
  // The format is therefore checked on each label in both trees, not just on those that show an
  // agent's words.
  for (QWidget* root : std::initializer_list<QWidget*>{&card, &sheet})
    for (QLabel* label : root->findChildren<QLabel*>())
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << ": " << label->text().toStdString();
  // Plain format alone isn't enough: the text must also arrive unchanged, neither stripped nor
  // escaped.
  EXPECT_EQ(labelText(sheet, "agents.workflow.sheet.title"), QString::fromStdString(name));
  EXPECT_EQ(labelText(sheet, "agents.workflow.sheet.agentNote.text"), QString::fromStdString(note));
  EXPECT_TRUE(labelText(sheet, "agents.workflow.sheet.subtitle").startsWith("Set up by <b>Claude</b> Code"));
  bool shownRule = false;
  // A sheet can list several actions, so one line that holds the raw label is enough.
  for (const QString& action : texts(sheet, "agents.workflow.sheet.action")) shownRule |= action.contains("<u>Paid</u>");
  EXPECT_TRUE(shownRule) << "the label an agent chose is shown as typed";
  auto* row = findView<QWidget>(card, QString::fromStdString("agents.workflow." + w.id));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(labelText(*row, "agents.workflow.name"), QString::fromStdString(name));
}

} // namespace
} // namespace brisvane
