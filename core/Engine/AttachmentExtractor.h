#pragma once

// The attachment list of a message's MIME tree as the engine builds it from a BODYSTRUCTURE (the
// summary fetch, a body taken by its text parts, attachment download). Pure functions.

#include "Contracts/AttachmentInfo.h"
#include "Contracts/BodyPart.h"
#include "Contracts/PartID.h"

#include <optional>
#include <vector>

namespace zarodido::AttachmentExtractor {

/// Appends the attachments of the tree below part to list, depth first: every leaf except body
/// text (text/plain or text/html without file name and not disposed as attachment). An entry is
/// inline when disposed inline, or when it is an image with a content ID and no disposition. A
/// part without file name is named "invite.ics" (text/calendar, application/ics) or
/// "attachment-" and its part ID ("1" for an empty one); its size is the estimated decoded size
/// (0 when unknown). The recursion follows the tree's depth, which its producers bound.
void walk(const BodyPart& part, std::vector<AttachmentInfo>& list);

/// The leaf part with that ID, depth first (the first hit wins); a multipart part is never
/// returned, even when its ID matches. None when there is no such leaf.
std::optional<BodyPart> find(const PartID& partID, const BodyPart& root);

/// Whether some entry of the list is a real attachment (not inline).
bool hasNonInline(const std::vector<AttachmentInfo>& list);

} // namespace zarodido::AttachmentExtractor
