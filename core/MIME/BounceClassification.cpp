/*
 * Turns the wording of mail-failure reports into structured facts: whether a sender or subject
 * suggests a bounce, which recipients failed, why, and whether for good. For free prose,
 * fromHumanText collects addresses line by line, looks near each one for a status with statusIn,
 * and passes status, diagnostic and action to classify. BounceParser::parse calls classify
 * directly for delivery-status blocks and turns to fromHumanText when those yield no recipient.
 * The only shared state is the set of expressions, held in function-local constants built on first
 * use, so no call has to come before another.
 */
#include "MIME/BounceParser.h"

#include "Support/Text/LinearRegex.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace zarodido {

BounceParser::Rx::Rx(std::string_view pattern, bool caseInsensitive)
    : regex_(pattern, text::RegexOptions{.caseInsensitive = caseInsensitive}) {}

// A search that ends without a value counts as no match, so callers never see a regex failure.
bool BounceParser::Rx::matches(std::string_view text) const {
  return regex_.trySearch(text).valueOr(false);
}

// Both a failed search and a plain miss give nullopt. Callers read the first capture at index 1,
// not 0.
std::optional<std::vector<std::string>> BounceParser::Rx::groups(std::string_view text) const {
  const auto match = regex_.tryFirstMatch(text).valueOr(std::nullopt);
  if (!match)
    return std::nullopt;
  return match->groupTexts();
}

std::vector<std::string> BounceParser::Rx::split(std::string_view text) const {
  std::vector<std::string> pieces;
  // When splitting fails, the whole text comes back as the single piece.
  for (const std::string_view piece : regex_.trySplit(text).valueOr({text}))
    pieces.emplace_back(piece);
  return pieces;
}

std::vector<std::string> BounceParser::Rx::all(std::string_view text) const {
  std::vector<std::string> out;
  for (const auto& match : regex_.tryAllMatches(text).valueOr({}))
    out.emplace_back(match.text());
  return out;
}

std::string BounceParser::collapsedSpaces(std::string_view text) {
  static const text::LinearRegex spaces("\\s+");
  return text::trimmingWhiteSpace(spaces.replaceAll(text, " "));
}

const BounceParser::Rx& BounceParser::daemon() {
  static const Rx daemon(
      "^(mailer-daemon|postmaster|mail-daemon|mailerdaemon|mdaemon|mail\\.delivery\\.system|"
      "microsoftexchange[0-9a-f]*)@",
      true);
  return daemon;
}

const BounceParser::Rx& BounceParser::subjectCue() {
  // Not anchored, so a cue counts anywhere in the subject, also after a "Re:" or a list tag.
  static const Rx subjectCue(
      "(undeliver(able|ed)|delivery (status notification \\((failure|delay)\\)|has failed|failure|"
      "failed|incomplete|problem|delayed)|returned (mail|to sender)|mail delivery (failed|failure|"
      "subsystem)|failure notice|could not be delivered|non[- ]?delivery report)",
      true);
  return subjectCue;
}

