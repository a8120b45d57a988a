#pragma once

#include "Contracts/AIRequest.h"
#include "Contracts/AISettings.h"
#include "Contracts/MailError.h"
#include "Support/Concurrency/Channel.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zarodido {

/// What a provider can do: an option set over a 64-bit raw value; the empty set has raw value 0.
/// The Anthropic provider reports 7; the OpenAI-compatible one 1, plus 4 with a key, plus 8 when
/// its kind is local.
struct AICapability {
  int64_t rawValue = 0;

  constexpr AICapability() = default;
  constexpr explicit AICapability(int64_t raw) : rawValue(raw) {}

  /// Answers arrive piece by piece (1).
  static const AICapability streaming;
  /// The provider takes a system prompt (2).
  static const AICapability systemPrompt;
  /// Requests carry an API key (4).
  static const AICapability requiresAPIKey;
  /// The model runs on the user's own machine (8).
  static const AICapability onDevice;

  constexpr bool isEmpty() const { return rawValue == 0; }
  /// True when every bit of other is set here.
  constexpr bool contains(AICapability other) const {
    return (rawValue & other.rawValue) == other.rawValue;
  }
  constexpr AICapability unionWith(AICapability other) const {
    return AICapability(rawValue | other.rawValue);
  }
  constexpr AICapability intersection(AICapability other) const {
    return AICapability(rawValue & other.rawValue);
  }
  constexpr AICapability subtracting(AICapability other) const {
    return AICapability(rawValue & ~other.rawValue);
  }
  constexpr AICapability symmetricDifference(AICapability other) const {
    return AICapability(rawValue ^ other.rawValue);
  }
  constexpr void insert(AICapability other) { rawValue |= other.rawValue; }
  constexpr void remove(AICapability other) { rawValue &= ~other.rawValue; }

  friend constexpr AICapability operator|(AICapability a, AICapability b) { return a.unionWith(b); }
  friend constexpr AICapability operator&(AICapability a, AICapability b) {
    return a.intersection(b);
  }
  friend constexpr bool operator==(AICapability, AICapability) = default;
};

inline constexpr AICapability AICapability::streaming{1};
inline constexpr AICapability AICapability::systemPrompt{2};
inline constexpr AICapability AICapability::requiresAPIKey{4};
inline constexpr AICapability AICapability::onDevice{8};

/// Generated text as it arrives: each value is the next piece, the text is the concatenation of
/// all pieces in order; the stream ends when the text is complete or throws a MailError from
/// next(). A consumer that stops reading (cancels or releases the channel) cancels the work
/// behind it.
using AITextStream = std::shared_ptr<Channel<std::string>>;

/// One language-model provider. Implementations are values usable from several threads at once.
class AIProvider {
public:
  virtual ~AIProvider() = default;

  /// The kind the provider was made for.
  virtual AIProviderKind kind() const = 0;
  virtual AICapability capabilities() const = 0;

  /// Starts the request at once in a task of its own and returns without blocking; pieces wait in
  /// an unbounded buffer until read. Failures of the request or the transfer end the stream with
  /// a MailError; ending the stream early cancels the request's task.
  virtual AITextStream stream(const AIRequest& request) const = 0;

  /// Sends the smallest useful request (no system prompt, one short user message, at most 1
  /// output token, temperature 0, no stop sequences, purpose connectionCheck) and reads the answer
  /// to its end. Returns when the server answered without error; throws MailError otherwise.
  /// Blocks; wakes on cancellation of the current task.
  virtual void checkConnection() const = 0;
};

/// Turns settings into a provider.
class AIProviderFactory {
public:
  virtual ~AIProviderFactory() = default;

  /// A provider for settings, reading the secrets that the settings' references name from the
  /// credential store on every call. Ignores isEnabled. Throws MailError for an empty model, a
  /// base URL that is missing (where required) or not acceptable, a required API key that is
  /// missing or unusable, or extra headers that cannot be used.
  virtual std::shared_ptr<AIProvider> makeProvider(const AISettings& settings) const = 0;
};

} // namespace zarodido
