/*
 * Checks how AISettings become a provider: the endpoint, headers and capabilities of what is
 * built, and the MailError thrown for settings that are refused. FactoryFixture puts keys and
 * header texts into a CountingStore, records their references in the settings and shares that same
 * store with the factory, so a test can count secret reads or make them fail. Tests of a concrete
 * provider cast the result down and inspect the request it would build. The later tests call the
 * factory's static helpers directly, with tables of accepted and refused input.
 */
#include "AI/DefaultAIProviderFactory.h"

#include "AI/AIProviderFailure.h"
#include "AI/AnthropicProvider.h"
#include "AI/OpenAICompatibleProvider.h"
#include "Auth/InMemoryCredentialStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace zarodido::ai_factory_tests {
namespace {

using Header = DefaultAIProviderFactory::Header;

/// The in-memory store, counting secret reads and failing them on request.
class CountingStore final : public CredentialStore {
public:
  // Counts calls of secret() only. Storing a secret leaves it alone, so a fixture can prepare keys
  // and the count still starts at zero.
  std::atomic<int> reads = 0;
  std::optional<MailError> failure;

  std::optional<Credentials> credentials(const AccountID& id) override {
    return inner.credentials(id);
  }
  void setCredentials(const Credentials& c, const AccountID& id) override {
    inner.setCredentials(c, id);
  }
  bool replaceCredentials(const Credentials& e, const Credentials& r,
                          const AccountID& id) override {
    return inner.replaceCredentials(e, r, id);
  }
  void deleteCredentials(const AccountID& id) override { inner.deleteCredentials(id); }
  std::optional<std::string> secret(const SecretKey& key) override {
    // Counted before the throw, so a failed read counts as well.
    ++reads;
    if (failure)
      throw *failure;
    return inner.secret(key);
  }
  void setSecret(const std::string& s, const SecretKey& key) override { inner.setSecret(s, key); }
  void deleteSecret(const SecretKey& key) override { inner.deleteSecret(key); }

  InMemoryCredentialStore inner;
};

struct FactoryFixture {
  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
  // Takes the store, so it has to stay declared after it: members are initialised in declaration
  // order.
  DefaultAIProviderFactory factory{store, std::make_shared<const AISession>()};

  // Without a base, baseURL stays unset. Anthropic and local settings then fall back to a default
  // endpoint, while openAICompatible settings are refused.
  AISettings settings(AIProviderKind kind, std::optional<std::string> base = std::nullopt) {
    AISettings s;
    s.isEnabled = true;
    s.providerKind = kind;
    s.baseURL = std::move(base);
    // The spaces around the name matter: the endpoint test expects "model-1", so a model passed on
    // untrimmed would fail there.
    s.model = " model-1 ";
    return s;
  }
  // Each call stores under a reference of its own, so settings made together stay apart.
  AISettings withKey(AISettings s, const std::string& key) {
    const SecretKey reference("ai.apikey." + std::to_string(++references));
    store->setSecret(key, reference);
    s.apiKeyReference = reference;
    return s;
  }
  // Takes and returns settings by value, so calls can be nested with withKey. Both draw on one
  // counter: a key followed by headers gives "ai.apikey.1" and "ai.headers.2".
  AISettings withHeaders(AISettings s, const std::string& headers) {
    const SecretKey reference("ai.headers." + std::to_string(++references));
    store->setSecret(headers, reference);
    s.extraHeadersReference = reference;
    return s;
  }
  int references = 0;
  // Makes a provider and drops it, keeping only the outcome: nullopt means the settings were
  // accepted. Exceptions other than MailError are not caught and fail the running test.
  std::optional<MailError> failureOf(const AISettings& s) {
    try {
      factory.makeProvider(s);
    } catch (const MailError& error) {
      return error;
    }
    return std::nullopt;
  }
};

const MailError badBaseURL = MailError::unsupportedCapability("ai: baseURL");
// Covers three situations in the tables below: no key reference where one is needed, a reference
// with nothing stored under it, and a stored key that is blank. A key with a control character
// inside gives keyInvalid instead.
const MailError keyMissing = MailError::auth(true, "api key missing");
const MailError keyInvalid = MailError::auth(true, "api key invalid");
const MailError badHeaders = MailError::unsupportedCapability("ai: extra headers");

TEST(DefaultAIProviderFactory, AnEmptyModelFailsBeforeAnyKeyIsRead) {
  FactoryFixture f;
  AISettings s = f.withKey(f.settings(AIProviderKind::anthropic), "sk-key");
  // A model of nothing but whitespace counts as empty. The key is present, so a missing key cannot
  // be what fails here.
  s.model = " \n\t";
  EXPECT_EQ(f.failureOf(s), MailError::unsupportedCapability("ai: model"));
  // Pins the order of the checks: the model is judged first, so settings without one never touch
  // the credential store.
  EXPECT_EQ(f.store->reads, 0);
  EXPECT_EQ(AIProviderFailure::classifying(*f.failureOf(s)),
            AIProviderFailure::of(AIProviderFailure::Case::notConfigured));
}

TEST(DefaultAIProviderFactory, AnthropicEndpointsFromTheDefaultOrTheGivenBase) {
  FactoryFixture f;
  struct Case {
    std::optional<std::string> base;
    std::string endpoint;
  };
  // Trailing slashes are dropped before "/v1/messages" is added, however many there are, but a
  // path in the base is kept: ".../base/" becomes ".../base/v1/messages".
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "https://api.anthropic.com/v1/messages"},
           {"https://proxy.example.test", "https://proxy.example.test/v1/messages"},
           {"https://proxy.example.test///", "https://proxy.example.test/v1/messages"},
           {"https://proxy.example.test/base/", "https://proxy.example.test/base/v1/messages"},
       }) {
    // The stored key has a space before it and a space and newline after it; the header must still
    // read "sk-1". The cast gives null for any other provider type, which the assertion below
    // stops on before the pointer is used.
    const auto provider = std::dynamic_pointer_cast<AnthropicProvider>(f.factory.makeProvider(
        f.withKey(f.settings(AIProviderKind::anthropic, c.base), " sk-1 \n")));
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->endpoint(), c.endpoint);
    EXPECT_EQ(provider->model(), "model-1");
    EXPECT_EQ(provider->urlRequest(AIRequest{}).http.headers.at(0), (Header{"x-api-key", "sk-1"}));
  }
}

