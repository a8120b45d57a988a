/*
 * Reduces authentication, junk and settings flags to yes or no answers, with looking up and
 * showing both built on the same eligibility test.
 */
#include "Desktop/SenderPictureRules.h"

namespace zarodido {

namespace sender_picture_detail {

bool trusted(bool dmarcPass, bool knownPassing, bool verdictKnown) {
  // The message's own verdict outranks the sender's record: with no pass but a known passing
  // sender, an unknown verdict gives true and a known one false.
  return dmarcPass || (knownPassing && !verdictKnown);
}

} // namespace sender_picture_detail

bool SenderPictureRules::isEligible(bool dmarcPass, bool knownPassing, bool verdictKnown,
                                    bool isJunk) {
  return !isJunk && sender_picture_detail::trusted(dmarcPass, knownPassing, verdictKnown);
}

bool SenderPictureRules::mayLookUp(bool dmarcPass, bool knownPassing, bool verdictKnown,
                                   bool isJunk, bool showPhotos, bool remoteImages) {
  return showPhotos && remoteImages && isEligible(dmarcPass, knownPassing, verdictKnown, isJunk);
}

bool SenderPictureRules::mayShow(bool dmarcPass, bool knownPassing, bool verdictKnown, bool isJunk,
                                 bool showPhotos) {
  return showPhotos && isEligible(dmarcPass, knownPassing, verdictKnown, isJunk);
}

bool SenderPictureRules::mayLearnThumbnail(bool dmarcPass, bool isJunk, bool showPhotos) {
  // A past pass does not count here, so a picture may be shown without being learned.
  return showPhotos && dmarcPass && !isJunk;
}

} // namespace zarodido
