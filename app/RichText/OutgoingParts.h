#pragma once

// Small pieces of outgoing mail: the read-receipt request header, the MIME type of an attached
// file's name and the attachment of a local file, and the warning about attachments that many providers refuse. Pure; any thread.

#include "Contracts/MessageHeaders.h"
#include "Contracts/OutgoingMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

namespace ReadReceipt {
/// "Disposition-Notification-To".
inline constexpr std::string_view header = "Disposition-Notification-To";
/// The fields without any read-receipt request (name compared ignoring case), then, when asked
/// and the address is not empty, the request for "<" + from + ">".
std::vector<zarodido::HeaderField> headers(const std::vector<zarodido::HeaderField>& fields, bool requested,
                                           const std::string& from);
} // namespace ReadReceipt

struct AttachmentType {
  /// The MIME type of a file name's extension from the system's type registry;
  /// "application/octet-stream" without an extension or a known type.
  static std::string mimeType(std::string_view filename);
  /// A local file attached under `name`: its MIME type from the name, its source the file's URL.
  static zarodido::OutgoingAttachment file(const std::string& name, const std::string& path);
  /// None while the files come to at most 25,000,000 bytes once Base64-encoded (4 x ceil(n / 3)
  /// each); otherwise "These attachments come to about N.N MB once encoded. Many mail providers
  /// refuse messages over 25 MB.".
  static std::optional<std::string> sizeWarning(const std::vector<int64_t>& fileSizes);
};

} // namespace brisvane