namespace {

// The expressions of classification, compiled together on first use. The kind expressions carry
// no case option: they only ever see a lower-cased diagnostic.
struct BounceExpressions {
  // Anchored at both ends: "5.1.1" splits into class, subject and detail, while a status with
  // trailing words does not match at all.
  BounceParser::Rx enhanced{"^([245])\\.(\\d{1,3})\\.(\\d{1,3})$"};
  BounceParser::Rx replyCode{"^[45]\\d\\d$"};
  BounceParser::Rx enhancedIn{"\\b([245]\\.\\d{1,3}\\.\\d{1,3})\\b"};
  // The space or hyphen after the digits is required, as in "550 No such user" or "550-5.1.1",
  // which keeps many plain numbers from passing as reply codes.
  BounceParser::Rx replyIn{"\\b([45]\\d\\d)[ -]"};
  BounceParser::Rx fullRx{"mailbox (is )?full|over ?quota|quota exceeded|exceeded (the )?storage|"
                          "insufficient (system )?storage|mailbox size limit"};
  BounceParser::Rx domainRx{"host (or domain name )?not found|domain (not found|does not exist)|"
                            "nxdomain|unrouteable|unroutable"};
  BounceParser::Rx userRx{"user unknown|unknown user|no such user|does ?n[o']t exist|"
                          "recipient not found|invalid recipient|mailbox unavailable|"
                          "mailbox not found|no mailbox|unknown (local part|recipient)|"
                          "recipientnotfound|account (has been )?disabled"};
  BounceParser::Rx sizeRx{"too (large|big)|size (limit|exceeds)|message size"};
  // The word boundaries around "rbl" keep words such as "marble" from counting as spam.
  BounceParser::Rx spamRx{"spam|blacklist|blocklist|block ?list|black "
                          "?list|blocked|reputation|spamhaus|dnsbl|\\brbl\\b"};
  BounceParser::Rx policyRx{"policy|not authori[sz]ed|relay(ing)? (access )?denied"};
  // The two hints run on the report text as written, not on a lower-cased copy, so they need the
  // case option.
  BounceParser::Rx temporaryHint{
      "temporar(y|ily)|will (keep|continue) trying|delayed|not yet been delivered|still trying",
      true};
  BounceParser::Rx permanentHint{"permanent", true};
};

const BounceExpressions& bounceExpressions() {
  static const BounceExpressions expressions;
  return expressions;
}

// Codes are listed without their class digit, so "1.1" covers both 5.1.1 and 4.1.1.
constexpr std::array<std::string_view, 4> bounceMissingMailboxCodes = {"1.1", "1.0", "1.10", "1.6"};
constexpr std::array<std::string_view, 3> bounceSpamCodes = {"7.25", "7.26", "7.27"};

// Bytes from 0x80 up are refused, so a multi-byte UTF-8 character ends an address and is never cut
// in half.
bool bounceIsLocalByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
         c == '\'' || c == '+' || c == '-' || c == '.' || c == '=' || c == '_';
}

bool bounceIsDomainByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool bounceIsASCIILetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The end (exclusive) of an address whose domain is bytes [from, to), or 0 when the domain has no
// top-level label of two or more letters.
std::size_t bounceAddressEnd(std::string_view bytes, std::size_t from, std::size_t to) {
  // Dots are tried from the right, and at least one byte must precede the dot. In "example.com."
  // the last dot has no letters after it, so the one before "com" decides and the full stop is
  // left out.
  for (std::size_t dot = to; dot-- > from + 1;) {
    if (bytes[dot] != '.' || dot + 2 >= to)
      continue;
    if (bounceIsASCIILetter(static_cast<unsigned char>(bytes[dot + 1])) &&
        bounceIsASCIILetter(static_cast<unsigned char>(bytes[dot + 2]))) {
      // The label ends at the first non-letter or after 24 letters: "example.com2" gives
      // "example.com".
      std::size_t end = dot + 1;
      while (end < to && end - (dot + 1) < 24 &&
             bounceIsASCIILetter(static_cast<unsigned char>(bytes[end])))
        ++end;
      return end;
    }
  }
  return 0;
}

} // namespace

// Looser than parse, which accepts a subject cue on its own only together with an empty
// Return-Path.
bool BounceParser::looksLikeBounce(std::string_view fromEmail, std::string_view subject) {
  return daemon().matches(fromEmail) || subjectCue().matches(subject);
}

// The dotted code wins wherever it stands, since it says more than the reply code: "550 5.1.1 User
// unknown" gives "5.1.1". Without either the result is empty.
std::string BounceParser::statusIn(std::string_view text) {
  const BounceExpressions& rx = bounceExpressions();
  if (auto groups = rx.enhancedIn.groups(text))
    return (*groups)[1];
  if (auto groups = rx.replyIn.groups(text))
    return (*groups)[1];
  return {};
}

