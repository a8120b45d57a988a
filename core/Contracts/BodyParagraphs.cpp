/*
 * Builds the shared paragraph vector, leaving the pointer null for an empty body.
 */
#include "Contracts/BodyParagraphs.h"

#include <utility>

namespace zarodido {

BodyParagraphs::BodyParagraphs(std::vector<std::string> paragraphs) {
  if (!paragraphs.empty()) shared_ = std::make_shared<const std::vector<std::string>>(std::move(paragraphs));
}

BodyParagraphs::BodyParagraphs(std::initializer_list<std::string> paragraphs)
    : BodyParagraphs(std::vector<std::string>(paragraphs)) {}

const std::vector<std::string>& BodyParagraphs::none() {
  static const std::vector<std::string> empty;
  // A static, so the reference handed out for a null pointer stays valid.
  return empty;
}

} // namespace zarodido
