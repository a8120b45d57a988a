#include "MIME/BounceParser.h"

#include "MIME/MIMECharset.h"
#include "MIME/MIMEHeaderCodec.h"
#include "MIME/MIMETransfer.h"
#include "Rendering/HTML/HTMLTextExtractor.h"
#include "Support/Text/LinearRegex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_set>
#include <utility>

namespace zarodido {

namespace {

// Bounce parsing works on the message as bytes with LF line ends: one char per byte, the way the
// raw message arrived, decoded into real text only part by part.
using BounceHeaderMap = BounceParser::HeaderMap;

// What the walk collects; each slot is filled once, by the first candidate in document order.
struct BounceParts {
  BounceHeaderMap topHeaders;
  std::string topType;
  std::optional<std::string> reportType;
  std::optional<std::string> statusText;
  std::optional<std::string> originalHeaders;
  std::optional<std::string> originalBodyText;
  std::optional<std::string> humanText;
};

constexpr int bounceMaxDepth = 7;

std::string bounceWithLFLineEnds(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
      continue;
    out.push_back(bytes[i]);
  }
  return out;
}

std::string_view bounceAsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool bounceStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

char bounceASCIILower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether needle (lower-case ASCII) occurs in haystack, ignoring ASCII letter case. Linear for the
// short needles used here.
bool bounceContainsASCII(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || haystack.size() < needle.size())
    return needle.empty();
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (bounceASCIILower(haystack[i]) != needle[0])
      continue;
    std::size_t k = 1;
    while (k < needle.size() && bounceASCIILower(haystack[i + k]) == needle[k])
      ++k;
    if (k == needle.size())
      return true;
  }
  return false;
}

// The text before the first blank line and the text after it; without one, all header.
std::pair<std::string_view, std::string_view> bounceSplitHeaderBody(std::string_view part) {
  const std::size_t blank = part.find("\n\n");
  if (blank == std::string_view::npos)
    return {part, {}};
  return {part.substr(0, blank), part.substr(blank + 2)};
}

// A header block as a map from lower-case name to the value of the name's first field. Raw blocks
// are bytes: UTF-8, with stray bytes read as Windows-1252. Values have encoded words decoded and
// control characters made spaces.
BounceHeaderMap bounceHeaders(std::string_view block, bool raw) {
  std::string decoded;
  if (raw) {
    decoded = MIMECharset::decodeUTF8(block, MIMECharset::InvalidByte::windows1252);
    if (bounceStartsWith(decoded, "\xEF\xBB\xBF"))
      decoded.erase(0, 3);
  } else {
    decoded = std::string(block);
  }
  std::string unfolded;
  unfolded.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] == '\n' && i + 1 < decoded.size() &&
        (decoded[i + 1] == ' ' || decoded[i + 1] == '\t')) {
      while (i + 1 < decoded.size() && (decoded[i + 1] == ' ' || decoded[i + 1] == '\t'))
        ++i;
      unfolded.push_back(' ');
      continue;
    }
    unfolded.push_back(decoded[i]);
  }

  BounceHeaderMap map;
  std::string_view rest = unfolded;
  while (true) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon != 0) {
      std::string name = text::lowercased(text::trimmingWhiteSpace(line.substr(0, colon)));
      if (name.find(' ') == std::string::npos && !map.contains(name)) {
        const std::string value = text::trimmingWhiteSpace(line.substr(colon + 1));
        map.emplace(std::move(name), value.find("=?") != std::string::npos
                                         ? MIMEHeaderCodec::neutralizeControls(
                                               MIMEHeaderCodec::decodeWordsUnsafe(value))
                                         : MIMEHeaderCodec::neutralizeControls(value));
      }
    }
    if (lf == std::string_view::npos)
      break;
    rest.remove_prefix(lf + 1);
  }
  return map;
}

