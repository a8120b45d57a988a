#include "AgentAccess/AgentAccessView.h"

#include "AgentAccess/ActivityCard.h"
#include "AgentAccess/AgentAccessRuntime.h"
#include "AgentAccess/AgentAccessWidgets.h"
#include "AgentAccess/SnippetSheet.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/Avatar.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FocusRing.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/AppStore.h"
#include "Shell/ScreenController.h"
#include "Shell/SettingsStore.h"
#include "Workflows/WorkflowsCard.h"
#include "Workflows/WorkflowsModel.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace brisvane {
using namespace zarodido;
using mcpkit::MCPConfigFormat;
using mcpkit::MCPHarnessSpec;
using mcpkit::MCPInstallStatus;

namespace {

/// Replaces a widget built from published values: hidden and detached at once (so it is no
/// longer found or drawn), deleted after the event that asked for the rebuild has ended.
void retire(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

/// A filled circle in a token colour.
class Dot final : public QWidget {
public:
  Dot(DSColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(7, 7); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(color_));
    painter.drawEllipse(QRectF(rect()));
  }

private:
  DSColor color_;
};

/// A leading column of a title over an optional second line.
QWidget* titleColumn(const QString& title, double titlePoints, const QString& second, double secondPoints,
                     DSColor secondColor, QWidget* parent, int secondLines = 1) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // The title ends in an ellipsis rather than hold the card wider than a narrow window.
  column->addWidget(elidedTokenLabel(title, titlePoints, DSFontWeight::medium, DS::text, holder));
  if (!second.isEmpty()) {
    // A longer second line wraps to its lines and ends in an ellipsis, the whole text its tooltip.
    ElidedLabel* line = elidedTokenLabel(second, secondPoints, DSFontWeight::regular, secondColor, holder);
    if (secondLines > 1) {
      line->setMaxLines(secondLines);
      line->setObjectName("agents.note");
    }
    column->addWidget(line);
  }
  return holder;
}

ToggleSwitch* rowSwitch(bool on, const QString& id, const QString& label, QWidget* parent) {
  auto* toggle = smallSwitch(on, parent);
  ax(toggle, id, label);
  return toggle;
}

} // namespace

AgentAccessView::AgentAccessView(AgentAccessRuntime& runtime, AppStore& store, QWidget* parent)
    : QWidget(parent), runtime_(runtime), store_(store) {
  axContainer(this, "agents.root", "Agent access");
  setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  styleScrollArea(scroll_);
  outer->addWidget(scroll_);

  auto* page = new QWidget();
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* columnHolder = new QWidget(page);
  columnHolder->setMaximumWidth(760 + 48);
  column_ = new QVBoxLayout(columnHolder);
  column_->setContentsMargins(24, 24, 24, 24);
  column_->setSpacing(16);
  centre->addStretch();
  centre->addWidget(columnHolder, 1);
  centre->addStretch();

  group_ = new QWidget(columnHolder);
  groupColumn_ = new QVBoxLayout(group_);
  groupColumn_->setContentsMargins(0, 0, 0, 0);
  groupColumn_->setSpacing(16);
  workflowsAnchor_ = new QWidget(group_);
  workflowsAnchor_->setObjectName("agents.workflows");
  workflowsAnchor_->setFixedHeight(0);
  activity_ = new ActivityCard(runtime_, group_);
  groupColumn_->addWidget(workflowsAnchor_);
  if (WorkflowsModel* workflows = WorkflowsModel::current())
    groupColumn_->addWidget(new WorkflowsCard(*workflows, [this] { return store_.settings().showSenderPhotos(); }, group_));
  groupColumn_->addWidget(activity_);
  dim_ = new QGraphicsOpacityEffect(group_);
  dim_->setOpacity(1.0);
  group_->setGraphicsEffect(dim_);
  fade_ = new QVariantAnimation(this);
  fade_->setDuration(150);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { dim_->setOpacity(v.toDouble()); });
  // The effect draws the whole group off-screen on every paint: it is on only while the group is
  // dimmed or fading.
  connect(fade_, &QVariantAnimation::finished, this, [this] { dim_->setEnabled(dim_->opacity() < 1.0); });

  column_->addWidget(group_);
  column_->addStretch();
  scroll_->setWidget(page);

  rebuildCards();
  updateDimming(false);
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Only the user's own scrolling (wheel, keys, the bar) triggers an action.
  connect(bar, &QAbstractSlider::actionTriggered, this, [this] { keepWorkflowsShown_ = false; });
  connect(bar, &QAbstractSlider::rangeChanged, this, [this] {
    if (!keepWorkflowsShown_) return;
    // Once the page's new layout is in place.
    QPointer<AgentAccessView> self(this);
    QMetaObject::invokeMethod(this, [self] {
      if (self && self->keepWorkflowsShown_) self->scrollToWorkflows();
    }, Qt::QueuedConnection);
  });
  connect(&runtime_, &AgentAccessRuntime::changed, this, &AgentAccessView::runtimeChanged);
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields & AppStore::Accounts) rebuildCards();
    if (fields & AppStore::Requests) showWorkflows();
  });
  connect(&Theme::shared(), &Theme::changed, this, [this] {
    rebuildCards();
    activity_->rebuild();
  });
  keepBackground(this, DS::bg);
}

