#pragma once

// Printing a message (with its whole conversation when one is loaded) and saving it as a PDF. The
// page is plain styled text built from the message model (subject, then per message From, To, Cc,
// Date, Attachments and the body's paragraphs): no HTML is rendered, so nothing remote is ever
// fetched for a print. Margins of 48 points; the text runs over as many pages as it needs. Main
// thread only.

#include "Contracts/Email.h"

#include <QString>

#include <memory>
#include <string>

class QPrinter;
class QTextDocument;

namespace brisvane {

class AppStore;

struct MessagePrint {
  /// Shows the print dialog and prints; a cancelled dialog prints nothing.
  static void print(const zarodido::Email& email);
  /// Asks for a file (the suggested name pre-filled) and writes the PDF; toast "Saved <name>" or
  /// "Could not save the PDF"; a cancelled dialog does nothing.
  static void exportPDF(const zarodido::Email& email, AppStore& store);
  /// Writes the PDF to `path`; false when it could not be written.
  static bool writePDF(const zarodido::Email& email, const QString& path);

  /// The styled text of the message.
  static std::unique_ptr<QTextDocument> document(const zarodido::Email& email);
  /// The subject made a file name: / : \ ? % * | " < > and control characters become spaces,
  /// trimmed, "Message" when empty, at most 80 characters, then ".pdf".
  static std::string suggestedFileName(const std::string& subject);
  /// Addresses as "Name <address>" or the bare address, joined with ", ".
  static std::string names(const std::vector<zarodido::MailAddress>& addresses);
};

} // namespace brisvane
