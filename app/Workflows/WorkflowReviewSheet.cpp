/*
 * Draws the review of one workflow and carries the user's answer to the model. The constructor and
 * each model change lead to rebuild, which throws away the whole content and builds header,
 * scrolling sections and footer again from shown(). A dry run goes alongside: startDryRun asks the
 * model for a preview, and its callback stores the result and rebuilds once more. The footer
 * buttons call approve, decline, togglePause or askRemove, which pass the workflow's id to the
 * model. Closing runs through done, which cuts off a dry run still under way.
 */
#include "Workflows/WorkflowReviewSheet.h"

#include "Kit/Retire.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/ScreenFit.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Workflows/WorkflowPreviewSection.h"
#include "Workflows/WorkflowViews.h"
#include "Workflows/WorkflowsModel.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <span>

namespace brisvane {
using namespace zarodido;

// Zero conditions give no heading, and sections then leaves the whole block out. With one
// condition matchAll makes no difference, so it is ignored: (1, true) and (1, false) both give
// "If", while (3, false) gives "If any of these are true".
std::optional<std::string> conditionsHeading(std::size_t conditions, bool matchAll) {
  if (conditions == 0) return std::nullopt;
  if (conditions == 1) return "If";
  return matchAll ? "If all of these are true" : "If any of these are true";
}

namespace {

/// A box filled with a token colour on a rounded rectangle of radius 8.
class FilledBox final : public QWidget {
public:
  // The token is kept, not a resolved colour: paintEvent looks it up at each paint, so a theme
  // change needs nothing more than an update.
  FilledBox(DSColor fill, QWidget* parent) : QWidget(parent), fill_(fill) {
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(fill_));
    // Qt limits the radius to half of each side, so boxes smaller than 16 points still draw
    // properly: the 4 by 4 bullet dot comes out as a circle.
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }

private:
  DSColor fill_;
};

/// A symbol of the workflow screens in a token colour.
class Symbol final : public QWidget {
public:
  Symbol(std::string name, DSColor color, int points, QWidget* parent)
      : QWidget(parent), name_(std::move(name)), color_(color) {
    // One point of margin on each side of the symbol: for 13 points the widget is 15 by 15, and
    // paintEvent draws into the 13 by 13 square that starts at (1, 1).
    setFixedSize(points + 2, points + 2);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintWorkflowSymbol(painter, name_, Theme::shared().color(color_), QRectF(1, 1, width() - 2, height() - 2));
  }

private:
  std::string name_;
  DSColor color_;
};

/// A 1-point line in DS.hairline.
QWidget* hairline(QWidget* parent) {
  // Reuses FilledBox so that the line follows the theme like the other coloured parts.
  auto* line = new FilledBox(DS::hairline, parent);
  line->setFixedHeight(1);
  return line;
}

// Hands back two things: the column that the caller fills, and through `holder` the widget that
// the caller must still add to the page's own column. The heading label takes the id with
// ".heading" appended. An empty heading adds no label, which the problems block uses because its
// banner serves as the title.
QVBoxLayout* section(const QString& heading, const QString& id, QWidget* parent, QWidget** holder) {
  *holder = new QWidget(parent);
  (*holder)->setObjectName(id);
  auto* column = new QVBoxLayout(*holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (!heading.isEmpty()) {
    auto* title = tokenLabel(heading, 12, DSFontWeight::semibold, DS::text3, *holder);
    title->setObjectName(id + ".heading");
    column->addWidget(title);
  }
  return column;
}

/// One row per text: a small dot, then the text (13.5 pt) wrapping under itself.
QWidget* bullets(const std::vector<std::string>& texts, const QString& id, QWidget* parent) {
  // The list owns the labels and dots of all its rows. Every label gets the same object name, so
  // the name finds the group and not one row. No texts give an empty widget.
  auto* list = new QWidget(parent);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  for (const std::string& text : texts) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* label = tokenLabel(QString::fromStdString(text), 13.5, DSFontWeight::regular, DS::text, list, true);
    label->setObjectName(id);
    auto* dot = new FilledBox(DS::text3, list);
    dot->setFixedSize(4, 4);
    // The dot's bottom edge 4 points above the first line's baseline.
    const QFontMetrics metrics(label->font());
    auto* dotHolder = new QVBoxLayout();
    // A label's first baseline lies one ascent below its top, and the dot is 4 points high, so its
    // top belongs at ascent minus 8. With an ascent of 14 the dot spans 6 to 10, which leaves 4
    // points to the baseline at 14. The lower bound of 0 keeps a very small font from giving a
    // negative margin.
    dotHolder->setContentsMargins(0, std::max(0, metrics.ascent() - 8), 0, 0);
    dotHolder->addWidget(dot);
    // Takes up the rest of the height, so the dot stays at the first line when the text wraps to
    // several.
    dotHolder->addStretch();
    row->addLayout(dotHolder);
    row->addWidget(label, 1);
    column->addLayout(row);
  }
  return list;
}

/// The error banner: a symbol and the text on DS.errorBg.
QWidget* banner(const QString& text, const QString& id, QWidget* parent) {
  // The box owns its symbol and label. The symbol is aligned to the top so that it stays beside
  // the first line of a longer text.
  auto* box = new FilledBox(DS::errorBg, parent);
  box->setObjectName(id);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  row->addWidget(new Symbol("exclamationmark.circle", DS::error, 13, box), 0, Qt::AlignTop);
  auto* label = tokenLabel(text, 12.5, DSFontWeight::regular, DS::errorBody, box, true);
  label->setObjectName(id + ".text");
  row->addWidget(label, 1);
  return box;
}

// Works for any button class that is built from a title and a parent; here these are PrimaryButton
// and SecondaryButton. The font has to be set before the width is worked out, since the title is
// measured in the button's own font. For a width of 110, a title 60 points wide needs 92 and keeps
// 110, while one 90 points wide gets 122.
template <class Button>
Button* footerButton(const QString& title, int width, const QString& id, const QString& label, QWidget* parent) {
  auto* button = new Button(title, parent);
  button->setFont(Theme::font(13.5, DSFontWeight::medium));
  // Its fixed width, or wider where the system's font needs the room to show the whole title.
  button->setFixedWidth(std::max(width, QFontMetrics(button->font()).horizontalAdvance(title) + 32));
  ax(button, id, label);
  return button;
}

} // namespace

