// The app's AI settings as the AI layer's settings, its secrets, the thread input and its budget,
// and the failures as the user's sentences.

#include "AI/AIFailure.h"
#include "AI/AIRuntime.h"
#include "Contracts/MailError.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::StoreFixture;

// Checks what AIRuntime derives from the app's settings and mail, and how AIFailure words an
// error. The settings tests write to a store of their own and then ask AIRuntime for the result,
// so they show the trimming, the defaults and the choice of provider in one step. Secrets take a
// second path: refresh copies the current ones into a snapshot, and AppAISecrets reads from it by
// name. A mail thread becomes an AIThreadInput with shortened bodies, from which replyTarget picks
// the message to answer.
TEST(AIRuntime, SettingsFollowTheProviderWithItsDefaults) {
  struct Case {
    std::string provider, model, customModel, customURL;
    AIProviderKind kind;
    std::string expectedModel;
    std::optional<std::string> expectedURL;
  };
  // A blank model falls back to the provider's default and a given one is trimmed. The custom
  // provider reads its own model field, so "ignored" has no effect, and it has no default. A blank
  // or unreadable address gives no URL, and an unknown provider name is handled like custom.
  const std::vector<Case> cases = {
      {"anthropic", "", "", "", AIProviderKind::anthropic, "claude-sonnet-4-5", std::nullopt},
      {"openai", "   ", "", "", AIProviderKind::openAICompatible, "gpt-4o-mini", "https://api.openai.com/v1"},
      {"openai", "  gpt-x \n", "", "", AIProviderKind::openAICompatible, "gpt-x", "https://api.openai.com/v1"},
      {"google", "", "", "", AIProviderKind::openAICompatible, "gemini-2.0-flash",
       "https://generativelanguage.googleapis.com/v1beta/openai"},
      {"local", "", "", "", AIProviderKind::local, "llama3.2", std::nullopt},
      {"custom", "ignored", "", "   ", AIProviderKind::openAICompatible, "", std::nullopt},
      {"custom", "", " mine ", " http://127.0.0.1:9/v1 \n", AIProviderKind::openAICompatible, "mine", "http://127.0.0.1:9/v1"},
      {"somethingElse", "", "m", "not a url", AIProviderKind::openAICompatible, "m", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case gets a new store, so no value of an earlier case can stand in for one that should
    // be a default.
    StoreFixture fx;
    SettingsStore& s = *fx.settings;
    s.setAiProvider(c.provider);
    s.setAiModel(c.model);
    s.setCustomModel(c.customModel);
    s.setCustomBaseURL(c.customURL);
    s.setWritingInstructions("  be brief \n");
    const AISettings out = AIRuntime::currentSettings(s);
    SCOPED_TRACE(c.provider + "/" + c.model);
    EXPECT_EQ(out.providerKind, c.kind);
    EXPECT_EQ(out.model, c.expectedModel);
    EXPECT_EQ(out.baseURL, c.expectedURL);
    EXPECT_EQ(out.standingInstructions, "be brief");
    EXPECT_EQ(out.maxOutputTokens, 1024);
    EXPECT_EQ(out.maxContextCharacters, 24000);
    // No key was stored, so the settings must not refer to one.
    EXPECT_FALSE(out.apiKeyReference);
  }
}

TEST(AIRuntime, KeysAndHeadersComeFromTheSelectedProviderOnly) {
  StoreFixture fx;
  SettingsStore& s = *fx.settings;
  // Both keys are stored at once, so a wrong choice shows as the other provider's key and not as
  // an empty one. The spaces around this one are trimmed when it is read.
  s.setAiKey(" main-key ");
  s.setCustomKey("custom-key");
  s.setCustomHeaders("X-Team: mail\n");
  s.setAiProvider("custom");
  EXPECT_EQ(AIRuntime::currentKey(s), "custom-key");
  EXPECT_EQ(AIRuntime::currentExtraHeaders(s), "X-Team: mail");
  AISettings custom = AIRuntime::currentSettings(s);
  // The settings carry only the names of the secrets, not their values. The AI layer looks the
  // values up later under these same names.
  EXPECT_EQ(custom.apiKeyReference, SecretKey("app.ai.apiKey"));
  EXPECT_EQ(custom.extraHeadersReference, SecretKey("app.ai.extraHeaders"));
  for (const char* provider : {"anthropic", "openai", "google", "local"}) {
    s.setAiProvider(provider);
    // The headers are still stored here, but they belong to the custom provider and must not go
    // along to another one.
    EXPECT_EQ(AIRuntime::currentKey(s), "main-key") << provider;
    EXPECT_FALSE(AIRuntime::currentExtraHeaders(s)) << provider;
    EXPECT_FALSE(AIRuntime::currentSettings(s).extraHeadersReference) << provider;
  }
  // With the main key empty, the stored custom key must not fill in for it, so there is no key
  // reference.
  s.setAiKey("");
  s.setAiProvider("local");
  EXPECT_FALSE(AIRuntime::currentSettings(s).apiKeyReference);

  // The AI layer reads the secrets by name from the snapshot; other names and writes do nothing.
  s.setAiProvider("custom");
  // Takes the snapshot after the switch back to custom. The secrets object gets no store of its
  // own and reads what this call left.
  AIRuntime::refresh(s);
  AppAISecrets secrets;
  EXPECT_EQ(secrets.secret(SecretKey("app.ai.apiKey")), "custom-key");
  EXPECT_EQ(secrets.secret(SecretKey("app.ai.extraHeaders")), "X-Team: mail");
  EXPECT_FALSE(secrets.secret(SecretKey("settings.ai.apiKey")));
  secrets.setSecret("other", SecretKey("app.ai.apiKey"));
  EXPECT_EQ(secrets.secret(SecretKey("app.ai.apiKey")), "custom-key");
}

TEST(AIRuntime, SenderNameIsTheSignaturesFirstShortLine) {
  StoreFixture fx;
  SettingsStore& s = *fx.settings;
  // Leading blank lines are skipped and the name is trimmed. 40 characters are still a name and 41
  // are not; the search stops at that first line, so the "Ada" after it is not used.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\n\n  Ada Lovelace \t\nEngineer", "Ada Lovelace"},
      {std::string(41, 'x') + "\nAda", std::nullopt},
      {std::string(40, 'x'), std::string(40, 'x')},
      {"", std::nullopt},
  };
  for (const auto& [signature, expected] : cases) {
    s.setSignature(signature);
    EXPECT_EQ(AIRuntime::senderName(s), expected) << signature;
  }
}

