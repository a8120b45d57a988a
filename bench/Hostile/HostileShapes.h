#pragma once

// The shapes of the hostile readers benchmark: a reader fed a text built for a size. Each shape
// is named reader/shape; its input is built once per size, outside the timed loop.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::bench {

/// Runs one reader on a text; returns something of the result so that the call is not optimised
/// away.
using Run = std::function<std::size_t(const std::string&)>;
/// Builds a shape's text of at least (about) the given size.
using Make = std::function<std::string(std::size_t)>;

struct Shape {
  const char* name;
  Make make;
  Run run;
};

/// unit repeated until the text holds at least n bytes.
std::string repeated(std::string_view unit, std::size_t n);
/// A unit repeated to the size.
Make fill(std::string unit);
/// A head, then a unit repeated to the size, then a tail.
Make around(std::string head, std::string unit, std::string tail);

/// Readers that both the named shapes and the densest shapes run: a ticket read from a plain-text
/// body, one read from an HTML body, and one-time codes redacted from a text.
Run ticketsFromText();
Run ticketsFromHTML();
Run redactedCodes();

/// The shapes that make each reader hold the most: the shortest input that makes it create one
/// more object (a value, a field, an item, a line), repeated to the size.
std::vector<Shape> densestShapes();

} // namespace zarodido::bench
