/*
 * Builds a conversation entry, deriving its id and recipient texts where the arguments allow. A
 * known emailID maps to the same UUID on every build; otherwise the id is random. Recipients given
 * by the caller win over those taken from to and cc.
 */
#include "Contracts/ThreadMsg.h"

#include <utility>

namespace zarodido {

namespace {

// A stable identity for the entry of a stored message: a fixed ten-byte prefix and the low 48
// bits of the message's id, big-endian, so rebuilding a conversation keeps each entry's id.
UUID threadMsgIDForEmail(int64_t emailID) {
  UUID id;
  id.bytes = {0x4D, 0x43, 0x54, 0x4D, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00};
  const auto bits = static_cast<uint64_t>(emailID);
  for (int i = 0; i < 6; ++i) {
    // Shifts run from 40 down to 0, most significant byte first: emailID 258 (0x0102) ends in
    // bytes 01 02.
    id.bytes[static_cast<size_t>(10 + i)] = static_cast<uint8_t>(bits >> (8 * (5 - i)));
  }
  return id;
}

std::vector<std::string> threadMsgAddressTexts(const std::vector<MailAddress>& to,
                                               const std::vector<MailAddress>& cc) {
  std::vector<std::string> texts;
  texts.reserve(to.size() + cc.size());
  for (const auto& address : to)
    texts.push_back(address.email);
  for (const auto& address : cc)
    texts.push_back(address.email);
  return texts;
}

} // namespace

// Members initialise in declaration order, so to and cc must stay declared before recipients. The
// fallback reads this->to and this->cc because the parameters of those names have already been
// moved from.
ThreadMsg::ThreadMsg(bool me, std::string from, std::string email, std::string time,
                     BodyParagraphs body, std::vector<Attachment> attach,
                     std::vector<std::string> recipients, std::vector<MailAddress> to,
                     std::vector<MailAddress> cc, std::optional<int64_t> emailID, bool dmarcPass,
                     std::vector<MailAddress> replyTo, std::optional<Date> date)
    : id(emailID ? threadMsgIDForEmail(*emailID) : UUID::random()), me(me), from(std::move(from)),
      email(std::move(email)), time(std::move(time)), body(std::move(body)),
      attach(std::move(attach)), to(std::move(to)), cc(std::move(cc)), replyTo(std::move(replyTo)),
      date(date), recipients(recipients.empty() ? threadMsgAddressTexts(this->to, this->cc)
                                                : std::move(recipients)),
      emailID(emailID), dmarcPass(dmarcPass), isDraft(false) {}

} // namespace zarodido
