/*
 * Turns a MailError into user text in two stages: sendRefusalText answers only when smtputf8Need
 * reports a need, and sendFailureText otherwise takes the bridge's description and swaps its
 * account-setup phrase for the failed action.
 */
#include "Operations/SendFailureText.h"

#include "Bridge/EngineBridge.h"
#include "Net/InternationalMail.h"

namespace brisvane {
using namespace zarodido;

namespace {

// Resumes after each replacement, so a new text that contains the old one is not matched again.
// The searched text must not be empty, since find would then match everywhere.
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
  // No value means another kind of error, an empty one a refusal that names nothing; other text is
  // either the Message-ID marker or the words put into the sentence.
  const std::optional<std::string> need = internationalmail::smtputf8Need(error);
  if (!need) return std::nullopt;
  const std::string start = saveOnly ? "Could not save the draft. " : "Could not send the message. ";
  // The refusal says what needs SMTPUTF8, so the user knows what to change.
  if (*need == internationalmail::ownMessageIDNeed)
    return start + "Its Message-ID has non-English letters, which your outgoing mail server doesn't accept (it "
                   "doesn't offer SMTPUTF8).";
  if (!need->empty())
    return start + "Your outgoing mail server doesn't accept " + *need +
           ": it has non-English letters before the @ (the server doesn't offer SMTPUTF8).";
  return start + "Your outgoing mail server doesn't accept addresses with non-English letters before the @ (it "
                 "doesn't offer SMTPUTF8).";
}

std::string sendFailureText(const MailError& error, bool saveOnly) {
  if (std::optional<std::string> refusal = sendRefusalText(error, saveOnly))
    return *refusal;
  return replaced(EngineBridge::describe(error, false, ""), "add the account",
                  saveOnly ? "save the draft" : "send the message");
}

} // namespace brisvane
