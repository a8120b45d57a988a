/*
 * Holds one optional link address and emits changed() just when a different value is set.
 */
#include "Body/LinkHoverStatus.h"

namespace brisvane {

LinkHoverStatus& LinkHoverStatus::shared() {
  static auto* status = new LinkHoverStatus();
  return *status;
}

void LinkHoverStatus::setURL(std::optional<QString> url) {
  if (url_ == url) return;
  url_ = std::move(url);
  Q_EMIT changed();
}

} // namespace brisvane
