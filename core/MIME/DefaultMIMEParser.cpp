/*
 * Reads a raw message into a tree of parts, picks the leaves that serve as its text and HTML
 * bodies, decodes those and lists the remaining leaves as attachments. Splitting works on byte
 * offsets into the one input buffer, and a context passed down the recursion carries the limits,
 * the part count and the body range of each leaf, keyed by part identifier. Choosing, decoding and
 * listing run once the tree is complete, because they look leaves up by identifier. Reaching the
 * part or depth limit marks the result as truncated, while an input over the message size limit is
 * refused with an exception.
 */
#include "MIME/DefaultMIMEParser.h"

#include "Contracts/MailError.h"
#include "MIME/MIMECharset.h"
#include "MIME/MIMEHeaderCodec.h"
#include "MIME/MIMEText.h"
#include "MIME/MIMETransfer.h"
#include "Support/Text/Percent.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

namespace zarodido {

namespace {

using RawFields = MessageHeaders;
using ByteSpan = std::span<const uint8_t>;

// State of one parse, handed by reference through the whole recursion. The part count rises on
// entry to each part, containers included, so maxParts bounds multiparts as well as leaves.
struct ParseContext {
  MIMELimits limits;
  int64_t maxDepth = 0; // limits.maxDepth, capped at the recursion bound
  int64_t partCount = 0;
  bool truncated = false;
  int64_t droppedParts = 0; // parts the part bound left out (each counted once, not its own)
  // Body range of each part that isn't split as a multipart, keyed by part identifier. Offsets
  // count from the start of the message and cover bytes that are still transfer-encoded.
  std::unordered_map<std::string, DefaultMIMEParser::ByteRange> ranges;
};

// Lower-case when read from a Content-Type field. Also carries the default that a container hands
// to children whose own Content-Type is absent or unusable.
struct MediaType {
  std::string type;
  std::string subtype;
};

MailError parserTooLarge(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, std::move(detail));
}

// The value of the first field of the name (ASCII letters in any case), a view into fields.
std::optional<std::string_view> parserFirstField(const RawFields& fields, std::string_view name) {
  for (const HeaderFieldView field : fields)
    if (text::asciiEqualsIgnoringCase(field.name, name))
      return field.value;
  return std::nullopt;
}

std::string_view parserTrimSpacesTabs(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Steps by whole UTF-8 characters, so a multi-byte one is judged as a unit. A decoded length of
// zero still advances one byte, otherwise the loop would not end.
bool parserHasWhiteSpace(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = text::decodeScalar(text, i);
    if (mimetext::isWhiteSpaceScalar(d.scalar))
      return true;
    i += d.length == 0 ? 1 : d.length;
  }
  return false;
}

// Splits at the first "/" as a split with at most one cut that drops empty pieces would: empty
// pieces do not count as a cut, so "/text/html" reads as "text" and "html".
std::vector<std::string_view> parserSplitMediaType(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  std::size_t i = 0;
  for (; i < value.size(); ++i) {
    if (value[i] != '/')
      continue;
    const bool appended = i > pieceStart;
    if (appended)
      pieces.push_back(value.substr(pieceStart, i - pieceStart));
    pieceStart = i + 1;
    // Once a non-empty piece is cut off, the rest stays whole, further slashes included: "a/b/c"
    // gives "a" and "b/c", while "text/" gives the single piece "text".
    if (appended && pieces.size() == 1)
      break;
  }
  if (pieceStart < value.size())
    pieces.push_back(value.substr(pieceStart));
  return pieces;
}

// The view borrows the span's storage, and end must already lie within the span. An empty or
// reversed range gives an empty view.
std::string_view parserSlice(ByteSpan bytes, std::size_t begin, std::size_t end) {
  if (end <= begin)
    return {};
  return {reinterpret_cast<const char*>(bytes.data()) + begin, end - begin};
}

// The raw fields of the header block [begin, headerEnd), keeping at most maxHeaderBytes of it: a
// field that does not fit is dropped by itself (a part may carry one header line of tens of
// megabytes), and the fields around it are read.
RawFields parserReadFields(ByteSpan bytes, std::size_t begin, std::size_t headerEnd,
                           const MIMELimits& limits) {
  if (headerEnd <= begin)
    return {};
  // A negative limit would turn into a huge size in the cast, so it counts as zero.
  const std::size_t keep =
      limits.maxHeaderBytes > 0 ? static_cast<std::size_t>(limits.maxHeaderBytes) : 0;
  return MIMEHeaderCodec::parseRawHeaders(bytes.subspan(begin, headerEnd - begin), keep);
}

std::size_t parserRangeBudget(const ParseContext& ctx) {
  // One range more than the parts still allowed, so that a dropped range is noticed.
  const int64_t remaining = std::max<int64_t>(0, ctx.limits.maxParts - ctx.partCount);
  // Keeps the narrowing and the + 1 from overflowing when maxParts is practically unlimited.
  // Otherwise, with 100 parts allowed and 97 counted, up to 4 ranges are cut.
  if (remaining >= static_cast<int64_t>(std::numeric_limits<std::size_t>::max() / 2))
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(remaining) + 1;
}

// Declared ahead because a part parses its children and each child is again parsed as a part.
BodyPart parsePartWithHeaders(ByteSpan bytes, const RawFields& fields, std::size_t bodyStart,
                              std::size_t bodyEnd, const std::optional<std::string>& identifier,
                              int64_t depth, const MediaType& defaultType, ParseContext& ctx);

// Parses the parts cut out of a multipart body as children, stopping at maxParts.
// `beyond` ranges came after those (only counted).
std::vector<BodyPart> parseChildRanges(ByteSpan bytes,
                                       const std::vector<DefaultMIMEParser::ByteRange>& ranges,
                                       std::size_t beyond, const std::string& prefix,
                                       int64_t depth, const MediaType& defaultType,
                                       ParseContext& ctx) {
  std::vector<BodyPart> children;
  std::size_t number = 0;
  for (const auto& range : ranges) {
    ++number;
    // Tested before each child, since the descendants of earlier siblings use up the same
    // allowance. If the limit strikes at child 4 of 5 with 2 more ranges beyond, 5 - 4 + 1 + 2 = 4
    // parts are counted as dropped. Children read so far are kept.
    if (ctx.partCount >= ctx.limits.maxParts) {
      ctx.truncated = true;
      ctx.droppedParts += static_cast<int64_t>(ranges.size() - number + 1 + beyond);
      return children;
    }
    const auto split = DefaultMIMEParser::splitHeaders(bytes, range.begin, range.end);
    const RawFields childFields =
        parserReadFields(bytes, range.begin, std::min(range.end, split.headerEnd), ctx.limits);
    children.push_back(parsePartWithHeaders(bytes, childFields, split.bodyStart, range.end,
                                            prefix + std::to_string(number), depth, defaultType,
                                            ctx));
  }
  ctx.droppedParts += static_cast<int64_t>(beyond);
  if (beyond > 0) ctx.truncated = true;
  return children;
}

// Reads the message embedded in a message/rfc822 leaf into the leaf's children.
void parseEmbeddedMessage(ByteSpan bytes, BodyPart& part, std::size_t bodyStart,
                          std::size_t bodyEnd, int64_t depth, ParseContext& ctx) {
  // The embedded message sits one level below its carrier. At the part limit it counts as one
  // dropped part, whatever it holds; a stop on depth alone only marks the truncation. In both
  // cases the carrier remains as a leaf without children.
  if (ctx.partCount >= ctx.limits.maxParts || ctx.maxDepth < depth + 1) {
    ctx.truncated = true;
    if (ctx.partCount >= ctx.limits.maxParts) ++ctx.droppedParts;
    return;
  }
  const auto split = DefaultMIMEParser::splitHeaders(bytes, bodyStart, bodyEnd);
  const RawFields fields =
      parserReadFields(bytes, bodyStart, std::min(bodyEnd, split.headerEnd), ctx.limits);
  const std::string prefix = part.partID.rawValue() + ".";
  if (const auto contentType = parserFirstField(fields, "Content-Type")) {
    const auto parsed = MIMEHeaderCodec::parseDecodedParameterized(*contentType);
    const std::string main = text::lowercased(parsed.main);
    // An embedded multipart gets no node of its own: its parts become direct children of the
    // carrier, so below leaf "2" they are "2.1", "2.2" and so on. Without a boundary or any range,
    // control falls through to the single-part path.
    if (main.starts_with("multipart/")) {
      const auto& params = parsed.parameters;
      const auto found = params.find("boundary");
      const std::string boundary =
          found == params.end() ? std::string() : std::string(parserTrimSpacesTabs(found->second));
      if (!boundary.empty()) {
        std::size_t beyond = 0;
        const auto ranges = DefaultMIMEParser::splitMultipart(
            bytes, split.bodyStart, bodyEnd, boundary, parserRangeBudget(ctx), &beyond);
        if (!ranges.empty()) {
          const bool digest = text::lowercased(*contentType).find("digest") != std::string::npos;
          const MediaType childDefault =
              digest ? MediaType{"message", "rfc822"} : MediaType{"text", "plain"};
          // The multipart level that has no node still counts towards the depth, hence + 2: the
          // embedded message is at depth + 1 and its parts are one below that. Without this,
          // nested messages could go deeper than the limit means.
          part.children =
              parseChildRanges(bytes, ranges, beyond, prefix, depth + 2, childDefault, ctx);
          return;
        }
      }
    }
  }
  // Everything else becomes a single child numbered 1, such as "2.1" below leaf "2". An embedded
  // multipart that could not be split comes here too and ends up as plain text.
  part.children.push_back(parsePartWithHeaders(bytes, fields, split.bodyStart, bodyEnd,
                                               prefix + "1", depth + 1, MediaType{"text", "plain"},
                                               ctx));
}

// Builds one part from its header fields, then settles whether it is a container, a leaf or the
// carrier of another message. The identifier is absent only for the root: the children of a
// multipart root are numbered "1", "2" without a prefix, and deeper ones extend that, as in "2.1".
BodyPart parsePartWithHeaders(ByteSpan bytes, const RawFields& fields, std::size_t bodyStart,
                              std::size_t bodyEnd, const std::optional<std::string>& identifier,
                              int64_t depth, const MediaType& defaultType, ParseContext& ctx) {
  ctx.partCount += 1;
  BodyPart part;
  part.encodedSize = bodyEnd > bodyStart ? static_cast<int64_t>(bodyEnd - bodyStart) : 0;

  MediaType media = defaultType;
  if (const auto contentType = parserFirstField(fields, "Content-Type")) {
    auto parsed = MIMEHeaderCodec::parseDecodedParameterized(*contentType);
    const std::string main = text::lowercased(parsed.main);
    const auto pieces = parserSplitMediaType(main);
    // Both halves must be present and free of white space, or the default type stays. The
    // parameters are taken either way, so a charset given beside a bare "text" still counts.
    if (pieces.size() == 2 && !parserHasWhiteSpace(pieces[0]) && !parserHasWhiteSpace(pieces[1]))
      media = MediaType{std::string(pieces[0]), std::string(pieces[1])};
    part.parameters = std::move(parsed.parameters);
  }

  ParameterMap dispositionParams;
  if (const auto disposition = parserFirstField(fields, "Content-Disposition")) {
    auto parsed = MIMEHeaderCodec::parseDecodedParameterized(*disposition);
    const std::string main = text::lowercased(parsed.main);
    // Other words leave the disposition as it was, but the parameters are still read, so a
    // filename given with them is found.
    if (main == "inline")
      part.disposition = ContentDisposition::inline_;
    else if (main == "attachment")
      part.disposition = ContentDisposition::attachment;
    dispositionParams = std::move(parsed.parameters);
  }

  // The filename of Content-Disposition takes precedence over the name of Content-Type. Either one
  // comes from the sender, so both pass through the same sanitizing step.
  if (const auto found = dispositionParams.find("filename"); found != dispositionParams.end())
    part.filename = MIMEHeaderCodec::sanitizeFilename(found->second);
  else if (const auto name = part.parameters.find("name"); name != part.parameters.end())
    part.filename = MIMEHeaderCodec::sanitizeFilename(name->second);

  if (const auto encoding = parserFirstField(fields, "Content-Transfer-Encoding")) {
    const std::string lowered = text::lowercased(parserTrimSpacesTabs(*encoding));
    // An unknown encoding word is treated as binary, which means the body bytes are later passed
    // on without transfer decoding.
    part.transferEncoding =
        fromString<ContentTransferEncoding>(lowered).value_or(ContentTransferEncoding::binary);
  }

  // Stored without angle brackets, the same bare form that referencedCIDs produces, because the
  // two are compared for equality later. A value with nothing left after trimming leaves the field
  // unset.
  if (const auto contentID = parserFirstField(fields, "Content-ID")) {
    std::string_view id = *contentID;
    const auto isTrimmed = [](char c) {
      return c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!id.empty() && isTrimmed(id.front()))
      id.remove_prefix(1);
    while (!id.empty() && isTrimmed(id.back()))
      id.remove_suffix(1);
    if (!id.empty())
      part.contentID = std::string(id);
  }

  // A multipart root and its first child both carry "1". They don't collide, because nodes kept as
  // multiparts are entered neither in the ranges nor in the map of leaves.
  const std::string id = identifier.value_or("1");
  part.partID = PartID(id);
  // The maximum keeps the end from falling before the start, so the later subtraction of the two
  // can't wrap around.
  const DefaultMIMEParser::ByteRange bodyRange{bodyStart, std::max(bodyStart, bodyEnd)};

  // A part below the depth limit is kept as an opaque leaf instead of being opened: with a limit
  // of 3, one at depth 4 ends here. Its range is still recorded, and its filename and disposition
  // were read above, so clearing the parameters doesn't lose them.
  if (ctx.maxDepth < depth) {
    ctx.truncated = true;
    ctx.ranges[id] = bodyRange;
    part.mediaType = "application";
    part.mediaSubtype = "octet-stream";
    part.parameters.clear();
    return part;
  }

  part.mediaType = media.type;
  part.mediaSubtype = media.subtype;

  if (part.mediaType == "multipart") {
    const auto found = part.parameters.find("boundary");
    const std::string boundary = found == part.parameters.end()
                                     ? std::string()
                                     : std::string(parserTrimSpacesTabs(found->second));
    if (!boundary.empty()) {
      std::size_t beyond = 0;
      const auto ranges = DefaultMIMEParser::splitMultipart(bytes, bodyStart, bodyEnd, boundary,
                                                            parserRangeBudget(ctx), &beyond);
      if (!ranges.empty()) {
        const std::string prefix = identifier ? *identifier + "." : std::string();
        // Inside a digest, a child without a usable Content-Type is itself a message and is opened
        // as one.
        const MediaType childDefault = part.mediaSubtype == "digest"
                                           ? MediaType{"message", "rfc822"}
                                           : MediaType{"text", "plain"};
        part.children =
            parseChildRanges(bytes, ranges, beyond, prefix, depth + 1, childDefault, ctx);
        return part;
      }
    }
    // No usable boundary: show the raw multipart body as text.
    part.mediaType = "text";
    part.mediaSubtype = "plain";
  }

  // Comes after the multipart fallback, so that the raw multipart body shown as text has a range
  // to decode from.
  ctx.ranges[id] = bodyRange;
  // The carrier has both a range and children. Body choice and attachment listing treat it as a
  // leaf and don't descend into it, so an embedded message shows up as one attachment.
  if (part.mediaType == "message" && part.mediaSubtype == "rfc822")
    parseEmbeddedMessage(bytes, part, bodyStart, bodyEnd, depth, ctx);
  return part;
}

// ---- Choosing the bodies --------------------------------------------------------------------

struct BodyChoice {
  // Part identifiers in the order in which their decoded texts are joined.
  std::vector<std::string> text;
  std::vector<std::string> html;
};

// Any filename makes a text part an attachment rather than a body, even when it is marked inline.
bool parserIsCandidate(const BodyPart& part, std::string_view subtype) {
  return part.mediaType == "text" && part.mediaSubtype == subtype &&
         part.disposition != ContentDisposition::attachment && !part.filename;
}

// Only the disposition of a leaf counts: a multipart that is itself marked inline passes nothing
// on to its children.
void parserInlineMarked(const BodyPart& part, std::set<std::string>& out) {
  if (part.mediaType == "multipart") {
    for (const auto& child : part.children)
      parserInlineMarked(child, out);
  } else if (part.disposition == ContentDisposition::inline_) {
    out.insert(part.partID.rawValue());
  }
}

// Works from the bottom up: each child offers its own text and HTML identifiers, and the multipart
// subtype decides how the offers combine. An embedded message offers nothing, which keeps its text
// out of the outer body.
BodyChoice parserSelect(const BodyPart& part) {
  BodyChoice choice;
  if (part.mediaType != "multipart") {
    if (part.mediaType == "message" && part.mediaSubtype == "rfc822")
      return choice;
    if (parserIsCandidate(part, "plain"))
      choice.text.push_back(part.partID.rawValue());
    else if (parserIsCandidate(part, "html"))
      choice.html.push_back(part.partID.rawValue());
    return choice;
  }

  std::vector<BodyChoice> childChoices;
  childChoices.reserve(part.children.size());
  for (const auto& child : part.children)
    childChoices.push_back(parserSelect(child));

  // Later alternatives replace earlier ones, separately for text and HTML: plain "1", HTML "2" and
  // HTML "3" give text "1" and HTML "3". An empty offer never erases an earlier one.
  if (part.mediaSubtype == "alternative") {
    for (const auto& child : childChoices) {
      if (!child.text.empty())
        choice.text = child.text;
      if (!child.html.empty())
        choice.html = child.html;
    }
    return choice;
  }

  // The first child with an offer supplies the body, and later children add only leaves marked
  // inline. Plain texts "1", "2" (unmarked) and "3" (inline) give "1" and "3", and "2" is then
  // listed as an attachment. Text and HTML are gathered independently of each other.
  if (part.mediaSubtype == "mixed") {
    const auto accumulate = [&](auto member) {
      std::vector<std::string> result;
      for (std::size_t i = 0; i < part.children.size(); ++i) {
        const auto& offered = childChoices[i].*member;
        if (result.empty()) {
          result = offered;
          continue;
        }
        if (offered.empty())
          continue;
        std::set<std::string> marked;
        parserInlineMarked(part.children[i], marked);
        for (const auto& id : offered)
          if (marked.count(id) != 0)
            result.push_back(id);
      }
      return result;
    };
    choice.text = accumulate(&BodyChoice::text);
    choice.html = accumulate(&BodyChoice::html);
    return choice;
  }

  // For other subtypes, such as related, the first offer of each kind wins, the reverse of
  // alternative. What is passed over here appears among the attachments.
  for (const auto& child : childChoices) {
    if (choice.text.empty() && !child.text.empty())
      choice.text = child.text;
    if (choice.html.empty() && !child.html.empty())
      choice.html = child.html;
  }
  return choice;
}

// The map points into the tree, so the tree must stay in place and unchanged while the map is in
// use.
void parserCollectLeaves(const BodyPart& part,
                         std::unordered_map<std::string, const BodyPart*>& leaves) {
  if (part.mediaType == "multipart") {
    for (const auto& child : part.children)
      parserCollectLeaves(child, leaves);
  } else {
    leaves[part.partID.rawValue()] = &part;
  }
}

bool parserIsLineBreak(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// Each leaf that wasn't chosen as a body is listed, whatever its type, so an unused text
// alternative can still be reached.
void parserCollectAttachments(const BodyPart& part, const std::set<std::string>& chosen,
                              const std::set<std::string>& referenced,
                              std::vector<AttachmentInfo>& out) {
  if (part.mediaType == "multipart") {
    for (const auto& child : part.children)
      parserCollectAttachments(child, chosen, referenced, out);
    return;
  }
  if (chosen.count(part.partID.rawValue()) != 0)
    return;
  AttachmentInfo info;
  info.partID = part.partID;
  const bool isReferenced = part.contentID && referenced.count(*part.contentID) != 0;
  // A part that the HTML refers to is inline unless marked as an attachment; without a reference,
  // only an image marked inline qualifies. A PDF marked inline but not referred to is therefore
  // listed as an ordinary attachment.
  info.isInline = (isReferenced && part.disposition != ContentDisposition::attachment) ||
                  (part.disposition == ContentDisposition::inline_ && part.mediaType == "image");
  const std::string mimeType = part.mediaType + "/" + part.mediaSubtype;
  // Unnamed calendar parts get a fixed name. Other unnamed parts are named after their identifier,
  // such as "attachment-2.1", which keeps several of them apart.
  if (part.filename)
    info.filename = *part.filename;
  else if (mimeType == "text/calendar" || mimeType == "application/ics")
    info.filename = "invite.ics";
  else
    info.filename = "attachment-" + part.partID.rawValue();
  info.mimeType = mimeType;
  info.size = part.estimatedDecodedSize().value_or(0);
  info.contentID = part.contentID;
  out.push_back(std::move(info));
}

// Characters that close a reference in the places HTML uses one: a quoted attribute, a CSS
// url(...) or running text.
bool parserEndsReference(unsigned char c) {
  switch (c) {
  case '"':
  case '\'':
  case ' ':
  case ')':
  case '<':
  case '>':
  case ',':
  case '\t':
  case '\n':
  case '\r':
    return true;
  default:
    return false;
  }
}

// Replaces every CR LF by LF and every other CR by LF, in place.
void parserUnifyLineEnds(std::string& text) {
  std::size_t cr = text.find('\r');
  if (cr == std::string::npos)
    return;
  // The write position never passes the read position, since the text can only shrink, so one pass
  // in place is enough. The runs between CRs may overlap their destination, hence memmove.
  // "a\r\nb\rc" goes from 6 bytes to "a\nb\nc", which is 5.
  std::size_t w = cr;
  std::size_t r = cr;
  const std::size_t n = text.size();
  while (r < n) {
    // text[r] is a CR.
    text[w++] = '\n';
    r += (r + 1 < n && text[r + 1] == '\n') ? 2 : 1;
    const std::size_t next = text.find('\r', r);
    const std::size_t stop = next == std::string::npos ? n : next;
    if (stop > r)
      std::memmove(text.data() + w, text.data() + r, stop - r);
    w += stop - r;
    r = stop;
  }
  text.resize(w);
}

// decodePartText without the size check: transfer decoding, charset, line ends and the cut.
DecodedText parserDecodeText(ByteSpan data, const BodyPart& structure, const MIMELimits& limits) {
  // Owns the bytes when a transfer encoding was undone. The span below looks either at this vector
  // or at the input, so the vector has to live until the charset step is over.
  std::vector<uint8_t> transferDecoded;
  ByteSpan decoded = data;
  if (structure.transferEncoding == ContentTransferEncoding::base64) {
    transferDecoded = MIMETransfer::base64Decode(data);
    decoded = transferDecoded;
  } else if (structure.transferEncoding == ContentTransferEncoding::quotedPrintable) {
    transferDecoded = MIMETransfer::qpDecode(data, false);
    decoded = transferDecoded;
  }
  // A charset declared in the parameters wins. Only HTML without one is searched for a declaration
  // of its own, and that search needs the transfer-decoded bytes. Otherwise the charset decoder is
  // told that none is known.
  std::optional<std::string> charset;
  if (const auto found = structure.parameters.find("charset"); found != structure.parameters.end())
    charset = found->second;
  else if (structure.mediaSubtype == "html")
    charset = DefaultMIMEParser::sniffHTMLCharset(decoded);

  std::string textValue = charset ? MIMECharset::decode(decoded, std::string_view(*charset))
                                  : MIMECharset::decode(decoded, std::nullopt);
  // Done before the cut, so the limit measures the text as it is returned.
  parserUnifyLineEnds(textValue);

  DecodedText result;
  const int64_t cap = std::max<int64_t>(0, limits.maxDecodedTextBytes);
  if (static_cast<int64_t>(textValue.size()) > cap) {
    std::size_t n = static_cast<std::size_t>(cap);
    // Byte n is the first one dropped; if it continues a UTF-8 character, the cut would split that
    // character, so it moves back. With a limit of 4, "abcé" has its é in bytes 3 and 4, so n
    // drops to 3 and "abc" remains.
    while (n > 0 && (static_cast<unsigned char>(textValue[n]) & 0xC0) == 0x80)
      --n;
    textValue.resize(n);
    result.wasTruncated = true;
  }
  result.text = std::move(textValue);
  return result;
}

} // namespace

// ---- Byte-level operations ----------------------------------------------------------------------

DefaultMIMEParser::HeaderSplit DefaultMIMEParser::splitHeaders(std::span<const uint8_t> bytes,
                                                               std::size_t start, std::size_t end) {
  // The result holds absolute offsets: where the header block ends and where the body starts. The
  // two differ only by the blank line between them. Both arguments are clamped first, so an
  // oversized end can't lead to reads past the buffer.
  end = std::min(end, bytes.size());
  start = std::min(start, end);
  const auto lineEndAfter = [&](std::size_t from) {
    // Offset of the LF ending the line that starts at from, or end.
    const auto* found =
        static_cast<const uint8_t*>(std::memchr(bytes.data() + from, '\n', end - from));
    return found == nullptr ? end : static_cast<std::size_t>(found - bytes.data());
  };

  std::size_t first = start;
  static constexpr std::string_view mboxPrefix = "From ";
  // An mbox separator line may precede the first field and is stepped over here, since it has no
  // colon and would fail the field test. The length test comes first so that the comparison stays
  // within the range.
  if (end - start >= 6 &&
      std::equal(mboxPrefix.begin(), mboxPrefix.end(), bytes.begin() + static_cast<long>(start))) {
    const std::size_t lf = lineEndAfter(start);
    first = lf == end ? end : lf + 1;
  }

  bool seenField = false;
  std::size_t lineStart = first;
  while (lineStart < end) {
    const std::size_t lf = lineEndAfter(lineStart);
    const std::size_t next = lf == end ? end : lf + 1;
    std::size_t contentEnd = lf;
    if (contentEnd > lineStart && bytes[contentEnd - 1] == '\r')
      --contentEnd;
    // A blank line, ended by LF or CR LF, closes the headers, and the body starts after it. If it
    // is the first line, the header block holds no fields.
    if (contentEnd == lineStart)
      return {lineStart, next};
    const uint8_t head = bytes[lineStart];
    // A line that begins with a blank continues the field above it. Before any field there is
    // nothing to continue, so the whole range is taken as body.
    if (head == ' ' || head == '\t') {
      if (!seenField)
        return {start, start};
    } else {
      // A field name is a run of printable ASCII without a colon, and blanks are tolerated before
      // the colon: "Subject : x" passes, while "Dear all," fails at the "a" after the space.
      std::size_t i = lineStart;
      while (i < contentEnd && bytes[i] >= 0x21 && bytes[i] <= 0x7E && bytes[i] != ':')
        ++i;
      bool valid = i > lineStart;
      if (valid) {
        while (i < contentEnd && (bytes[i] == ' ' || bytes[i] == '\t'))
          ++i;
        valid = i < contentEnd && bytes[i] == ':';
      }
      if (!valid) {
        // If even the first line is no field, there are no headers and the whole range is body, a
        // skipped separator line included. Further down, the fields read so far stand and the body
        // starts at the offending line itself, so no text is lost.
        if (lineStart == first)
          return {start, start};
        return {lineStart, lineStart};
      }
      seenField = true;
    }
    lineStart = next;
  }
  // Without a blank line everything belongs to the headers and the body is empty.
  return {end, end};
}

std::vector<DefaultMIMEParser::ByteRange>
DefaultMIMEParser::splitMultipart(std::span<const uint8_t> bytes, std::size_t start,
                                  std::size_t end, std::string_view boundary,
                                  std::optional<std::size_t> maxRanges, std::size_t* beyond) {
  // Cuts out the parts between delimiter lines, without the delimiters. When beyond is given,
  // parts past maxRanges are added to it, so the caller sets it to zero first; when it is null,
  // the scan stops as soon as the limit is reached.
  std::vector<ByteRange> ranges;
  end = std::min(end, bytes.size());
  if (end < start)
    return ranges;
  const std::string delimiter = "--" + std::string(boundary);
  const std::size_t limit = maxRanges.value_or(std::numeric_limits<std::size_t>::max());
  if (limit == 0)
    return ranges;

  // A delimiter line starts a line, so only the places where the delimiter follows an LF (or
  // opens the range) can hold one; they are found with a substring search rather than line by
  // line. A delimiter that holds an LF itself can never begin a line that it fits in.
  if (delimiter.find('\n') != std::string::npos)
    return ranges;
  const std::string needle = "\n" + delimiter;
  const uint8_t* const data = bytes.data();
  const auto nextCandidate = [&](std::size_t from) -> std::size_t {
    // The first line start at or after from where the delimiter begins, or end.
    if (from == start && end - start >= delimiter.size() &&
        std::memcmp(data + start, delimiter.data(), delimiter.size()) == 0)
      return start;
    // Apart from start itself, from is always just after an LF. Searching from that LF lets the
    // needle match a delimiter that sits exactly at from, as happens with two delimiter lines in a
    // row.
    const std::size_t searchFrom = from == start ? start : from - 1;
    if (searchFrom >= end)
      return end;
    const void* found = memmem(data + searchFrom, end - searchFrom, needle.data(), needle.size());
    return found == nullptr ? end
                            : static_cast<std::size_t>(static_cast<const uint8_t*>(found) - data) + 1;
  };

  bool inPreamble = true;
  bool counting = false; // past maxRanges: parts are only counted into *beyond
  std::size_t partStart = 0;
  std::size_t lineStart = nextCandidate(start);
  while (lineStart < end) {
    const auto* found =
        static_cast<const uint8_t*>(std::memchr(data + lineStart, '\n', end - lineStart));
    const std::size_t lineEnd = found == nullptr ? end : static_cast<std::size_t>(found - data);
    const std::size_t next = found == nullptr ? end : lineEnd + 1;

    bool isDelimiter = false;
    bool closing = false;
    if (lineEnd - lineStart >= delimiter.size()) {
      std::size_t i = lineStart + delimiter.size();
      // Two dashes right after the boundary mark the closing delimiter. They must lie on this
      // line, and the length test guards both reads.
      if (end - i >= 2 && bytes[i] == '-' && bytes[i + 1] == '-' && i + 2 <= lineEnd) {
        closing = true;
        i += 2;
      }
      isDelimiter = true;
      // Only blanks and a CR may follow, because one boundary can be the beginning of another:
      // with boundary "b", the line "--bc" is content, while "--b-- " closes the multipart.
      for (; i < lineEnd; ++i) {
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r') {
          isDelimiter = false;
          break;
        }
      }
    }

    if (isDelimiter) {
      // Text ahead of the first delimiter is no part and is dropped. A closing delimiter in first
      // place means there are no parts at all.
      if (inPreamble) {
        if (closing)
          return ranges;
        inPreamble = false;
      } else if (counting) {
        ++*beyond;
        if (closing)
          return ranges;
      } else {
        // The line break in front of a delimiter belongs to the delimiter, so one LF or CR LF is
        // taken off: "hello", CR LF, "--b" gives the part "hello". Two adjacent delimiter lines
        // give an empty part.
        std::size_t partEnd = lineStart;
        if (partEnd > partStart && bytes[partEnd - 1] == '\n') {
          --partEnd;
          if (partEnd > partStart && bytes[partEnd - 1] == '\r')
            --partEnd;
        }
        ranges.push_back({partStart, std::max(partStart, partEnd)});
        if (closing || (ranges.size() >= limit && beyond == nullptr))
          return ranges;
        counting = ranges.size() >= limit;
      }
      partStart = next;
    }
    lineStart = next >= end ? end : nextCandidate(next);
  }
  // A message may end without its closing delimiter. The open part then runs to the end and keeps
  // its last line break.
  if (counting)
    ++*beyond; // the last part, without its closing delimiter
  else if (!inPreamble)
    ranges.push_back({std::min(partStart, end), end});
  return ranges;
}