AgentAccessView::~AgentAccessView() {
  if (sheet_) delete sheet_.data();
}

void AgentAccessView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  runtime_.refreshStatuses();
  showWorkflows();
}

void AgentAccessView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  keepWorkflowsShown_ = false;
}

AgentAccessView::CardsInputs AgentAccessView::cardsInputs() const {
  CardsInputs inputs{runtime_.state(), runtime_.serverError(), runtime_.statuses(), runtime_.installError()};
  // When an agent was last seen changes with every call and shows on no card.
  for (auto& harness : inputs.state.harnesses) harness.lastSeen.reset();
  return inputs;
}

void AgentAccessView::runtimeChanged() {
  // An agent call changes the log and little else: the cards are redrawn only when what they show
  // changed, the activity card adds the new rows in place, at most once a frame.
  if (drawnCards_ != cardsInputs()) rebuildCards();
  activity_->patchSoon();
  updateDimming(true);
}

double AgentAccessView::groupOpacity() const { return runtime_.state().settings.masterEnabled ? 1.0 : 0.5; }

void AgentAccessView::updateDimming(bool animate) {
  const bool enabled = runtime_.state().settings.masterEnabled;
  if (drawnEnabled_ == enabled) return;
  drawnEnabled_ = enabled;
  group_->setEnabled(enabled);
  fade_->stop();
  if (animate) {
    dim_->setEnabled(true);
    fade_->setStartValue(dim_->opacity());
    fade_->setEndValue(groupOpacity());
    fade_->start();
  } else {
    dim_->setOpacity(groupOpacity());
    dim_->setEnabled(groupOpacity() < 1.0);
  }
}

void AgentAccessView::rebuildCards() {
  drawnCards_ = cardsInputs();
  // The page keeps its place and the control the user used keeps the keyboard.
  const int scrolled = scroll_->verticalScrollBar()->value();
  const KeptFocus focus = KeptFocus::take({master_, cards_});
  retire(master_);
  master_ = masterCard(this);
  column_->insertWidget(0, master_);
  retire(cards_);
  cards_ = new QWidget(group_);
  auto* cards = new QVBoxLayout(cards_);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(16);
  cards->addWidget(harnessCard(cards_));
  cards->addWidget(toolsCard(cards_));
  cards->addWidget(accountsCard(cards_));
  groupColumn_->insertWidget(0, cards_);
  // Shown now, not on the next turn as a layout shows what it is given: until then the page
  // would be laid out without them, and the place given back below cut to that shorter page.
  master_->show();
  cards_->show();
  focus.restore({master_, cards_});
  scroll_->widget()->layout()->activate();
  // The new cards' heights follow their width (wrapped notes): the page takes its height, and the
  // scroll range with it, before the place is given back.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (keepWorkflowsShown_) scrollToWorkflows();
  else scroll_->verticalScrollBar()->setValue(scrolled);
}

void AgentAccessView::showWorkflows() {
  // Every screen on show answers the request (the settings pane that raised it and, say, the main
  // window's screen beside it); a hidden one waits for its showEvent. The request is put down on
  // the next turn, once each has seen it: put down here, its change would reach the settings
  // window in the middle of taking it.
  if (!store_.state().showWorkflowsRequest || !isVisible()) return;
  QPointer<AgentAccessView> self(this);
  QPointer<AppStore> store(&store_);
  QTimer::singleShot(0, this, [self, store] {
    if (store && store->state().showWorkflowsRequest) store->screens().setShowWorkflows(false);
    if (!self) return;
    // Lay the window out first: the pane may have come on screen this turn, and a scroll range
    // not yet grown to the content would clamp the scroll to the top.
    if (QLayout* top = self->window()->layout()) top->activate();
    if (QLayout* own = self->layout()) own->activate();
    self->scroll_->widget()->layout()->activate();
    self->keepWorkflowsShown_ = true;
    self->scrollToWorkflows();
  });
}