TEST(DefaultAIProviderFactory, ProvidersAreBuiltFromTheKindTheyAreMadeFor) {
  FactoryFixture f;
  // The header text mixes a comment, an empty line, a padded value and a CRLF ending. Only the two
  // real headers may come out, trimmed and in the order they were written.
  const auto custom = f.factory.makeProvider(f.withHeaders(
      f.withKey(f.settings(AIProviderKind::openAICompatible, "https://llm.example.test/v1"),
                "key-2"),
      "X-Team: blue\n# a note\n\n  X-Org:  7  \r\n"));
  const auto openAI = std::dynamic_pointer_cast<OpenAICompatibleProvider>(custom);
  ASSERT_TRUE(openAI);
  EXPECT_EQ(openAI->endpoint(), "https://llm.example.test/v1/chat/completions");
  EXPECT_EQ(openAI->capabilities(), AICapability(5));
  const auto headers = openAI->urlRequest(AIRequest{}).http.headers;
  // Vectors compare by position, so this fixes the order too: the two standard headers, then the
  // extra ones, then Authorization last.
  EXPECT_EQ(headers, (std::vector<Header>{{"content-type", "application/json"},
                                          {"accept", "text/event-stream"},
                                          {"X-Team", "blue"},
                                          {"X-Org", "7"},
                                          {"Authorization", "Bearer key-2"}}));

  // Neither key nor headers are set, and the base is plain HTTP. Both are accepted for a
  // compatible server on a loopback host.
  const auto plain = f.factory.makeProvider(
      f.settings(AIProviderKind::openAICompatible, "http://127.0.0.1:8080/v1"));
  EXPECT_EQ(plain->kind(), AIProviderKind::openAICompatible);
  EXPECT_EQ(plain->capabilities(), AICapability(1));
}

TEST(DefaultAIProviderFactory, LocalServersIgnoreStoredKeysAndHeaders) {
  FactoryFixture f;
  // "Host" is a header name the parser refuses, so getting a provider at all already shows that
  // the stored text was not parsed.
  AISettings s = f.withHeaders(f.withKey(f.settings(AIProviderKind::local), "key"), "Host: evil");
  const int readsBefore = f.store->reads;
  const auto local = std::dynamic_pointer_cast<OpenAICompatibleProvider>(f.factory.makeProvider(s));
  ASSERT_TRUE(local);
  EXPECT_EQ(f.store->reads, readsBefore);
  EXPECT_EQ(local->endpoint(), "http://127.0.0.1:11434/v1/chat/completions");
  EXPECT_EQ(local->capabilities(), AICapability(9));
  // With two headers in total there is no room for an Authorization or Host header beside the
  // standard pair.
  EXPECT_EQ(local->urlRequest(AIRequest{}).http.headers.size(), 2u);
}