TEST(AIRuntime, DemoModeOnlyForExactlyOne) {
  ::setenv("MAIL_DEMO", "true", 1);
  EXPECT_FALSE(AIRuntime::isCanned());
  ::setenv("MAIL_DEMO", "1", 1);
  // The answer changes within one process, so the variable has to be read on every call and not
  // remembered from the first.
  EXPECT_TRUE(AIRuntime::isCanned());
  ::unsetenv("MAIL_DEMO");
  // The environment is shared by the whole process; with the variable removed, later tests do not
  // run in canned mode.
  EXPECT_FALSE(AIRuntime::isCanned());
}

TEST(AIRuntime, ThreadInputBudgetsEveryMessage) {
  StoreFixture fx;
  Email single(7, "Rufus", "rufus@example.com", "work", "Mon", "Mon 9:00", false, false, "inbox", "Lunch",
               {"First paragraph.", "Second paragraph."}, {}, {}, {}, std::nullopt, 0, false);
  // This mail has an empty thread, so the message is built from the mail itself: its paragraphs
  // are joined by a blank line and the sender is written as name and address.
  const AIThreadInput one = AIRuntime::thread(single, *fx.settings);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_EQ(one.messages[0].from, "Rufus <rufus@example.com>");
  EXPECT_FALSE(one.messages[0].isFromUser);
  EXPECT_EQ(one.messages[0].subject, "Lunch");
  EXPECT_EQ(one.messages[0].body, "First paragraph.\n\nSecond paragraph.");

  // 20 messages of 3000 characters: each gets the floor of 1500, so each body is cut.
  std::string longText;
  while (longText.size() < 3000) longText += "The quarterly plan needs another look. ";
  Email long_ = single;
  for (int i = 0; i < 20; ++i) {
    // Only the newest message, number 19, is the user's own, which makes number 18 the one to
    // answer.
    long_.thread.push_back(ThreadMsg(i == 19, "Sender " + std::to_string(i), "s@example.com", "Mon",
                                     {longText}, {}, {}, {}, {}, std::nullopt, false, {}, std::nullopt));
  }
  const AIThreadInput twenty = AIRuntime::thread(long_, *fx.settings);
  ASSERT_EQ(twenty.messages.size(), 20u);
  for (const AIMessageInput& message : twenty.messages) {
    EXPECT_TRUE(message.bodyWasTruncated);
    // The limit counts characters, not bytes, and holds for the body as it is sent, with whatever
    // the shortening adds.
    EXPECT_LE(text::characterCount(message.body), 1500u);
  }
  // The user's own messages are labelled "me" in place of a name and address.
  EXPECT_EQ(twenty.messages[19].from, "me");
  // The reply answers the newest message not written by the user...
  EXPECT_EQ(AIRuntime::replyTarget(twenty).from, "Sender 18 <s@example.com>");
  // ...or the newest when every message is the user's.
  for (ThreadMsg& message : long_.thread) message.me = true;
  // The input is built again because the earlier one was made before the flags changed.
  EXPECT_EQ(AIRuntime::replyTarget(AIRuntime::thread(long_, *fx.settings)).from, "me");
}

