// The removals and checks of pasted spreadsheet HTML, as forward scans. Each pass reads the HTML
// once: where an expression would search ahead for a closing text ("</script>", ">", a quote,
// ")"), the scan asks a NextOccurrence, which keeps its answer for the later positions that it
// still lies ahead of, so that a paste of a thousand unclosed tags costs no more than one.

#include "RichText/RichPaste.h"

#include "RichText/TextScan.h"

#include <map>

namespace brisvane {
using scan::npos;

namespace {

/// Whole elements: "<" + name + boundary, then everything up to and with the nearest end tag of
/// the same name ("</" + name, white space, ">"), which begins at or after the name's end.
struct ElementRemoval {
  std::string_view html;
  std::vector<std::string_view> names;
  std::map<std::string_view, scan::NextOccurrence> endTags;

  ElementRemoval(std::string_view text, std::vector<std::string_view> list) : html(text), names(std::move(list)) {
    for (std::string_view name : names) endTags.emplace(name, scan::nextEndTag(html, name));
  }
  std::size_t operator()(std::size_t at) {
    if (html[at] != '<') return npos;
    const auto name = scan::nameAt(html, at + 1, names);
    if (!name) return npos;
    const std::size_t close = endTags.at(*name).from(at + 1 + name->size());
    if (close == npos) return npos;
    return html.find('>', close) + 1;
  }
};

/// Single tags: "<" + name + boundary + everything up to the next ">".
struct TagRemoval {
  std::string_view html;
  std::vector<std::string_view> names;
  bool closingToo = false;
  scan::NextOccurrence nextClose;

  TagRemoval(std::string_view text, std::vector<std::string_view> list, bool closing = false)
      : html(text), names(std::move(list)), closingToo(closing), nextClose(scan::nextByte(text, '>')) {}
  std::size_t operator()(std::size_t at) {
    if (html[at] != '<') return npos;
    std::size_t name = at + 1;
    if (closingToo && name < html.size() && html[name] == '/') ++name;
    const auto found = scan::nameAt(html, name, names);
    if (!found) return npos;
    const std::size_t close = nextClose.from(name + found->size());
    return close == npos ? npos : close + 1;
  }
};

/// After "=" and white space: a value in double quotes, else in single quotes, else a run of
/// anything but white space and ">" (at least one character). The end of the value, or npos.
struct ValueEnd {
  std::string_view html;
  scan::NextOccurrence nextDouble;
  scan::NextOccurrence nextSingle;

  explicit ValueEnd(std::string_view text)
      : html(text), nextDouble(scan::nextByte(text, '"')), nextSingle(scan::nextByte(text, '\'')) {}
  std::size_t operator()(std::size_t at) {
    if (at >= html.size()) return npos;
    if (html[at] == '"' || html[at] == '\'') {
      const std::size_t close = (html[at] == '"' ? nextDouble : nextSingle).from(at + 1);
      if (close != npos) return close + 1;
    }
    std::size_t end = at;
    while (end < html.size() && html[end] != '>' && scan::spaceAt(html, end) == 0) end += scan::scalarLength(html, end);
    return end > at ? end : npos;
  }
};

/// "=" with white space around it, from `at`: the position after it, or npos.
std::size_t afterEquals(std::string_view html, std::size_t at) {
  at = scan::skipSpaces(html, at);
  if (at >= html.size() || html[at] != '=') return npos;
  return scan::skipSpaces(html, at + 1);
}

// 1. Active elements with their content.
std::string withoutElements(std::string_view html) {
  return scan::removing(html, ElementRemoval(html, {"script", "iframe", "object", "embed", "applet", "form", "svg", "math",
                                              "video", "audio", "frameset", "noscript", "template"}));
}

// 2. Remaining tags of active and form elements.
std::string withoutTags(std::string_view html) {
  return scan::removing(html, TagRemoval(html, {"script", "iframe", "object", "embed", "applet", "form", "link", "meta",
                                          "base", "input", "button", "textarea", "select", "frame", "source",
                                          "track", "video", "audio", "picture"}));
}

// 3. Pictures whose tag names no "data:" or "mail-sig:" source: "src" at a word boundary, "="
// with white space around it, an optional quote, the scheme.
std::string withoutRemotePictures(std::string_view html) {
  scan::NextOccurrence nextClose = scan::nextByte(html, '>');
  scan::NextOccurrence nextLocalSource([html](std::size_t from) {
    for (std::size_t at = from; (at = scan::findLiteral(html, "src", at)) != npos; ++at) {
      if (!scan::boundaryAt(html, at)) continue;
      std::size_t value = afterEquals(html, at + 3);
      if (value == npos) continue;
      if (value < html.size() && (html[value] == '"' || html[value] == '\'')) ++value;
      if (scan::literalAt(html, value, "data:") || scan::literalAt(html, value, "mail-sig:")) return at;
    }
    return npos;
  });
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    if (html[at] != '<' || !scan::nameAt(html, at + 1, {"img"})) return npos;
    const std::size_t close = nextClose.from(at + 4);
    if (close == npos) return npos;
    const std::size_t local = nextLocalSource.from(at + 4);
    return local != npos && local < close ? npos : close + 1;
  });
}

// 4. Event handlers and attributes that load or submit, with the white space before them.
std::string withoutLoadingAttributes(std::string_view html) {
  ValueEnd valueEnd(html);
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    const std::size_t space = scan::spaceAt(html, at);
    if (space == 0) return npos;
    const std::size_t name = at + space;
    std::size_t nameEnd = npos;
    if (scan::literalAt(html, name, "on")) {
      std::size_t letters = name + 2;
      while (letters < html.size() && std::isalpha(static_cast<unsigned char>(html[letters]))) ++letters;
      if (letters > name + 2) nameEnd = letters;
    } else if (auto literal = scan::oneOfAt(html, name, {"background", "srcset", "lowsrc", "dynsrc", "poster",
                                                         "formaction", "action", "xlink:href"})) {
      nameEnd = name + literal->size();
    }
    if (nameEnd == npos) return npos;
    const std::size_t value = afterEquals(html, nameEnd);
    return value == npos ? npos : valueEnd(value);
  });
}

