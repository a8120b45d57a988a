// The HTML of rich text and its way back: the writer of every outgoing body and stored
// signature, the reader of signature and draft HTML, and the small rules around them.

#include "RichText/SignatureStore.h"

#include "RichText/RichHTMLCleaner.h"
#include "RichText/RichTable.h"
#include "RichText/RichTextDocument.h"
#include "RichText/TextScan.h"
#include "Support/Text/Unicode.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <map>

namespace brisvane {
using scan::npos;

// Escaping comes first, so the "&nbsp;" added afterwards is not escaped itself. Spaces are taken
// in pairs: in "a   b" the first two become " &nbsp;" and the third stays plain, giving "a &nbsp;
// b". Two leading spaces first become " &nbsp;", then the final step replaces the plain space in
// front, giving "&nbsp;&nbsp;".
std::string SignatureStore::escape(std::string_view text) {
  const std::string escaped = escapeAttribute(text);
  std::string spaced;
  spaced.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == ' ' && i + 1 < escaped.size() && escaped[i + 1] == ' ') {
      spaced += " &nbsp;";
      ++i;
    } else {
      spaced += escaped[i];
    }
  }
  if (!spaced.empty() && spaced.front() == ' ') spaced.replace(0, 1, "&nbsp;");
  return spaced;
}

std::string SignatureStore::escapeAttribute(std::string_view text) { return scan::escapedHTML(text); }

std::optional<std::string> SignatureStore::hex(const QColor& color) { return RichTable::hex(color); }

// An invalid QVariant and a value of another type both give none, which inlineHTML treats as no
// link. A QUrl is written fully percent-encoded, while a string is passed on as it stands.
std::optional<std::string> SignatureStore::linkURL(const QVariant& value) {
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() == QMetaType::QUrl) return value.toUrl().toString(QUrl::FullyEncoded).toStdString();
  if (value.typeId() == QMetaType::QString) return value.toString().toStdString();
  return std::nullopt;
}

namespace {

/// Whether "<", white space, an optional "/", white space and a letter or "!" occur in the text.
bool hasTag(std::string_view text) {
  // The search resumes one past a "<" that did not qualify. "1 < 2" therefore stays plain text,
  // while "a < b" counts as HTML because white space may stand between the "<" and the letter.
  for (std::size_t at = 0; (at = text.find('<', at)) != npos; ++at) {
    std::size_t next = scan::skipSpaces(text, at + 1);
    if (next < text.size() && text[next] == '/') next = scan::skipSpaces(text, next + 1);
    // The cast matters: std::isalpha is undefined for negative values, which bytes of non-ASCII
    // UTF-8 text are where char is signed.
    if (next < text.size() && (std::isalpha(static_cast<unsigned char>(text[next])) || text[next] == '!')) return true;
  }
  return false;
}

/// "<" + white space + an optional "/" (when allowed) + white space + one of the names at a word
/// boundary: the name and where it ends.
struct NamedTag {
  std::string_view name;
  std::size_t end = 0;
};
std::optional<NamedTag> namedTagAt(std::string_view html, std::size_t at, const std::vector<std::string_view>& names,
                                   bool closing) {
  // Reads html[at] without a bounds check, so the caller must pass a position inside the HTML.
  if (html[at] != '<') return std::nullopt;
  std::size_t next = scan::skipSpaces(html, at + 1);
  if (closing && next < html.size() && html[next] == '/') next = scan::skipSpaces(html, next + 1);
  const auto name = scan::nameAt(html, next, names);
  if (!name) return std::nullopt;
  return NamedTag{*name, next + name->size()};
}

/// Step 1 of sanitize: script-like elements through the nearest end tag of their name.
std::string withoutScriptElements(std::string_view html) {
  static const std::vector<std::string_view> names = {"script", "iframe", "object", "embed", "form", "style"};
  // One finder per name serves the whole pass, so it must be looked up by the name namedTagAt
  // reports. The keys are views of string literals and stay valid as long as the map does.
  std::map<std::string_view, scan::NextOccurrence> ends;
  for (std::string_view name : names) {
    ends.emplace(name, scan::NextOccurrence([html, name](std::size_t from) {
                   for (std::size_t at = from; (at = html.find('<', at)) != npos; ++at) {
                     std::size_t next = scan::skipSpaces(html, at + 1);
                     if (next >= html.size() || html[next] != '/') continue;
                     next = scan::skipSpaces(html, next + 1);
                     if (!scan::literalAt(html, next, name)) continue;
                     next = scan::skipSpaces(html, next + name.size());
                     // The ">" has to follow the name directly or after white space. "</script >"
                     // ends a script element, while "</scripts>" does not and the search goes on.
                     if (next < html.size() && html[next] == '>') return at;
                   }
                   return npos;
                 }));
  }
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    const auto tag = namedTagAt(html, at, names, false);
    // Without an end tag the result is npos and nothing is cut here. An unclosed "<script>" is
    // left to withoutActiveTags, which drops the tag and keeps the text after it.
    const std::size_t close = tag ? ends.at(tag->name).from(tag->end) : npos;
    // The find cannot fail, because the finder reports just those end tags that have their ">".
    // The + 1 takes that ">" into the cut.
    return close == npos ? npos : html.find('>', close) + 1;
  });
}

