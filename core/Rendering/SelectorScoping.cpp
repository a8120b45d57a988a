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

std::string_view scopingReadName(std::string_view text, std::size_t& at) {
  std::size_t begin = at;
  while (at < text.size() && scopingIsNameByte(text[at])) {
    ++at;
  }
  return text.substr(begin, at - begin);
}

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

std::optional<RenderStylesheet::ScopedSelector> RenderStylesheet::selector(std::string_view text) {
  if (text.empty() || scopingTooLong(text)) {
    return std::nullopt;
  }
  const std::string scopeClass = "." + std::string(scope);
  std::vector<std::string> parts;
  std::optional<char> pending;
  std::vector<std::string> subjectClasses;
  auto onlyScope = [&] { return parts.size() == 1 && parts[0] == scopeClass; };

  std::size_t at = 0;
  while (at < text.size()) {
    char c = text[at];
    if (c == '\t' || c == '\n' || c == ' ') {
      if (!parts.empty() && !pending) {
        pending = ' ';
      }
      ++at;
      continue;
    }
    if (c == '>' || c == '+' || c == '~') {
      if (parts.empty()) {
        return std::nullopt;
      }
      pending = c;
      ++at;
      continue;
    }

    std::optional<std::string> type;
    if (c == '*') {
      type = "*";
      ++at;
    } else if (scopingIsASCIILetter(c)) {
      std::string name = text::asciiLowercased(scopingReadName(text, at));
      if (!RenderSanitizer::allowedTags.contains(name) && name != "body" && name != "html") {
        return std::nullopt;
      }
      type = std::move(name);
    }
    std::vector<std::string> classes;
    std::vector<std::string> pseudos;
    while (at < text.size() && (text[at] == '.' || text[at] == ':')) {
      char marker = text[at];
      ++at;
      std::string_view name = scopingReadName(text, at);
      if (marker == '.') {
        if (!isValidClass(name)) {
          return std::nullopt;
        }
        classes.emplace_back(name);
      } else {
        std::string lower = text::asciiLowercased(name);
        if (!allowedPseudo().contains(lower)) {
          return std::nullopt;
        }
        pseudos.push_back(std::move(lower));
      }
    }

    if (!type && classes.empty() && pseudos.empty()) {
      return std::nullopt;
    }
    if (type == "body" || type == "html") {
      if (!classes.empty() || !pseudos.empty()) {
        return std::nullopt;
      }
      if (!parts.empty() && !onlyScope()) {
        return std::nullopt;
      }
      parts = {scopeClass};
      subjectClasses.clear();
      pending.reset();
      continue;
    }
    if (!type && classes.empty()) {
      return std::nullopt;
    }
    if (parts.empty()) {
      parts.push_back(scopeClass);
      parts.emplace_back(" ");
    } else if (pending) {
      parts.emplace_back(1, *pending);
    } else if (onlyScope()) {
      parts.emplace_back(" ");
    } else {
      return std::nullopt;
    }
    std::string compound = type.value_or("");
    for (const std::string& name : classes) {
      compound += ".";
      compound += classPrefix;
      compound += name;
    }
    for (const std::string& pseudo : pseudos) {
      compound += ":" + pseudo;
    }
    parts.push_back(std::move(compound));
    subjectClasses = std::move(classes);
    pending.reset();
  }

  if (parts.empty() || (pending && *pending != ' ')) {
    return std::nullopt;
  }
  ScopedSelector result;
  for (const std::string& part : parts) {
    result.selector += part;
  }
  result.subjectClasses = std::move(subjectClasses);
  return result;
}

std::optional<RenderStylesheet::SimpleSelector>
RenderStylesheet::simpleSelector(std::string_view text) {
  if (text.empty() || scopingTooLong(text)) {
    return std::nullopt;
  }
  std::size_t dot = text.find('.');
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
  return SheetSizeIndex(rules).sizeOf(tag, classes);
}

} // namespace zarodido
