#pragma once

// When a sender's picture may be looked up, shown or learned.

namespace zarodido {

/// When a sender's picture may be looked up, shown or learned. "Trusted" means the message passed
/// DMARC, or the sender has passed before while the message's own verdict is not known yet.
/// Static, pure, any thread.
struct SenderPictureRules {
  SenderPictureRules() = delete;

  /// Not junk and trusted.
  static bool isEligible(bool dmarcPass, bool knownPassing, bool verdictKnown, bool isJunk);
  /// Photos shown, remote images allowed, not junk and trusted.
  static bool mayLookUp(bool dmarcPass, bool knownPassing, bool verdictKnown, bool isJunk,
                        bool showPhotos, bool remoteImages);
  /// Photos shown, not junk and trusted.
  static bool mayShow(bool dmarcPass, bool knownPassing, bool verdictKnown, bool isJunk,
                      bool showPhotos);
  /// Photos shown, the message's own DMARC pass, not junk.
  static bool mayLearnThumbnail(bool dmarcPass, bool isJunk, bool showPhotos);
};

} // namespace zarodido
