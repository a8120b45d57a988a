#pragma once

// A small, forgiving HTML tokenizer: one forward pass over the bytes of a document, no tree, no
// state between calls. It knows start tags, end tags, comments, declarations and processing
// instructions, and treats exactly script and style as raw text.

#include "Rendering/HTML/HTMLToken.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace zarodido::HTMLTokenizer {

/// Most attributes a tag keeps in general; beyond it only style and hidden attributes are kept.
inline constexpr std::size_t attributeLimit = 64;
/// Most attributes a tag ever keeps, style and hidden included.
inline constexpr std::size_t styleAndHiddenAttributeLimit = 256;

/// The tokens of an HTML document given as (UTF-8) bytes. Never fails and never reads past the
/// input: malformed markup yields fewer tokens. Text runs come out undecoded and unmerged;
/// attribute values come out with character references decoded; tag and attribute names
/// lower-case; every string with ill-formed UTF-8 replaced by U+FFFD. A construct left open (a
/// start tag without ">", an unclosed quoted value, a comment without "-->", a declaration or
/// processing instruction without ">", an end tag of script or style without ">") ends the list
/// there; script or style content without its end tag runs to the end of the input, and an end
/// tag without ">" is still emitted. Time and memory are linear in the input's length. A reader
/// that walks a whole message once takes the same tokens from HTMLTokenStream, in far less memory.
std::vector<HTMLToken> tokenize(std::string_view html);

} // namespace zarodido::HTMLTokenizer
