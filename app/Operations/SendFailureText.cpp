#include "Operations/SendFailureText.h"

#include "Bridge/EngineBridge.h"

namespace brisvane {
using namespace zarodido;

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::string::size_type at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

} // namespace

std::optional<std::string> sendRefusalText(const MailError& error, bool saveOnly) {
  if (const auto* missing = error.as<MailError::UnsupportedCapability>();
      missing && missing->capability == "SMTPUTF8") {
    return std::string(saveOnly ? "Could not save the draft. " : "Could not send the message. ") +
           "Your outgoing mail server doesn't accept addresses with non-English letters before "
           "the @ (it doesn't offer SMTPUTF8).";
  }
  return std::nullopt;
}

std::string sendFailureText(const MailError& error, bool saveOnly) {
  if (std::optional<std::string> refusal = sendRefusalText(error, saveOnly))
    return *refusal;
  return replaced(EngineBridge::describe(error, false, ""), "add the account",
                  saveOnly ? "save the draft" : "send the message");
}

} // namespace brisvane