// The column must exist before the dry run starts and before the first rebuild, because every
// rebuild puts its content into it. An empty `now` is replaced by the system clock, so now_ can be
// called without a check. `fallback` is kept for the time when the model no longer has the id.
WorkflowReviewSheet::WorkflowReviewSheet(std::string id, Workflow fallback, WorkflowsModel& model, bool showPhotos,
                                         std::function<Date()> now, QWidget* parent)
    : QDialog(parent), id_(std::move(id)), fallback_(std::move(fallback)), model_(&model), showPhotos_(showPhotos),
      now_(now ? std::move(now) : std::function<Date()>([] { return Date::now(); })) {
  setObjectName("agents.workflow.sheet");
  setWindowTitle("Review workflow");
  setModal(true);
  // Its body scrolls: on a short screen the sheet is cut to the screen, never past it.
  setFixedSize(540, std::min(620, sheetHeightLimit(parent)));
  setAutoFillBackground(true);
  keepBackground(this, DS::card);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // With the sheet as the receiver, Qt drops the connection when either side is destroyed.
  connect(&model, &WorkflowsModel::changed, this, &WorkflowReviewSheet::modelChanged);
  startDryRun();
  rebuild();
}

WorkflowReviewSheet::~WorkflowReviewSheet() = default;

// Returns a copy, so a caller can go on using it while a model call changes or removes the
// registry's entry. The model is held by a QPointer, and once it is destroyed the fallback is
// returned as well.
Workflow WorkflowReviewSheet::shown() const {
  if (model_)
    if (const Workflow* found = model_->registry().workflow(id_)) return *found;
  return fallback_;
}

QMessageBox* WorkflowReviewSheet::removeConfirmation() const { return confirm_; }

bool WorkflowReviewSheet::pending() const { return shown().status == WorkflowStatus::pendingApproval; }

