/*
 * Builds the privacy notice from a provider name: a fixed text for local use, otherwise one shared
 * opening that the chosen branch completes with the recipient.
 */
#include "AI/AIDisclosure.h"

#include "AI/AIEndpoints.h"

namespace zarodido {

std::string AIDisclosure::text(std::string_view provider) {
  if (provider == "local")
    return "Everything stays on this computer: your text goes to the model you run locally and "
           "nowhere else.";
  // Left without a full stop on purpose of grammar: exactly one branch below finishes the
  // sentence.
  std::string notice =
      "When you ask for help, the text of the message you ask about (with its sender, recipients, "
      "date, subject and attachment names, never the files; one-time codes, passwords, keys, "
      "card-like numbers and the secret parts of links are taken out first), only when you ask "
      "for help";
  const auto sentTo = [&](std::string_view name, std::string_view host) {
    notice += " is sent to ";
    notice += name;
    notice += " (";
    notice += host;
    notice += "), under your own account and key.";
  };
  // The chain ends in a plain else, so an empty or unknown provider gets the Anthropic wording.
  if (provider == "custom")
    notice += " is sent to the server you entered above. You are trusting that server with it.";
  else if (provider == "openai")
    sentTo("OpenAI", ai_endpoints::openAIHost);
  else if (provider == "google")
    sentTo("Google", ai_endpoints::googleHost);
  else
    sentTo("Anthropic", ai_endpoints::anthropicHost);
  return notice;
}

} // namespace zarodido
