#include "Platform/Crypto/SecureRandom.h"

#include "Platform/Crypto/ChaChaPoly.h"
#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/Ed25519.h"
#include "Platform/Crypto/HPKE.h"
#include "Platform/Crypto/X25519.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <functional>
#include <sstream>
#include <string>

namespace zarodido::crypto {
namespace {

TEST(SecureRandom, GivesTheCountAskedFor) {
  EXPECT_TRUE(randomBytes(0).empty());
  EXPECT_EQ(randomBytes(16).size(), 16u);
  EXPECT_EQ(randomBytes(100000).size(), 100000u);
  EXPECT_NE(randomBytes(16), randomBytes(16));
  EXPECT_EQ(SecretBytes::random(32).size(), 32u);
  EXPECT_NE(SecretBytes::random(32), SecretBytes::random(32));
}

int failingRandomBytes(unsigned char*, int) {
  return 0;
}
int failingRandomStatus() {
  return 0;
}

// While alive, every draw from OpenSSL's random source fails. The old RAND_METHOD hook is
// deprecated, but it is the one way to make the source fail on demand.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class BrokenRandomSource {
public:
  BrokenRandomSource() : saved_(RAND_get_rand_method()) {
    method_.bytes = failingRandomBytes;
    method_.status = failingRandomStatus;
    RAND_set_rand_method(&method_);
  }
  ~BrokenRandomSource() { RAND_set_rand_method(saved_); }
  BrokenRandomSource(const BrokenRandomSource&) = delete;
  BrokenRandomSource& operator=(const BrokenRandomSource&) = delete;

private:
  const RAND_METHOD* saved_;
  RAND_METHOD method_{};
};
#pragma GCC diagnostic pop

TEST(SecureRandom, AFailingSourceFailsEveryDrawWithoutFallback) {
  const SymmetricKey key = SymmetricKey::random(32);
  const X25519PublicKey recipient = X25519PrivateKey::generate().publicKey();
  const struct {
    const char* name;
    std::function<void()> draw;
  } cases[] = {
      {"randomBytes", [] { randomBytes(16); }},
      {"SecretBytes::random", [] { SecretBytes::random(32); }},
      {"X25519 key", [] { X25519PrivateKey::generate(); }},
      {"Ed25519 key", [] { Ed25519PrivateKey::generate(); }},
      {"sealing nonce",
       [&] {
         chachapoly::seal(key, Bytes{1, 2, 3});
       }},
      {"HPKE ephemeral key", [&] { hpke::Sender(recipient, {}); }},
  };
  BrokenRandomSource broken;
  for (const auto& c : cases) {
    try {
      c.draw();
      ADD_FAILURE() << c.name << ": succeeded";
    } catch (const CryptoError& error) {
      EXPECT_EQ(error.kind(), CryptoError::Kind::randomUnavailable) << c.name;
    }
  }
}

TEST(SecretBytes, NeverPrintsItsContents) {
  const SecretBytes secret(Bytes{'h', 'u', 'n', 't', 'e', 'r', '2'});
  std::ostringstream streamed;
  streamed << secret;
  const std::string printed = ::testing::PrintToString(secret);
  for (const std::string& text : {streamed.str(), printed}) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("68756e"), std::string::npos) << text; // nor as hex
    EXPECT_NE(text.find("7 bytes"), std::string::npos) << text;
  }
}

TEST(SecretBytes, CopiesAndAssignmentsKeepTheValue) {
  const SecretBytes original(Bytes{1, 2, 3});
  SecretBytes copy = original;
  EXPECT_EQ(copy, original);
  SecretBytes other(Bytes{9});
  other = copy;
  EXPECT_EQ(other, original);
  SecretBytes moved = std::move(copy);
  EXPECT_EQ(moved, original);
  other = SecretBytes(Bytes{4, 5});
  EXPECT_EQ(other.size(), 2u);
  EXPECT_NE(other, original);
  EXPECT_NE(SecretBytes(Bytes{1, 2}), original);
}

} // namespace
} // namespace zarodido::crypto