/// Step 2 of sanitize: remaining tags of active elements through the next ">".
std::string withoutActiveTags(std::string_view html) {
  static const std::vector<std::string_view> names = {"script", "iframe", "object", "embed", "link",
                                                      "meta",   "base",   "form",   "input", "button"};
  scan::NextOccurrence nextClose = scan::nextByte(html, '>');
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    // End tags are accepted here, unlike in the step before, so a stray "</form>" is removed too.
    // A tag with no later ">" yields npos and stays in the text.
    const auto tag = namedTagAt(html, at, names, true);
    const std::size_t close = tag ? nextClose.from(tag->end) : npos;
    return close == npos ? npos : close + 1;
  });
}

/// "on" followed by one or more word characters and nothing else.
bool isHandlerName(std::string_view name) {
  // At least three bytes are needed, so an attribute named just "on" is not a handler.
  if (name.size() < 3 || !scan::literalAt(name, 0, "on")) return false;
  // Advancing by whole UTF-8 characters keeps wordAt from being asked about the middle of a
  // multi-byte letter.
  for (std::size_t at = 2; at < name.size(); at += scan::scalarLength(name, at)) {
    if (!scan::wordAt(name, at)) return false;
  }
  return true;
}

/// Steps 3 and 4 of sanitize, in the tags of the HTML: handlers go, script URLs point at "#".
std::string withoutHandlersAndScriptURLs(std::string_view html) {
  return scan::rewritingStartTags(html, [](std::string_view text, const scan::StartTag& tag) {
    std::string out;
    // kept is the start of the tag text not yet copied. Each change copies up to the attribute and
    // moves kept behind it, so untouched attributes pass through byte for byte. For example, <a
    // onclick="x" href="javascript:y"> becomes <a href="#">.
    std::size_t kept = tag.begin;
    for (const auto& attribute : tag.attributes) {
      // An attribute without a value holds neither script code nor a URL, so it is left in the
      // uncopied stretch and written out unchanged.
      if (!attribute.hasValue) continue;
      const std::string name = zarodido::text::asciiLowercased(attribute.name(text));
      if (isHandlerName(name)) {
        out.append(text.substr(kept, attribute.begin - kept));
        kept = attribute.end;
        continue;
      }
      // Testing the end of the name also catches prefixed forms such as "xlink:href".
      const bool link = name.ends_with("href") || name.ends_with("src");
      const std::string_view value = attribute.value(text);
      const std::size_t scheme = scan::skipSpaces(value, 0);
      if (!link || !(scan::literalAt(value, scheme, "javascript:") || scan::literalAt(value, scheme, "vbscript:")))
        continue;
      // An unquoted value has no quote to reuse, so double quotes are put in: href=javascript:x
      // becomes href="#".
      const char quote = attribute.quote == 0 ? '"' : attribute.quote;
      out.append(text.substr(kept, attribute.nameEnd - kept));
      out += std::string("=") + quote + "#" + quote;
      kept = attribute.end;
    }
    out.append(text.substr(kept, tag.end - kept));
    return out;
  });
}

} // namespace

