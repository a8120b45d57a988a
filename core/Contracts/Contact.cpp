/*
 * Builds ids and answers from a contact's fields; the answers read only the first entry of
 * perAccount and events, so both lists must already be sorted.
 */
#include "Contracts/Contact.h"

namespace zarodido {

std::string ContactEvent::id() const {
  // The separator keeps pairs distinct: 1 and 23 give "1#23", 12 and 3 give "12#3".
  return std::to_string(emailID) + "#" + std::to_string(messageIndex);
}

std::string ContactAttachment::id() const {
  return std::to_string(emailID) + "#" + std::to_string(messageIndex) + "#" +
         attachment.id.uuidString();
}

std::optional<std::string> Contact::primaryAccount() const {
  if (perAccount.empty())
    return std::nullopt;
  return perAccount.front().acct;
}

bool Contact::needsReply() const {
  // front() on an empty vector is undefined, so this check must come first.
  if (events.empty())
    return false;
  const ContactEvent& latest = events.front();
  return latest.direction == ContactEvent::Direction::received && latest.folder != "trash" &&
         latest.folder != "archive" && latest.folder != "drafts";
}

} // namespace zarodido
