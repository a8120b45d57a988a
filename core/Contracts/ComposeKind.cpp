/*
 * Prints a compose kind as its case name, with the message id in parentheses where it carries one.
 */
#include "Contracts/ComposeKind.h"

namespace zarodido {

std::ostream& operator<<(std::ostream& out, const ComposeKind& kind) {
  switch (kind.kind()) {
  case ComposeKind::Case::reply:
    // The case comes from the same variant's index, so as() cannot return nullptr here.
    return out << "reply(" << kind.as<ComposeKind::Reply>()->to << ")";
  case ComposeKind::Case::replyAll:
    return out << "replyAll(" << kind.as<ComposeKind::ReplyAll>()->to << ")";
  case ComposeKind::Case::forward:
    return out << "forward(" << kind.as<ComposeKind::Forward>()->of << ")";
  case ComposeKind::Case::new_:
    return out << "new";
  }
  return out;
}

} // namespace zarodido