const std::string* bounceField(const BounceHeaderMap& map, const std::string& name) {
  const auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

// Hands each field block of a delivery-status body (blank lines, possibly holding spaces or tabs,
// between them) to visit, in order, the empty ones dropped: one block at a time, so a body of a
// million tiny blocks costs one.
template <class Visit> void bounceForEachStatusBlock(std::string_view status, Visit&& visit) {
  std::size_t start = 0;
  const auto flush = [&](std::size_t end) {
    const std::string_view piece =
        text::trimmedView(status.substr(start, end - start),
                          [](char32_t c) { return text::isWhiteSpaceOrLineBreak(c); });
    BounceHeaderMap map = bounceHeaders(piece, true);
    if (!map.empty())
      visit(std::move(map));
  };
  for (std::size_t i = 0; i < status.size(); ++i) {
    if (status[i] != '\n')
      continue;
    std::size_t k = i + 1;
    while (k < status.size() && (status[k] == ' ' || status[k] == '\t'))
      ++k;
    if (k < status.size() && status[k] == '\n') {
      flush(i);
      start = k + 1;
      i = k;
    }
  }
  flush(status.size());
}

struct BounceContentType {
  std::string mediaType;
  std::map<std::string, std::string> parameters;
};

BounceContentType bounceContentType(std::string_view value) {
  BounceContentType type;
  bool first = true;
  while (true) {
    const std::size_t semicolon = value.find(';');
    const std::string_view piece = value.substr(0, semicolon);
    if (first) {
      type.mediaType = text::lowercased(text::trimmingWhiteSpace(piece));
      first = false;
    } else if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string name = text::lowercased(text::trimmingWhiteSpace(piece.substr(0, eq)));
      std::string parameter = text::trimmingWhiteSpace(piece.substr(eq + 1));
      if (parameter.size() > 1 && parameter.front() == '"' && parameter.back() == '"')
        parameter = parameter.substr(1, parameter.size() - 2);
      type.parameters[std::move(name)] = std::move(parameter);
    }
    if (semicolon == std::string_view::npos)
      break;
    value.remove_prefix(semicolon + 1);
  }
  return type;
}

// The parts of a multipart body: split at every "--boundary" (with the LF before it, a closing
// "--", blanks and the LF after it), the preamble and the epilogue dropped. A body with a single
// delimiter (no closing one) keeps what follows it.
std::vector<std::string_view> bounceMultipartChildren(std::string_view body,
                                                      std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t found = body.find(delimiter, from);
    if (found == std::string_view::npos)
      break;
    const std::size_t matchStart = found > from && body[found - 1] == '\n' ? found - 1 : found;
    std::size_t end = found + delimiter.size();
    if (body.substr(end, 2) == "--")
      end += 2;
    while (end < body.size() && (body[end] == ' ' || body[end] == '\t'))
      ++end;
    if (end < body.size() && body[end] == '\n')
      ++end;
    pieces.push_back(body.substr(pieceStart, matchStart - pieceStart));
    pieceStart = end;
    from = end;
  }
  pieces.push_back(body.substr(pieceStart));
  if (pieces.size() == 2)
    return {pieces[1]};
  if (pieces.size() < 2)
    return {};
  return {pieces.begin() + 1, pieces.end() - 1};
}

bool bounceIsBlank(std::string_view text) {
  return text::trimmedView(text, [](char32_t c) { return text::isWhiteSpaceOrLineBreak(c); })
      .empty();
}

// HTML reports are read as the text a reader would see: no quote prefixes, since the prose
// reader looks for addresses and status lines, not for quoted history.
constexpr int64_t bounceMaxHTMLDepth = 64;

