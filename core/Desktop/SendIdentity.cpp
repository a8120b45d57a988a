/*
 * Derives an identity's list key, mail address and label from its fields on each call, so they
 * follow later changes.
 */
#include "Desktop/SendIdentity.h"

#include "Support/Text/Unicode.h"

namespace zarodido {

std::string SendIdentity::id() const {
  return text::lowercased(address);
}

MailAddress SendIdentity::mailAddress() const {
  return MailAddress(name, address);
}

std::string SendIdentity::label() const {
  if (name && !name->empty())
    return *name + " <" + address + ">";
  return address;
}

} // namespace zarodido
