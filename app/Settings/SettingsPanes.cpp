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

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

std::string s(const QString& text) { return text.toStdString(); }

/// A note under the cards: a symbol and wrapping text (12.5 pt, text2), inset 4 points.
QWidget* note(const std::string& symbol, const QString& text, const QString& identifier, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(identifier);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 0, 4, 0);
  line->setSpacing(8);
  auto* icon = new QLabel(row);
  icon->setPixmap(Icons::pixmap(symbol, Theme::shared().color(DS::text3), 12, row->devicePixelRatioF()));
  icon->setAlignment(Qt::AlignTop);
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
  axRowControl(edit, "field", title);
  auto* frame = new FieldFrame(edit, 14, 32, false, parent);
  frame->setFixedWidth(260);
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

void SettingsPane::scheduleRebuild() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    pending_ = false;
    if (const auto now = shows(); now && now == built_) return;
    rebuild();
  });
}

void SettingsPane::rebuild() {
  built_ = shows();
  // The control the user just used keeps the keyboard in its successor.
  const KeptFocus focus = KeptFocus::take({this});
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
  window_.store().reconcileDefaultAccount();
}

std::optional<std::string> GeneralPane::shows() const {
  SettingsStore& st = window_.settings();
  std::string shown;
  for (const auto& account : SettingsWindow::visibleAccounts(window_.store(), st)) shown += account.key + '\x1d' + account.email + '\x1f';
  for (const std::string& value : {st.defaultAccount(), std::string(st.notifications() ? "on" : "off"), st.markAsRead(),
                                   st.appearance(), st.messageBackground(), st.readingPane()})
    shown += '\x1e' + value;
  return shown;
}

