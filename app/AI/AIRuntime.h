#pragma once

// Where the app meets the mail library's AI layer: the user's AI settings as the layer's
// AISettings (provider defaults, the custom provider), the API key and the custom provider's
// extra headers handed to the layer through a credential store of their own (the secrets stay in
// the settings store's vault), the app's messages as the layer's inputs with a per-message budget,
// a ready mail AI service, and whether canned demonstration text takes the place of a provider.
//
// Settings are read on the main thread. The AI layer reads them again from its own threads for
// every request; it reads them from a snapshot that AIRuntime keeps up to date on the main thread
// with every change of the settings (watch), so a change counts from the next request, also for a
// service built earlier, and no worker thread ever touches the settings store.

#include "Contracts/AIMessageInput.h"
#include "Contracts/AISettings.h"
#include "Contracts/CredentialStore.h"
#include "Contracts/Email.h"
#include "Contracts/MailAIService.h"

#include <memory>
#include <optional>
#include <string>

namespace zarodido {
class DefaultMailAIService;
}

namespace brisvane {

class SettingsStore;

/// What the AI layer may read from its own threads: the settings, key and headers of the next
/// request as the main thread last saw them.
struct AIRuntimeSnapshot {
  zarodido::AISettings settings;
  std::optional<std::string> key;
  std::optional<std::string> extraHeaders;
};

/// The credential store the AI layer's provider factory reads the key and headers from. It
/// answers only the two names the settings refer to; every write does nothing (the settings
/// screens own these values).
class AppAISecrets final : public zarodido::CredentialStore {
public:
  static constexpr const char* apiKeyName = "app.ai.apiKey";
  static constexpr const char* extraHeadersName = "app.ai.extraHeaders";

  std::optional<zarodido::Credentials> credentials(const zarodido::AccountID&) override { return std::nullopt; }
  void setCredentials(const zarodido::Credentials&, const zarodido::AccountID&) override {}
  bool replaceCredentials(const zarodido::Credentials&, const zarodido::Credentials&,
                          const zarodido::AccountID&) override {
    return false;
  }
  void deleteCredentials(const zarodido::AccountID&) override {}
  std::optional<std::string> secret(const zarodido::SecretKey& key) override;
  void setSecret(const std::string&, const zarodido::SecretKey&) override {}
  void deleteSecret(const zarodido::SecretKey&) override {}
};

struct AIRuntime {
  AIRuntime() = delete;
  static constexpr int64_t maxContextCharacters = 24000;
  static constexpr int64_t minimumMessageBudget = 1500;

  /// The configuration of the next AI request.
  static zarodido::AISettings currentSettings(const SettingsStore& settings);
  /// The selected provider's API key, trimmed; none when empty.
  static std::optional<std::string> currentKey(const SettingsStore& settings);
  /// The custom provider's extra headers as typed, trimmed; none unless the provider is "custom".
  static std::optional<std::string> currentExtraHeaders(const SettingsStore& settings);
  /// The user's name for drafts: the signature's first non-empty line, 1 to 40 characters.
  static std::optional<std::string> senderName(const SettingsStore& settings);
  /// Demo mode: "--demo" among the process arguments, or MAIL_DEMO exactly "1". Read every time.
  static bool isCanned();

  /// An email and its thread as AI input (one message built from the email when the thread is
  /// empty), each message's body within maxContextCharacters / n, at least 1500.
  static zarodido::AIThreadInput thread(const zarodido::Email& email, const SettingsStore& settings);
  /// The messages thread() makes of an email: those of its thread, at least 1.
  static int64_t messageCount(const zarodido::Email& email);
  /// The characters each message's body gets in thread(): maxContextCharacters / messageCount, at
  /// least 1500.
  static int64_t messageBudget(const zarodido::Email& email, const SettingsStore& settings);
  /// thread() with the budget read before: reads no settings, so it may run on any thread (the
  /// sanitizer reads up to a million bytes of each body, which takes long for a large message).
  static zarodido::AIThreadInput thread(const zarodido::Email& email, int64_t budget);
  /// One thread message as AI input, its body sanitized to `limit` characters.
  static zarodido::AIMessageInput message(const zarodido::ThreadMsg& message, int64_t limit);
  /// The newest message not written by the user, else the newest.
  static zarodido::AIMessageInput replyTarget(const zarodido::AIThreadInput& thread);

  /// A new mail AI service over the shared provider factory, reading the live snapshot.
  static std::shared_ptr<zarodido::DefaultMailAIService> service(const SettingsStore& settings);

  /// Keeps the snapshot the AI layer reads current with every change of `settings`.
  static void watch(SettingsStore& settings);
  /// Takes the settings into the snapshot now.
  static void refresh(const SettingsStore& settings);
  /// The snapshot as the AI layer sees it (thread-safe).
  static AIRuntimeSnapshot snapshot();
};

} // namespace brisvane
