#include "Operations/ComposerState.h"

namespace brisvane {

const char* toString(RecipientField field) {
  switch (field) {
  case RecipientField::cc:
    return "cc";
  case RecipientField::bcc:
    return "bcc";
  case RecipientField::to:
    break;
  }
  return "to";
}

const std::vector<Recipient>& ComposerState::list(RecipientField field) const {
  static const std::vector<Recipient> none;
  auto found = lists.find(field);
  return found == lists.end() ? none : found->second;
}

const std::string& ComposerState::input(RecipientField field) const {
  static const std::string none;
  auto found = inputs.find(field);
  return found == inputs.end() ? none : found->second;
}

} // namespace brisvane
