#pragma once

#include <string_view>

namespace zarodido::ai_endpoints {

/// The host of the Anthropic API's public endpoint (the default of the anthropic kind).
inline constexpr std::string_view anthropicHost = "api.anthropic.com";
/// The hosts of the OpenAI and Google endpoints that the app offers as provider presets.
inline constexpr std::string_view openAIHost = "api.openai.com";
inline constexpr std::string_view googleHost = "generativelanguage.googleapis.com";

} // namespace zarodido::ai_endpoints