void AgentAccessView::scrollToWorkflows() {
  scroll_->verticalScrollBar()->setValue(workflowsAnchor_->mapTo(scroll_->widget(), QPoint(0, 0)).y());
}

void AgentAccessView::setSnippetFor(std::optional<std::string> id) {
  if (snippetFor_ == id) return;
  snippetFor_ = std::move(id);
  if (sheet_) {
    SnippetSheet* old = sheet_;
    sheet_ = nullptr;
    old->hide();
    old->deleteLater();
  }
  if (!snippetFor_) return;
  sheet_ = new SnippetSheet(*snippetFor_, [this] { setSnippetFor(std::nullopt); }, runtime_, store_.clock(), this);
  sheet_->open();
}

// ---------------------------------------------------------------- master card

QWidget* AgentAccessView::masterCard(QWidget* parent) {
  QVBoxLayout* body = nullptr;
  QWidget* card = panelCard(parent, &body);
  axContainer(card, "agents.master", "Agent access master switch");
  body->setContentsMargins(20, 20, 20, 20);
  body->setSpacing(14);
  const auto& settings = runtime_.state().settings;

  auto* first = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(3);
  titles->addWidget(tokenLabel("Let AI apps use your mail", 16, DSFontWeight::semibold, DS::text, card));
  const ColoredText status = masterStatus(runtime_.serverError(), settings.masterEnabled);
  auto* statusRow = new QHBoxLayout();
  statusRow->setSpacing(6);
  statusRow->addWidget(new Dot(status.color, card));
  auto* statusText = tokenLabel(qs(status.text), 12.5, DSFontWeight::medium, status.color, card);
  statusText->setObjectName("agents.status");
  statusRow->addWidget(statusText);
  statusRow->addStretch();
  titles->addLayout(statusRow);
  first->addLayout(titles);
  first->addStretch();
  auto* master = rowSwitch(settings.masterEnabled, "agents.toggle.enabled", "Let AI apps use your mail", card);
  connect(master, &QAbstractButton::toggled, this, [this](bool on) { runtime_.setMaster(on); });
  first->addWidget(master);
  body->addLayout(first);

  auto* explain = tokenLabel("Connected apps talk to a server that runs only on this computer. You choose which apps get "
                             "in and what they can do. Anything an app reads is sent to that app's AI provider under "
                             "your arrangement with it.",
                             13.5, DSFontWeight::regular, DS::text2, card, true);
  body->addWidget(explain);
  if (const auto& error = runtime_.serverError()) {
    auto* line = tokenLabel(qs(*error), 12.5, DSFontWeight::regular, DS::error, card, true);
    line->setObjectName("agents.serverError");
    body->addWidget(line);
  }
  return card;
}

// ---------------------------------------------------------------- clients card

QWidget* AgentAccessView::harnessCard(QWidget* parent) {
  QVBoxLayout* body = nullptr;
  QWidget* card = panelCard(parent, &body);
  card->setObjectName("agents.harnesses");
  body->addWidget(cardHeader("Apps",
                             "Choose which AI apps can connect to your mail. Connecting adds one entry to the app's own "
                             "config file, after a backup.",
                             card));
  const HarnessGroups groups = groupHarnesses(runtime_.state());
  if (!groups.connected.empty()) {
    body->addWidget(groupLabel("Connected", card));
    for (const auto& spec : groups.connected) body->addWidget(harnessRow(spec, card));
  }
  if (!groups.available.empty()) {
    body->addWidget(groupLabel("Available", card));
    for (const auto& spec : groups.available) body->addWidget(harnessRow(spec, card));
  }
  body->addSpacing(4);
  return card;
}

