/*
 * Gives a MIME part its derived values, its JSON form and its hash. Two name tables serve both
 * directions of the enumeration texts, and the JSON functions of a part rely on them for its
 * encoding and disposition. Parts nest, so writing, reading and hashing a part each work down
 * through its children. A field added to the struct enters equality by itself but has to be added
 * to the JSON functions and the hash by hand.
 */
#include "Contracts/BodyPart.h"

#include "Support/JSON/Coding.h"

#include <array>
#include <utility>

namespace zarodido {

namespace {

// Both toString and fromString search this table, so each encoding needs exactly one row and each
// text must be unique; a new enumerator also means raising the array size.
constexpr std::array<std::pair<ContentTransferEncoding, std::string_view>, 5>
    transferEncodingNames{{
    {ContentTransferEncoding::sevenBit, "7bit"},
    {ContentTransferEncoding::eightBit, "8bit"},
    {ContentTransferEncoding::binary, "binary"},
    {ContentTransferEncoding::base64, "base64"},
    {ContentTransferEncoding::quotedPrintable, "quoted-printable"},
}};

constexpr std::array<std::pair<ContentDisposition, std::string_view>, 2> dispositionNames{{
    {ContentDisposition::inline_, "inline"},
    {ContentDisposition::attachment, "attachment"},
}};

size_t bodyPartHashMix(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <class T>
size_t bodyPartHashOptional(const std::optional<T>& value) {
  // A present value is mixed with seed 1, while an absent one contributes a plain 0.
  return value ? bodyPartHashMix(1, std::hash<T>{}(*value)) : 0;
}

}  // namespace

std::string_view toString(ContentTransferEncoding encoding) {
  for (const auto& [value, name] : transferEncodingNames) {
    if (value == encoding) return name;
  }
  // Reached only for a value outside the table; the text matches the default encoding of a
  // BodyPart.
  return "7bit";
}

template <>
std::optional<ContentTransferEncoding> fromString<ContentTransferEncoding>(std::string_view text) {
  for (const auto& [value, name] : transferEncodingNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

void to_json(json::Value& value, const ContentTransferEncoding& encoding) {
  value = std::string(toString(encoding));
}

void from_json(const json::Value& value, ContentTransferEncoding& encoding) {
  const auto text = json::decodeString(value);
  const auto decoded = fromString<ContentTransferEncoding>(text);
  // Thrown before the assignment below, so a failed decode leaves encoding as it was.
  if (!decoded) throw json::DecodeError("unknown transfer encoding \"" + text + "\"");
  encoding = *decoded;
}

std::string_view toString(ContentDisposition disposition) {
  for (const auto& [value, name] : dispositionNames) {
    if (value == disposition) return name;
  }
  return "attachment";
}

template <>
std::optional<ContentDisposition> fromString<ContentDisposition>(std::string_view text) {
  for (const auto& [value, name] : dispositionNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

void to_json(json::Value& value, const ContentDisposition& disposition) {
  value = std::string(toString(disposition));
}

void from_json(const json::Value& value, ContentDisposition& disposition) {
  const auto text = json::decodeString(value);
  const auto decoded = fromString<ContentDisposition>(text);
  if (!decoded) throw json::DecodeError("unknown content disposition \"" + text + "\"");
  disposition = *decoded;
}

std::string BodyPart::mimeType() const { return mediaType + "/" + mediaSubtype; }

std::optional<std::string> BodyPart::charset() const {
  const auto found = parameters.find("charset");
  if (found == parameters.end()) return std::nullopt;
  // Copied into a string of its own, so the result does not depend on the part staying alive.
  return std::string(found->second);
}

bool BodyPart::isMultipart() const { return mediaType == "multipart"; }

std::optional<int64_t> BodyPart::estimatedDecodedSize() const {
  if (!encodedSize) return std::nullopt;
  const int64_t size = *encodedSize;
  // Other encodings report the transferred size unchanged. For quoted-printable that is an upper
  // estimate, since an escape such as "=3D" takes three characters for one byte.
  if (transferEncoding != ContentTransferEncoding::base64) return size;
  // A negative size leaves a negative remainder below, which counts as 0.
  if (size <= 0) return 0;
  // Lines of 76 characters plus CR LF; a started last line counts whole. Written so that no
  // step can overflow, even for sizes near the 64-bit limit.
  const int64_t lines = size / 78 + (size % 78 != 0 ? 1 : 0);
  // For 200 encoded bytes, 200 / 78 is 2 with 44 left over, so 3 lines are counted and 200 - 6 =
  // 194 characters remain.
  const int64_t withoutBreaks = size - 2 * lines;
  if (withoutBreaks <= 0) return 0;
  // Whole groups of four are divided before multiplying, so the product cannot overflow, and the
  // remainder is scaled separately to keep the rounding exact: 194 gives 48 * 3 = 144, plus 2 * 3
  // / 4 = 1, so 145. Padding characters count as data, which can put the estimate slightly high.
  return (withoutBreaks / 4) * 3 + (withoutBreaks % 4) * 3 / 4;
}

void to_json(json::Value& value, const BodyPart& part) {
  value = json::Value::object();
  value["partID"] = part.partID;
  value["mediaType"] = part.mediaType;
  value["mediaSubtype"] = part.mediaSubtype;
  auto& parameters = value["parameters"] = json::Value::object();
  for (const auto& [name, text] : part.parameters) parameters[std::string(name)] = text;
  json::putOptional(value, "contentID", part.contentID);
  value["transferEncoding"] = part.transferEncoding;
  json::putOptional(value, "encodedSize", part.encodedSize);
  json::putOptional(value, "disposition", part.disposition);
  json::putOptional(value, "filename", part.filename);
  auto& children = value["children"] = json::Value::array();
  for (const auto& child : part.children) children.push_back(child);
  // Written only when non-zero; the reader turns a missing key back into 0, so nothing is lost.
  if (part.droppedParts != 0) value["droppedParts"] = part.droppedParts;
}

void from_json(const json::Value& value, BodyPart& part) {
  part.partID = json::decodeField<PartID>(value, "partID");
  part.mediaType = json::decodeField<std::string>(value, "mediaType");
  part.mediaSubtype = json::decodeField<std::string>(value, "mediaSubtype");
  const auto& parameters = json::field(value, "parameters");
  if (!parameters.is_object()) throw json::DecodeError("\"parameters\": expected an object");
  // The part passed in may already hold parameters, and assigning by name alone would keep those
  // the JSON does not mention.
  part.parameters.clear();
  for (const auto& [name, text] : parameters.items()) {
    part.parameters.assign(name, json::decodeString(text));
  }
  part.contentID = json::decodeOptionalField<std::string>(value, "contentID");
  part.transferEncoding = json::decodeField<ContentTransferEncoding>(value, "transferEncoding");
  part.encodedSize = json::decodeOptionalField<int64_t>(value, "encodedSize");
  part.disposition = json::decodeOptionalField<ContentDisposition>(value, "disposition");
  part.filename = json::decodeOptionalField<std::string>(value, "filename");
  // Each element is decoded as a BodyPart in turn, so the recursion goes as deep as the parts are
  // nested.
  part.children = json::decodeArray<BodyPart>(json::field(value, "children"));
  part.droppedParts = json::decodeOptionalField<int64_t>(value, "droppedParts").value_or(0);
}

}  // namespace zarodido

std::size_t std::hash<zarodido::BodyPart>::operator()(
    const zarodido::BodyPart& part) const noexcept {
  using zarodido::bodyPartHashMix;
  using zarodido::bodyPartHashOptional;
  const std::hash<std::string> text;
  std::size_t seed = std::hash<zarodido::PartID>{}(part.partID);
  seed = bodyPartHashMix(seed, text(part.mediaType));
  seed = bodyPartHashMix(seed, text(part.mediaSubtype));
  const std::hash<std::string_view> view;
  for (const auto& [name, value] : part.parameters) {
    // Name and value are first mixed as a pair, with the name as seed, so exchanging the two
    // changes what goes into the hash.
    seed = bodyPartHashMix(seed, bodyPartHashMix(view(name), view(value)));
  }
  seed = bodyPartHashMix(seed, bodyPartHashOptional(part.contentID));
  seed = bodyPartHashMix(seed, static_cast<std::size_t>(part.transferEncoding));
  seed = bodyPartHashMix(seed, bodyPartHashOptional(part.encodedSize));
  seed = bodyPartHashMix(seed, bodyPartHashOptional(part.disposition));
  seed = bodyPartHashMix(seed, bodyPartHashOptional(part.filename));
  // The functor calls itself for each child, and since mixing depends on order, the same children
  // in another order normally hash differently.
  for (const auto& child : part.children) seed = bodyPartHashMix(seed, (*this)(child));
  // Skipping 0 keeps equal parts hashing equally, because parts that differ in this count are
  // unequal anyway.
  if (part.droppedParts != 0)
    seed = bodyPartHashMix(seed, static_cast<std::size_t>(part.droppedParts));
  return seed;
}
