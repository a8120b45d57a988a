/*
 * Gives the body fetch policy its text form and assembles an opened message from the values the
 * engine passes in, moving the lists and texts rather than copying them.
 */
#include "Contracts/MessageDetail.h"

#include <utility>

namespace zarodido {

std::string_view toString(BodyFetchPolicy policy) {
  switch (policy) {
  case BodyFetchPolicy::cachedOnly:
    return "cachedOnly";
  case BodyFetchPolicy::ifMissing:
    return "ifMissing";
  }
  // Reached only by a value outside the enumeration, which yields an empty text instead of an
  // error.
  return "";
}

std::ostream& operator<<(std::ostream& out, BodyFetchPolicy policy) {
  return out << toString(policy);
}

// The address lists share one type, so swapped arguments still compile: the order here is from,
// to, cc and, much later, replyTo. The initialisers follow the order in which the members are
// declared, and members not named here keep their defaults from the class.
MessageDetail::MessageDetail(MessageID id, ThreadID threadID, AccountID accountID,
                             FolderID folderID, std::vector<MailAddress> from,
                             std::vector<MailAddress> to, std::vector<MailAddress> cc,
                             std::string subject, Date date, MessageFlags flags,
                             std::optional<InternetMessageID> internetMessageID,
                             std::optional<MessageBodyView> body, BodyState bodyState,
                             std::vector<AttachmentInfo> attachments, MessageLocalState localState,
                             std::vector<MailAddress> replyTo,
                             std::optional<UnsubscribeMethod> unsubscribe, bool dmarcPass)
    : id(id), threadID(threadID), accountID(std::move(accountID)), folderID(folderID),
      from(std::move(from)), to(std::move(to)), cc(std::move(cc)), replyTo(std::move(replyTo)),
      subject(std::move(subject)), date(date), flags(std::move(flags)),
      internetMessageID(std::move(internetMessageID)), body(std::move(body)), bodyState(bodyState),
      attachments(std::move(attachments)), localState(localState),
      unsubscribe(std::move(unsubscribe)), dmarcPass(dmarcPass) {}

} // namespace zarodido