QWidget* AgentAccessView::harnessRow(const MCPHarnessSpec& spec, QWidget* parent) {
  QHBoxLayout* row = nullptr;
  QWidget* holder = listRow(parent, &row);
  holder->setObjectName(qs("agents.harness." + spec.id));
  const auto record = runtime_.record(spec.id);
  const auto statusAt = runtime_.statuses().find(spec.id);
  const std::optional<MCPInstallStatus> status =
      statusAt == runtime_.statuses().end() ? std::nullopt : std::optional(statusAt->second);
  const auto errorAt = runtime_.installError().find(spec.id);
  const std::optional<std::string> error =
      errorAt == runtime_.installError().end() ? std::nullopt : std::optional(errorAt->second);
  const auto note = statusNote(status, record.has_value(), error);

  Avatar::Options options;
  options.initials = dsInitials(spec.name, "");
  options.size = 30;
  options.font = 11;
  row->addWidget(new Avatar(options, nullptr, false, holder));
  auto* titles = titleColumn(qs(spec.name), 14, note ? qs(note->text) : QString(), 11.5,
                             note ? note->color : DS::text3, holder, 2);
  row->addWidget(titles, 1);

  const QString id = qs(spec.id);
  if (record) {
    auto* allow = rowSwitch(record->allowed, "agents.toggle.harness." + id, qs("Allow " + spec.name), holder);
    allow->setToolTip(record->allowed ? "Allowed" : "Blocked");
    connect(allow, &QAbstractButton::toggled, this,
            [this, specID = spec.id](bool on) { runtime_.setAllowed(specID, on); });
    row->addWidget(allow);
  }
  const std::string specID = spec.id;
  auto pill = [&](const QString& title, bool filled, const QString& pillID, std::function<void()> action) {
    auto* button = new PillButton(title, filled, pillID + "." + id, holder);
    connect(button, &QAbstractButton::clicked, this, std::move(action));
    row->addWidget(button);
  };
  if (status && status->kind == MCPInstallStatus::Kind::drift)
    pill("Reinstall", true, "reinstall", [this, specID] { runtime_.connect(specID, true); });
  pill("Copy setup", false, "copySetup", [this, specID] { setSnippetFor(specID); });
  if (spec.format.kind == MCPConfigFormat::Kind::snippetOnly) {
    if (record) pill("Forget", false, "forget", [this, specID] { runtime_.disconnect(specID); });
  } else if (record) {
    pill("Disconnect", false, "connect", [this, specID] { runtime_.disconnect(specID); });
  } else {
    pill("Connect", true, "connect", [this, specID] { runtime_.connect(specID, false); });
  }
  return holder;
}

// ---------------------------------------------------------------- permissions and accounts

QWidget* AgentAccessView::toolsCard(QWidget* parent) {
  QVBoxLayout* body = nullptr;
  QWidget* card = panelCard(parent, &body);
  card->setObjectName("agents.tools");
  body->addWidget(cardHeader("Permissions", "What connected apps can do with your mail.", card));
  const auto& enabled = runtime_.state().settings.enabledPermissions;
  for (const bool writes : {false, true}) {
    body->addWidget(groupLabel(writes ? "Changing" : "Reading", card));
    for (const auto& tool : agentTools()) {
      if (tool.writes != writes) continue;
      QHBoxLayout* row = nullptr;
      QWidget* holder = listRow(card, &row);
      row->addWidget(titleColumn(qs(tool.title), 13.5, qs(tool.blurb), 12, DS::text3, holder), 1);
      auto* toggle = rowSwitch(enabled.count(tool.id) > 0, qs("agents.toggle.permission." + tool.id), qs(tool.title),
                               holder);
      const std::string id = tool.id;
      connect(toggle, &QAbstractButton::toggled, this, [this, id](bool on) { runtime_.setPermission(id, on); });
      row->addWidget(toggle);
      body->addWidget(holder);
    }
  }
  body->addWidget(rowDivider(card));
  auto* footer = new RoundedBox(DS::tintSoft, 0, card);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(20, 12, 20, 12);
  footerRow->setSpacing(8);
  auto* hand = new QLabel(footer);
  hand->setPixmap(Icons::pixmap("hand.raised", Theme::shared().color(DS::text3), 12, devicePixelRatioF()));
  footerRow->addWidget(hand);
  footerRow->addWidget(
      tokenLabel("Sending always asks for your confirmation in the app.", 12.5, DSFontWeight::regular, DS::text2, footer,
                 true),
      1);
  body->addWidget(footer);
  return card;
}

QWidget* AgentAccessView::accountsCard(QWidget* parent) {
  QVBoxLayout* body = nullptr;
  QWidget* card = panelCard(parent, &body);
  card->setObjectName("agents.accounts");
  body->addWidget(cardHeader("Accounts", "Accounts that apps can see. Untick one to hide it from every app.", card));
  const auto& excluded = runtime_.state().settings.excludedAccounts;
  for (const auto& account : store_.state().accounts) {
    QHBoxLayout* row = nullptr;
    QWidget* holder = listRow(card, &row, 6);
    row->addWidget(titleColumn(qs(account.name), 13.5, qs(account.email), 12, DS::text3, holder), 1);
    auto* toggle = rowSwitch(excluded.count(account.email) == 0, qs("agents.toggle.account." + account.key),
                             qs("Let apps see " + account.name), holder);
    const std::string email = account.email;
    connect(toggle, &QAbstractButton::toggled, this,
            [this, email](bool visible) { runtime_.setAccountExcluded(email, !visible); });
    row->addWidget(toggle);
    body->addWidget(holder);
  }
  body->addSpacing(4);
  return card;
}

} // namespace brisvane
