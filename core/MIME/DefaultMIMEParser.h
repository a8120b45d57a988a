#pragma once

// The MIME message parser: raw message bytes into header fields, a tree of parts numbered as IMAP
// section numbers, the text and HTML bodies to show and the list of attachments.

#include "Contracts/MIMEParser.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// The parser has no state; one instance may serve any number of threads at once. It is tolerant:
/// broken structure degrades to a simpler reading (a part without headers, a multipart read as
/// text, a last part that runs to the end); only the size limits fail, with MailError
/// protocolViolation of kind responseTooLarge.
///
/// Each level of nesting makes one linear pass over the bytes of its parts, so the work is at most
/// about min(maxDepth, maxRecursionDepth) + 2 passes over the input, and recursion is as deep.
/// Attachments are described, never decoded.
class DefaultMIMEParser final : public MIMEParser {
public:
  /// maxDepth is taken as at most this, so that a caller's very large maxDepth can neither
  /// exhaust the thread's stack nor make hostile nesting cost many passes over a large message.
  static constexpr int64_t maxRecursionDepth = 64;

  DefaultMIMEParser() = default;

  using MIMEParser::decodePartBytes;
  using MIMEParser::decodePartText;

  /// Fails only when data is longer than maxMessageBytes ("message exceeds size limit"). Every
  /// header block, the top-level one and those of the parts and embedded messages alike, keeps at
  /// most maxHeaderBytes: a field whose lines no longer fit is dropped by itself (no flag; a part
  /// without its Content-Type then takes the default), and the fields after it are still read. maxDepth and maxParts drop
  /// structure and set partsTruncated; each chosen body part is cut at maxDecodedTextBytes
  /// (bodyTruncated), so a body joined from several parts can be longer. Header reading costs
  /// time in proportion to the header bytes read; the part tree, the chosen bodies and the
  /// header fields are the only allocations of note.
  ParsedMessage parse(const std::vector<uint8_t>& data, const MIMELimits& limits) const override;

  /// Fails when data is longer than maxMessageBytes ("header block exceeds size limit"); reads
  /// fields up to the first empty line, keeping maxHeaderBytes of them as parse does.
  ParsedHeaders parseHeaders(std::span<const uint8_t> data,
                             const MIMELimits& limits) const override;

  /// Fails when data is longer than maxMessageBytes ("part exceeds size limit"). 7bit, 8bit and
  /// binary pass unchanged; base64 and quoted-printable are decoded tolerantly.
  std::vector<uint8_t> decodePartBytes(const std::vector<uint8_t>& data, const BodyPart& structure,
                                       const MIMELimits& limits) const override;

  /// decodePartBytes, then the part's charset (for HTML without one, the charset the document
  /// declares in its first 2048 bytes), line ends made LF, and a cut at maxDecodedTextBytes UTF-8
  /// bytes on a character boundary (a limit below 1 gives the empty text). Fails as
  /// decodePartBytes does.
  DecodedText decodePartText(const std::vector<uint8_t>& data, const BodyPart& structure,
                             const MIMELimits& limits) const override;

  std::string decodeEncodedWords(std::string_view value) const override;

  ParameterMap decodeParameters(const std::vector<HeaderField>& parameters) const override;

  // ---- Byte-level operations ------------------------------------------------------------------

  struct HeaderSplit {
    /// End of the header block (exclusive).
    std::size_t headerEnd = 0;
    /// Start of the body.
    std::size_t bodyStart = 0;
    friend bool operator==(const HeaderSplit&, const HeaderSplit&) = default;
  };

  /// Finds the end of the header block in bytes [start, end): both offsets lie in [start, end].
  /// A leading mbox "From " line is skipped; the block ends at the first empty line (the body
  /// after it), at the first line that is neither a field nor a continuation (the body from that
  /// line; from start when it is the first line), or at end (empty body). Lines end at LF, with
  /// an optional CR before it. Offsets beyond bytes.size() are clamped. Linear; never fails.
  static HeaderSplit splitHeaders(std::span<const uint8_t> bytes, std::size_t start,
                                  std::size_t end);

  struct ByteRange {
    std::size_t begin = 0;
    /// Exclusive.
    std::size_t end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
  };

  /// The body parts of a multipart body in bytes [start, end) delimited by "--" + boundary, in
  /// order, each without the line break before the next delimiter. Empty when no delimiter line
  /// opens a part; a missing closing delimiter makes the last part run to end; preamble and
  /// epilogue are dropped. With maxRanges given, stops after that many ranges; with beyond given
  /// too, goes on counting the parts after them into *beyond (nothing more is kept). Linear;
  /// never fails.
  static std::vector<ByteRange> splitMultipart(std::span<const uint8_t> bytes, std::size_t start,
                                               std::size_t end, std::string_view boundary,
                                               std::optional<std::size_t> maxRanges = std::nullopt,
                                               std::size_t* beyond = nullptr);

  /// Every content id that the HTML refers to with "cid:" (any letter case), anywhere in the
  /// text: percent-decoded when that is valid, "<", ">" and spaces trimmed. Linear.
  static std::set<std::string> referencedCIDs(std::string_view html);

  /// The charset an HTML document declares: the first "charset=" in its first 2048 bytes (any
  /// letter case, no HTML parsing), quotes and spaces skipped, then the run of letters, digits,
  /// "-", "_" and "." in lower case. None without one.
  static std::optional<std::string> sniffHTMLCharset(std::span<const uint8_t> bytes);
};

} // namespace zarodido