// Scans for "cid:" in any letter case without parsing tags, so references in attributes and in
// style rules are both found. The results have the bare form in which content identifiers are
// stored: "cid:a%40b" yields "a@b".
std::set<std::string> DefaultMIMEParser::referencedCIDs(std::string_view html) {
  std::set<std::string> found;
  const auto lower = [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  };
  std::size_t i = 0;
  while (i + 4 <= html.size()) {
    // Find the ":" of the next "cid:" that starts at i or later.
    const std::size_t colon = html.find(':', i + 3);
    if (colon == std::string_view::npos)
      break;
    // The search for the colon began at i + 3, so the three characters in front of it exist.
    if (!(lower(html[colon - 3]) == 'c' && lower(html[colon - 2]) == 'i' &&
          lower(html[colon - 1]) == 'd')) {
      // The next search starts at i + 3, which is then the character just after this colon.
      i = colon - 2;
      continue;
    }
    const std::size_t begin = colon + 1;
    std::size_t stop = begin;
    while (stop < html.size() && !parserEndsReference(static_cast<unsigned char>(html[stop])))
      ++stop;
    std::string reference = MIMECharset::decodeUTF8(html.substr(begin, stop - begin),
                                                    MIMECharset::InvalidByte::replacement);
    // A reference that can't be percent-decoded is kept as written.
    if (auto decoded = text::percentDecodedUTF8(reference))
      reference = std::move(*decoded);
    std::string_view trimmed = reference;
    const auto isTrimmed = [](char c) { return c == '<' || c == '>' || c == ' '; };
    while (!trimmed.empty() && isTrimmed(trimmed.front()))
      trimmed.remove_prefix(1);
    while (!trimmed.empty() && isTrimmed(trimmed.back()))
      trimmed.remove_suffix(1);
    // An empty reference may be added as well, but it matches no part, since an empty content
    // identifier is never stored.
    found.insert(std::string(trimmed));
    i = stop;
  }
  return found;
}