std::string SignatureStore::normalize(std::string_view text) {
  if (hasTag(text)) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // start can equal the size after a final line feed, and substr then gives an empty view. "a\n"
    // therefore becomes two blocks, the second being "<div><br></div>", and empty text becomes one
    // such block.
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!out.empty() || start > 0) out += '\n';
    out += line.empty() ? "<div><br></div>" : "<div>" + escape(line) + "</div>";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool SignatureStore::isBlank(std::string_view html) {
  if (html.find("<img") != std::string_view::npos) return false;
  return scan::visibleText(html).empty();
}

std::string SignatureStore::sanitize(std::string_view html) {
  // The inner call must run first. If the tags of "<script>x</script>" were stripped before the
  // element was removed, its content "x" would be left behind as text. The attribute pass comes
  // last and reads just the tags that survived.
  return withoutHandlersAndScriptURLs(withoutActiveTags(withoutScriptElements(html)));
}

// ---------------------------------------------------------------- writing

namespace {

// family is set just when the result is false, so callers must not read it otherwise. The first
// family of the list decides, and a missing or empty list counts as the system font.
bool isSystemFamily(const QTextCharFormat& format, const QTextDocument& document, std::string& family) {
  const QVariant families = format.property(QTextFormat::FontFamilies);
  QString name;
  if (families.isValid()) {
    const QStringList list = families.toStringList();
    if (!list.isEmpty()) name = list.front();
  }
  if (name.isEmpty()) return true;
  if (name.startsWith('.') || name == "System Font" || name == document.defaultFont().family()) return true;
  family = name.toStdString();
  return false;
}

/// A family name as the text of a CSS string in single quotes: without apostrophes, and without
/// the backslashes and control characters that would end or escape the string early (the
/// attribute around the declarations is escaped as a whole afterwards).
std::string quotableFamily(const std::string& family) {
  std::string out;
  for (char c : family) {
    const auto byte = static_cast<unsigned char>(c);
    // The comparison uses the unsigned byte, since with a signed char the bytes of a non-ASCII
    // name would be negative, fall below 0x20 and be dropped.
    if (c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7F) continue;
    out += c;
  }
  return out;
}

bool allowedLink(const std::string& url) {
  const std::string lowered = zarodido::text::asciiLowercased(zarodido::text::trimmingWhiteSpaceAndLineBreaks(url));
  return lowered.rfind("http:", 0) == 0 || lowered.rfind("https:", 0) == 0 || lowered.rfind("mailto:", 0) == 0;
}

} // namespace

