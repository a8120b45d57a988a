#pragma once

// Which parts of a message's MIME tree become its displayed bodies when only the text parts are
// fetched: a plain-text and an HTML part, chosen from the server's BODYSTRUCTURE. Pure value code.

#include "Contracts/BodyPart.h"

#include <optional>

namespace zarodido {

struct BodyCandidates {
  /// The part whose text becomes the plain body.
  std::optional<BodyPart> plain;
  /// The part whose text becomes the HTML body.
  std::optional<BodyPart> html;

  /// Fills the still-empty slots from the tree below part: outside multipart/alternative the
  /// first qualifying part of each kind (depth first) wins, inside an alternative the last one.
  /// A qualifying part is a text/plain or text/html leaf without file name whose disposition is
  /// not attachment. Types compare exactly (the producers store them lower case). The recursion
  /// follows the tree's depth, which its producers bound.
  void walk(const BodyPart& part);

  friend bool operator==(const BodyCandidates&, const BodyCandidates&) = default;
};

} // namespace zarodido
