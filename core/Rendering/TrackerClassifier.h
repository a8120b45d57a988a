#pragma once

// Whether a remote image in a message is a tracking image (an open-tracking pixel, or an image
// whose address identifies the recipient or the message). Looks only at the address text and the
// declared size; fetches nothing, keeps no state. The tables are built once, thread-safely; every
// function may run on any thread at once.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zarodido {

/// Why an image counts as a tracker.
struct TrackerVerdict {
  std::string reason;
  friend bool operator==(const TrackerVerdict&, const TrackerVerdict&) = default;
};

std::ostream& operator<<(std::ostream& out, const TrackerVerdict& verdict);

namespace TrackerClassifier {

/// The verdict for an image address and the width and height its tag declares (absent when the
/// tag declares none); none when the image is not a tracker. Checks, first that applies: a
/// declared side of 2 px or less, an e-mail address in the address, (no authority: none), a known
/// tracker domain or endpoint, a tracking path, an e-mail address or recipient parameter in the
/// query, a per-recipient token as file name, a sending-service endpoint that is no image file,
/// an opaque per-message token path. Never fails; work is linear in the address's length.
std::optional<TrackerVerdict> classify(std::string_view url, std::optional<int64_t> declaredWidth,
                                       std::optional<int64_t> declaredHeight);

/// True when the address's path, query or fragment holds something shaped like an e-mail address,
/// also after up to four rounds of percent-decoding. User information is not looked at.
bool carriesEmailAddress(std::string_view url);

/// Every "%" with two hexadecimal digits decoded, anything else kept; read as UTF-8 with ill-formed
/// sequences as U+FFFD. Never fails.
std::string lenientPercentDecode(std::string_view text);

/// A query value that looks like an identifier token: 16 or more ASCII letters, digits, "-" and
/// "_", with at least one digit and one letter.
bool isOpaqueToken(std::string_view value);

/// The tables, for inspection: tracking domains in walking order (the last entry is a
/// host-and-path open endpoint), and the sending-service domains among them whose match alone
/// does not make a tracker.
const std::vector<std::string>& trackerHosts();
const std::unordered_set<std::string>& sharedHosts();

} // namespace TrackerClassifier

} // namespace zarodido
