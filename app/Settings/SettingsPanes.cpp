/*
 * Fills the General, Composing and AI panes and keeps them in step with the settings. A user's
 * choice goes through a control's callback into SettingsStore; the store's changed signal comes
 * back to SettingsPane, which schedules one update for the next turn of the event loop. That
 * update compares shows(), a text describing the pane's structure, with the one taken at the last
 * build: if it differs the pane is rebuilt, otherwise the registered followers reset their
 * controls in place. Each concrete pane calls rebuild() in its own constructor, because the
 * virtual shows() and build() cannot reach it from the base constructor.
 */
#include "Settings/SettingsPanes.h"

#include "Kit/UTF8.h"
#include "AI/AIDisclosure.h"
#include "AI/CustomProviderCard.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/FocusRing.h"
#include "Kit/FormControls.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Settings/GeneralSystemCard.h"
#include "Settings/SettingsBlocks.h"
#include "Settings/SettingsWindow.h"
#include "Settings/SignatureCard.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

std::string s(const QString& text) { return text.toStdString(); }

/// A note under the cards: a symbol and wrapping text (12.5 pt, text2), inset 4 points.
QWidget* note(const std::string& symbol, const QString& text, const QString& identifier, QWidget* parent) {
  // The row carries the identifier itself and its label adds ".text", so a lookup by the plain
  // identifier finds the whole note. AIPane relies on this to show and hide its warning, symbol
  // included.
  auto* row = new QWidget(parent);
  row->setObjectName(identifier);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 0, 4, 0);
  line->setSpacing(8);
  auto* icon = new QLabel(row);
  icon->setPixmap(Icons::pixmap(symbol, Theme::shared().color(DS::text3), 12, row->devicePixelRatioF()));
  icon->setAlignment(Qt::AlignTop);
  // Aligned to the top so the symbol stays beside the first line when the text wraps.
  line->addWidget(icon, 0, Qt::AlignTop);
  auto* label = textLabel(text, row, 12.5, DSFontWeight::regular, DS::text2, true);
  label->setObjectName(identifier + ".text");
  line->addWidget(label, 1);
  return row;
}

/// A text field in the field frame, 260 wide, writing every keystroke.
QWidget* textField(const QString& title, const QString& text, const QString& placeholder, bool secret,
                   std::function<void(const QString&)> changed, QWidget* parent) {
  auto* edit = new QLineEdit(text);
  edit->setPlaceholderText(placeholder);
  edit->setFrame(false);
  if (secret) edit->setEchoMode(QLineEdit::Password);
  // The accessibility is set on the line edit inside the frame. Callers therefore pass no kind to
  // SettingsBlocks::row, which would put it on the frame instead.
  axRowControl(edit, "field", title);
  auto* frame = new FieldFrame(edit, 14, 32, false, parent);
  frame->setFixedWidth(260);
  // QLineEdit emits textEdited for the user's typing but not for setText, so filling the field
  // from code is not written back.
  QObject::connect(edit, &QLineEdit::textEdited, edit, std::move(changed));
  return frame;
}

} // namespace

// ---- the pane frame ----

SettingsPane::SettingsPane(SettingsWindow& window, std::set<std::string> keys, uint32_t fields)
    : window_(window), column_(new QVBoxLayout(this)), keys_(std::move(keys)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(16);
  connect(&window_.settings(), &SettingsStore::changed, this, [this](const QString& key) {
    if (keys_.count(s(key)) != 0) scheduleRebuild();
  });
  if (fields != 0) {
    connect(&window_.store(), &AppStore::changed, this, [this, fields](AppStore::Fields changed) {
      if ((changed.toInt() & fields) != 0) scheduleRebuild();
    });
  }
}

// Joins changes that arrive together into one update: three keys written in a row start one timer.
// The delay also lets the control that caused the change finish its signal before a rebuild can
// remove it.
void SettingsPane::scheduleRebuild() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before update(), so a change made while the pane updates schedules another pass and
    // is not lost.
    pending_ = false;
    update();
  });
}

void SettingsPane::update() {
  // An empty optional from shows() asks for a rebuild each time. For AIPane, "on openai" turning
  // into "on custom" rebuilds, while switching summaries leaves the text equal and just runs the
  // followers.
  if (const auto now = shows(); !now || now != built_) {
    rebuild();
    return;
  }
  for (auto& [control, show] : followers_) {
    // The control may have been deleted on its own since it was registered; its show function
    // holds a raw pointer and must not run then.
    if (!control) continue;
    // Blocked because a follower shows what is already stored: a signal from here would send the
    // value back to the store as if the user had chosen it.
    const QSignalBlocker quiet(control.data());
    show();
  }
}