TEST(DefaultAIProviderFactory, SettingFaultsInTheOrderTheyAreChecked) {
  FactoryFixture f;
  struct Case {
    const char* name;
    AISettings settings;
    std::optional<MailError> error;
  };
  const std::vector<Case> cases = {
      {"anthropicOverHTTP",
       f.withKey(f.settings(AIProviderKind::anthropic, "http://127.0.0.1:1"), "k"), badBaseURL},
      {"anthropicWithoutKey", f.settings(AIProviderKind::anthropic), keyMissing},
      {"anthropicBlankKey", f.withKey(f.settings(AIProviderKind::anthropic), " \n "), keyMissing},
      {"anthropicTabInKey", f.withKey(f.settings(AIProviderKind::anthropic), "sk\t1"), keyInvalid},
      {"anthropicNotAURL", f.withKey(f.settings(AIProviderKind::anthropic, "not a url"), "k"),
       badBaseURL},
      {"compatibleWithoutBase", f.settings(AIProviderKind::openAICompatible), badBaseURL},
      {"compatibleRemoteHTTP",
       f.settings(AIProviderKind::openAICompatible, "http://llm.example.test"), badBaseURL},
      {"compatibleUserInURL",
       f.settings(AIProviderKind::openAICompatible, "https://me@llm.example.test"), badBaseURL},
      {"compatiblePasswordInURL",
       f.settings(AIProviderKind::openAICompatible, "https://me:pw@llm.example.test"), badBaseURL},
      {"compatibleFTP", f.settings(AIProviderKind::openAICompatible, "ftp://llm.example.test"),
       badBaseURL},
      {"compatibleKeyReferenceWithoutKey",
       [&] {
         // Both references lead to nothing. Headers are checked before the key, so the expected
         // keyMissing also shows that a header reference without stored text is no fault in
         // itself.
         AISettings s = f.settings(AIProviderKind::openAICompatible, "https://llm.example.test");
         s.apiKeyReference = SecretKey("nothing.stored");
         s.extraHeadersReference = SecretKey("nothing.stored.either");
         return s;
       }(),
       keyMissing},
      {"compatibleBadHeadersBeforeBadKey",
       f.withHeaders(
           f.withKey(f.settings(AIProviderKind::openAICompatible, "https://llm.example.test"),
                     "k\x01"),
           "Host: x"),
       badHeaders},
      {"compatibleEmptyHeaderText",
       f.withHeaders(f.settings(AIProviderKind::openAICompatible, "https://llm.example.test"), ""),
       std::nullopt},
      {"localRemoteHTTPS", f.settings(AIProviderKind::local, "https://llm.example.test/v1"),
       badBaseURL},
      {"localLoopbackHTTPS", f.settings(AIProviderKind::local, "https://localhost:8443/v1"),
       std::nullopt},
      {"localOtherLoopback", f.settings(AIProviderKind::local, "http://127.1.2.3:8080/v1"),
       std::nullopt},
      {"localIPv6Loopback", f.settings(AIProviderKind::local, "http://[::1]:8080/v1"),
       std::nullopt},
      {"localMappedIPv6", f.settings(AIProviderKind::local, "http://[::ffff:127.0.0.1]:8080/v1"),
       badBaseURL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.failureOf(c.settings), c.error) << c.name;
}

TEST(DefaultAIProviderFactory, CredentialStoreFailuresPassThrough) {
  FactoryFixture f;
  const AISettings s = f.withKey(f.settings(AIProviderKind::anthropic), "k");
  // The store's own error must come out as it is. Turning it into "api key missing" would send the
  // user looking for a key that is there.
  f.store->failure = MailError::storage(StorageFailureKind::ioError, "keyring locked");
  EXPECT_EQ(f.failureOf(s), f.store->failure);
}

TEST(DefaultAIProviderFactory, EveryProviderReadsTheKeyAgain) {
  FactoryFixture f;
  const AISettings s = f.withKey(f.settings(AIProviderKind::anthropic), "first");
  const auto first = std::dynamic_pointer_cast<AnthropicProvider>(f.factory.makeProvider(s));
  // Replaces the secret under the same reference, leaving the settings as they were. The second
  // provider must see the new key, so the factory may not cache it.
  f.store->setSecret("second", *s.apiKeyReference);
  const auto second = std::dynamic_pointer_cast<AnthropicProvider>(f.factory.makeProvider(s));
  // This request is built after the key was replaced and still carries "first": a provider keeps
  // the key that was read when it was made.
  EXPECT_EQ(first->urlRequest(AIRequest{}).http.headers.at(0).second, "first");
  EXPECT_EQ(second->urlRequest(AIRequest{}).http.headers.at(0).second, "second");
}

TEST(DefaultAIProviderFactory, ExtraHeaderTexts) {
  struct Case {
    const char* name;
    std::string text;
    // Decides only the Authorization cases here: the header is accepted from the text when there
    // is no key, and refused when a key would supply its own.
    bool hasKey;
    // nullopt means the text must be refused with badHeaders. An empty vector is a success that
    // yields no headers, as for empty text or comments alone.
    std::optional<std::vector<Header>> headers;
  };
  const std::vector<Case> cases = {
      {"oneAndAComment", "X-Team: blue\n# note", false, std::vector<Header>{{"X-Team", "blue"}}},
      {"allLineEnds", "A: 1\rB: 2\r\nC: 3\n", false,
       std::vector<Header>{{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"valueKeepsInnerColons", "X-Url: https://x.test:8/a", false,
       std::vector<Header>{{"X-Url", "https://x.test:8/a"}}},
      {"unicodeValue", "X-Name: J\u00FCrgen", false,
       std::vector<Header>{{"X-Name", "J\u00FCrgen"}}},
      {"authorizationWithoutKey", "Authorization: Bearer custom", false,
       std::vector<Header>{{"Authorization", "Bearer custom"}}},
      {"authorizationWithKey", "Authorization: Bearer custom", true, std::nullopt},
      {"spaceBeforeColon", "X-Team : blue", false, std::nullopt},
      {"spaceInName", "X Team: blue", false, std::nullopt},
      {"noColon", "X-Team blue", false, std::nullopt},
      {"emptyValue", "X-Team:   ", false, std::nullopt},
      {"tabInValue", "X-Team: bl\tue", false, std::nullopt},
      {"host", "Host: x", false, std::nullopt},
      {"contentType", "content-type: z", false, std::nullopt},
      {"cookie", "Cookie: a=b", false, std::nullopt},
      {"proxy", "Proxy-Foo: y", false, std::nullopt},
      {"repeatedAnyCase", "X-A: 1\nx-a: 2", false, std::nullopt},
      {"emptyName", ": v", false, std::nullopt},
      {"nothing", "", false, std::vector<Header>{}},
      {"onlyComments", "# a\n\n   \n#b", false, std::vector<Header>{}},
  };
  for (const Case& c : cases) {
    try {
      const auto headers = DefaultAIProviderFactory::parseExtraHeaders(c.text, c.hasKey);
      // Also catches text that is accepted by mistake: a parsed list never equals the nullopt of a
      // case that should throw.
      EXPECT_EQ(std::optional<std::vector<Header>>(headers), c.headers) << c.name;
    } catch (const MailError& error) {
      EXPECT_FALSE(c.headers) << c.name << ": " << error;
      EXPECT_EQ(error, badHeaders) << c.name;
    }
  }
}

TEST(DefaultAIProviderFactory, LoopbackHosts) {
  for (const char* host :
       {"LOCALHOST", "localhost", "[::1]", "::1", "127.0.0.1", "127.1.2.3", "127.255.255.255"})
    EXPECT_TRUE(DefaultAIProviderFactory::isLoopback(host)) << host;
  // Near misses: too few parts, a part above 255 or below 0, a leading zero, a trailing dot, and a
  // longer name that merely starts with "localhost".
  for (const char* host : {"127.0.0", "127.0.0.256", "0127.0.0.1", "::ffff:127.0.0.1", "128.0.0.1",
                           "127.0.0.1.", "localhost.example.test", "", "127.-1.0.0"})
    EXPECT_FALSE(DefaultAIProviderFactory::isLoopback(host)) << host;
}

TEST(DefaultAIProviderFactory, URLsThatMayCarryRequests) {
  struct Case {
    std::string url;
    bool allowLoopbackHTTP;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {"https://api.example.test", false, true},
           {"HTTPS://api.example.test/v1", false, true},
           {"http://127.0.0.1:11434/v1", false, false},
           {"http://127.0.0.1:11434/v1", true, true},
           {"http://LOCALHOST:8080", true, true},
           {"http://example.test", true, false},
           {"https://user@api.example.test", false, false},
           {"https://", false, false},
           {"mailto:a@example.test", true, false},
           {"", true, false},
       })
    EXPECT_EQ(DefaultAIProviderFactory::isValid(c.url, c.allowLoopbackHTTP), c.valid) << c.url;
}

TEST(DefaultAIProviderFactory, ReservedHeaderNames) {
  // Pins the size of the list, so adding or dropping a reserved name means changing this number
  // too.
  EXPECT_EQ(DefaultAIProviderFactory::reservedHeaders().size(), 13u);
}

} // namespace
} // namespace zarodido::ai_factory_tests