void bounceWalk(std::string_view part, int depth, bool inOriginal, BounceParts& parts) {
  const auto [headerBlock, body] = bounceSplitHeaderBody(part);
  const BounceHeaderMap headers = bounceHeaders(headerBlock, true);
  const std::string* typeField = bounceField(headers, "content-type");
  const BounceContentType type = bounceContentType(typeField ? *typeField : "text/plain");
  if (depth == 0) {
    parts.topHeaders = headers;
    parts.topType = type.mediaType;
    if (const auto it = type.parameters.find("report-type"); it != type.parameters.end())
      parts.reportType = text::lowercased(it->second);
  }

  if (bounceStartsWith(type.mediaType, "multipart/")) {
    const auto boundary = type.parameters.find("boundary");
    if (depth > bounceMaxDepth || boundary == type.parameters.end() || boundary->second.empty())
      return;
    for (const std::string_view child : bounceMultipartChildren(body, boundary->second)) {
      if (!bounceIsBlank(child))
        bounceWalk(child, depth + 1, inOriginal, parts);
    }
    return;
  }

  const std::string* encodingField = bounceField(headers, "content-transfer-encoding");
  const std::string encoding =
      text::lowercased(text::trimmingWhiteSpace(encodingField ? *encodingField : "7bit"));
  const auto bytes = [&, body = body]() -> std::string {
    if (encoding == "base64")
      return std::string(bounceAsText(MIMETransfer::base64Decode(body)));
    if (encoding == "quoted-printable")
      return std::string(bounceAsText(MIMETransfer::qpDecode(body, false)));
    return std::string(body);
  };
  const auto charset = [&]() -> std::optional<std::string_view> {
    const auto it = type.parameters.find("charset");
    if (it == type.parameters.end())
      return std::nullopt;
    return std::string_view(it->second);
  };

  const std::string& media = type.mediaType;
  if (media == "message/delivery-status" || media == "message/global-delivery-status") {
    if (!parts.statusText)
      parts.statusText = bounceWithLFLineEnds(bytes());
  } else if (media == "message/rfc822" || media == "message/global") {
    if (depth > bounceMaxDepth || inOriginal)
      return;
    const std::string embedded = bounceWithLFLineEnds(bytes());
    if (!parts.originalHeaders)
      parts.originalHeaders = std::string(bounceSplitHeaderBody(embedded).first);
    bounceWalk(embedded, depth + 1, true, parts);
  } else if (media == "text/rfc822-headers" || media == "message/global-headers") {
    if (!parts.originalHeaders)
      parts.originalHeaders = bounceWithLFLineEnds(bytes());
  } else if (media == "text/plain" || media == "text/html") {
    // Only the first text part of each side is kept: later ones are not even decoded.
    std::optional<std::string>& slot = inOriginal ? parts.originalBodyText : parts.humanText;
    if (slot)
      return;
    std::string decoded = bounceWithLFLineEnds(MIMECharset::decode(bytes(), charset()));
    slot = media == "text/html"
               ? HTMLTextExtractor::extract(decoded, bounceMaxHTMLDepth, false).text
               : std::move(decoded);
  }
}

/// The message IDs in a header value, left to right: each "<", at least one byte, and the first
/// ">" after it (what <[^>]+> matches), at most `most` of them. Once no ">" follows a "<", none
/// follows a later one, so the scan stops there: one pass, also over a megabyte of "<".
std::vector<std::string> bounceMessageIDs(std::string_view value, std::size_t most) {
  std::vector<std::string> ids;
  std::size_t from = 0;
  while (ids.size() < most) {
    const std::size_t open = value.find('<', from);
    if (open == std::string_view::npos)
      break;
    const std::size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos)
      break;
    if (close == open + 1) {
      from = close + 1;
      continue;
    }
    ids.emplace_back(value.substr(open, close + 1 - open));
    from = close + 1;
  }
  return ids;
}

std::string bounceFirstEmail(const BounceHeaderMap& headers, const std::string& name) {
  const std::string* value = bounceField(headers, name);
  if (value == nullptr)
    return {};
  const auto list = MIMEHeaderCodec::parseAddressList(*value);
  return list.empty() ? std::string() : list.front().email;
}

std::vector<std::string> bounceEmails(const BounceHeaderMap& headers, const std::string& name) {
  std::vector<std::string> out;
  if (const std::string* value = bounceField(headers, name)) {
    for (const MailAddress& address : MIMEHeaderCodec::parseAddressList(*value)) {
      if (!address.email.empty())
        out.push_back(address.email);
    }
  }
  return out;
}