// Registers how a control shows its setting again. The entry lasts until the next rebuild, so
// build() has to register each control it makes anew.
void SettingsPane::follow(QWidget* control, std::function<void()> show) {
  followers_.emplace_back(control, std::move(show));
}

// Reads value() once to fill the menu and again whenever the followers run, so value must read the
// live setting and not a copy. If the stored value matches no option the menu goes blank and
// nothing is written.
PickerField* SettingsPane::boundMenu(const SettingsChoices& options, std::function<std::string()> value,
                                    std::function<void(const std::string&)> store, QWidget* parent) {
  auto* picker = SettingsBlocks::menu(options, q(value()), [store](const QString& v) { store(s(v)); }, parent);
  follow(picker, [picker, value] { picker->setCurrentIndex(picker->findData(q(value()))); });
  return picker;
}

Segment* SettingsPane::boundSegment(const SettingsChoices& options, int width, std::function<std::string()> value,
                                    std::function<void(const std::string&)> store, QWidget* parent) {
  auto* control = SettingsBlocks::segment(options, q(value()), width, [store](const QString& v) { store(s(v)); }, parent);
  follow(control, [control, value] { control->setSelection(q(value())); });
  return control;
}

QAbstractButton* SettingsPane::boundSwitch(SettingsCard* card, const QString& title, const QString& hint,
                                           std::function<bool()> value, std::function<void(bool)> store, bool divider) {
  QAbstractButton* toggle = SettingsBlocks::toggleRow(card, title, hint, value(), std::move(store), divider);
  // The toggle is first created with value() and hears the user through store; this follower
  // covers changes made elsewhere, such as another window writing the same setting.
  follow(toggle, [toggle, value] { toggle->setChecked(value()); });
  return toggle;
}

// The order matters. Focus is taken while the old controls still exist, the followers go before
// the widgets they point to, and focus is restored once build() has made the successors. built_
// records the structure that the next update() compares with.
void SettingsPane::rebuild() {
  built_ = shows();
  // The control the user just used keeps the keyboard in its successor.
  const KeptFocus focus = KeptFocus::take({this});
  followers_.clear();
  SettingsBlocks::clear(column_);
  build(column_);
  focus.restore({this});
}

// ---- General ----

GeneralPane::GeneralPane(SettingsWindow& window)
    : SettingsPane(window,
                   {"settings.general.defaultAccount", "settings.general.notifications", "settings.general.markAsRead",
                    "settings.general.appearance", "settings.general.messageBackground", "settings.general.readingPane",
                    "settings.accounts.removed"},
                   AppStore::Accounts) {
  rebuild();
  // The default account stays one of the visible accounts, whoever changed it.
  connect(&window_.settings(), &SettingsStore::changed, this, [this](const QString& key) {
    if (key == "settings.general.defaultAccount") window_.store().reconcileDefaultAccount();
  });
}

void GeneralPane::showEvent(QShowEvent* event) {
  SettingsPane::showEvent(event);
  // Checked again on each show, since the visible accounts may have changed without the default
  // account setting being written.
  window_.store().reconcileDefaultAccount();
}

std::optional<std::string> GeneralPane::shows() const {
  // The choices of the account menu; every other control shows its value in place.
  std::string shown;
  for (const auto& account : SettingsWindow::visibleAccounts(window_.store(), window_.settings()))
    shown += account.key + '\x1d' + account.email + '\x1f';
  return shown;
}

