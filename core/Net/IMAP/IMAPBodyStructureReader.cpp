/*
 * Turns a parsed BODYSTRUCTURE value into a tree of BodyPart by recursion. node() checks the list,
 * counts the part, applies the limits and then picks multipart() or single(); both come back to
 * node() for nested parts, directly or through multipartChildren(). Fields are found by position,
 * and the helpers accept a null element, so a short list gives defaults instead of a read past its
 * end. partCount_ runs over the whole walk, while depth is handed down each branch.
 */
#include "Net/IMAP/IMAPBodyStructureReader.h"

#include "Net/IMAP/IMAPWireText.h"
#include "Net/ServerText.h"
#include "Support/Text/Unicode.h"

#include <limits>

namespace zarodido {

namespace {

// The pointer refers into the caller's elements and is valid only as long as they are.
const IMAPValue* bsElement(std::span<const IMAPValue> elements, std::size_t index) {
  return index < elements.size() ? &elements[index] : nullptr;
}

/// A string element as server text, an atom's text; none for NIL, lists and missing elements.
std::optional<std::string> bsText(const IMAPValue* value) {
  if (!value)
    return std::nullopt;
  if (const auto* atom = value->as<IMAPValue::Atom>())
    return std::string(atom->text);
  if (const auto* string = value->as<IMAPValue::String>())
    return decodeServerBytes(string->bytes);
  return std::nullopt;
}

/// A parameter list ("NAME" "value" ...) as name/value pairs; pairs without two texts skipped.
std::vector<HeaderField> bsHeaderFields(const IMAPValue* value) {
  std::vector<HeaderField> fields;
  const auto* elements = value ? value->elements() : nullptr;
  if (!elements)
    return fields;
  // Stepping by two keeps later pairs aligned when one is skipped, and a name without a value at
  // the end is dropped: five elements give the pairs (0,1) and (2,3).
  for (std::size_t i = 0; i + 1 < elements->size(); i += 2) {
    auto name = bsText(&(*elements)[i]);
    auto text = bsText(&(*elements)[i + 1]);
    if (name && text)
      fields.push_back(HeaderField{std::move(*name), std::move(*text)});
  }
  return fields;
}

// A missing or blank encoding means the MIME default, 7bit. Trimming and lower-casing come before
// the lookup, so " BASE64 " is looked up as "base64".
ContentTransferEncoding bsTransferEncoding(const std::optional<std::string>& raw) {
  if (!raw)
    return ContentTransferEncoding::sevenBit;
  std::string_view trimmed = *raw;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
    trimmed.remove_suffix(1);
  if (trimmed.empty())
    return ContentTransferEncoding::sevenBit;
  // Unknown encodings (x-uuencode and the like) cannot be decoded here: treat them as opaque.
  return fromString<ContentTransferEncoding>(imapwire::lowerCased(trimmed))
      .value_or(ContentTransferEncoding::binary);
}

// Each bracket is removed on its own, so "<a@b>" and "<a@b" both give "a@b". The first trim brings
// the brackets to the ends, the second clears blanks inside them; "<>" gives none.
std::optional<std::string> bsContentID(const std::optional<std::string>& raw) {
  if (!raw)
    return std::nullopt;
  std::string id = text::trimmingWhiteSpaceAndLineBreaks(*raw);
  std::string_view view = id;
  if (!view.empty() && view.front() == '<')
    view.remove_prefix(1);
  if (!view.empty() && view.back() == '>')
    view.remove_suffix(1);
  std::string result = text::trimmingWhiteSpace(view);
  if (result.empty())
    return std::nullopt;
  return result;
}

BodyPart bsPlaceholder(std::string number) {
  BodyPart part;
  part.partID = PartID(std::move(number));
  part.mediaType = "application";
  part.mediaSubtype = "octet-stream";
  return part;
}

} // namespace

BodyPart IMAPBodyStructureReader::node(const IMAPValue& value,
                                       const std::optional<std::string>& number, int depth) {
  const auto* elements = value.elements();
  if (!elements || elements->empty())
    throw imapwire::malformed("bad BODYSTRUCTURE");
  ++partCount_;
  // The part is counted before the test: with maxParts 512 the 513th is the first placeholder, and
  // with maxDepth 16 depth 16 is still read. Returning here skips everything nested in the part,
  // which is what ends the recursion on deep input.
  if (depth > maxDepth_ || partCount_ > maxParts_)
    return bsPlaceholder(number.value_or("1"));
  if (elements->front().isList())
    return multipart(*elements, number, depth);
  return single(*elements, number.value_or("1"), depth);
}

std::pair<std::vector<BodyPart>, std::size_t>
IMAPBodyStructureReader::multipartChildren(std::span<const IMAPValue> elements,
                                           const std::string& prefix, int depth) {
  std::vector<BodyPart> children;
  std::size_t index = 0;
  while (index < elements.size() && elements[index].isList()) {
    // Children lead the list, so the position gives the number: the second child is "2" under an
    // empty prefix and "3.2" under "3".
    std::string childNumber = std::to_string(index + 1);
    if (!prefix.empty())
      childNumber = prefix + "." + childNumber;
    children.push_back(node(elements[index], childNumber, depth + 1));
    ++index;
  }
  return {std::move(children), index};
}

BodyPart IMAPBodyStructureReader::multipart(std::span<const IMAPValue> elements,
                                            const std::optional<std::string>& number, int depth) {
  auto [children, after] = multipartChildren(elements, number.value_or(""), depth);
  BodyPart part;
  part.partID = PartID(number.value_or(""));
  part.mediaType = "multipart";
  // The subtype follows the last child and the parameters follow the subtype. With two children,
  // after is 2 and the parameters are element 3.
  auto subtype = bsText(bsElement(elements, after));
  part.mediaSubtype = subtype ? imapwire::lowerCased(*subtype) : "mixed";
  part.parameters = parser_->decodeParameters(bsHeaderFields(bsElement(elements, after + 1)));
  part.children = std::move(children);
  return part;
}

BodyPart IMAPBodyStructureReader::single(std::span<const IMAPValue> elements,
                                         const std::string& number, int depth) {
  BodyPart part;
  part.partID = PartID(number);
  auto type = bsText(bsElement(elements, 0));
  part.mediaType = type ? imapwire::lowerCased(*type) : "application";
  auto subtype = bsText(bsElement(elements, 1));
  part.mediaSubtype = subtype ? imapwire::lowerCased(*subtype) : "octet-stream";
  part.parameters = parser_->decodeParameters(bsHeaderFields(bsElement(elements, 2)));
  part.contentID = bsContentID(bsText(bsElement(elements, 3)));
  // Element 4, the description, is not read, hence the step from 3 to 5.
  part.transferEncoding = bsTransferEncoding(bsText(bsElement(elements, 5)));
  if (const auto* size = bsElement(elements, 6)) {
    // A size above the int64_t maximum is ignored, as the cast could not represent it; encodedSize
    // then keeps its initial value.
    if (auto n = size->number();
        n && *n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      part.encodedSize = static_cast<int64_t>(*n);
  }

  // Seven basic fields (0 to 6) and the MD5 at 7 put the disposition at 8. Text parts insert a
  // line count at 7, which moves it to 9. A message/rfc822 part inserts envelope, body and line
  // count at 7 to 9, which moves it to 11. The comparisons rely on the type and subtype having
  // been lower-cased above.
  std::size_t dispositionIndex = 8;
  if (part.mediaType == "text") {
    dispositionIndex = 9;
  } else if (part.mediaType == "message" && part.mediaSubtype == "rfc822") {
    dispositionIndex = 11;
    const auto* enclosed = bsElement(elements, 8);
    const auto* enclosedElements = enclosed ? enclosed->elements() : nullptr;
    if (enclosedElements && !enclosedElements->empty()) {
      if (enclosedElements->front().isList()) {
        // The enclosed multipart has no number of its own: its parts are number.1, number.2, ...
        ++partCount_;
        // For part "2" the children become "2.1" and "2.2". They are read at depth + 1, so the
        // container uses no level of its own, yet the depth still grows with each nesting.
        part.children = multipartChildren(*enclosedElements, number, depth).first;
      } else {
        part.children.push_back(node(*enclosed, number + ".1", depth + 1));
      }
    }
  }

  std::vector<HeaderField> dispositionParameters;
  if (const auto* disposition = bsElement(elements, dispositionIndex)) {
    const auto* fields = disposition->elements();
    if (fields && !fields->empty()) {
      // The value has the form ("ATTACHMENT" ("FILENAME" "a.pdf")); NIL has no elements and is
      // passed over. An unknown word still has its parameters read, so a file name beside it is
      // kept.
      if (auto word = bsText(&fields->front())) {
        part.disposition = fromString<ContentDisposition>(imapwire::lowerCased(*word));
        dispositionParameters = bsHeaderFields(bsElement(*fields, 1));
      }
    }
  }
  auto decodedDisposition = parser_->decodeParameters(dispositionParameters);
  // The disposition's filename wins; the content type's name parameter is used only when there is
  // none.
  if (auto it = decodedDisposition.find("filename"); it != decodedDisposition.end())
    part.filename = it->second;
  else if (auto name = part.parameters.find("name"); name != part.parameters.end())
    part.filename = name->second;
  return part;
}

} // namespace zarodido
