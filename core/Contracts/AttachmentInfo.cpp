/*
 * Recognises calendar invites and gives the attachment record its JSON form and its hash. Writer
 * and reader must agree on the keys, and the hash chains the same fields that equality compares,
 * so a new field needs a place in all three.
 */
#include "Contracts/AttachmentInfo.h"

#include "Support/JSON/Coding.h"

#include <string_view>

namespace zarodido {

namespace {

// ASCII lower case is enough here: of the non-ASCII characters only the Kelvin sign lower-cases
// to an ASCII letter ("k"), and no compared text contains one, so the results equal those of a
// full Unicode lower-casing.
std::string attachmentLowerASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

size_t attachmentHashMix(size_t seed, size_t value) {
  // The seed also enters shifted both ways, so the result depends on the order in which values are
  // mixed.
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

size_t attachmentHashOptional(const std::optional<std::string>& text) {
  return text ? attachmentHashMix(1, std::hash<std::string>{}(*text)) : 0;
}

}  // namespace

bool AttachmentInfo::isCalendarInvite() const {
  const auto type = attachmentLowerASCII(mimeType);
  if (type == "text/calendar" || type == "application/ics") return true;
  const auto name = attachmentLowerASCII(filename);
  constexpr std::string_view suffix = ".ics";
  // The length test must come first because the subtraction is unsigned: for "a.b", 3 - 4 would
  // wrap to a huge position and compare would throw std::out_of_range. A file named just ".ics"
  // passes, compared from position 0.
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(),
                                                      suffix.data(), suffix.size()) == 0;
}

void to_json(json::Value& value, const AttachmentInfo& info) {
  // Starting from a fresh object drops old keys, so an absent optional leaves none behind.
  value = json::Value::object();
  value["partID"] = info.partID;
  value["filename"] = info.filename;
  value["mimeType"] = info.mimeType;
  value["size"] = info.size;
  json::putOptional(value, "contentID", info.contentID);
  value["isInline"] = info.isInline;
  json::putOptional(value, "cachedPath", info.cachedPath);
}

void from_json(const json::Value& value, AttachmentInfo& info) {
  // Fields are assigned one by one, so a decode that throws part way leaves info partly
  // overwritten.
  info.partID = json::decodeField<PartID>(value, "partID");
  info.filename = json::decodeField<std::string>(value, "filename");
  info.mimeType = json::decodeField<std::string>(value, "mimeType");
  info.size = json::decodeField<int64_t>(value, "size");
  info.contentID = json::decodeOptionalField<std::string>(value, "contentID");
  info.isInline = json::decodeField<bool>(value, "isInline");
  info.cachedPath = json::decodeOptionalField<std::string>(value, "cachedPath");
}

}  // namespace zarodido

std::size_t std::hash<zarodido::AttachmentInfo>::operator()(
    const zarodido::AttachmentInfo& info) const noexcept {
  using zarodido::attachmentHashMix;
  const std::hash<std::string> text;
  // Equal records must hash equally, so only fields that equality compares may enter here.
  std::size_t seed = std::hash<zarodido::PartID>{}(info.partID);
  seed = attachmentHashMix(seed, text(info.filename));
  seed = attachmentHashMix(seed, text(info.mimeType));
  seed = attachmentHashMix(seed, std::hash<int64_t>{}(info.size));
  seed = attachmentHashMix(seed, zarodido::attachmentHashOptional(info.contentID));
  seed = attachmentHashMix(seed, info.isInline ? 1 : 0);
  seed = attachmentHashMix(seed, zarodido::attachmentHashOptional(info.cachedPath));
  return seed;
}
