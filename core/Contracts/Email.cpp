/*
 * Holds the constructor that fills an Email from its parts, taking strings and lists by value and
 * moving them into place.
 */
#include "Contracts/Email.h"

#include <utility>

namespace zarodido {

// Parameters share the members' names: in from(std::move(from)) the outer name is the member and
// the inner one the parameter. No initialiser reads another member, so declaration order does not
// matter.
Email::Email(int64_t id, std::string from, std::string email, std::string acct, std::string time,
             std::string full, bool unread, bool starred, std::string folder, std::string subject,
             BodyParagraphs body, std::vector<Attachment> attach,
             std::vector<std::string> suggest, std::vector<ThreadMsg> thread,
             std::optional<UnsubscribeMethod> unsubscribe, int64_t remoteBlocked, bool dmarcPass)
    : id(id), from(std::move(from)), email(std::move(email)), acct(std::move(acct)),
      time(std::move(time)), full(std::move(full)), unread(unread), starred(starred),
      folder(std::move(folder)), subject(std::move(subject)), body(std::move(body)),
      attach(std::move(attach)), suggest(std::move(suggest)), thread(std::move(thread)),
      unsubscribe(std::move(unsubscribe)), remoteBlocked(remoteBlocked), dmarcPass(dmarcPass) {}

} // namespace zarodido