std::string SignatureStore::inlineHTML(const QTextBlock& block, int from, int to) {
  if (to <= from) return "";
  const QTextDocument& document = *block.document();
  std::string out;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    // Fragment positions count from the start of the document, from and to from the start of the
    // block. With the block at 100, a fragment at 110 of length 5 and the range [12, 20), start is
    // 12 and end is 15, so mid(2, 3) is taken below.
    const int start = std::max(fragment.position() - block.position(), from);
    const int end = std::min(fragment.position() - block.position() + fragment.length(), to);
    if (end <= start) continue;
    const QTextCharFormat format = fragment.charFormat();
    if (format.isImageFormat()) {
      const QTextImageFormat image = format.toImageFormat();
      // Equal pictures side by side share one fragment with one object character per picture, so a
      // tag is written for each character in range.
      for (int i = start; i < end; ++i) out += imgTag(image, document);
      continue;
    }
    QString content = fragment.text().mid(start - (fragment.position() - block.position()), end - start);
    content.remove(QChar(0xFFFC));
    // The text has to be escaped before line breaks are turned into "<br>", or the "<" of those
    // tags would be escaped as well.
    const std::string text = scan::replacing(scan::replacing(escape(content.toStdString()), "\u2028", "<br>"), "\n", "<br>");
    if (text.empty()) continue;

    std::vector<std::string> declarations;
    const double size = RichFormat::fontSize(format);
    // Sizes within half a pixel of 14 are left out. As 13.5 and 14.5 both fall inside that band, a
    // written size never rounds to 14: 14.6 gives "15px" and 13.4 gives "13px".
    if (std::abs(size - 14) > 0.5) declarations.push_back("font-size:" + std::to_string(std::lround(size)) + "px");
    std::string family;
    if (!isSystemFamily(format, document, family)) declarations.push_back("font-family:'" + quotableFamily(family) + "'");
    // HTML output knows two weights: DemiBold and heavier become 700, and lighter ones are written
    // without a declaration.
    if (format.fontWeight() >= QFont::DemiBold) declarations.push_back("font-weight:700");
    if (format.fontItalic()) declarations.push_back("font-style:italic");
    std::optional<std::string> link;
    if (format.isAnchor() || !format.anchorHref().isEmpty()) {
      link = linkURL(QVariant(format.anchorHref()));
      // A refused link loses its anchor but keeps its text. Because link is now empty, the run's
      // own colour and underline are written below as for ordinary text.
      if (link && (link->empty() || !allowedLink(*link))) link.reset();
    }
    if (!link && format.foreground().style() != Qt::NoBrush) {
      const QColor color = format.foreground().color();
      const auto value = hex(color);
      // Default text colours are not written. attributed sets 1d1d1f around the HTML it reads and
      // turns it into the base colour, so text without a declaration comes back in the default
      // colour.
      if (value && *value != "1d1d1f" && *value != "f2f2f7" && color != RichFormat::baseColor())
        declarations.push_back("color:#" + *value);
    }
    if (format.background().style() != Qt::NoBrush && format.background().color().alpha() > 0) {
      if (auto value = hex(format.background().color())) declarations.push_back("background-color:#" + *value);
    }
    std::vector<std::string> decorations;
    if (!link && (format.fontUnderline() || format.underlineStyle() != QTextCharFormat::NoUnderline))
      decorations.push_back("underline");
    if (format.fontStrikeOut()) decorations.push_back("line-through");
    if (!decorations.empty()) {
      // Both decorations share one declaration, because in CSS a second text-decoration would
      // override the first. Underlined and struck-out text gives "text-decoration:underline
      // line-through".
      std::string joined = "text-decoration:" + decorations.front();
      if (decorations.size() > 1) joined += " " + decorations[1];
      declarations.push_back(joined);
    }
    std::string run = text;
    if (!declarations.empty()) {
      std::string css;
      for (const auto& declaration : declarations) {
        if (!css.empty()) css += ';';
        css += declaration;
      }
      run = "<span style=\"" + escapeAttribute(css) + "\">" + text + "</span>";
    }
    if (link) run = "<a href=\"" + escape(*link) + "\">" + run + "</a>";
    out += run;
  }
  return out;
}

std::string SignatureStore::html(const QTextDocument& text) {
  std::vector<QTextBlock> blocks;
  for (QTextBlock block = text.begin(); block.isValid(); block = block.next()) {
    if (!RichTable::isStructural(block)) blocks.push_back(block);
  }
  // Empty blocks inside a table cell are kept even at the very end, since dropping them would take
  // cells away from the run handed to RichTable.
  while (!blocks.empty() && blocks.back().text().isEmpty() && !RichTable::cell(text, blocks.back().position(), 0))
    blocks.pop_back();

  const RichTable::InlineHTML cellText = [](const QTextBlock& block) {
    return inlineHTML(block, 0, static_cast<int>(block.text().size()));
  };
  std::vector<std::string> out;
  std::string open;
  // Must be called before a table or an ordinary paragraph is added, and once after the loop;
  // otherwise that content would land inside the open list. It does nothing when no list is open.
  auto closeList = [&] {
    if (!open.empty()) out.push_back("</" + open + ">");
    open.clear();
  };
  std::size_t i = 0;
  while (i < blocks.size()) {
    const QTextBlock& block = blocks[i];
    if (auto cell = RichTable::cell(text, block.position(), 0); cell && cell->table != nullptr) {
      std::vector<QTextBlock> run;
      while (i < blocks.size()) {
        auto next = RichTable::cell(text, blocks[i].position(), 0);
        // Comparing the table pointers ends the run where another table begins, so two adjacent
        // tables are written separately. The first block belongs to the table by the test above,
        // so the run holds at least one block and i advances.
        if (!next || next->table != cell->table) break;
        run.push_back(blocks[i]);
        ++i;
      }
      closeList();
      out.push_back(RichTable::html(text, run, 0, cellText));
      continue;
    }
    const std::string content = block.text().toStdString();
    const auto marker = RichFormat::listMarker(block.text());
    if (marker) {
      const std::string kind = marker->numbered ? "ol" : "ul";
      // Neighbouring items of one kind share a list; a change from bullets to numbers closes the
      // old list first.
      if (open != kind) {
        closeList();
        out.push_back("<" + kind + ">");
        open = kind;
      }
      const int markerLength = marker->length;
      // The marker is part of the paragraph's text, so the item starts behind it. Otherwise the
      // marker would appear twice, once as text and once drawn by the list element.
      out.push_back("<li>" + inlineHTML(block, markerLength, static_cast<int>(block.text().size())) + "</li>");
      ++i;
      continue;
    }
    closeList();
    if (content.empty()) {
      out.push_back("<div><br></div>");
      ++i;
      continue;
    }
    std::string style;
    const QTextBlockFormat format = block.blockFormat();
    const double head = RichFormat::headIndent(format);
    const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
    // At most one style is written: an indented paragraph gets its margin and no alignment.
    if (head > 0) style = "margin-left:" + std::to_string(std::lround(head)) + "px";
    else if (alignment & Qt::AlignHCenter) style = "text-align:center";
    else if (alignment & Qt::AlignRight) style = "text-align:right";
    const std::string body = inlineHTML(block, 0, static_cast<int>(block.text().size()));
    // body can be empty although the block has text, for example when its only character is a
    // picture that gave no tag. The "<br>" then keeps the line from collapsing.
    out.push_back("<div" + (style.empty() ? std::string() : " style=\"" + escapeAttribute(style) + "\"") + ">" +
                  (body.empty() ? "<br>" : body) + "</div>");
    ++i;
  }
  closeList();
  std::string joined;
  for (const auto& piece : out) {
    if (!joined.empty()) joined += '\n';
    joined += piece;
  }
  return joined;
}

