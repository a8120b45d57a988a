/*
 * Keeps the text form of the policy in one switch, which parsing and printing both go through.
 */
#include "Contracts/HeldSendLaunchPolicy.h"

namespace zarodido {

std::string_view toString(HeldSendLaunchPolicy policy) {
  switch (policy) {
  case HeldSendLaunchPolicy::send:
    return "send";
  case HeldSendLaunchPolicy::keepAsDraft:
    return "keepAsDraft";
  }
  // Reached only by a value outside the enum, such as one cast from an integer.
  return "";
}

template <>
std::optional<HeldSendLaunchPolicy> fromString<HeldSendLaunchPolicy>(std::string_view text) {
  for (auto policy : allHeldSendLaunchPolicies) {
    if (toString(policy) == text)
      return policy;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, HeldSendLaunchPolicy policy) {
  return out << toString(policy);
}

} // namespace zarodido