// 5. Script and data links.
std::string withoutScriptLinks(std::string_view html) {
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    const std::size_t space = scan::spaceAt(html, at);
    if (space == 0 || !scan::literalAt(html, at + space, "href")) return npos;
    std::size_t value = afterEquals(html, at + space + 4);
    if (value == npos) return npos;
    if (value < html.size() && (html[value] == '"' || html[value] == '\'')) value = scan::skipSpaces(html, value + 1);
    const auto scheme = scan::oneOfAt(html, value, {"javascript:", "vbscript:", "data:"});
    if (!scheme) return npos;
    std::size_t end = value + scheme->size();
    while (end < html.size() && html[end] != '>' && scan::spaceAt(html, end) == 0) end += scan::scalarLength(html, end);
    return end;
  });
}

// 6. Style imports, through the next ";" (or the end).
std::string withoutImports(std::string_view html) {
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    if (!scan::literalAt(html, at, "@import")) return npos;
    const std::size_t semicolon = html.find(';', at + 7);
    return semicolon == npos ? html.size() : semicolon + 1;
  });
}

// 7. url(...) in styles.
std::string withoutURLs(std::string_view html) {
  scan::NextOccurrence nextParen = scan::nextByte(html, ')');
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    if (!scan::literalAt(html, at, "url")) return npos;
    const std::size_t open = scan::skipSpaces(html, at + 3);
    if (open >= html.size() || html[open] != '(') return npos;
    const std::size_t close = nextParen.from(open + 1);
    return close == npos ? npos : close + 1;
  });
}

// 8. expression( in styles.
std::string withoutExpressions(std::string_view html) {
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    if (!scan::literalAt(html, at, "expression")) return npos;
    const std::size_t open = scan::skipSpaces(html, at + 10);
    return open < html.size() && html[open] == '(' ? open + 1 : npos;
  });
}

} // namespace

std::string RichPaste::withoutUnsafe(std::string_view html) {
  std::string out = withoutElements(html);
  out = withoutTags(out);
  out = withoutRemotePictures(out);
  out = withoutLoadingAttributes(out);
  out = withoutScriptLinks(out);
  out = withoutImports(out);
  out = withoutURLs(out);
  return withoutExpressions(out);
}

bool RichPaste::hasExcelProgID(std::string_view html) {
  // Everything from "<meta" to "excel.sheet" lies before the next ">". Within that stretch the
  // earliest "name = progid" leaves the most room for the "content = excel.sheet" after it (one
  // character at least between each part), so one look per stretch decides it.
  auto part = [](std::string_view stretch, std::size_t from, std::string_view key,
                 std::string_view value) -> std::size_t {
    for (std::size_t at = from; (at = scan::findLiteral(stretch, key, at)) != npos; ++at) {
      std::size_t after = afterEquals(stretch, at + key.size());
      if (after == npos) continue;
      if (after < stretch.size() && (stretch[after] == '"' || stretch[after] == '\'')) ++after;
      if (scan::literalAt(stretch, after, value)) return after + value.size();
    }
    return npos;
  };
  for (std::size_t at = 0; (at = scan::findLiteral(html, "<meta", at)) != npos;) {
    const std::size_t close = html.find('>', at);
    const std::string_view stretch = html.substr(0, close == npos ? html.size() : close);
    const std::size_t named = part(stretch, at + 6, "name", "progid");
    if (named != npos && part(stretch, named + 1, "content", "excel.sheet") != npos) return true;
    if (close == npos) return false;
    at = close + 1;
  }
  return false;
}

std::string RichPaste::withoutWrapper(std::string_view html) {
  scan::NextOccurrence nextCommentEnd([html](std::size_t from) { return from < html.size() ? html.find("-->", from) : npos; });
  scan::NextOccurrence nextClose = scan::nextByte(html, '>');
  scan::NextOccurrence headEnd = scan::nextEndTag(html, "head");
  scan::NextOccurrence styleEnd = scan::nextEndTag(html, "style");
  auto through = [&](std::size_t found) { return found == npos ? npos : html.find('>', found) + 1; };
  return scan::removing(html, [&](std::size_t at) -> std::size_t {
    if (html[at] != '<') return npos;
    if (scan::literalAt(html, at, "<!--")) {
      const std::size_t end = nextCommentEnd.from(at + 4);
      if (end != npos) return end + 3;
    }
    if (scan::literalAt(html, at, "<!doctype")) {
      const std::size_t end = nextClose.from(at + 9);
      if (end != npos) return end + 1;
    }
    if (scan::nameAt(html, at + 1, {"head"})) {
      if (const std::size_t end = through(headEnd.from(at + 5)); end != npos) return end;
    }
    if (scan::nameAt(html, at + 1, {"style"})) {
      if (const std::size_t end = through(styleEnd.from(at + 6)); end != npos) return end;
    }
    std::size_t name = at + 1;
    if (!scan::nameAt(html, name, {"meta"})) {
      if (name < html.size() && html[name] == '/') ++name;
      if (!scan::nameAt(html, name, {"html", "body", "google-sheets-html-origin"})) return npos;
    }
    const std::size_t end = nextClose.from(name + 1);
    return end == npos ? npos : end + 1;
  });
}

} // namespace brisvane
