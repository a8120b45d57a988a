/*
 * Turns the body's XML events into plain text in a single walk, with one flag deciding which
 * character data counts.
 */
#include "MCPKit/DOCXText.h"

#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPZip.h"
#include "MCPKit/XMLWalk.h"

namespace mcpkit {

std::string DOCXText::read(const MCPZip& package) {
  const std::optional<std::string> body = package.read("word/document.xml");
  if (!body)
    throw MCPToolError("The document has no body.");
  std::string text;
  bool inRun = false;
  XMLWalk walk;
  walk.onStart = [&](const std::string& name, const XMLWalk::Attributes&) {
    if (name == "t")
      inRun = true;
    else if (name == "tab")
      text += '\t';
    else if (name == "br" || name == "cr")
      text += '\n';
  };
  walk.onEnd = [&](const std::string& name) {
    if (name == "t") {
      inRun = false;
    } else if (name == "p") {
      text += '\n';
    } else if (name == "tc") {
      // The cell's last paragraph has already added a line feed, which the tab replaces: "A\n"
      // becomes "A\t". Line feeds between paragraphs of one cell stay.
      if (text.ends_with('\n'))
        text.pop_back();
      text += '\t';
    } else if (name == "tr") {
      // The last cell's tab gives way to the row's end, so "A\tB\t" becomes "A\tB\n".
      if (text.ends_with('\t'))
        text.pop_back();
      text += '\n';
    }
  };
  walk.onText = [&](std::string_view run) {
    if (inRun)
      text.append(run);
  };
  walk.run(*body);
  return text;
}

} // namespace mcpkit
