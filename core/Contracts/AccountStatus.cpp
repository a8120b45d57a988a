/*
 * Prints an account status by switching on its kind, which is the index of the variant it holds;
 * the error branch can therefore dereference its payload without a null check.
 */
#include "Contracts/AccountStatus.h"

namespace zarodido {

std::ostream& operator<<(std::ostream& out, const AccountStatus& status) {
  switch (status.kind()) {
  case AccountStatus::Case::error:
    return out << "error(" << status.as<AccountStatus::Error>()->error.errorDescription() << ")";
  case AccountStatus::Case::idle:
    return out << "idle";
  case AccountStatus::Case::syncing:
    return out << "syncing";
  case AccountStatus::Case::needsReauth:
    return out << "needsReauth";
  case AccountStatus::Case::offline:
    return out << "offline";
  }
  return out;
}

} // namespace zarodido