TEST(AIFailure, ErrorsBecomeTheUsersSentences) {
  struct Case {
    MailError error;
    AIFailure::Kind kind;
    std::string message;
    bool retryable;
    std::optional<double> wait;
  };
  // The shown wait is rounded up, 2.1 to 3 seconds, while retryAfter keeps 2.1; without a time the
  // sentence stays vague and the wait is 5.0. Some kinds depend on the error's text: "api key
  // missing" means not configured where another auth error means a rejected key, "HTTP 503" makes
  // a network error a server one, and "ai: model" asks for a model where "ai" says the feature is
  // off. Changing those texts where the errors are made would change the sentence shown.
  const std::vector<Case> cases = {
      {MailError::rateLimited(2.1), AIFailure::Kind::rateLimited, "The provider is rate limiting requests. Try again in 3 seconds.", true, 2.1},
      {MailError::rateLimited(), AIFailure::Kind::rateLimited, "The provider is rate limiting requests. Try again in a moment.", true, 5.0},
      {MailError::auth(false, "api key missing"), AIFailure::Kind::notConfigured, "No API key is set. Add one in Settings > AI.", false, {}},
      {MailError::auth(false, "api key invalid"), AIFailure::Kind::auth,
       "The provider rejected your API key (api key invalid). Check it in Settings > AI.", false, {}},
      {MailError::network(NetworkFailureKind::other, "HTTP 503 from server"), AIFailure::Kind::server,
       "The AI provider is busy or having trouble (HTTP 503). Try again in a minute.", true, {}},
      {MailError::network(NetworkFailureKind::connectionRefused, "refused"), AIFailure::Kind::network,
       "Could not reach the AI provider. Check the base URL in Settings > AI.", true, {}},
      {MailError::network(NetworkFailureKind::timeout, "timed out"), AIFailure::Kind::timeout,
       "The AI provider did not answer in time. Check your connection or try again.", true, {}},
      {MailError::tls(TLSFailureKind::handshakeFailed, "x"), AIFailure::Kind::network,
       "A secure connection to the AI provider could not be made.", false, {}},
      {MailError::unsupportedCapability("ai"), AIFailure::Kind::notConfigured, "AI is turned off. Turn it on in Settings > AI.", false, {}},
      {MailError::unsupportedCapability("ai: model"), AIFailure::Kind::notConfigured, "Choose a model in Settings > AI.", false, {}},
      {MailError::offline(), AIFailure::Kind::offline, "You are offline. Reconnect and try again.", true, {}},
      {MailError::cancelled(), AIFailure::Kind::other, "Cancelled.", true, {}},
      {MailError::protocolViolation(ProtocolIssueKind::commandRejected, "bad model"), AIFailure::Kind::rejected,
       "The provider rejected the request (bad model). Check the model name in Settings > AI, or shorten the conversation.", false, {}},
  };
  for (const Case& c : cases) {
    // Errors arrive as exception pointers, the form in which a stream is finished with a failure.
    const AIFailure failure = AIFailure::from(std::make_exception_ptr(c.error));
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.retryable, c.retryable);
    EXPECT_EQ(failure.retryAfter, c.wait);
  }
  AIFailure a = AIFailure::timedOut();
  AIFailure b = a;
  // The two failures differ in this flag alone, so equality has to compare it as well as the kind
  // and message.
  b.retryable = false;
  EXPECT_NE(a, b);
}

} // namespace
} // namespace brisvane
