/*
 * Turns a classified delivery failure into the fixed English text a reader sees: a kind and its
 * permanence select one explanation, and a whole report becomes a one-line headline. The functions
 * read only their arguments and share no state, so they can be called in any order.
 */
#include "MIME/BounceParser.h"

namespace zarodido {

std::string BounceParser::reason(BounceKind kind, bool permanent) {
  switch (kind) {
  case BounceKind::noSuchUser:
    return "The address doesn't exist. Check it for typos.";
  case BounceKind::badDomain:
    return "The domain doesn't exist or doesn't take mail. Check the part after the @.";
  case BounceKind::mailboxFull:
    return permanent ? "The recipient's mailbox is full."
                     : "The recipient's mailbox is full. The server will keep trying for a while.";
  case BounceKind::spam:
    return "The receiving server rejected it as spam or blocked the sender.";
  case BounceKind::policy:
    return "The receiving server refused it under its own rules.";
  case BounceKind::tooLarge:
    return "The message is too large for the receiving server. Try smaller attachments.";
  case BounceKind::temporary:
    return "Delivery is delayed. The server will keep trying, or you can send it again later.";
  // Breaks rather than returns, so that this kind and a value outside the enumerators both reach
  // the generic sentence below.
  case BounceKind::other:
    break;
  }
  return permanent ? "The message couldn't be delivered."
                   : "Delivery hasn't worked yet. It may clear up on its own.";
}

std::string reason(const BounceRecipient& recipient) {
  return BounceParser::reason(recipient.kind, recipient.permanent);
}

std::string summary(const BounceReport& report) {
  std::string title = report.permanent ? "Not delivered" : "Delivery delayed";
  const std::string* first = nullptr;
  std::size_t others = 0;
  for (const BounceRecipient& recipient : report.recipients) {
    if (recipient.address.empty())
      continue;
    // Only the first named address is kept and the rest are counted, repeats included: a permanent
    // report with a, an empty address, b and a reads "Not delivered to a and 2 more".
    if (first == nullptr)
      first = &recipient.address;
    else
      ++others;
  }
  if (first == nullptr)
    return title;
  title += " to " + *first;
  if (others > 0)
    title += " and " + std::to_string(others) + " more";
  return title;
}

} // namespace zarodido
