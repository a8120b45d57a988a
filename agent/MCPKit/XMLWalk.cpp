/*
 * Connects the event-based XML parser to a walker's three optional callbacks. run parses the bytes
 * through a handler that passes each event on at once, shortening element names to their local
 * part, and turns parse errors into a tool error.
 */
#include "MCPKit/XMLWalk.h"

#include "MCPKit/MCPToolError.h"
#include "Platform/XML/XMLReader.h"

namespace mcpkit {
namespace {

constexpr std::size_t slackBytes = 1u << 20;

// Holds a reference to the walker, so it must not outlive it; run keeps it on the stack for one
// parse.
class Handler final : public zarodido::xml::EventHandler {
public:
  explicit Handler(XMLWalk& walk) : walk_(walk) {}

  void startElement(std::string_view name,
                    const std::vector<zarodido::xml::Attribute>& attributes) override {
    if (!walk_.onStart)
      return;
    XMLWalk::Attributes map;
    for (const zarodido::xml::Attribute& attribute : attributes)
      map[attribute.name] = attribute.value;
    walk_.onStart(XMLWalk::local(name), map);
  }
  void characters(std::string_view text) override {
    if (walk_.onText)
      walk_.onText(text);
  }
  void endElement(std::string_view name) override {
    if (walk_.onEnd)
      walk_.onEnd(XMLWalk::local(name));
  }

private:
  XMLWalk& walk_;
};

} // namespace

void XMLWalk::run(std::string_view bytes) {
  zarodido::xml::Limits limits;
  limits.maxBytes = bytes.size();
  // Without entities a part delivers at most its own bytes; the slack covers the few small
  // internal entities real documents declare, and stops an expansion bomb early.
  limits.maxDeliveredBytes = bytes.size() + slackBytes;
  limits.maxDepth = 512;
  Handler handler(*this);
  try {
    // Only ParseError is translated, so an exception thrown by a callback is not mistaken for a
    // damaged part.
    zarodido::xml::parse(bytes, handler, limits);
  } catch (const zarodido::xml::ParseError&) {
    throw MCPToolError("A part of the file is damaged and could not be read.");
  }
}

std::string XMLWalk::local(std::string_view name) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(':', start);
    if (end == std::string_view::npos)
      end = name.size();
    // Empty pieces never replace the last one found: "a:b:" gives "b", and ":" has none and comes
    // back whole.
    if (end > start)
      last = name.substr(start, end - start);
    start = end + 1;
  }
  return last.empty() ? std::string(name) : std::string(last);
}

} // namespace mcpkit
