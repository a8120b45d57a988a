#pragma once

// An event-driven XML reader (over expat, kept out of this header) for small documents from
// outside: autoconfig files, office documents. It never fetches anything: external entities and
// external DTD subsets are never loaded, and a document that declares an external entity is
// refused. Internal entities are expanded only within a small bound, and the input, the text
// delivered and the nesting depth are capped, so a hostile document costs little.
// Element and attribute names are reported as written (no namespace processing).

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido::xml {

struct Attribute {
  std::string name;
  std::string value;
};

/// Receives the events of one document, in document order, on the reading thread.
class EventHandler {
public:
  virtual ~EventHandler() = default;
  virtual void startElement(std::string_view name, const std::vector<Attribute>& attributes) = 0;
  /// Character data; one run of text may arrive in several pieces.
  virtual void characters(std::string_view text) = 0;
  virtual void endElement(std::string_view name) = 0;
};

struct Limits {
  /// The most bytes of input.
  std::size_t maxBytes = 1 << 20;
  /// The most bytes of character data and attribute values delivered (entity expansion counts).
  std::size_t maxDeliveredBytes = 4 << 20;
  /// The deepest element nesting.
  std::size_t maxDepth = 256;
  /// The most internal entities a document may declare.
  std::size_t maxEntityDeclarations = 16;
};

/// Why a document was refused: malformed XML, a limit passed or an external entity declared.
class ParseError : public std::exception {
public:
  explicit ParseError(std::string detail) : detail_(std::move(detail)) {}
  const char* what() const noexcept override { return detail_.c_str(); }

private:
  std::string detail_;
};

/// Reads document and reports its events to handler. Throws ParseError when the document is not
/// well-formed XML or breaks a limit; events already delivered stay delivered. Input over
/// limits.maxBytes is refused before any event. Exceptions thrown by the handler are passed on.
void parse(std::string_view document, EventHandler& handler, const Limits& limits = {});

} // namespace zarodido::xml