// Does nothing when the value is unchanged, which avoids a needless rebuild. The section shows the
// value it was built with, so a real change has to rebuild it.
void WorkflowReviewSheet::setApplyNow(bool on) {
  if (applyNow_ == on) return;
  applyNow_ = on;
  rebuild();
}

// Compares the current spec with the one the last dry run was started for. A change of status
// alone, such as a pause, leaves the spec equal, so the preview stays and only the drawing is
// renewed. A different spec starts a new run first.
void WorkflowReviewSheet::modelChanged() {
  if (!shownSpec_ || !(shown().spec == *shownSpec_)) startDryRun();
  rebuild();
}

void WorkflowReviewSheet::startDryRun() {
  // The number ties a result to its request. If the spec changes while run 2 is under way, run 3
  // raises generation_ to 3, and the result that carries 2 no longer matches and is dropped.
  const uint64_t generation = ++generation_;
  const Workflow w = shown();
  // Recorded before the check for the model, so modelChanged and approve have a spec to work with
  // even when no dry run can start.
  shownSpec_ = w.spec;
  if (!model_) return;
  // The model's dry run, the one agents get too: judged as its runs judge, never with an AI
  // provider, away from the main thread.
  QPointer<WorkflowReviewSheet> self(this);
  // The result may come after the sheet is gone, so the callback holds a guarded pointer and tests
  // it before it touches any member. An empty result changes nothing on the sheet.
  model_->previewStored(w.spec, [self, generation](std::optional<WorkflowPreview> result) {
    if (!self || !result || generation != self->generation_) return;
    self->preview_ = std::move(*result);
    self->rebuild();
  });
}

// Both accept and reject end here, so every button that closes the sheet passes this point.
// Raising the number first means that a result arriving later cannot rebuild a closed sheet.
void WorkflowReviewSheet::done(int result) {
  ++generation_;
  QDialog::done(result);
}

// Passes on the spec recorded for the sheet, not just the id, so the model is told which version
// the user agreed to. The matches go along only when the switch is on and a preview has arrived:
// with 3 matches and the switch on the model gets 3 messages, otherwise an empty list.
void WorkflowReviewSheet::approve() {
  const Workflow w = shown();
  if (model_) {
    // Spec and messages are copied into locals before the call, because a change signalled during
    // it can start a new dry run and replace shownSpec_.
    const WorkflowSpec spec = shownSpec_ ? *shownSpec_ : w.spec;
    const std::vector<WorkflowMessage> existing =
        applyNow_ && preview_ ? preview_->matched : std::vector<WorkflowMessage>{};
    model_->approve(id_, spec, existing);
  }
  accept();
}

// Serves the left button of a pending workflow under both of its titles, "Decline" and "Remove".
// No question is asked first, unlike in askRemove.
void WorkflowReviewSheet::decline() {
  if (model_) model_->remove(id_);
  accept();
}

// The status is read at the time of the click, not when the button was drawn. Active passes true
// and so pauses; every other status passes false. The button's title is worked out again at the
// next rebuild.
void WorkflowReviewSheet::togglePause() {
  if (model_) model_->setPaused(id_, shown().status == WorkflowStatus::active);
}

void WorkflowReviewSheet::askRemove() {
  // One confirmation at a time. The box deletes itself on closing, which clears this guarded
  // pointer and lets the question be asked again.
  if (confirm_) return;
  const Workflow w = shown();
  auto* box = new QMessageBox(this);
  box->setObjectName("agents.workflow.sheet.confirmRemove");
  // The workflow's name is part of the text. By default a message box guesses the format, and a
  // name that contains markup would be rendered as rich text.
  box->setTextFormat(Qt::PlainText);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle("Remove workflow");
  box->setText(QString::fromStdString("Remove \u201c" + w.spec.name + "\u201d?"));
  box->setInformativeText(QString::fromStdString(
      w.author.harnessName + " can set it up again later, and you would need to approve it again."));
  QPushButton* remove = box->addButton("Remove", QMessageBox::DestructiveRole);
  remove->setObjectName("agents.workflow.sheet.confirmRemove.remove");
  box->addButton(QMessageBox::Cancel);
  // Pressing Enter cancels, so removing takes a deliberate choice of the other button.
  box->setDefaultButton(QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  confirm_ = box;
  // Cancel and closing the box leave both the workflow and the sheet as they are. Only the Remove
  // button goes on, recognised by its pointer and not by its title.
  connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
    if (clicked != remove) return;
    if (model_) model_->remove(id_);
    accept();
  });
  // Returns at once instead of waiting for an answer, so the outcome is handled in the connection
  // above, which has to be in place by now.
  box->open();
}