BounceParser::Classification BounceParser::classify(std::string_view status,
                                                    std::string_view diagnostic,
                                                    std::string_view action) {
  const BounceExpressions& rx = bounceExpressions();
  const auto enhanced = rx.enhanced.groups(status);
  std::string statusClass;
  if (enhanced)
    statusClass = (*enhanced)[1];
  else if (rx.replyCode.matches(status))
    statusClass = std::string(status.substr(0, 1));

  // The action "delayed" overrules even a class 5 status. Otherwise the class decides, so "4.2.2"
  // with "failed" is not permanent; the action "failed" counts only when the status has no
  // readable class.
  bool permanent = false;
  if (action == "delayed")
    permanent = false;
  else if (statusClass == "5")
    permanent = true;
  else if (!statusClass.empty())
    permanent = false;
  else
    permanent = action == "failed";

  // A bare reply code such as "550" leaves this empty, and the kind then rests on the diagnostic's
  // words alone.
  const std::string code = enhanced ? (*enhanced)[2] + "." + (*enhanced)[3] : std::string();
  const std::string lowered = text::lowercased(diagnostic);
  const auto codeIn = [&](const auto& table) {
    return !code.empty() && std::find(table.begin(), table.end(), code) != table.end();
  };

  BounceKind kind = BounceKind::other;
  // The order of the tests matters, because a kind's words beat the code of any later kind.
  // "5.7.1" with "blocked" is spam, as that test precedes the policy test for subject 7.
  if (code == "2.2" || rx.fullRx.matches(lowered))
    kind = BounceKind::mailboxFull;
  else if (code == "1.2" || rx.domainRx.matches(lowered))
    kind = BounceKind::badDomain;
  else if (codeIn(bounceMissingMailboxCodes) || rx.userRx.matches(lowered))
    kind = BounceKind::noSuchUser;
  else if (code == "3.4" || code == "2.3" || rx.sizeRx.matches(lowered))
    kind = BounceKind::tooLarge;
  else if (codeIn(bounceSpamCodes) || rx.spamRx.matches(lowered))
    kind = BounceKind::spam;
  else if ((enhanced && (*enhanced)[2] == "7") || rx.policyRx.matches(lowered))
    kind = BounceKind::policy;
  else
    kind = permanent ? BounceKind::other : BounceKind::temporary;
  // Kind and permanence are independent: "4.2.2" gives mailboxFull with permanent false.
  return {kind, permanent};
}

std::vector<std::string> BounceParser::addresses(std::string_view bytes) {
  std::vector<std::string> found;
  std::size_t floor = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '@') {
      ++i;
      continue;
    }
    // The walk goes back at most 64 bytes and the domain walk forward at most 255, so the work per
    // "@" stays bounded on long runs.
    std::size_t start = i;
    while (start > floor && i - start < 64 &&
           bounceIsLocalByte(static_cast<unsigned char>(bytes[start - 1])))
      --start;
    std::size_t domainEnd = i + 1;
    while (domainEnd < bytes.size() && domainEnd - (i + 1) < 255 &&
           bounceIsDomainByte(static_cast<unsigned char>(bytes[domainEnd])))
      ++domainEnd;
    const std::size_t end =
        domainEnd - (i + 1) >= 2 ? bounceAddressEnd(bytes, i + 1, domainEnd) : 0;
    if (start < i && end != 0) {
      found.emplace_back(bytes.substr(start, end - start));
      floor = end;
      i = end;
    } else {
      ++i;
    }
  }
  return found;
}

