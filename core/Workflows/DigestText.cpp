/*
 * Turns a list of messages into a short Markdown digest. plain first separates messages in which a
 * sign-in code is detected and reports them only as counts per sender. The rest go through
 * entries, which folds repeats, and lines, which writes a heading line and a preview for each. The
 * results are sorted into sections by whether the sender is a no-reply one. Text taken from
 * messages is escaped just before the digest's own markup is put around it.
 */
#include "Workflows/DigestText.h"

#include "Desktop/OTPDetector.h"
#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Workflows/WorkflowSender.h"
#include "Workflows/WorkflowText.h"

#include <algorithm>
#include <map>
#include <set>

namespace zarodido {

namespace {

// Bounds the work per message: code detection and the preview both see only this much of the body.
constexpr std::size_t digestBodyRead = 4000;
constexpr std::size_t previewLength = 160;

bool isNewline(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// The lines of text, split at every newline character; empty lines dropped.
std::vector<std::string> digestLines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  for (std::size_t offset = 0; offset < text.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(text, offset);
    // Each newline character splits by itself, so "\r\n" makes an empty line between its two
    // halves, which is dropped like other empty lines.
    if (isNewline(scalar.scalar)) {
      if (!line.empty())
        out.push_back(std::move(line));
      line.clear();
    } else {
      line.append(text.substr(offset, scalar.length));
    }
    offset += scalar.length;
  }
  if (!line.empty())
    out.push_back(std::move(line));
  return out;
}

// Lets preview skip lines of pure decoration or digits, such as "* * *" or "12:30".
bool hasLetter(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(text, offset);
    if (text::isLetter(scalar.scalar))
      return true;
    offset += scalar.length;
  }
  return false;
}

// The whole line must fit the pattern: "Hi Anna," is a greeting, but one with more than 40
// characters after the greeting word is kept, as it probably carries content. The word boundary
// keeps "Hidden costs" from matching "hi".
const text::Regex& greeting() {
  static const text::Regex regex(
      R"(^(hi|hello|hey|dear|greetings|good (morning|afternoon|evening))\b.{0,40}$)",
      text::RegexOptions{.caseInsensitive = true});
  return regex;
}

/// Whether the line is a bare link: no white space, and an "http://" or "https://" with something
/// after it (what ^\S*https?://\S+$ matches, read in one pass: the backtracking form retried the
/// rest of the line from every "http").
bool isBareLink(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(line, i);
    if (text::hasWhiteSpaceProperty(scalar.scalar))
      return false;
    i += scalar.length;
  }
  for (const std::string_view scheme : {"http://", "https://"}) {
    // Looking at the first occurrence is enough: if it ends the line there is no later one, and
    // otherwise something follows it.
    const std::size_t at = line.find(scheme);
    if (at != std::string_view::npos && at + scheme.size() < line.size())
      return true;
  }
  return false;
}

// Recognises the start of quoted text, a signature or a separator. preview stops at such a line
// and ignores everything below it. "On " counts only when the same line also ends with "wrote:".
bool endsQuotedPart(const std::string& line) {
  return line.starts_with(">") || line.starts_with("--") || line.starts_with("__") ||
         line.starts_with("From:") || (line.starts_with("On ") && line.ends_with("wrote:"));
}

std::string bodyHead(const std::string& body) {
  return workflow_text::prefix(body, digestBodyRead);
}

// Gives at least one element, an empty one for empty text. Three newlines in a row leave the third
// at the start of the next paragraph.
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t split = text.find("\n\n", start);
    if (split == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, split - start));
    start = split + 2;
  }
}

// The cut preview: its first 160 characters, shortened to the last space when that lies more
// than 80 characters in, spaces and tabs trimmed, "…" appended.
std::string cutPreview(const std::string& text) {
  // The text must have at least 160 characters, since the loops index that far unchecked; preview
  // calls this only above that length. With the last space at index 150, characters 0 to 149 are
  // kept; with it at 80 or lower, all 160 are, even if that splits a word.
  const std::vector<std::string_view> characters = text::characters(text);
  std::size_t keep = previewLength;
  for (std::size_t i = previewLength; i-- > 0;) {
    if (characters[i] == " ") {
      if (i > 80)
        keep = i;
      break;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < keep; ++i)
    out += characters[i];
  return text::trimmingWhiteSpace(out) + "\u2026";
}

} // namespace

std::string DigestText::squash(std::string_view text) {
  return workflow_text::squashed(text);
}

// Falls back to the address when the squashed name is empty, so the digest line and the grouping
// key still tell such senders apart.
std::string DigestText::sender(const WorkflowMessage& message) {
  std::string name = squash(message.fromName);
  return name.empty() ? message.fromEmail : name;
}

// Puts a backslash before Markdown characters so that message text shows literally: a_b becomes
// a\_b. Going byte by byte is fine for UTF-8, because bytes of multi-byte characters never equal
// these ASCII ones.
std::string DigestText::escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (std::string_view("\\*_[]<>`~").find(c) != std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out;
}