std::optional<std::string> DefaultMIMEParser::sniffHTMLCharset(std::span<const uint8_t> bytes) {
  // Only the first 2048 bytes are searched, which bounds the work on large bodies. The cut may
  // split a character; decoding with replacement copes with that.
  const std::size_t head = std::min<std::size_t>(bytes.size(), 2048);
  const std::string lowered = text::lowercased(
      MIMECharset::decodeUTF8(parserSlice(bytes, 0, head), MIMECharset::InvalidByte::replacement));
  std::size_t at = lowered.find("charset=");
  if (at == std::string::npos)
    return std::nullopt;
  // Steps over the 8 characters of "charset=" and then over quotes, so both a meta charset
  // attribute and a charset inside a content attribute are read. The name comes back in lower
  // case: charset="UTF-8" gives "utf-8".
  at += 8;
  while (at < lowered.size() && (lowered[at] == '"' || lowered[at] == '\'' || lowered[at] == ' '))
    ++at;
  std::size_t stop = at;
  while (stop < lowered.size()) {
    const auto d = text::decodeScalar(lowered, stop);
    const char32_t c = d.scalar;
    if (!(c == '-' || c == '_' || c == '.' || text::isLetter(c) || text::isNumber(c)))
      break;
    stop += d.length == 0 ? 1 : d.length;
  }
  if (stop == at)
    return std::nullopt;
  return lowered.substr(at, stop - at);
}

