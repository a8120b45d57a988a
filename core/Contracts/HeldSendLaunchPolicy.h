#pragma once

#include "Contracts/MailError.h"

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string_view>

namespace zarodido {

/// What the engine does at start with sends still held in their undo window when the app last
/// quit. Text values "send" and "keepAsDraft".
enum class HeldSendLaunchPolicy {
  /// They are sent.
  send,
  /// They are turned back into drafts.
  keepAsDraft,
};

/// Every case, in order.
inline constexpr std::array<HeldSendLaunchPolicy, 2> allHeldSendLaunchPolicies{
    HeldSendLaunchPolicy::send, HeldSendLaunchPolicy::keepAsDraft};

std::string_view toString(HeldSendLaunchPolicy policy);
/// The policy whose text value is exactly text; none for any other text.
template <>
std::optional<HeldSendLaunchPolicy> fromString<HeldSendLaunchPolicy>(std::string_view text);
std::ostream& operator<<(std::ostream& out, HeldSendLaunchPolicy policy);

} // namespace zarodido