void GeneralPane::build(QVBoxLayout* column) {
  // The lambdas below capture this reference and outlive build(), which works because it refers to
  // the window's settings object and not to a local one.
  SettingsStore& st = window_.settings();
  SettingsChoices accounts;
  for (const auto& account : SettingsWindow::visibleAccounts(window_.store(), st)) {
    // The menu stores the account's key and shows its email, so a new email changes the label but
    // not the stored choice.
    accounts.push_back({q(account.key), q(account.email)});
  }
  auto* first = SettingsBlocks::card({}, this);
  SettingsBlocks::row(first, "Default account", "Used for new messages.", true,
                      boundMenu(accounts, [&st] { return st.defaultAccount(); },
                                [&st](const std::string& v) { st.setDefaultAccount(v); }, first),
                      "picker");
  boundSwitch(first, "Notifications", "Alert me when new mail arrives.", [&st] { return st.notifications(); },
              [&st](bool on) { st.setNotifications(on); }, true);
  SettingsBlocks::row(first, "Mark as read", "When you open a message.", false,
                      boundMenu({{"immediately", "Immediately"}, {"afterDelay", "After 3 seconds"}, {"manually", "Never, I'll do it"}},
                                [&st] { return st.markAsRead(); }, [&st](const std::string& v) { st.setMarkAsRead(v); }, first),
                      "picker");
  column->addWidget(first);

  auto* second = SettingsBlocks::card({}, this);
  SettingsBlocks::row(second, "Appearance", "System follows the desktop.", true,
                      boundSegment({{"system", "System"}, {"light", "Light"}, {"dark", "Dark"}}, 240,
                                   [&st] { return st.appearance(); }, [&st](const std::string& v) { st.setAppearance(v); },
                                   second),
                      "segment");
  SettingsBlocks::row(second, "Message background",
                      "Match app shows mail in dark mode too. Mail with its own colours stays light.", true,
                      boundSegment({{"light", "Light"}, {"match", "Match app"}}, 240, [&st] { return st.messageBackground(); },
                                   [&st](const std::string& v) { st.setMessageBackground(v); }, second),
                      "segment");
  SettingsBlocks::row(second, "Reading pane", {}, false,
                      boundSegment({{"right", "Right"}, {"bottom", "Bottom"}, {"off", "Off"}}, 240,
                                   [&st] { return st.readingPane(); }, [&st](const std::string& v) { st.setReadingPane(v); },
                                   second),
                      "segment");
  column->addWidget(second);
  // A rebuild of the pane makes a new card here, which starts from the cached system answers and
  // asks again once shown.
  column->addWidget(new GeneralSystemCard(st.defaults(), this));
  // The factory is optional: when none is set, the pane ends with the system card.
  if (auto& make = SettingsScreens::shared().desktopIntegrations) column->addWidget(make(this));
}

// ---- Composing ----

ComposingPane::ComposingPane(SettingsWindow& window)
    : SettingsPane(window,
                   {"settings.composing.defaultReply", "settings.composing.newFormat",
                    "settings.composing.undoSendSeconds", "settings.composing.heldSendsOnQuit"},
                   0) {
  rebuild();
}

std::optional<std::string> ComposingPane::shows() const {
  // The row of sends held at quit shows only with an undo window.
  return window_.settings().undoSendSeconds() > 0 ? "held" : "";
}

void ComposingPane::build(QVBoxLayout* column) {
  SettingsStore& st = window_.settings();
  auto* card = SettingsBlocks::card({}, this);
  SettingsBlocks::row(card, "Default reply", {}, true,
                      boundSegment({{"reply", "Reply"}, {"replyAll", "Reply All"}}, 200, [&st] { return st.defaultReply(); },
                                   [&st](const std::string& v) { st.setDefaultReply(v); }, card),
                      "segment");
  SettingsBlocks::row(card, "Format new messages as", {}, true,
                      boundSegment({{"plain", "Plain text"}, {"rich", "Rich text"}}, 220, [&st] { return st.newFormat(); },
                                   [&st](const std::string& v) { st.setNewFormat(v); }, card),
                      "segment");
  // Decides both the divider under the undo row and the row after it, so the divider appears only
  // when another row follows.
  const bool undo = st.undoSendSeconds() > 0;
  SettingsBlocks::row(card, "Undo send", "How long you can take a message back.", undo,
                      boundMenu({{"0", "Off"},
                                 {"5", "5 seconds"},
                                 {"10", "10 seconds"},
                                 {"20", "20 seconds"},
                                 {"30", "30 seconds"}},
                                [&st] { return std::to_string(st.undoSendSeconds()); },
                                [&st](const std::string& v) { st.setUndoSendSeconds(std::stoll(v)); }, card),
                      "picker");
  if (undo) {
    SettingsBlocks::row(card, "If Brisvane quits while sending",
                        "A message still waiting to send when the app quits or crashes.", false,
                        boundMenu({{"send", "Send it on next launch"}, {"draft", "Keep it as a draft"}},
                                  [&st] { return st.heldSendsOnQuit(); },
                                  [&st](const std::string& v) { st.setHeldSendsOnQuit(v); }, card),
                        "picker");
  }
  column->addWidget(card);
  column->addWidget(new SignatureCard(window_.store(), st, this));
}

