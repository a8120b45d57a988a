/*
 * Converts quoted history between ">" lines and nested blockquotes, and puts it into or takes it
 * out of a body. Going in, the quote is trimmed, cut into lines and turned into markup by a
 * function that calls itself once per level. Coming back, the last wrapper is located by its exact
 * opening tag and its inside is read tag by tag into prefixed lines. Both directions rely on the
 * same tag text and depth limit, so a change to the written form must be matched in the reader.
 */
#include "RichText/QuotedHTML.h"

#include "RichText/TextScan.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace brisvane {

std::string QuotedHTML::escape(std::string_view text) { return scan::escapedHTML(text); }

// Splits the lines into runs of quoted and plain text. "a", "> b", "> > c" gives "a", then a
// blockquote made from "b" and "> c", whose second line becomes a blockquote inside it. No "<br>"
// goes between a text run and a blockquote, since the blockquote itself starts a new line.
std::string QuotedHTML::block(const std::vector<std::string>& lines, int depth) {
  std::string out;
  std::size_t i = 0;
  while (i < lines.size()) {
    const bool quoted = depth < maxDepth && !lines[i].empty() && lines[i].front() == '>';
    if (quoted) {
      std::vector<std::string> inner;
      while (i < lines.size() && !lines[i].empty() && lines[i].front() == '>') {
        // Takes off one ">" and at most one space, so further indentation in the quoted text
        // survives.
        std::string line = lines[i].substr(1);
        if (!line.empty() && line.front() == ' ') line.erase(0, 1);
        inner.push_back(std::move(line));
        ++i;
      }
      out += std::string(blockquoteOpen) + block(inner, depth + 1) + "</blockquote>";
    } else {
      std::string run;
      bool first = true;
      // The exact opposite of the test above, so whichever branch runs consumes at least one line
      // and the outer loop ends. At maxDepth a leading ">" falls in here and is escaped as text.
      while (i < lines.size() && !(depth < maxDepth && !lines[i].empty() && lines[i].front() == '>')) {
        if (!first) run += "<br>";
        run += escape(lines[i]);
        first = false;
        ++i;
      }
      out += run;
    }
  }
  return out;
}

std::string QuotedHTML::append(std::string_view quote, std::string_view html) {
  if (zarodido::text::trimmingWhiteSpaceAndLineBreaks(quote).empty()) return std::string(html);
  std::string normalized;
  for (std::size_t i = 0; i < quote.size(); ++i) {
    // Drops the CR of a CR LF pair; a lone CR is kept.
    if (quote[i] == '\r' && i + 1 < quote.size() && quote[i + 1] == '\n') continue;
    normalized += quote[i];
  }
  const std::string trimmed = zarodido::text::trimmingWhiteSpaceAndLineBreaks(normalized);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = trimmed.find('\n', start);
    lines.push_back(trimmed.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string piece = "<br><br>" + std::string(openTag) + block(lines, 0) + "</div>";
  std::string lowered(html);
  // Lower-casing byte by byte keeps the length, so an offset found in this copy is valid in the
  // original HTML.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t body = lowered.rfind("</body>");
  std::string out(html);
  if (body == std::string::npos) return out + piece;
  out.insert(body, piece);
  return out;
}

std::string QuotedHTML::text(std::string_view fragment) {
  int depth = 0;
  std::string current;
  // True while a line has been begun but not emitted, even an empty one. For
  // "a<br>b<blockquote>c</blockquote>" the break emits "a", the opening tag emits "b", the closing
  // tag emits "> c", and nothing is left over at the end.
  bool pending = false;
  std::vector<std::string> lines;
  auto emit = [&] {
    if (depth == 0) {
      lines.push_back(current);
    } else {
      // The writer nests at most maxDepth quotes; a stored draft that nests deeper (it came from
      // elsewhere) gets no longer prefixes, so the text stays a small multiple of the fragment.
      std::string line(static_cast<std::size_t>(std::min(depth, maxDepth)), '>');
      if (!current.empty()) line += " " + current;
      lines.push_back(line);
    }
    current.clear();
  };
  // The five entities in one pass (no replacement makes a new "&", so this equals replacing them
  // one after the other in the order listed).
  auto decode = [](std::string_view value) {
    return scan::replacing(value, {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\u00A0"}, {"&amp;", "&"}});
  };
  std::size_t i = 0;
  while (i < fragment.size()) {
    if (fragment[i] == '<') {
      const std::size_t close = fragment.find('>', i);
      if (close == std::string_view::npos) {
        // A "<" that is never closed is not a tag; the rest is kept as text.
        current += decode(fragment.substr(i));
        pending = true;
        break;
      }
      std::string tag(fragment.substr(i + 1, close - i - 1));
      std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (tag.rfind("br", 0) == 0) {
        emit();
        // A break also begins the next line, so a trailing "<br>" yields a final empty line.
        pending = true;
      } else if (tag.rfind("blockquo", 0) == 0 || tag.rfind("/blockqu", 0) == 0) {
        // The line must be emitted before the depth changes, or it would get the prefix of the
        // neighbouring level.
        if (pending) emit();
        // A closing tag without an opening one leaves the depth at 0.
        depth = tag.front() == '/' ? std::max(0, depth - 1) : depth + 1;
        pending = false;
      }
      i = close + 1;
      continue;
    }
    const std::size_t next = fragment.find('<', i);
    current += decode(fragment.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
    pending = true;
    i = next == std::string_view::npos ? fragment.size() : next;
  }
  if (pending) emit();
  std::string joined;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) joined += '\n';
    joined += lines[k];
  }
  return joined;
}

std::pair<std::string, std::optional<std::string>> QuotedHTML::split(std::string_view html) {
  const std::size_t open = html.rfind(openTag);
  if (open == std::string_view::npos) return {std::string(html), std::nullopt};
  const std::size_t inside = open + openTag.size();
  // The first "</div>" ends the wrapper: the writer puts no div inside it and escapes "<" in the
  // quoted text.
  const std::size_t close = html.find("</div>", inside);
  if (close == std::string_view::npos) return {std::string(html), std::nullopt};
  const std::string quote = text(html.substr(inside, close - inside));
  std::string before(html.substr(0, open));
  // Removes the two breaks added along with the wrapper, if they are still there; 8 is the length
  // of "<br><br>".
  if (before.size() >= 8 && before.compare(before.size() - 8, 8, "<br><br>") == 0) before.resize(before.size() - 8);
  std::string remaining = before + std::string(html.substr(close + 6));
  // A blank wrapper is still removed from the HTML, but no quote is reported.
  if (zarodido::text::trimmingWhiteSpaceAndLineBreaks(quote).empty()) return {remaining, std::nullopt};
  return {remaining, quote};
}

} // namespace brisvane
