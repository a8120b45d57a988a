// libFuzzer target: the HTML tokenizer, the character-reference decoder and the hidden-content
// rules over arbitrary bytes. Besides crashes and sanitizer reports it checks the invariants the
// token model promises: well-formed UTF-8 everywhere, lower-case tag names, bounded attributes.

#include "Rendering/HTMLEntities.h"
#include "Rendering/HTMLHidden.h"
#include "Rendering/HTMLTokenizer.h"
#include "Support/Text/UTF8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void requireTokenizerInvariant(bool holds) {
  if (!holds) {
    std::abort();
  }
}

bool isLowerTagName(std::string_view name) {
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      return false;
    }
  }
  return !name.empty();
}

void checkTokenAttrs(const std::vector<zarodido::HTMLAttr>& attrs) {
  requireTokenizerInvariant(attrs.size() <= zarodido::HTMLTokenizer::styleAndHiddenAttributeLimit);
  for (const auto& attr : attrs) {
    requireTokenizerInvariant(zarodido::text::isValidUTF8(attr.name));
    requireTokenizerInvariant(zarodido::text::isValidUTF8(attr.value));
  }
  (void)zarodido::HTMLHidden::isHidden(attrs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zarodido::HTMLToken;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto tokens = zarodido::HTMLTokenizer::tokenize(html);
  for (const auto& token : tokens) {
    if (const auto* text = token.as<HTMLToken::Text>()) {
      requireTokenizerInvariant(!text->text.empty() && zarodido::text::isValidUTF8(text->text));
      requireTokenizerInvariant(
          zarodido::text::isValidUTF8(zarodido::HTMLEntities::decode(text->text)));
    } else if (const auto* start = token.as<HTMLToken::Start>()) {
      requireTokenizerInvariant(isLowerTagName(start->name));
      checkTokenAttrs(start->attrs);
    } else if (const auto* end = token.as<HTMLToken::End>()) {
      requireTokenizerInvariant(isLowerTagName(end->name));
    } else if (const auto* raw = token.as<HTMLToken::RawElement>()) {
      requireTokenizerInvariant(raw->name == "script" || raw->name == "style");
      requireTokenizerInvariant(zarodido::text::isValidUTF8(raw->content));
      checkTokenAttrs(raw->attrs);
    }
  }
  (void)zarodido::HTMLHidden::unclosedWrappers(tokens);
  return 0;
}
