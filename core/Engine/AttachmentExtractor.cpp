/*
 * Turns a MIME tree into a flat attachment list and finds single leaves again by part ID. The walk
 * goes through multipart nodes, drops the leaves that count as body text and converts the rest,
 * appending them so that the caller's list keeps what it already held. No state is kept between
 * calls.
 */
#include "Engine/AttachmentExtractor.h"

#include <algorithm>

namespace zarodido::AttachmentExtractor {

namespace {

bool isCalendarPart(const BodyPart& part) {
  const std::string type = part.mediaType + "/" + part.mediaSubtype;
  return type == "text/calendar" || type == "application/ics";
}

// Any other text subtype fails this test, so a text/csv leaf is listed as an attachment even when
// it has no file name.
bool isBodyText(const BodyPart& part) {
  return part.mediaType == "text" && (part.mediaSubtype == "plain" || part.mediaSubtype == "html") &&
         !part.filename && part.disposition != ContentDisposition::attachment;
}

AttachmentInfo attachmentOf(const BodyPart& part) {
  AttachmentInfo info;
  info.partID = part.partID;
  if (part.filename) {
    info.filename = *part.filename;
  } else if (isCalendarPart(part)) {
    info.filename = "invite.ics";
  } else {
    // A nameless part with ID "2.1" becomes "attachment-2.1".
    info.filename =
        "attachment-" + (part.partID.rawValue().empty() ? std::string("1") : part.partID.rawValue());
  }
  info.mimeType = part.mediaType + "/" + part.mediaSubtype;
  info.size = part.estimatedDecodedSize().value_or(0);
  info.contentID = part.contentID;
  if (part.disposition == ContentDisposition::inline_) {
    info.isInline = true;
  } else {
    // Reached when the disposition is missing or not inline; an image with a content ID that is
    // disposed as attachment therefore stays a real attachment.
    info.isInline = part.contentID && part.mediaType == "image" && !part.disposition;
  }
  return info;
}

} // namespace

void walk(const BodyPart& part, std::vector<AttachmentInfo>& list) {
  if (part.mediaType == "multipart") {
    for (const BodyPart& child : part.children) walk(child, list);
    return;
  }
  if (isBodyText(part)) return;
  list.push_back(attachmentOf(part));
}

std::optional<BodyPart> find(const PartID& partID, const BodyPart& root) {
  if (root.mediaType != "multipart" && root.partID == partID) return root;
  for (const BodyPart& child : root.children) {
    if (auto found = find(partID, child)) return found;
  }
  return std::nullopt;
}

// An empty list gives false.
bool hasNonInline(const std::vector<AttachmentInfo>& list) {
  return std::any_of(list.begin(), list.end(),
                     [](const AttachmentInfo& info) { return !info.isInline; });
}

} // namespace zarodido::AttachmentExtractor
