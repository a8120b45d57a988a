/*
 * Builds two settings cards whose fields write to the settings store as they are edited, and runs
 * the custom provider's connection test. A click leads to test(), which has
 * CustomConnectionCheck::prepare copy the settings, hands the returned work to offMain and
 * receives an optional failure. testing_ and result_ hold the state of that test. refresh()
 * derives the button, spinner and result label from these two and from the store, so it has to run
 * after a change to any of them.
 */
#include "AI/CustomProviderCard.h"

#include "Kit/UTF8.h"
#include "AI/AIFailure.h"
#include "AI/AIRuntime.h"
#include "AI/DefaultAIProviderFactory.h"
#include "Body/ActivityLog.h"
#include "Body/OffMain.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/FormControls.h"
#include "Kit/PlainTextInput.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// The card's own secrets for one test: what is typed, never what the vault holds.
class CustomCardSecrets final : public CredentialStore {
public:
  CustomCardSecrets(std::string key, std::string headers) : key_(std::move(key)), headers_(std::move(headers)) {}
  // The account methods find nothing and drop what they are given, so a test can neither read nor
  // change credentials through this store. replaceCredentials returns false because nothing was
  // replaced.
  std::optional<Credentials> credentials(const AccountID&) override { return std::nullopt; }
  void setCredentials(const Credentials&, const AccountID&) override {}
  bool replaceCredentials(const Credentials&, const Credentials&, const AccountID&) override { return false; }
  void deleteCredentials(const AccountID&) override {}
  // Answers just the two names that prepare() may put into the AI settings as references. An empty
  // value is still returned as a string, but prepare() sets no reference for one.
  std::optional<std::string> secret(const SecretKey& name) override {
    if (name.rawValue() == AppAISecrets::apiKeyName) return key_;
    if (name.rawValue() == AppAISecrets::extraHeadersName) return headers_;
    return std::nullopt;
  }
  void setSecret(const std::string&, const SecretKey&) override {}
  void deleteSecret(const SecretKey&) override {}

private:
  std::string key_;
  std::string headers_;
};


QLineEdit* boundField(const std::string& value, const QString& placeholder, const QString& id, const QString& label,
                      std::function<void(const std::string&)> write, QWidget* parent) {
  auto* edit = new QLineEdit(q(value), parent);
  edit->setPlaceholderText(placeholder);
  edit->setFrame(false);
  ax(edit, id, label);
  // textEdited fires for the user's edits and not for setText, so filling the field from code
  // writes nothing back. The connection keeps its own copy of `write`; whatever that captures must
  // live as long as the field.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [write](const QString& text) { write(text.toStdString()); });
  return edit;
}

QWidget* framed(QWidget* input, bool multiline, QWidget* parent, int width = 260) {
  auto* frame = new FieldFrame(input, 14, 42, multiline, parent);
  // A width of 0 leaves the frame to its layout, as the multi-line fields need; the one-line
  // fields take the default.
  if (width > 0) frame->setFixedWidth(width);
  return frame;
}

} // namespace

// Works on trimmed copies, so a key pasted with a line break at its end is tested without it,
// while the stored text stays as typed.
std::function<void()> CustomConnectionCheck::prepare(const SettingsStore& settings) {
  const std::string key = text::trimmingWhiteSpaceAndLineBreaks(settings.customKey());
  const std::string headers = text::trimmingWhiteSpaceAndLineBreaks(settings.customHeaders());
  AISettings ai;
  ai.isEnabled = true;
  ai.providerKind = AIProviderKind::openAICompatible;
  const std::string base = text::trimmingWhiteSpaceAndLineBreaks(settings.customBaseURL());
  const QUrl url(q(base), QUrl::StrictMode);
  // The base URL is set only when it parses strictly and has a scheme. "gateway.example.com/v1"
  // parses as a relative path with no scheme, so ai.baseURL keeps its default and the factory's
  // checks decide what follows.
  if (!base.empty() && url.isValid() && !url.scheme().isEmpty()) ai.baseURL = base;
  ai.model = text::trimmingWhiteSpaceAndLineBreaks(settings.customModel());
  // The AI settings carry only the secret's name; the value travels in CustomCardSecrets. A blank
  // key sets no reference, so it counts as no key and not as an empty one. The headers work the
  // same way.
  if (!key.empty()) ai.apiKeyReference = SecretKey(AppAISecrets::apiKeyName);
  if (!headers.empty()) ai.extraHeadersReference = SecretKey(AppAISecrets::extraHeadersName);
  ai.maxOutputTokens = 1024;
  ai.temperature = 0.3;
  ai.maxContextCharacters = AIRuntime::maxContextCharacters;
  // Captures values only, with no reference to the settings store, so later edits do not reach a
  // running test. The factory and its session are created inside, on the thread that does the
  // work.
  return [ai, key, headers] {
    const DefaultAIProviderFactory factory(std::make_shared<CustomCardSecrets>(key, headers),
                                           DefaultAIProviderFactory::makeDefaultSession());
    factory.makeProvider(ai)->checkConnection();
  };
}

