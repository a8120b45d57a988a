// Confining one selector of a message's style sheet to the message, and the size rules that
// simple selectors declare.

#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Rendering/SheetSizeIndex.h"
#include "Support/Text/Unicode.h"

namespace zarodido {
namespace {

constexpr std::size_t scopingMaxSelectorCharacters = 300;

bool scopingIsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool scopingIsNameByte(char c) {
  return scopingIsASCIILetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Moves `at` past the name and returns a view into the text; the view is empty, and `at` unmoved,
// when no name starts there.
std::string_view scopingReadName(std::string_view text, std::size_t& at) {
  std::size_t begin = at;
  while (at < text.size() && scopingIsNameByte(text[at])) {
    ++at;
  }
  return text.substr(begin, at - begin);
}

// Characters never outnumber bytes, so counting is needed only above 300 bytes. 200 two-byte
// letters take 400 bytes and still pass.
bool scopingTooLong(std::string_view text) {
  return text.size() > scopingMaxSelectorCharacters && text::characterCount(text) > scopingMaxSelectorCharacters;
}

} // namespace

const std::set<std::string, std::less<>>& RenderStylesheet::allowedPseudo() {
  static const std::set<std::string, std::less<>> names = {
      "first-child", "last-child", "hover", "link", "visited", "active", "focus"};
  return names;
}

bool RenderStylesheet::isValidClass(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return false;
  }
  for (char c : name) {
    if (!scopingIsNameByte(c)) {
      return false;
    }
  }
  return true;
}

// Each turn of the loop reads blanks, a combinator or one compound, and the text is written from
// the parsed form only after all of it was accepted. "body > p.Note" parses as scope, '>', p with
// class Note, and comes out as ".mc-msg>p.x-Note".
std::optional<RenderStylesheet::ScopedSelector> RenderStylesheet::selector(std::string_view text) {
  if (text.empty() || scopingTooLong(text)) {
    return std::nullopt;
  }
  ParsedSelector parsed;
  // The combinator read since the last compound, waiting for its right-hand side.
  std::optional<char> pending;
  auto onlyScope = [&] { return parsed.compounds.size() == 1; };
  SelectorCompound scopeCompound;
  scopeCompound.scope = true;

  std::size_t at = 0;
  while (at < text.size()) {
    char c = text[at];
    if (c == '\t' || c == '\n' || c == ' ') {
      // A blank counts as the descendant combinator only when none is pending, so the spaces in "a
      // > b" leave '>' in place. Leading blanks mean nothing.
      if (!parsed.compounds.empty() && !pending) {
        pending = ' ';
      }
      ++at;
      continue;
    }
    if (c == '>' || c == '+' || c == '~') {
      if (parsed.compounds.empty()) {
        return std::nullopt;
      }
      pending = c;
      ++at;
      continue;
    }

    SelectorCompound compound;
    bool& universal = compound.universal;
    if (c == '*') {
      universal = true;
      ++at;
    } else if (scopingIsASCIILetter(c)) {
      std::string name = text::asciiLowercased(scopingReadName(text, at));
      if (!RenderSanitizer::allowedTags.contains(name) && name != "body" && name != "html") {
        return std::nullopt;
      }
      compound.tag = std::move(name);
    }
    // Classes and pseudo-classes may come in any order. In "p::before" the name after the first
    // colon is empty, which is no allowed pseudo-class, so the selector is refused.
    while (at < text.size() && (text[at] == '.' || text[at] == ':')) {
      char marker = text[at];
      ++at;
      std::string_view name = scopingReadName(text, at);
      if (marker == '.') {
        if (!isValidClass(name)) {
          return std::nullopt;
        }
        compound.classes.emplace_back(name);
      } else {
        std::string lower = text::asciiLowercased(name);
        if (!allowedPseudo().contains(lower)) {
          return std::nullopt;
        }
        compound.pseudos.push_back(std::move(lower));
      }
    }

    // A character that starts no compound, such as '#' or '[', has not moved `at`; returning here
    // also keeps the loop from standing still.
    if (!universal && !compound.tag && compound.classes.empty() && compound.pseudos.empty()) {
      return std::nullopt;
    }
    // Both names fold into the scope, so "html body p" becomes ".mc-msg p". They are accepted only
    // at the start: "p body" is refused, and so is "body.dark".
    if (compound.tag == "body" || compound.tag == "html") {
      if (!compound.classes.empty() || !compound.pseudos.empty()) {
        return std::nullopt;
      }
      if (!parsed.compounds.empty() && !onlyScope()) {
        return std::nullopt;
      }
      parsed.compounds = {scopeCompound};
      parsed.combinators.clear();
      pending.reset();
      continue;
    }
    // Pseudo-classes alone, as in ":hover", are refused; "*:hover" is accepted.
    if (!universal && !compound.tag && compound.classes.empty()) {
      return std::nullopt;
    }
    compound.classes.shrink_to_fit();
    compound.pseudos.shrink_to_fit();
    // A selector that does not name body or html starts as a descendant of the scope, so "p"
    // becomes ".mc-msg p". This keeps one combinator fewer than compounds.
    if (parsed.compounds.empty()) {
      parsed.compounds.push_back(scopeCompound);
      parsed.combinators += ' ';
    } else if (pending) {
      parsed.combinators += *pending;
    } else if (onlyScope()) {
      parsed.combinators += ' ';
    } else {
      // Two compounds with nothing between them, as in "p*", are refused.
      return std::nullopt;
    }
    parsed.compounds.push_back(std::move(compound));
    pending.reset();
  }

  // A trailing blank is harmless, but a trailing '>', '+' or '~' lacks its right-hand side. Text
  // of blanks alone leaves no compounds.
  if (parsed.compounds.empty() || (pending && *pending != ' ')) {
    return std::nullopt;
  }
  parsed.compounds.shrink_to_fit();
  ScopedSelector result;
  result.selector = "." + std::string(scope);
  // Compound 0 is the scope, already written; combinators[i - 1] stands between compounds i - 1
  // and i.
  for (std::size_t i = 1; i < parsed.compounds.size(); ++i) {
    result.selector += parsed.combinators[i - 1];
    const SelectorCompound& compound = parsed.compounds[i];
    result.selector += compound.universal ? "*" : compound.tag.value_or("");
    for (const std::string& name : compound.classes) {
      result.selector += ".";
      result.selector += classPrefix;
      result.selector += name;
    }
    for (const std::string& pseudo : compound.pseudos) {
      result.selector += ":" + pseudo;
    }
  }
  const SelectorCompound& subject = parsed.compounds.back();
  // The subject is a reference into `parsed`, so its classes must be copied before `parsed` is
  // moved away.
  result.subjectClasses = subject.scope ? std::vector<std::string>{} : subject.classes;
  result.parsed = std::move(parsed);
  return result;
}

// For ".mc-msg p.x-note:hover" the high half is 3 (scope, class, pseudo-class) and the low half 1,
// giving 0x30001. The length limit in selector() keeps the type count far from spilling into the
// high half.
uint32_t ParsedSelector::specificity() const {
  uint32_t classes = 0;
  uint32_t types = 0;
  for (const SelectorCompound& compound : compounds) {
    classes += compound.scope ? 1 : static_cast<uint32_t>(compound.classes.size() +
                                                          compound.pseudos.size());
    types += compound.tag ? 1 : 0;
  }
  return (classes << 16) | types;
}

std::optional<RenderStylesheet::SimpleSelector>
RenderStylesheet::simpleSelector(std::string_view text) {
  if (text.empty() || scopingTooLong(text)) {
    return std::nullopt;
  }
  std::size_t dot = text.find('.');
  // Without a dot the whole text is the tag part, so blanks, combinators or pseudo-classes in it
  // fail the letter check. "TD.a.b" yields tag td and classes a and b.
  std::string_view tagPart = text.substr(0, dot);
  SimpleSelector result;
  if (!tagPart.empty()) {
    for (char c : tagPart) {
      if (!scopingIsASCIILetter(c)) {
        return std::nullopt;
      }
    }
    result.tag = text::asciiLowercased(tagPart);
  }
  while (dot != std::string_view::npos) {
    std::size_t next = text.find('.', dot + 1);
    // The name runs to the next dot or the end. It is empty for "p." and "p..a", which
    // isValidClass refuses; a repeated class collapses in the set.
    std::string_view name =
        text.substr(dot + 1, next == std::string_view::npos ? std::string_view::npos : next - dot - 1);
    if (!isValidClass(name)) {
      return std::nullopt;
    }
    result.classes.emplace(name);
    dot = next;
  }
  if (!result.tag && result.classes.empty()) {
    return std::nullopt;
  }
  return result;
}

RenderSanitizer::DeclaredSize RenderSanitizer::sheetSize(const std::vector<SheetSizeRule>& rules,
                                                         std::string_view tag,
                                                         const std::vector<std::string>& classes) {
  // The index is built anew on every call and dropped after the one lookup.
  return SheetSizeIndex(rules).sizeOf(tag, classes);
}

} // namespace zarodido