std::vector<BounceRecipient> BounceParser::fromHumanText(std::string_view text,
                                                         const std::vector<std::string>& exclude,
                                                         const std::vector<std::string>& known) {
  // Limits the search for addresses and nearby status lines; the hints and fallbacks below still
  // read the whole text.
  const std::string_view cut = text::prefixCharacters(text, 200'000);
  // The line that starts at start, and where the next one starts (npos after the last).
  const auto lineAt = [cut](std::size_t start) -> std::pair<std::string_view, std::size_t> {
    const std::size_t lf = cut.find('\n', start);
    if (lf == std::string_view::npos)
      return {cut.substr(start), std::string_view::npos};
    // A text ending in LF gives one last empty line, since find and substr both accept a start
    // equal to the size.
    return {cut.substr(start, lf - start), lf + 1};
  };

  std::unordered_set<std::string> excluded;
  for (const std::string& address : exclude) {
    // The caller passes an empty string for a sender it could not read.
    if (!address.empty())
      excluded.insert(text::lowercased(address));
  }
  std::unordered_set<std::string> knownSet;
  for (const std::string& address : known)
    knownSet.insert(text::lowercased(address));

  // The recipients are the first addresses the text names, each once, the known ones (the
  // original's To and Cc) when it names any: of each kind only the first maxRecipients are ever
  // used, so only those are kept, however many addresses the text holds.
  constexpr std::size_t maxRecipients = 20;
  // lineStart is an offset into cut, so the later pass can read on from the candidate's line.
  struct Candidate {
    std::string address;
    std::size_t lineStart;
  };
  std::vector<Candidate> first;
  std::vector<Candidate> firstKnown;
  const auto has = [](const std::vector<Candidate>& list, const std::string& address) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Candidate& candidate) { return candidate.address == address; });
  };
  for (std::size_t start = 0; start != std::string_view::npos;) {
    const auto [line, next] = lineAt(start);
    // The loop goes on after first is full, because a known address may still turn up further
    // down.
    for (const std::string& written : addresses(text::prefixCharacters(line, 4'000))) {
      std::string address = text::lowercased(written);
      if (excluded.contains(address) || daemon().matches(address))
        continue;
      const bool isKnown = knownSet.contains(address);
      // A known address goes into both lists, and this copy has to come first because the next
      // push moves the string away.
      if (isKnown && firstKnown.size() < maxRecipients && !has(firstKnown, address))
        firstKnown.push_back({address, start});
      if (first.size() < maxRecipients && !has(first, address))
        first.push_back({std::move(address), start});
    }
    start = next;
  }

  // One known address is enough to drop all unknown ones, such as a help desk contact in the
  // prose.
  const std::vector<Candidate>& chosen = firstKnown.empty() ? first : firstKnown;
  if (chosen.empty())
    return {};

  const BounceExpressions& rx = bounceExpressions();
  // One action serves all recipients. A text with both a temporary and a permanent hint counts as
  // "failed".
  const std::string action =
      rx.temporaryHint.matches(text) && !rx.permanentHint.matches(text) ? "delayed" : "failed";
  // The whole text's status and opening are the fallbacks of every recipient: found once.
  std::optional<std::string> textStatus;
  std::vector<BounceRecipient> recipients;
  for (const Candidate& candidate : chosen) {
    std::string_view diagnosticLine;
    std::string status;
    // The candidate's line and the five after it.
    std::size_t start = candidate.lineStart;
    for (int read = 0; read < 6 && start != std::string_view::npos; ++read) {
      const auto [line, next] = lineAt(start);
      // The first line with a status wins and becomes the diagnostic. Addresses listed one per
      // line above a shared status line within reach all get that status.
      status = statusIn(line);
      if (!status.empty()) {
        diagnosticLine = line;
        break;
      }
      start = next;
    }
    if (status.empty()) {
      if (!textStatus)
        textStatus = statusIn(text);
      status = *textStatus;
    }
    // Without a nearby status line this is empty, and the opening of the text stands in, giving
    // classify words to match.
    std::string diagnostic = BounceParser::collapsedSpaces(diagnosticLine);
    if (diagnostic.empty())
      diagnostic = std::string(text::prefixCharacters(text, 2'000));
    // Must run before the push below, which moves status and diagnostic away.
    const Classification classification = classify(status, diagnostic, action);
    recipients.push_back({candidate.address, action, std::move(status), std::move(diagnostic),
                          classification.kind, classification.permanent});
  }
  return recipients;
}

} // namespace zarodido