// ---------------------------------------------------------------- layout

void WorkflowReviewSheet::rebuild() {
  if (content_) {
    // The scroll bar belongs to the content about to be retired, so its position has to be read
    // first.
    if (auto* scroll = content_->findChild<QScrollArea*>()) scrollOffset_ = scroll->verticalScrollBar()->value();
    retireWidget(content_);
  }
  const Workflow w = shown();
  // Set before header, hairline and footer are called, because they use content_ as the parent of
  // what they build.
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header(w));
  column->addWidget(hairline(content_));
  auto* scroll = new QScrollArea(content_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  styleScrollArea(scroll);
  scroll->setWidget(sections(w));
  // The stretch gives the scrolling part all the height that is left, so header and footer stay in
  // view however long the sections are.
  column->addWidget(scroll, 1);
  column->addWidget(hairline(content_));
  column->addWidget(footer(w));
  column_->addWidget(content_);
  scroll->verticalScrollBar()->setValue(scrollOffset_);
}

// Built from the copy that rebuild passes in, so header, sections and footer of one rebuild all
// describe the same state of the workflow.
QWidget* WorkflowReviewSheet::header(const Workflow& w) {
  auto* holder = new QWidget(content_);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(20, 20, 20, 20);
  row->setSpacing(12);
  row->addWidget(new WorkflowIcon(w.spec.trigger.kind, 36, holder), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(4);
  auto* title = tokenLabel(QString::fromStdString(w.spec.name), 18, DSFontWeight::semibold, DS::text, holder, true);
  title->setObjectName("agents.workflow.sheet.title");
  titles->addWidget(title);
  auto* subtitle = tokenLabel(
      QString::fromStdString("Set up by " + w.author.harnessName + " \u00b7 " + abbreviatedDateTime(w.updatedAt)),
      12.5, DSFontWeight::regular, DS::text3, holder, true);
  subtitle->setObjectName("agents.workflow.sheet.subtitle");
  titles->addWidget(subtitle);
  row->addLayout(titles, 1);
  // Two looks cover all risks: medium gets the writing one, and any other value is shown as
  // organizing mail. Pill and tooltip use the same flag so that they cannot disagree.
  const bool medium = w.spec.risk() == WorkflowRisk::medium;
  auto* risk = new CapsulePill(medium ? PillLook{"Writes for you", DS::teal, DS::tint}
                                      : PillLook{"Organizes mail", DS::ok, DS::rowDivider},
                               11.5, 9, 3, holder);
  risk->setToolTip(medium ? "Creates drafts, digests or saved records for you to review."
                          : "Only changes labels, stars, read state and reminders.");
  risk->setObjectName("agents.workflow.sheet.risk");
  row->addWidget(risk, 0, Qt::AlignTop);
  return holder;
}

QWidget* WorkflowReviewSheet::sections(const Workflow& w) {
  // Made without a parent, because the scroll area takes ownership when rebuild passes the page to
  // setWidget.
  auto* page = new QWidget();
  page->setObjectName("agents.workflow.sheet.sections");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);
  const bool isPending = w.status == WorkflowStatus::pendingApproval;
  // Without a model the description and the problems are empty. The sheet still draws, with the
  // "When" and "Then" headings but no conditions and no problems.
  const WorkflowDescription description =
      model_ ? model_->describe(w.spec) : WorkflowDescription{};
  const std::vector<std::string> problems = model_ ? model_->policyProblems(w.spec) : std::vector<std::string>{};

  // A pending workflow that already has an approved spec was approved before and then changed. One
  // waiting for its first approval has none and gets no banner. The footer uses the same test to
  // title its left button.
  if (isPending && w.approvedSpec)
    column->addWidget(banner(QString::fromStdString(w.author.harnessName +
                                                    " changed this workflow. It is stopped until you approve the "
                                                    "new version."),
                             "agents.workflow.sheet.changed", page));
  // The same policyProblems call decides in footer whether the approve button works, so a disabled
  // button comes with its reasons here: a short one in the banner, then each problem in full.
  if (!problems.empty()) {
    QWidget* holder = nullptr;
    QVBoxLayout* list = section({}, "agents.workflow.sheet.problems", page, &holder);
    axContainer(holder, "agents.workflow.sheet.problems", "Workflow problems");
    list->addWidget(banner(QString::fromStdString(WorkflowsModel::shortReason(problems) + ". " +
                                                  w.author.harnessName + " has to change it before it can run."),
                           "agents.workflow.sheet.problems.banner", holder));
    for (const std::string& problem : problems) {
      auto* line = tokenLabel(QString::fromStdString(problem), 11.5, DSFontWeight::regular, DS::text3, holder, true);
      line->setObjectName("agents.workflow.sheet.problem");
      list->addWidget(line);
    }
    column->addWidget(holder);
  }
  {
    QWidget* holder = nullptr;
    QVBoxLayout* list = section("When", "agents.workflow.sheet.when", page, &holder);
    auto* when = tokenLabel(QString::fromStdString(description.when), 13.5, DSFontWeight::regular, DS::text, holder, true);
    when->setObjectName("agents.workflow.sheet.when.text");
    list->addWidget(when);
    column->addWidget(holder);
  }
  if (const auto heading = conditionsHeading(description.conditions.size(), description.matchAll)) {
    QWidget* holder = nullptr;
    QVBoxLayout* list = section(QString::fromStdString(*heading), "agents.workflow.sheet.conditions", page, &holder);
    list->addWidget(bullets(description.conditions, "agents.workflow.sheet.condition", holder));
    column->addWidget(holder);
  }
  {
    QWidget* holder = nullptr;
    QVBoxLayout* list = section("Then", "agents.workflow.sheet.actions", page, &holder);
    list->addWidget(bullets(description.actions, "agents.workflow.sheet.action", holder));
    column->addWidget(holder);
  }
  // Needs both the flag and a text; a description that uses AI but carries no note shows no box.
  if (description.usesAI && description.aiNote) {
    auto* box = new FilledBox(DS::tint, page);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->addWidget(new Symbol("sparkles", DS::teal, 12, box), 0, Qt::AlignTop);
    auto* note = tokenLabel(QString::fromStdString(*description.aiNote), 12.5, DSFontWeight::regular, DS::text2, box, true);
    row->addWidget(note, 1);
    ax(box, "agents.workflow.sheet.aiNote", QString::fromStdString(*description.aiNote));
    column->addWidget(box);
  }
  if (w.spec.note) {
    auto* box = new FilledBox(DS::fieldFill, page);
    box->setObjectName("agents.workflow.sheet.agentNote");
    auto* list = new QVBoxLayout(box);
    list->setContentsMargins(12, 12, 12, 12);
    list->setSpacing(4);
    list->addWidget(tokenLabel(QString::fromStdString("Note from " + w.author.harnessName), 12, DSFontWeight::semibold,
                               DS::text3, box, true));
    auto* note = tokenLabel(QString::fromStdString(*w.spec.note), 13, DSFontWeight::regular, DS::text2, box, true);
    // Starts from a copy of the label's own font, so size and weight stay as the token label set
    // them and only the slant changes.
    QFont italic = note->font();
    italic.setItalic(true);
    note->setFont(italic);
    note->setObjectName("agents.workflow.sheet.agentNote.text");
    list->addWidget(note);
    list->addWidget(tokenLabel("Written by the app. The summary above is what the workflow actually does.", 11.5,
                               DSFontWeight::regular, DS::text3, box, true));
    column->addWidget(box);
  }
  {
    QWidget* holder = nullptr;
    QVBoxLayout* list = section("Preview", "agents.workflow.sheet.previewSection", page, &holder);
    // The switch's callback is queued and can run after the sheet has been destroyed, so it holds
    // a guarded pointer and not `this`.
    QPointer<WorkflowReviewSheet> self(this);
    list->addWidget(new WorkflowPreviewSection(preview_, w, isPending, applyNow_, [self](bool on) {
      // The section is rebuilt by the change; do it after the click that made it.
      QMetaObject::invokeMethod(self, [self, on] { if (self) self->setApplyNow(on); }, Qt::QueuedConnection);
    }, showPhotos_, holder));
    column->addWidget(holder);
  }
  // The span below points into this vector, so it has to live until the rows are built. A workflow
  // without runs gets no section at all.
  const std::vector<WorkflowRunRecord> runs = model_ ? model_->runs(id_) : std::vector<WorkflowRunRecord>{};
  if (!runs.empty()) {
    QWidget* holder = nullptr;
    QVBoxLayout* list = section("Recent runs", "agents.workflow.sheet.runs", page, &holder);
    auto* stack = new QVBoxLayout();
    stack->setSpacing(0);
    // Read once for all rows. The column width is measured from the same relative times that the
    // rows show, and a second reading could turn "59 minutes ago" into "1 hour ago" in between.
    const Date now = now_();
    // A span must not be asked for more elements than it has, hence the smaller of the two: 9 runs
    // list the first 6 in the model's order, 2 runs list both.
    const auto listed = std::span(runs).first(std::min(runs.size(), listedRuns));
    const int timeWidth = RunRow::timeColumnWidth(listed, now);
    for (const auto& run : listed) stack->addWidget(new RunRow(run, false, 0, now, holder, timeWidth));
    list->addLayout(stack);
    column->addWidget(holder);
  }
  column->addStretch();
  return page;
}

