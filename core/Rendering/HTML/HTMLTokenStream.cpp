// Reading a token stream. The stream is filled by the tokenizer's pass (HTMLTokenizer.cpp).

#include "Rendering/HTML/HTMLTokenStream.h"

namespace zarodido {

HTMLTokenStream::~HTMLTokenStream() = default;

std::string_view HTMLTokenStream::resolve(Slice slice) const {
  if (slice.offset & arenaBit) {
    return std::string_view(arena_).substr(slice.offset & ~arenaBit, slice.length);
  }
  return source_.substr(slice.offset, slice.length);
}

HTMLTokenStream::Token HTMLTokenStream::operator[](std::size_t index) const {
  const Entry& stored = entry(index);
  Token token;
  token.kind = static_cast<HTMLToken::Case>(stored.kind);
  token.name = resolve(stored.name);
  token.text = resolve(stored.text);
  token.attrs = Attrs(this, stored.attrBegin, stored.attrCount);
  token.selfClosing = stored.selfClosing != 0;
  return token;
}

HTMLAttrView HTMLTokenStream::Attrs::operator[](std::size_t index) const {
  const AttrEntry& stored = stream_->attrEntry(begin_ + index);
  return HTMLAttrView{stream_->resolve(stored.name), stream_->resolve(stored.value)};
}

std::optional<std::string_view> HTMLTokenStream::Attrs::find(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const AttrEntry& stored = stream_->attrEntry(begin_ + i);
    if (stored.name.length == name.size() && stream_->resolve(stored.name) == name) {
      return stream_->resolve(stored.value);
    }
  }
  return std::nullopt;
}

std::vector<HTMLToken> HTMLTokenStream::materialize() const {
  std::vector<HTMLToken> tokens;
  tokens.reserve(size_);
  auto copyAttrs = [](const Attrs& attrs) {
    std::vector<HTMLAttr> copied;
    copied.reserve(attrs.size());
    for (HTMLAttrView attr : attrs) {
      copied.push_back(HTMLAttr{std::string(attr.name), std::string(attr.value)});
    }
    return copied;
  };
  for (std::size_t i = 0; i < size_; ++i) {
    Token token = (*this)[i];
    switch (token.kind) {
    case HTMLToken::Case::text:
      tokens.push_back(HTMLToken::text(std::string(token.text)));
      break;
    case HTMLToken::Case::start:
      tokens.push_back(
          HTMLToken::start(std::string(token.name), copyAttrs(token.attrs), token.selfClosing));
      break;
    case HTMLToken::Case::end:
      tokens.push_back(HTMLToken::end(std::string(token.name)));
      break;
    case HTMLToken::Case::rawElement:
      tokens.push_back(HTMLToken::rawElement(std::string(token.name), copyAttrs(token.attrs),
                                             std::string(token.text)));
      break;
    }
  }
  return tokens;
}

} // namespace zarodido