void GeneralPane::build(QVBoxLayout* column) {
  SettingsStore& st = window_.settings();
  SettingsChoices accounts;
  for (const auto& account : SettingsWindow::visibleAccounts(window_.store(), st)) {
    accounts.push_back({q(account.key), q(account.email)});
  }
  auto* first = SettingsBlocks::card({}, this);
  SettingsBlocks::row(first, "Default account", "Used for new messages.", true,
                      SettingsBlocks::menu(accounts, q(st.defaultAccount()),
                                           [&st](const QString& v) { st.setDefaultAccount(s(v)); }, first),
                      "picker");
  SettingsBlocks::toggleRow(first, "Notifications", "Alert me when new mail arrives.", st.notifications(),
                            [&st](bool on) { st.setNotifications(on); }, true);
  SettingsBlocks::row(first, "Mark as read", "When you open a message.", false,
                      SettingsBlocks::menu({{"immediately", "Immediately"},
                                            {"afterDelay", "After 3 seconds"},
                                            {"manually", "Never, I'll do it"}},
                                           q(st.markAsRead()), [&st](const QString& v) { st.setMarkAsRead(s(v)); }, first),
                      "picker");
  column->addWidget(first);

  auto* second = SettingsBlocks::card({}, this);
  SettingsBlocks::row(second, "Appearance", "System follows the desktop.", true,
                      SettingsBlocks::segment({{"system", "System"}, {"light", "Light"}, {"dark", "Dark"}},
                                              q(st.appearance()), 240, [&st](const QString& v) { st.setAppearance(s(v)); },
                                              second),
                      "segment");
  SettingsBlocks::row(second, "Message background",
                      "Match app shows mail in dark mode too. Mail with its own colours stays light.", true,
                      SettingsBlocks::segment({{"light", "Light"}, {"match", "Match app"}}, q(st.messageBackground()), 240,
                                              [&st](const QString& v) { st.setMessageBackground(s(v)); }, second),
                      "segment");
  SettingsBlocks::row(second, "Reading pane", {}, false,
                      SettingsBlocks::segment({{"right", "Right"}, {"bottom", "Bottom"}, {"off", "Off"}},
                                              q(st.readingPane()), 240, [&st](const QString& v) { st.setReadingPane(s(v)); },
                                              second),
                      "segment");
  column->addWidget(second);
  column->addWidget(new GeneralSystemCard(st.defaults(), this));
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

void ComposingPane::build(QVBoxLayout* column) {
  SettingsStore& st = window_.settings();
  auto* card = SettingsBlocks::card({}, this);
  SettingsBlocks::row(card, "Default reply", {}, true,
                      SettingsBlocks::segment({{"reply", "Reply"}, {"replyAll", "Reply All"}}, q(st.defaultReply()), 200,
                                              [&st](const QString& v) { st.setDefaultReply(s(v)); }, card),
                      "segment");
  SettingsBlocks::row(card, "Format new messages as", {}, true,
                      SettingsBlocks::segment({{"plain", "Plain text"}, {"rich", "Rich text"}}, q(st.newFormat()), 220,
                                              [&st](const QString& v) { st.setNewFormat(s(v)); }, card),
                      "segment");
  const int64_t undo = st.undoSendSeconds();
  SettingsBlocks::row(card, "Undo send", "How long you can take a message back.", undo > 0,
                      SettingsBlocks::menu({{"0", "Off"},
                                            {"5", "5 seconds"},
                                            {"10", "10 seconds"},
                                            {"20", "20 seconds"},
                                            {"30", "30 seconds"}},
                                           QString::number(undo),
                                           [&st](const QString& v) { st.setUndoSendSeconds(v.toLongLong()); }, card),
                      "picker");
  if (undo > 0) {
    SettingsBlocks::row(card, "If Brisvane quits while sending",
                        "A message still waiting to send when the app quits or crashes.", false,
                        SettingsBlocks::menu({{"send", "Send it on next launch"}, {"draft", "Keep it as a draft"}},
                                             q(st.heldSendsOnQuit()),
                                             [&st](const QString& v) { st.setHeldSendsOnQuit(s(v)); }, card),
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
    if (auto* warning = findChild<QWidget*>("settings.ai.keychainWarning")) {
      warning->setVisible(window_.settings().secretSaveFailed());
    }
  });
}

void AIPane::build(QVBoxLayout* column) {
  SettingsStore& st = window_.settings();
  auto* master = SettingsBlocks::card({}, this);
  SettingsBlocks::toggleRow(master, "Enable AI features", "Drafting, suggestions and summaries.", st.aiEnabled(),
                            [&st](bool on) { st.setAiEnabled(on); }, st.aiEnabled());
  column->addWidget(master);
  if (!st.aiEnabled()) return;

  const bool custom = st.aiProvider() == "custom";
  auto* provider = SettingsBlocks::card("Provider", this);
  SettingsBlocks::row(provider, "Provider", {}, true,
                      SettingsBlocks::menu({{"anthropic", "Anthropic"},
                                            {"openai", "OpenAI"},
                                            {"google", "Google"},
                                            {"custom", "Custom (OpenAI-compatible)"},
                                            {"local", "On this computer"}},
                                           q(st.aiProvider()), [&st](const QString& v) { st.setAiProvider(s(v)); }, provider),
                      "picker");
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
  warning->setVisible(st.secretSaveFailed());
  column->addWidget(warning);
  column->addWidget(new WritingInstructionsCard(st, this));

  auto* features = SettingsBlocks::card("Features", this);
  SettingsBlocks::toggleRow(features, "Reply suggestions", {}, st.aiSuggestions(),
                            [&st](bool on) { st.setAiSuggestions(on); }, true);
  SettingsBlocks::toggleRow(features, "Thread summaries", {}, st.aiSummaries(),
                            [&st](bool on) { st.setAiSummaries(on); }, true);
  SettingsBlocks::toggleRow(features, "Rewrite and tone", {}, st.aiRewrite(), [&st](bool on) { st.setAiRewrite(on); },
                            false);
  column->addWidget(features);
  column->addWidget(note("lock", q("Your key stays on this computer. " + AIDisclosure::text(st.aiProvider())),
                         "settings.ai.disclosure", this));
}

} // namespace brisvane