// ---------------------------------------------------------------- reading

std::unique_ptr<QTextDocument> SignatureStore::attributed(std::string_view html) {
  auto document = RichTextDocument::make();
  // The wrapper is added after cleaning, so its base size and colour reach the import whatever the
  // cleaner does with styles.
  const std::string cleaned = RichHTMLCleaner::clean(sanitize(html));
  // The body's own font is the document default (the system font); only size and colour are set.
  const std::string wrapped = "<div style=\"font-size:14px;color:#1d1d1f\">" + cleaned + "</div>";
  document->setHtml(QString::fromStdString(wrapped));

  // Line separators become paragraph breaks; trailing empty paragraphs go.
  QTextCursor cursor(document.get());
  for (;;) {
    // Each search starts where the last replacement left the cursor, behind the new paragraph
    // break. As the separator found is removed, the loop ends once find returns a null cursor.
    cursor = document->find(QString(QChar::LineSeparator), cursor);
    if (cursor.isNull()) break;
    cursor.removeSelectedText();
    // insertBlock without arguments carries over the current block format, so both halves of a
    // split paragraph keep the same alignment and indent.
    cursor.insertBlock();
  }
  while (document->blockCount() > 1) {
    QTextBlock last = document->lastBlock();
    if (!last.text().isEmpty() || RichTable::isStructural(last) || RichTable::cell(*document, last.position(), 0))
      break;
    const int before = document->blockCount();
    QTextCursor remove(document.get());
    remove.setPosition(last.position());
    // Deleting the character before the last block removes the paragraph break and merges the
    // empty block into the one above.
    remove.deletePreviousChar();
    // If the deletion did not lower the block count, another round would meet the same block
    // again, so the loop has to stop here.
    if (document->blockCount() >= before) break;
  }
  // Default black text follows the appearance: it takes the base colour.
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (format.foreground().style() == Qt::NoBrush) continue;
      const auto value = hex(format.foreground().color());
      // A colour without a hex form compares unequal to both values and is left as it is.
      if (value != "1d1d1f" && value != "000000") continue;
      QTextCursor recolour(document.get());
      recolour.setPosition(fragment.position());
      recolour.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      QTextCharFormat change;
      change.setForeground(RichFormat::baseColor());
      // Merging a format that holds just the foreground leaves size, weight, links and the other
      // properties of the run as they are.
      recolour.mergeCharFormat(change);
    }
  }
  return document;
}

} // namespace brisvane
