#pragma once

// The ready-made text of the app's confirmation sheet, from a send or a write request. Everything
// an agent supplied is cleaned with MCPDisplayText and cut to fixed lengths; the mail the agent
// read is labelled as data. Pure functions.

#include "MCPKit/MCPMailRecords.h"
#include "MCPKit/MCPWriteRequest.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mcpkit {

struct MCPConfirmationDisplay {
  struct Row {
    std::string label;
    std::string value;

    friend bool operator==(const Row&, const Row&) = default;
  };

  std::string title;
  std::string subtitle;
  std::vector<Row> rows;
  std::string detailTitle;
  /// The long text block. For a send it is the whole body, line by line, for a scrolling view:
  /// the user approves exactly what goes out, so nothing of it is cut.
  std::string detail;
  /// Characters of the given text that detail does not show (0 when none).
  std::size_t detailOmitted = 0;
  /// Absent when the agent client has read no mail.
  std::optional<std::string> mailHeading;
  /// One line per message read, and a closing count.
  std::vector<std::string> mailLines;
  /// True for a send confirmation, false for a write approval.
  bool isSend = false;

  /// "<agent> wants to send this email": App, From, To..., Cc..., Bcc..., Subject, Attachment... rows;
  /// the whole body as detail (every line cleaned, none cut); the mail section.
  static MCPConfirmationDisplay send(const MCPSendRequest& request);
  /// "<agent> wants to run <action>": App, Action and the facts as rows; the arguments as detail
  /// (3000 characters, 60 lines of at most 400); the mail section.
  static MCPConfirmationDisplay write(const MCPWriteRequest& request);

  friend bool operator==(const MCPConfirmationDisplay&, const MCPConfirmationDisplay&) = default;
};

std::ostream& operator<<(std::ostream& out, const MCPConfirmationDisplay& display);

} // namespace mcpkit