// Whether some line (with its continuation lines) names the field Content-Type and holds "=?":
// a media type written as encoded words, which only decoding would reveal.
bool bounceHasEncodedContentType(std::string_view message) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    while (end != std::string_view::npos && end + 1 < message.size() &&
           (message[end + 1] == ' ' || message[end + 1] == '\t'))
      end = message.find('\n', end + 1);
    const std::string_view field =
        message.substr(start, end == std::string_view::npos ? message.size() - start : end - start);
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos && field.find("=?", colon) != std::string_view::npos) {
      // Any name holding the words: trimming and letter case are left to the full reading.
      const std::string_view name = field.substr(0, colon);
      if (bounceContainsASCII(name, "content-type"))
        return true;
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return false;
}

// The top header block of the message as bounceSplitHeaderBody gives it from the message with LF
// line ends, made from only the bytes before the first blank line. With CR LF or LF line ends (or
// both), the first blank line of the LF form starts at the first "\n\n" or "\n\r\n" of the bytes.
std::string bounceTopHeaderBlock(std::string_view bytes) {
  const std::size_t blank = std::min(bytes.find("\n\n"), bytes.find("\n\r\n"));
  if (blank == std::string_view::npos)
    return bounceWithLFLineEnds(bytes);
  std::string block = bounceWithLFLineEnds(bytes.substr(0, blank + 1));
  block.pop_back(); // the line end that starts the blank line
  return block;
}

// Whether the message can be a bounce at all, judged from the top header block and one scan of
// the bytes, so that ordinary mail is refused without walking its parts. A delivery-status part
// can only be found where its type is spelled out in the bytes, or hidden inside an encoded
// returned message or an encoded-word Content-Type; those messages get the full walk.
// The bytes are read as they came, CR LF or LF: only the top header block is copied with LF line
// ends. The scans give the same answers either way, since none of the words they look for holds a
// line break, and a CR taken out before an LF only ever stands next to that LF.
bool bounceMayBeBounce(std::string_view message) {
  const BounceHeaderMap top = bounceHeaders(bounceTopHeaderBlock(message), true);
  if (BounceParser::daemon().matches(bounceFirstEmail(top, "from")) ||
      top.contains("x-failed-recipients"))
    return true;
  if (const std::string* returnPath = bounceField(top, "return-path");
      returnPath && text::trimmingWhiteSpace(*returnPath) == "<>") {
    const std::string* subject = bounceField(top, "subject");
    if (BounceParser::subjectCue().matches(subject ? *subject : std::string()))
      return true;
  }
  return bounceContainsASCII(message, "delivery-status") ||
         bounceContainsASCII(message, "message/rfc822") ||
         bounceContainsASCII(message, "message/global") || bounceHasEncodedContentType(message);
}

} // namespace

std::string BounceParser::typedText(const std::string* value) {
  if (value == nullptr)
    return {};
  // "[\\s]*", not "\\s*": a loop over a class escape keeps a frame per blank and gives up on a
  // long run (Desktop/RegexRuns.h says more).
  static const Rx typePrefix("^[a-z-]+[\\s]*;", true);
  std::string_view rest = *value;
  if (typePrefix.matches(rest))
    rest.remove_prefix(rest.find(';') + 1);
  return collapsedSpaces(rest);
}

std::string BounceParser::typedAddress(const std::string* value) {
  if (value == nullptr)
    return {};
  std::string_view rest = *value;
  if (const std::size_t semicolon = rest.find(';'); semicolon != std::string_view::npos)
    rest.remove_prefix(semicolon + 1);
  std::string address = text::trimmingWhiteSpace(rest);
  if (bounceStartsWith(address, "<"))
    address.erase(0, 1);
  if (!address.empty() && address.back() == '>')
    address.pop_back();
  return text::lowercased(address);
}

std::optional<std::string> BounceParser::firstID(const std::string* value) {
  if (value == nullptr)
    return std::nullopt;
  std::vector<std::string> ids = bounceMessageIDs(*value, 1);
  if (ids.empty())
    return std::nullopt;
  return std::move(ids.front());
}