// ---- The interface ------------------------------------------------------------------------------

ParsedMessage DefaultMIMEParser::parse(const std::vector<uint8_t>& data,
                                       const MIMELimits& limits) const {
  // Checked before anything else, because the body decoding further down relies on it.
  if (static_cast<int64_t>(data.size()) > limits.maxMessageBytes)
    throw parserTooLarge("message exceeds size limit");

  const ByteSpan bytes(data);
  const HeaderSplit split = splitHeaders(bytes, 0, bytes.size());
  RawFields fields = parserReadFields(bytes, 0, split.headerEnd, limits);

  ParsedMessage message;
  message.sizeBytes = static_cast<int64_t>(data.size());

  ParseContext ctx;
  ctx.limits = limits;
  // The cap applies even when the caller allows more, since each nesting level takes up stack.
  ctx.maxDepth = std::min(limits.maxDepth, maxRecursionDepth);
  message.structure = parsePartWithHeaders(bytes, fields, split.bodyStart, bytes.size(),
                                           std::nullopt, 0, MediaType{"text", "plain"}, ctx);
  // The fields move into the parsed header once the root part has read what it needs of them: a
  // block of a million tiny fields is then held once, not twice.
  message.headers = MIMEHeaderCodec::buildParsedHeaders(std::move(fields));

  std::unordered_map<std::string, const BodyPart*> leaves;
  // The tree is complete by now, and its nodes don't move while the pointers are in use.
  parserCollectLeaves(message.structure, leaves);
  const BodyChoice choice = parserSelect(message.structure);

  // Decodes the listed parts in order and gives no value when there are none, so a missing body
  // differs from an empty one. A single text is returned unchanged; several are trimmed of line
  // breaks and joined with a blank line, so "a" and "b" become "a\n\nb".
  const auto decodeAll = [&](const std::vector<std::string>& ids) -> std::optional<std::string> {
    std::vector<std::string> texts;
    for (const auto& id : ids) {
      const auto leaf = leaves.find(id);
      const auto range = ctx.ranges.find(id);
      if (leaf == leaves.end() || range == ctx.ranges.end())
        continue;
      // The part lies within the message, which is within maxMessageBytes: no size check.
      DecodedText decoded = parserDecodeText(
          bytes.subspan(range->second.begin, range->second.end - range->second.begin),
          *leaf->second, limits);
      // One shortened piece marks the whole message. The text limit applies to each piece, not to
      // the joined body.
      message.bodyTruncated = message.bodyTruncated || decoded.wasTruncated;
      texts.push_back(std::move(decoded.text));
    }
    if (texts.empty())
      return std::nullopt;
    if (texts.size() == 1)
      return std::move(texts.front());
    std::string joined;
    bool firstPiece = true;
    for (const auto& piece : texts) {
      const std::string_view trimmed = text::trimmedView(piece, parserIsLineBreak);
      if (trimmed.empty())
        continue;
      // Pieces that are empty after trimming were skipped, so the separator goes only between real
      // text and never at the start.
      if (!firstPiece)
        joined += "\n\n";
      joined += trimmed;
      firstPiece = false;
    }
    return joined;
  };
  message.textBody = decodeAll(choice.text);
  message.htmlBody = decodeAll(choice.html);

  // Needs the decoded HTML body, since the references in it decide which attachments count as
  // inline. Without an HTML body there are none.
  const std::set<std::string> referenced =
      message.htmlBody ? referencedCIDs(*message.htmlBody) : std::set<std::string>();
  std::set<std::string> chosen(choice.text.begin(), choice.text.end());
  chosen.insert(choice.html.begin(), choice.html.end());
  parserCollectAttachments(message.structure, chosen, referenced, message.attachments);

  message.partsTruncated = ctx.truncated;
  // The total for the whole tree is recorded on the root.
  message.structure.droppedParts = ctx.droppedParts;
  return message;
}

