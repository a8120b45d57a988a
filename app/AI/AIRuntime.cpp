/*
 * Turns the settings store into the configuration, key and headers of an AI request, and the app's
 * emails into its input. refresh() works out all three and swaps them into one mutex-guarded
 * snapshot; the service's settings callback and AppAISecrets::secret() read copies of that
 * snapshot, not the store. Until the first refresh(), watch() or service() the snapshot holds
 * default values, so one of them has to run before a request is made. The message conversions
 * leave the snapshot alone and work from their arguments and the current time.
 */
#include "AI/AIRuntime.h"

#include "AI/AIContentSanitizer.h"
#include "AI/DefaultAIProviderFactory.h"
#include "AI/DefaultMailAIService.h"
#include "AI/MailDate.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QCoreApplication>
#include <QObject>
#include <QRegularExpression>
#include <QUrl>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <mutex>

namespace brisvane {
using namespace zarodido;

namespace {

// A stored value of nothing but white space counts as unset: "  " with the fallback "llama3.2"
// gives "llama3.2", while " my-model " gives "my-model".
std::string pick(const std::string& stored, const std::string& fallback) {
  std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(stored);
  return trimmed.empty() ? fallback : trimmed;
}

/// A base URL typed by the user: white space and line breaks removed anywhere; none unless it
/// reads as an absolute URL.
std::optional<std::string> parsedURL(const std::string& typed) {
  std::string compact;
  for (const QChar c : QString::fromStdString(typed))
    if (!c.isSpace()) compact += QString(c).toStdString();
  if (compact.empty()) return std::nullopt;
  const QUrl url(QString::fromStdString(compact), QUrl::StrictMode);
  // QUrl also accepts relative references as valid, so a host typed without a scheme has to be
  // refused separately. The text returned is the compacted input, not QUrl's normalised form.
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return compact;
}

// The lock guards the snapshot beside it; refresh() and snapshot() take it for each access.
struct Live {
  std::mutex lock;
  AIRuntimeSnapshot snapshot;
};

Live& live() {
  static Live shared;
  return shared;
}

/// Built once, for the whole process: every service shares it.
std::shared_ptr<AIProviderFactory> factory() {
  // The secrets object holds no values of its own and looks them up in the snapshot at each call,
  // so this one factory stays right when the key changes.
  static const auto shared = std::make_shared<DefaultAIProviderFactory>(std::make_shared<AppAISecrets>(),
                                                                        DefaultAIProviderFactory::makeDefaultSession());
  return shared;
}

} // namespace

std::optional<std::string> AppAISecrets::secret(const SecretKey& key) {
  const AIRuntimeSnapshot now = AIRuntime::snapshot();
  if (key.rawValue() == apiKeyName) return now.key;
  if (key.rawValue() == extraHeadersName) return now.extraHeaders;
  return std::nullopt;
}

std::optional<std::string> AIRuntime::currentKey(const SettingsStore& settings) {
  // The custom provider has a key field of its own; any other provider id reads aiKey().
  const std::string stored = settings.aiProvider() == "custom" ? settings.customKey() : settings.aiKey();
  std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(stored);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> AIRuntime::currentExtraHeaders(const SettingsStore& settings) {
  if (settings.aiProvider() != "custom") return std::nullopt;
  std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(settings.customHeaders());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

AISettings AIRuntime::currentSettings(const SettingsStore& settings) {
  AISettings out;
  out.isEnabled = settings.aiEnabled();
  // The settings carry only the name of the key. The factory exchanges it for the value through
  // AppAISecrets::secret(), and a missing reference means no key is set.
  if (currentKey(settings)) out.apiKeyReference = SecretKey(AppAISecrets::apiKeyName);
  out.standingInstructions = text::trimmingWhiteSpaceAndLineBreaks(settings.writingInstructions());
  out.maxOutputTokens = 1024;
  out.temperature = 0.3;
  out.maxContextCharacters = maxContextCharacters;
  const std::string provider = settings.aiProvider();
  if (provider == "anthropic") {
    out.providerKind = AIProviderKind::anthropic;
    out.model = pick(settings.aiModel(), "claude-sonnet-4-5");
  } else if (provider == "openai") {
    out.providerKind = AIProviderKind::openAICompatible;
    out.model = pick(settings.aiModel(), "gpt-4o-mini");
    out.baseURL = "https://api.openai.com/v1";
  } else if (provider == "google") {
    out.providerKind = AIProviderKind::openAICompatible;
    out.model = pick(settings.aiModel(), "gemini-2.0-flash");
    out.baseURL = "https://generativelanguage.googleapis.com/v1beta/openai";
  } else if (provider == "local") {
    out.providerKind = AIProviderKind::local;
    out.model = pick(settings.aiModel(), "llama3.2");
  } else {
    // Any id not matched above is read from the custom fields. The model may end up empty, as
    // there is no default to fall back on, and a base URL that parsedURL() refuses leaves baseURL
    // unset.
    out.providerKind = AIProviderKind::openAICompatible;
    out.model = pick(settings.customModel(), "");
    out.baseURL = parsedURL(settings.customBaseURL());
    if (currentExtraHeaders(settings)) out.extraHeadersReference = SecretKey(AppAISecrets::extraHeadersName);
  }
  return out;
}

std::optional<std::string> AIRuntime::senderName(const SettingsStore& settings) {
  // The loop returns on its first pass, so only the first part is judged: "\n\nSales Desk\nFloor
  // 2" gives "Sales Desk". A first line of 41 characters or of spaces alone gives none, and later
  // lines are not tried.
  for (const QString& line : QString::fromStdString(settings.signature()).split(QRegularExpression("\r\n|[\n\r\v\f\u0085\u2028\u2029]"), Qt::SkipEmptyParts)) {
    QString name = line;
    while (!name.isEmpty() && (name.front() == ' ' || name.front() == '\t')) name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t')) name.chop(1);
    const std::string result = name.toStdString();
    const std::size_t length = text::characterCount(result);
    if (length >= 1 && length <= 40) return result;
    return std::nullopt;
  }
  return std::nullopt;
}

bool AIRuntime::isCanned() {
  if (const char* demo = std::getenv("MAIL_DEMO"); demo != nullptr && std::string(demo) == "1") return true;
  // The arguments come from the application object, so before it exists only the environment
  // variable can switch demo mode on.
  if (QCoreApplication::instance() == nullptr) return false;
  return QCoreApplication::arguments().contains("--demo");
}

AIMessageInput AIRuntime::message(const ThreadMsg& source, int64_t limit) {
  std::string body;
  for (std::size_t i = 0; i < source.body.size(); ++i) body += (i == 0 ? "" : "\n\n") + source.body[i];
  // A negative limit is raised to 0 before it reaches the sanitizer.
  const AIContentSanitizerOptions options(1, 6, limit < 0 ? 0 : limit, 0.7, true, 1000000);
  const SanitizedText clean = AIContentSanitizer().sanitize(body, options);
  AIMessageInput out;
  out.from = source.me ? "me" : source.from + " <" + source.email + ">";
  out.date = MailDate::parse(source.time, Date::now(), Calendar::current());
  out.body = clean.text;
  out.bodyWasTruncated = clean.wasTruncated;
  for (const Attachment& file : source.attach) out.attachmentNames.push_back(file.name);
  out.isFromUser = source.me;
  return out;
}

AIThreadInput AIRuntime::thread(const Email& email, const SettingsStore& settings) {
  return thread(email, messageBudget(email, settings));
}

int64_t AIRuntime::messageCount(const Email& email) {
  // The minimum of 1 matches the single message thread() builds for an empty thread, and keeps
  // messageBudget() from dividing by zero.
  return std::max<int64_t>(1, static_cast<int64_t>(email.thread.size()));
}

int64_t AIRuntime::messageBudget(const Email& email, const SettingsStore& settings) {
  // Ten messages get 24000 / 10 = 2400 characters each. From 17 messages on the minimum of 1500
  // applies, so the total may exceed maxContextCharacters: 40 messages may take 60000.
  return std::max(currentSettings(settings).maxContextCharacters / messageCount(email), minimumMessageBudget);
}

AIThreadInput AIRuntime::thread(const Email& email, int64_t budget) {
  AIThreadInput out;
  out.subject = email.subject;
  auto add = [&](const ThreadMsg& each) {
    AIMessageInput converted = message(each, budget);
    // message() sees a single thread entry and has no subject, so the email's is filled in here.
    converted.subject = email.subject;
    out.messages.push_back(std::move(converted));
  };
  if (email.thread.empty())
    add(ThreadMsg(false, email.from, email.email, email.full, email.body, email.attach, {}, {}, {}, std::nullopt,
                  false, {}, std::nullopt));
  for (const ThreadMsg& each : email.thread) add(each);
  // No message is dropped here; a shortened body is reported by that message's own
  // bodyWasTruncated.
  out.wasTruncated = false;
  return out;
}

AIMessageInput AIRuntime::replyTarget(const AIThreadInput& thread) {
  // Searching from the back relies on the messages being ordered oldest first. An empty thread
  // yields a default-constructed message.
  for (auto it = thread.messages.rbegin(); it != thread.messages.rend(); ++it)
    if (!it->isFromUser) return *it;
  return thread.messages.empty() ? AIMessageInput() : thread.messages.back();
}

void AIRuntime::refresh(const SettingsStore& settings) {
  // Built before the lock is taken, so readers wait only for the move. Replacing the three parts
  // together keeps a reader from pairing one provider's settings with another's key.
  AIRuntimeSnapshot next{currentSettings(settings), currentKey(settings), currentExtraHeaders(settings)};
  std::lock_guard guard(live().lock);
  live().snapshot = std::move(next);
}

void AIRuntime::watch(SettingsStore& settings) {
  refresh(settings);
  // The store is both sender and context object, so the connection ends with it and the captured
  // reference cannot outlive it. Each call to watch() adds another connection.
  QObject::connect(&settings, &SettingsStore::changed, &settings, [&settings](const QString&) { refresh(settings); });
}

AIRuntimeSnapshot AIRuntime::snapshot() {
  std::lock_guard guard(live().lock);
  return live().snapshot;
}

std::shared_ptr<DefaultMailAIService> AIRuntime::service(const SettingsStore& settings) {
  refresh(settings);
  // The callback fetches the snapshot at each call instead of capturing the settings, which is how
  // an existing service picks up later changes.
  return std::make_shared<DefaultMailAIService>(factory(), [] { return snapshot().settings; },
                                                DefaultMailAIService::secureRandomToken);
}

} // namespace brisvane