CustomProviderCard::CustomProviderCard(SettingsStore& settings, QWidget* parent)
    : SettingsCard("Custom provider", parent), settings_(settings) {
  setObjectName("settings.card.customProvider");
  // The field callbacks keep this pointer and the card keeps a reference, so the store must
  // outlive the card.
  SettingsStore* s = &settings;
  name_ = boundField(settings.customName(), "e.g. My gateway", "settings.field.customName", "Custom provider name",
                     [s](const std::string& v) { s->setCustomName(v); }, this);
  addRow("Name", "", framed(name_, false, this));
  baseURL_ = boundField(settings.customBaseURL(), "https://gateway.example.com/v1", "settings.field.customBaseURL",
                        "Base URL", [s](const std::string& v) { s->setCustomBaseURL(v); }, this);
  addRow("Base URL", "Endpoint root that serves /chat/completions.", framed(baseURL_, false, this));
  key_ = boundField(settings.customKey(), "Paste your key", "settings.field.customKey", "API key",
                    [s](const std::string& v) { s->setCustomKey(v); }, this);
  key_->setEchoMode(QLineEdit::Password);
  addRow("API key", "", framed(key_, false, this));
  model_ = boundField(settings.customModel(), "e.g. gpt-4o-mini", "settings.field.customModel", "Model",
                      [s](const std::string& v) { s->setCustomModel(v); }, this);
  addRow("Model", "", framed(model_, false, this));

  auto* block = new QWidget(this);
  auto* blockColumn = new QVBoxLayout(block);
  blockColumn->setContentsMargins(18, 11, 18, 11);
  blockColumn->setSpacing(6);
  blockColumn->addWidget(textLabel("Extra headers (optional)", block, 13.5, DSFontWeight::medium, DS::text));
  blockColumn->addWidget(textLabel("One per line, as Name: value.", block, 12, DSFontWeight::regular, DS::text3));
  headers_ = new PlainTextInput(q(settings.customHeaders()), block);
  headers_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  headers_->setFrameShape(QFrame::NoFrame);
  headers_->setFixedHeight(54);
  ax(headers_, "settings.field.customHeaders", "Extra headers");
  connect(headers_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = headers_->toPlainText().toStdString();
    // textChanged also fires when code changes the text, unlike textEdited, so a text equal to the
    // stored one is not written again.
    if (text != settings_.customHeaders()) settings_.setCustomHeaders(text);
  });
  blockColumn->addWidget(framed(headers_, true, block, 0));
  body()->addWidget(block);

  auto* testRow = new QWidget(this);
  auto* line = new QHBoxLayout(testRow);
  line->setContentsMargins(18, 12, 18, 12);
  line->setSpacing(12);
  // The button's label: a small spinner while a test runs, then the text; 14 of padding on each
  // side, so the button is as wide as what it says.
  button_ = new QPushButton(testRow);
  ax(button_, "settings.button.testConnection", "Test connection");
  button_->setFixedHeight(30);
  button_->setCursor(Qt::PointingHandCursor);
  button_->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 15px; padding: 0; }")
                             .arg(css(DS::card), css(DS::fieldBorder)));
  auto* label = new QHBoxLayout(button_);
  label->setContentsMargins(14, 0, 14, 0);
  label->setSpacing(6);
  spinner_ = new SmallSpinner(16 * 0.7, button_);
  spinner_->setObjectName("settings.customProvider.spinner");
  // The spinner and the text lie on top of the button; letting mouse events through makes a click
  // on either one reach it.
  spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(spinner_, 0, Qt::AlignVCenter);
  buttonText_ = textLabel("Test connection", button_, 12.5, DSFontWeight::medium, DS::text);
  buttonText_->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->addWidget(buttonText_, 0, Qt::AlignVCenter);
  // Queued, so test() starts from the event loop once the button has finished handling its click.
  // A second click may be queued before the button is disabled; the check at the top of test()
  // drops it.
  connect(button_, &QPushButton::clicked, this, &CustomProviderCard::test, Qt::QueuedConnection);
  line->addWidget(button_, 0, Qt::AlignVCenter);
  resultLabel_ = textLabel("", testRow, 12.5, DSFontWeight::regular, DS::ok, true);
  resultLabel_->setObjectName("settings.customProvider.result");
  // Leaves room for two lines: with a line spacing of 16 the limit is 34.
  resultLabel_->setMaximumHeight(resultLabel_->fontMetrics().lineSpacing() * 2 + 2);
  line->addWidget(resultLabel_, 1);
  body()->addWidget(testRow);
  // The fields do not call refresh() themselves; this signal is how an edited base URL or model
  // turns the button on or off.
  connect(&settings, &SettingsStore::changed, this, [this](const QString& key) {
    if (key.startsWith("settings.ai.custom.")) refresh();
  });
  refresh();
}

