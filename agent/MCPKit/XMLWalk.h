#pragma once

// An event walk over one XML part of an office document: element starts (local name and
// attributes), element ends and character data, in document order. Nothing is ever fetched: a part
// that declares an external entity is refused, internal entity expansion is bounded, and the text
// delivered is capped near the part's own size, so a hostile part costs little time and memory.
// Each reader makes its own walker, sets the callbacks it needs and calls run once, on one thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace mcpkit {

class XMLWalk {
public:
  using Attributes = std::map<std::string, std::string>;

  /// An element started: its local name and its attributes (names as written, "r:id").
  std::function<void(const std::string&, const Attributes&)> onStart;
  /// An element ended: its local name.
  std::function<void(const std::string&)> onEnd;
  /// A run of character data (references already replaced); one text may come in several runs.
  std::function<void(std::string_view)> onText;

  /// Walks the part. Throws MCPToolError "A part of the file is damaged and could not be read."
  /// when it is not well-formed, declares an external entity, expands entities beyond the bound
  /// or nests deeper than 512 elements; callbacks made before the error stay made. Errors thrown
  /// by a callback pass on unchanged.
  void run(std::string_view bytes);

  /// The name without its namespace prefix: the last non-empty piece between colons ("w:t" gives
  /// "t"); a name without such a piece is returned unchanged.
  static std::string local(std::string_view name);
};

} // namespace mcpkit