std::optional<std::string> BounceParser::lastID(const std::string* value) {
  if (value == nullptr)
    return std::nullopt;
  auto all = bounceMessageIDs(*value, std::numeric_limits<std::size_t>::max());
  if (all.empty())
    return std::nullopt;
  return std::move(all.back());
}

bool BounceParser::mayBeBounce(std::string_view bytes) {
  return bounceMayBeBounce(bytes);
}

std::optional<BounceReport> BounceParser::parse(std::span<const uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<BounceReport> BounceParser::parse(std::string_view bytes) {
  // Most mail is refused before the copy with LF line ends that the full reading walks.
  if (!bounceMayBeBounce(bytes))
    return std::nullopt;
  const std::string message = bounceWithLFLineEnds(bytes);

  BounceParts parts;
  bounceWalk(message, 0, false, parts);

  const BounceHeaderMap& top = parts.topHeaders;
  const std::string sender = bounceFirstEmail(top, "from");
  const std::string* subjectField = bounceField(top, "subject");
  const std::string subject = subjectField ? *subjectField : std::string();
  const bool isReport =
      parts.topType == "multipart/report" &&
      (parts.reportType == "delivery-status" || parts.reportType == "global-delivery-status");
  const std::string* returnPath = bounceField(top, "return-path");
  const bool recognised = daemon().matches(sender) || top.contains("x-failed-recipients") ||
                          (returnPath && text::trimmingWhiteSpace(*returnPath) == "<>" &&
                           subjectCue().matches(subject)) ||
                          isReport || parts.statusText.has_value();
  if (!recognised)
    return std::nullopt;

  std::string humanText = parts.humanText.value_or(std::string());

  BounceHeaderMap original;
  if (parts.originalHeaders) {
    original = bounceHeaders(*parts.originalHeaders, true);
  } else {
    static const text::LinearRegex quotedOriginal(
        "^[ \\t]*-{2,}[ \\t]*(This is a copy of the message|Original message|Below this line is a "
        "copy of the message|The original message)[^\\n]*\\n",
        text::RegexOptions{.caseInsensitive = true, .anchorsMatchLines = true});
    static const Rx headerStart("^[A-Za-z-]+:");
    if (const auto match = quotedOriginal.firstMatch(humanText)) {
      const auto range = *match->range(0);
      std::string_view rest = std::string_view(humanText).substr(range.end);
      while (!rest.empty() && (rest.front() == '\n' || rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
      const auto [headerPart, bodyPart] = bounceSplitHeaderBody(rest);
      if (headerStart.matches(headerPart)) {
        parts.originalHeaders = std::string(headerPart);
        const std::string trimmedBody = text::trimmingWhiteSpaceAndLineBreaks(bodyPart);
        if (!parts.originalBodyText && !trimmedBody.empty())
          parts.originalBodyText = trimmedBody;
        original = bounceHeaders(headerPart, false);
      }
      humanText.resize(range.begin);
    }
  }

  const std::string originalSender = bounceFirstEmail(original, "from");
  std::vector<std::string> originalTo = bounceEmails(original, "to");
  std::vector<std::string> originalCc = bounceEmails(original, "cc");

  std::optional<std::string> reportingMTA;
  std::optional<std::string> fallbackID;
  // Recipients are kept as they are read, one block at a time: those that were delivered (or
  // relayed, or expanded) and repeats of an address are dropped on the way.
  std::vector<BounceRecipient> kept;
  std::unordered_set<std::string> keptAddresses;
  bool hadRecipients = false;
  const auto skipped = [](std::string_view action) {
    return action == "delivered" || action == "relayed" || action == "expanded";
  };
  const auto keep = [&](BounceRecipient&& recipient) {
    hadRecipients = true;
    if (!skipped(recipient.action) && keptAddresses.insert(recipient.address).second)
      kept.push_back(std::move(recipient));
  };
  if (parts.statusText) {
    const auto addressOf = [](const BounceHeaderMap& block) {
      std::string address;
      for (const char* name : {"final-recipient", "original-recipient", "x-actual-recipient"}) {
        address = typedAddress(bounceField(block, name));
        if (!address.empty())
          break;
      }
      return address;
    };
    const auto actionOf = [](const BounceHeaderMap& block) {
      const std::string* actionField = bounceField(block, "action");
      return actionField ? text::lowercased(text::trimmingWhiteSpace(*actionField)) : std::string();
    };
    // The first block speaks for the message when it names no recipient.
    const auto isPerMessage = [](const BounceHeaderMap& block) {
      return !block.contains("final-recipient") && !block.contains("original-recipient");
    };
    // Room for every recipient a block may give, counted in a first reading of the blocks.
    std::size_t room = 0;
    bool first = true;
    bounceForEachStatusBlock(*parts.statusText, [&](BounceHeaderMap&& block) {
      const bool perMessage = first && isPerMessage(block);
      first = false;
      if (!perMessage && !skipped(actionOf(block)) && !addressOf(block).empty())
        ++room;
    });
    kept.reserve(room);
    first = true;
    bounceForEachStatusBlock(*parts.statusText, [&](BounceHeaderMap&& block) {
      if (std::exchange(first, false) && isPerMessage(block)) {
        std::string mta = typedText(bounceField(block, "reporting-mta"));
        if (!mta.empty())
          reportingMTA = std::move(mta);
        fallbackID = firstID(bounceField(block, "original-message-id"));
        return;
      }
      std::string address = addressOf(block);
      if (address.empty())
        return;
      std::string action = actionOf(block);
      std::string diagnostic = typedText(bounceField(block, "diagnostic-code"));
      std::string status;
      if (const std::string* statusField = bounceField(block, "status")) {
        const std::string trimmed = text::trimmingWhiteSpace(*statusField);
        std::size_t end = 0;
        while (end < trimmed.size()) {
          const auto scalar = text::decodeScalar(trimmed, end);
          if (text::hasWhiteSpaceProperty(scalar.scalar))
            break;
          end += std::max<std::size_t>(scalar.length, 1);
        }
        status = trimmed.substr(0, end);
      }
      if (status.empty())
        status = statusIn(diagnostic);
      const Classification classification = classify(status, diagnostic, action);
      keep({std::move(address), std::move(action), std::move(status), std::move(diagnostic),
            classification.kind, classification.permanent});
    });
    if (kept.capacity() > 2 * kept.size() + 16)
      kept.shrink_to_fit();
  }

  if (!hadRecipients) {
    std::vector<std::string> known = originalTo;
    known.insert(known.end(), originalCc.begin(), originalCc.end());
    for (BounceRecipient& recipient : fromHumanText(humanText, {sender, originalSender}, known))
      keep(std::move(recipient));
  }
  if (!hadRecipients && !parts.statusText && !isReport)
    return std::nullopt;

  if (hadRecipients && kept.empty())
    return std::nullopt;

  BounceReport report;
  report.permanent =
      !kept.empty() && std::all_of(kept.begin(), kept.end(), [](const BounceRecipient& recipient) {
        return recipient.permanent;
      });
  report.recipients = std::move(kept);
  report.reportingMTA = std::move(reportingMTA);
  report.originalMessageID = firstID(bounceField(original, "message-id"));
  if (!report.originalMessageID)
    report.originalMessageID = fallbackID;
  if (!report.originalMessageID)
    report.originalMessageID = firstID(bounceField(top, "in-reply-to"));
  if (!report.originalMessageID)
    report.originalMessageID = lastID(bounceField(top, "references"));
  if (const std::string* originalSubject = bounceField(original, "subject"))
    report.originalSubject = *originalSubject;
  report.originalTo = std::move(originalTo);
  report.originalCc = std::move(originalCc);
  if (parts.originalBodyText) {
    const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(*parts.originalBodyText);
    if (!trimmed.empty())
      report.originalText = std::string(text::prefixCharacters(trimmed, 20'000));
  }
  return report;
}

} // namespace zarodido
