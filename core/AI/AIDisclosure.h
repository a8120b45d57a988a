#pragma once

#include <string>
#include <string_view>

namespace zarodido {

/// The one-sentence privacy notice shown under the AI provider choice.
struct AIDisclosure {
  AIDisclosure() = delete;

  /// provider: the app's stored provider choice, compared exactly: "local" (nothing leaves the
  /// machine), "custom" (the server the user entered), "openai", "google", and anything else
  /// meaning Anthropic. Never fails.
  static std::string text(std::string_view provider);
};

} // namespace zarodido