// The status picks one of two sets of buttons: a pending workflow is answered, any other is
// managed. The stretch in each row keeps the removing button at the left, away from the others.
QWidget* WorkflowReviewSheet::footer(const Workflow& w) {
  auto* holder = new QWidget(content_);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(20, 14, 20, 14);
  row->setSpacing(10);
  if (w.status == WorkflowStatus::pendingApproval) {
    auto* decline = footerButton<SecondaryButton>(w.approvedSpec ? "Remove" : "Decline", 120,
                                                  "agents.workflow.sheet.decline", "Decline or remove workflow", holder);
    connect(decline, &QAbstractButton::clicked, this, &WorkflowReviewSheet::decline);
    auto* later = footerButton<SecondaryButton>("Not now", 110, "agents.workflow.sheet.notNow", "Not now", holder);
    // Closes without a call to the model, so the workflow goes on waiting for approval.
    connect(later, &QAbstractButton::clicked, this, &QDialog::reject);
    auto* approve = footerButton<PrimaryButton>("Approve and turn on", 190, "agents.workflow.sheet.approve",
                                                "Approve and turn on", holder);
    // Asked again at each rebuild, so an edit that clears the last problem enables the button as
    // soon as the sheet redraws.
    const bool blocked = model_ && !model_->policyProblems(w.spec).empty();
    approve->setEnabled(!blocked);
    approve->setStyleEnabled(!blocked);
    connect(approve, &QAbstractButton::clicked, this, &WorkflowReviewSheet::approve);
    row->addWidget(decline);
    row->addStretch();
    row->addWidget(later);
    row->addWidget(approve);
  } else {
    auto* remove = footerButton<SecondaryButton>("Remove", 110, "agents.workflow.sheet.remove", "Remove workflow", holder);
    connect(remove, &QAbstractButton::clicked, this, &WorkflowReviewSheet::askRemove);
    auto* pause = footerButton<SecondaryButton>(w.status == WorkflowStatus::active ? "Pause" : "Resume", 110,
                                                "agents.workflow.sheet.pause", "Pause or resume workflow", holder);
    connect(pause, &QAbstractButton::clicked, this, &WorkflowReviewSheet::togglePause);
    auto* finish = footerButton<PrimaryButton>("Done", 110, "agents.workflow.sheet.done", "Done", holder);
    connect(finish, &QAbstractButton::clicked, this, &QDialog::accept);
    row->addWidget(remove);
    row->addStretch();
    row->addWidget(pause);
    row->addWidget(finish);
  }
  return holder;
}

} // namespace brisvane