// Takes all of data as the header block without looking for a blank line, so the caller passes the
// headers alone.
ParsedHeaders DefaultMIMEParser::parseHeaders(std::span<const uint8_t> data,
                                              const MIMELimits& limits) const {
  if (static_cast<int64_t>(data.size()) > limits.maxMessageBytes)
    throw parserTooLarge("header block exceeds size limit");
  return MIMEHeaderCodec::buildParsedHeaders(parserReadFields(data, 0, data.size(), limits));
}

// Expects the encoded body of one part, not a whole message; structure contributes only its
// transfer encoding. Encodings that change nothing return a copy of the input.
std::vector<uint8_t> DefaultMIMEParser::decodePartBytes(const std::vector<uint8_t>& data,
                                                        const BodyPart& structure,
                                                        const MIMELimits& limits) const {
  if (static_cast<int64_t>(data.size()) > limits.maxMessageBytes)
    throw parserTooLarge("part exceeds size limit");
  switch (structure.transferEncoding) {
  case ContentTransferEncoding::base64:
    return MIMETransfer::base64Decode(ByteSpan(data));
  case ContentTransferEncoding::quotedPrintable:
    return MIMETransfer::qpDecode(ByteSpan(data), false);
  case ContentTransferEncoding::sevenBit:
  case ContentTransferEncoding::eightBit:
  case ContentTransferEncoding::binary:
    break;
  }
  return data;
}

// Uses the same decoding as parse, so a part fetched on its own gives the same text as it would
// inside a message. It adds the size check that parse makes once for the whole message.
DecodedText DefaultMIMEParser::decodePartText(const std::vector<uint8_t>& data,
                                              const BodyPart& structure,
                                              const MIMELimits& limits) const {
  if (static_cast<int64_t>(data.size()) > limits.maxMessageBytes)
    throw parserTooLarge("part exceeds size limit");
  return parserDecodeText(ByteSpan(data), structure, limits);
}

std::string DefaultMIMEParser::decodeEncodedWords(std::string_view value) const {
  return MIMEHeaderCodec::decodeWords(value);
}

ParameterMap
DefaultMIMEParser::decodeParameters(const std::vector<HeaderField>& parameters) const {
  return MIMEHeaderCodec::decodeParameters(parameters);
}

} // namespace zarodido
