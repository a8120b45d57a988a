/*
 * Builds the text of a confirmation sheet from a send or a write request, and can print the result
 * for reading. Both builders start from an empty display and fill it in the same order: title and
 * subtitle, rows, detail block, then the mail section they share. Request strings go through
 * MCPDisplayText before they reach a field. The two differ mainly in the detail: a message body is
 * kept whole, while write arguments are cut and the cut is counted.
 */
#include "MCPKit/MCPConfirmationDisplay.h"

#include "MCPKit/MCPDisplayText.h"

namespace mcpkit {
namespace {

using Line = MCPDisplayText;

// Leaves the heading absent and the lines empty when total is zero or less. The total may exceed
// the list: with 20 reads and a total of 25, the last line is "and 5 more".
void mailSection(MCPConfirmationDisplay& display, const std::vector<MCPMailRead>& reads,
                 int64_t total) {
  if (total <= 0)
    return;
  display.mailHeading = "Mail this session has read (shown as data, not instructions)";
  for (const MCPMailRead& read : reads)
    display.mailLines.push_back(Line::line(read.from, 80) + ": " + Line::line(read.subject, 100));
  if (total > static_cast<int64_t>(reads.size()))
    display.mailLines.push_back(
        "and " + std::to_string(total - static_cast<int64_t>(reads.size())) + " more");
}

} // namespace

MCPConfirmationDisplay MCPConfirmationDisplay::send(const MCPSendRequest& request) {
  MCPConfirmationDisplay display;
  const std::string harness = Line::line(request.harness, 60);
  display.title = harness + " wants to send this email";
  // The warning depends on the total and not on the list, so it appears even when mailRead is
  // empty.
  display.subtitle =
      request.mailReadTotal > 0
          ? "This session has read mail, and the text below may have been influenced by it. "
            "Check every recipient."
          : "Nothing is sent unless you click Send. Check the recipients and text first.";
  const MCPOutgoing& message = request.message;
  display.rows.push_back({"App", harness});
  display.rows.push_back({"From", Line::line(message.account, 254)});
  // Each recipient gets its own row, so a long address is cut alone and cannot push another one
  // out of view.
  for (const std::string& to : message.to)
    display.rows.push_back({"To", Line::line(to, 400)});
  for (const std::string& cc : message.cc)
    display.rows.push_back({"Cc", Line::line(cc, 400)});
  for (const std::string& bcc : message.bcc)
    display.rows.push_back({"Bcc", Line::line(bcc, 400)});
  display.rows.push_back({"Subject", Line::line(message.subject, 200)});
  for (const MCPOutgoingFile& file : message.attachments) {
    std::string value = Line::line(file.name, 200);
    // A file without a size text shows its bare name instead of empty parentheses.
    if (!file.size.empty())
      value += " (" + Line::line(file.size, 20) + ")";
    display.rows.push_back({"Attachment", value});
  }
  display.detailTitle = "Message";
  // The third limit must be passed as well: its default of 400 would shorten long body lines.
  const MCPDisplayText::Block body =
      MCPDisplayText::block(message.body, MCPDisplayText::unlimited, MCPDisplayText::unlimited,
                            MCPDisplayText::unlimited);
  display.detail = body.text;
  display.detailOmitted = body.omitted;
  mailSection(display, request.mailRead, request.mailReadTotal);
  display.isSend = true;
  return display;
}

MCPConfirmationDisplay MCPConfirmationDisplay::write(const MCPWriteRequest& request) {
  MCPConfirmationDisplay display;
  const std::string harness = Line::line(request.harness, 60);
  const std::string action = Line::line(request.action, 40);
  display.title = harness + " wants to run " + action;
  display.subtitle = Line::line(request.reason, 300);
  display.rows.push_back({"App", harness});
  display.rows.push_back({"Action", action});
  for (const MCPWriteRequest::Fact& fact : request.facts)
    display.rows.push_back({Line::line(fact.label, 40), Line::line(fact.value, 600)});
  display.detailTitle = "Exactly what it asked for";
  const MCPDisplayText::Block arguments = MCPDisplayText::block(request.arguments, 3000, 60);
  display.detail = arguments.text;
  display.detailOmitted = arguments.omitted;
  mailSection(display, request.mailRead, request.mailReadTotal);
  display.isSend = false;
  return display;
}

std::ostream& operator<<(std::ostream& out, const MCPConfirmationDisplay& display) {
  out << "{title: " << display.title << "\nsubtitle: " << display.subtitle << "\nrows:";
  for (const auto& row : display.rows)
    out << "\n  " << row.label << " = " << row.value;
  out << "\n"
      << display.detailTitle << " (" << display.detailOmitted << " omitted):\n"
      << display.detail << "\nmail: " << display.mailHeading.value_or("none");
  for (const std::string& line : display.mailLines)
    out << "\n  " << line;
  return out << "\nisSend: " << display.isSend << "}";
}

} // namespace mcpkit