std::vector<DigestText::Entry> DigestText::entries(const std::vector<WorkflowMessage>& messages) {
  std::vector<Entry> out;
  // Maps a key to an index in out, not to a pointer, because out may reallocate as it grows. The
  // first message of a group stands for it and fixes its place.
  std::map<std::string, std::size_t> seen;
  for (const WorkflowMessage& message : messages) {
    // The separator keeps sender "ab" with subject "c" apart from sender "a" with subject "bc".
    // Lowercasing makes the match ignore case.
    const std::string key =
        text::lowercased(sender(message)) + "\x1F" + text::lowercased(squash(message.subject));
    if (auto found = seen.find(key); found != seen.end()) {
      ++out[found->second].copies;
      continue;
    }
    seen.emplace(key, out.size());
    out.push_back(Entry{message, 1});
  }
  return out;
}

std::vector<WorkflowMessage> DigestText::distinct(const std::vector<WorkflowMessage>& messages) {
  std::vector<WorkflowMessage> out;
  for (Entry& entry : entries(messages))
    out.push_back(std::move(entry.message));
  return out;
}

std::string DigestText::preview(const WorkflowMessage& message) {
  // Lines that only repeat the sender's name or the subject are left out, since the digest line
  // above the preview already shows both.
  const std::set<std::string> skip{text::lowercased(squash(message.fromName)),
                                   text::lowercased(squash(message.subject))};
  std::string result;
  std::size_t length = 0;
  for (const std::string& raw : digestLines(bodyHead(message.body))) {
    const std::string line = squash(raw);
    if (endsQuotedPart(line))
      break;
    if (line.empty() || skip.contains(text::lowercased(line)) || !hasLetter(line))
      continue;
    // A greeting is anchored at the line's start and reads at most 40 characters past its word:
    // a bounded run, read as no greeting if it ever gives up.
    if (greeting().trySearch(line).valueOr(false) || isBareLink(line))
      continue;
    if (!result.empty()) {
      result += ' ';
      ++length;
    }
    result += line;
    length += workflow_text::characters(line);
    // Enough text for the cut. The last line is added whole, so the result may be longer than the
    // limit here.
    if (length >= previewLength)
      break;
  }
  // Redaction comes before the cut, because a code cut in half might no longer be recognised. It
  // can change the length, so the characters are counted again afterwards.
  result = OTPDetector::redactCodes(result);
  if (workflow_text::characters(result) > previewLength)
    result = cutPreview(result);
  return result;
}

std::vector<std::string> DigestText::lines(const Entry& entry) {
  const std::string subject = squash(entry.message.subject);
  // Names and subjects are escaped one by one and the asterisks added outside, so only the
  // digest's own markup takes effect. Three copies from Ana about Invoice read "• **Ana** ·
  // Invoice (×3)".
  std::string first = "\u2022 **" + escape(sender(entry.message)) + "** \u00B7 " +
                      escape(subject.empty() ? "(no subject)" : subject);
  if (entry.copies > 1)
    first += " (\u00D7" + std::to_string(entry.copies) + ")";
  std::vector<std::string> out{first};
  const std::string shortText = preview(entry.message);
  if (!shortText.empty())
    out.push_back("   " + escape(shortText));
  return out;
}

std::string DigestText::plain(const std::vector<WorkflowMessage>& messages) {
  std::vector<std::string> codeSenders;
  std::map<std::string, int64_t> codeCounts;
  std::vector<WorkflowMessage> others;
  for (const WorkflowMessage& message : messages) {
    // A message with a code goes no further than its sender's count: neither its subject nor its
    // body reaches the digest.
    if (OTPDetector::detect(message.subject, paragraphs(bodyHead(message.body)))) {
      const std::string from = sender(message);
      // The map starts a new sender at 0, so the sender is listed at its first message.
      // codeSenders keeps this order of arrival, which the map, sorted by name, would lose.
      if (codeCounts[from]++ == 0)
        codeSenders.push_back(from);
    } else {
      others.push_back(message);
    }
  }
  std::vector<std::string> people;
  std::vector<std::string> automated;
  // Repeats are folded only here; messages with codes are counted one by one, so two from Bank
  // give "• Bank: 2 sign-in codes".
  for (const Entry& entry : entries(others)) {
    std::vector<std::string>& section = isNoReplySender(entry.message) ? automated : people;
    for (std::string& line : lines(entry))
      section.push_back(std::move(line));
  }
  std::vector<std::string> codes;
  for (const std::string& from : codeSenders) {
    const int64_t count = codeCounts[from];
    codes.push_back("\u2022 " + escape(from) + ": " + std::to_string(count) + " sign-in code" +
                    (count == 1 ? "" : "s"));
  }

  std::vector<std::pair<std::string, std::vector<std::string>>> sections;
  if (!people.empty())
    sections.emplace_back("From people", std::move(people));
  if (!automated.empty())
    sections.emplace_back("Automated", std::move(automated));
  if (!codes.empty())
    sections.emplace_back("Sign-in codes", std::move(codes));
  if (sections.empty())
    return {};
  // A lone section is returned without its heading, as there is nothing to tell it apart from.
  if (sections.size() == 1)
    return workflow_text::joined(sections.front().second, "\n");
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i)
      out += "\n\n";
    out += "**" + sections[i].first + "**\n" + workflow_text::joined(sections[i].second, "\n");
  }
  return out;
}

} // namespace zarodido