void CustomProviderCard::refresh() {
  buttonText_->setText(testing_ ? "Testing\u2026" : "Test connection");
  spinner_->setVisible(testing_);
  // A base URL and a model are required; the key is not, so a provider that needs none can be
  // tested.
  button_->setEnabled(!testing_ && !settings_.customBaseURL().empty() && !settings_.customModel().empty());
  // While a test runs the button is disabled, but its text keeps the normal colour; it is dimmed
  // only when there is nothing to test.
  buttonText_->setStyleSheet("color: " + css(button_->isEnabled() || testing_ ? DS::text : DS::text3));
  // Must come after the text and the spinner's visibility are set: a hidden spinner takes no room
  // in the layout's size hint.
  button_->setFixedWidth(button_->layout()->sizeHint().width());
  resultLabel_->setVisible(result_.has_value());
  if (result_) {
    resultLabel_->setText(q(result_->second));
    resultLabel_->setStyleSheet("color: " + css(result_->first ? DS::ok : DS::error) + ";");
  }
}

void CustomProviderCard::test() {
  // Guards direct callers too, who may call this while the button is disabled.
  if (testing_ || !button_->isEnabled()) return;
  testing_ = true;
  // Cleared before refresh(), so the last outcome is hidden while the new test runs.
  result_.reset();
  refresh();
  // Taken here, before the work leaves this thread, together with the name for the log.
  auto check = CustomConnectionCheck::prepare(settings_);
  const std::string name = settings_.customName();
  offMain<std::optional<AIFailure>>(
      this,
      [check]() -> std::optional<AIFailure> {
        // Every exception becomes a value here, so none leaves the work; an empty optional means
        // success.
        try {
          check();
          return std::nullopt;
        } catch (...) {
          return AIFailure::from(std::current_exception());
        }
      },
      [this, name](std::optional<AIFailure> failure) {
        if (failure) {
          result_ = std::make_pair(false, failure->message);
        } else {
          result_ = std::make_pair(true, std::string("Connected."));
          // Only a successful test is logged, and only when there is a current log.
          if (ActivityLog* log = ActivityLog::current())
            log->record("AI", "Tested connection to " + (name.empty() ? std::string("custom provider") : name));
        }
        // Reset on both outcomes and before refresh(), or the button would stay disabled.
        testing_ = false;
        refresh();
      });
}

WritingInstructionsCard::WritingInstructionsCard(SettingsStore& settings, QWidget* parent)
    : SettingsCard("Writing instructions", parent), settings_(settings) {
  setObjectName("settings.card.writingInstructions");
  auto* area = new QWidget(this);
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(18, 0, 18, 14);
  column->setSpacing(8);
  editor_ = new PlainTextInput(q(settings.writingInstructions()), area);
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setFixedHeight(90);
  ax(editor_, "settings.field.writingInstructions", "Writing instructions");
  // The field's own placeholder: it wraps at the field's width, where a label laid over it ran past.
  editor_->setPlaceholderText("e.g. Short and warm. No exclamation marks. Sign off with my first name.");
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = editor_->toPlainText().toStdString();
    // Skips the write when the text already matches the store.
    if (text != settings_.writingInstructions()) settings_.setWritingInstructions(text);
  });
  column->addWidget(framed(editor_, true, area, 0));
  column->addWidget(textLabel("Describe how you write. This is included whenever AI drafts, replies or rewrites for you.",
                              area, 12, DSFontWeight::regular, DS::text3, true));
  body()->addWidget(area);
}

} // namespace brisvane
