#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// Two checks the provider factory makes on what the user configured.
struct AIRequestBuilder {
  AIRequestBuilder() = delete;

  /// base with every trailing "/" removed, followed by path, when that reads as an absolute URL
  /// (http::parseURL); nothing otherwise.
  static std::optional<std::string> endpoint(std::string_view base, std::string_view path);
  /// True when no scalar of text is below U+0020 or is U+007F (a tab is unsafe; characters beyond
  /// ASCII are allowed).
  static bool isSafeHeaderValue(std::string_view text);
};

} // namespace zarodido
