/*
 * Chooses one plain and one HTML part by a depth-first walk that fills two slots and never
 * replaces a filled one. Each child of a multipart/alternative is walked into a fresh object, so a
 * nested multipart competes as a whole.
 */
#include "Engine/BodyCandidates.h"

namespace zarodido {

namespace {

bool qualifiesAsBodyText(const BodyPart& part) {
  return part.mediaType == "text" && !part.filename &&
         part.disposition != ContentDisposition::attachment;
}

} // namespace

void BodyCandidates::walk(const BodyPart& part) {
  if (part.mediaType == "multipart" && part.mediaSubtype == "alternative") {
    // The last alternative that offers a kind is the richest form of it.
    std::optional<BodyPart> bestPlain;
    std::optional<BodyPart> bestHTML;
    for (const BodyPart& child : part.children) {
      BodyCandidates alternative;
      alternative.walk(child);
      if (alternative.plain) bestPlain = std::move(alternative.plain);
      if (alternative.html) bestHTML = std::move(alternative.html);
    }
    // Parts found before the alternative keep their slot: after a leading text/plain leaf, only
    // the HTML part is taken from here.
    if (!plain && bestPlain) plain = std::move(bestPlain);
    if (!html && bestHTML) html = std::move(bestHTML);
    return;
  }
  if (part.mediaType == "multipart") {
    for (const BodyPart& child : part.children) walk(child);
    return;
  }
  if (!qualifiesAsBodyText(part)) return;
  if (part.mediaSubtype == "plain" && !plain) plain = part;
  if (part.mediaSubtype == "html" && !html) html = part;
}

} // namespace zarodido