// ---- AI ----

AIPane::AIPane(SettingsWindow& window)
    : SettingsPane(window,
                   {"settings.ai.enabled", "settings.ai.provider", "settings.ai.suggestions", "settings.ai.summaries",
                    "settings.ai.rewrite"},
                   0) {
  rebuild();
  // The Keychain warning follows every write of a settings secret, without disturbing the field
  // being typed in.
  connect(&window_.settings(), &SettingsStore::changed, this, [this] {
    // Looked up by name at each change and not kept as a pointer, because a rebuild replaces the
    // note and with AI off there is none. The handler ignores which key changed, as the failure
    // flag is cheap to read again.
    if (auto* warning = findChild<QWidget*>("settings.ai.keychainWarning")) {
      warning->setVisible(window_.settings().secretSaveFailed());
    }
  });
}

std::optional<std::string> AIPane::shows() const {
  // Off, the pane is the switch alone; each provider has its own fields and disclosure.
  const SettingsStore& st = window_.settings();
  return st.aiEnabled() ? "on " + st.aiProvider() : std::string("off");
}

void AIPane::build(QVBoxLayout* column) {
  SettingsStore& st = window_.settings();
  auto* master = SettingsBlocks::card({}, this);
  // Not a bound switch: turning AI on or off changes shows(), so the pane is rebuilt and the
  // switch is made anew with the current value.
  SettingsBlocks::toggleRow(master, "Enable AI features", "Drafting, suggestions and summaries.", st.aiEnabled(),
                            [&st](bool on) { st.setAiEnabled(on); }, st.aiEnabled());
  column->addWidget(master);
  // With AI off the column ends here, which matches the "off" that shows() reports.
  if (!st.aiEnabled()) return;

  const bool custom = st.aiProvider() == "custom";
  auto* provider = SettingsBlocks::card("Provider", this);
  SettingsBlocks::row(provider, "Provider", {}, true,
                      boundMenu({{"anthropic", "Anthropic"},
                                 {"openai", "OpenAI"},
                                 {"google", "Google"},
                                 {"custom", "Custom (OpenAI-compatible)"},
                                 {"local", "On this computer"}},
                                [&st] { return st.aiProvider(); }, [&st](const std::string& v) { st.setAiProvider(v); },
                                provider),
                      "picker");
  // The custom provider has a card of its own, added below, in place of these two rows.
  if (!custom) {
    SettingsBlocks::row(provider, "API key", {}, true,
                        textField("API key", q(st.aiKey()), "Paste your key", true,
                                  [&st](const QString& v) { st.setAiKey(s(v)); }, provider));
    SettingsBlocks::row(provider, "Model", "Leave empty for the provider default.", false,
                        textField("Model", q(st.aiModel()), "e.g. claude-sonnet", false,
                                  [&st](const QString& v) { st.setAiModel(s(v)); }, provider));
  }
  column->addWidget(provider);
  if (custom) column->addWidget(new CustomProviderCard(st, this));

  auto* warning = note("exclamationmark.triangle",
                       "Couldn't save the key to the keyring, so it will be forgotten when you quit. Check that the "
                       "login keyring is unlocked, then enter it again.",
                       "settings.ai.keychainWarning", this);
  // Sets the state at build time; later changes come through the handler in the constructor, which
  // finds this note by its identifier.
  warning->setVisible(st.secretSaveFailed());
  column->addWidget(warning);
  column->addWidget(new WritingInstructionsCard(st, this));

  auto* features = SettingsBlocks::card("Features", this);
  boundSwitch(features, "Reply suggestions", {}, [&st] { return st.aiSuggestions(); },
              [&st](bool on) { st.setAiSuggestions(on); }, true);
  boundSwitch(features, "Thread summaries", {}, [&st] { return st.aiSummaries(); },
              [&st](bool on) { st.setAiSummaries(on); }, true);
  boundSwitch(features, "Rewrite and tone", {}, [&st] { return st.aiRewrite(); }, [&st](bool on) { st.setAiRewrite(on); },
              false);
  column->addWidget(features);
  // The text is fixed when built and needs no follower, because shows() contains the provider and
  // a new choice rebuilds the pane.
  column->addWidget(note("lock", q("Your key stays on this computer. " + AIDisclosure::text(st.aiProvider())),
                         "settings.ai.disclosure", this));
}

} // namespace brisvane
