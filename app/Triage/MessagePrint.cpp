/*
 * Turns a message, or the whole thread it belongs to, into a text document and sends it to a
 * printer or a PDF file. Both ways share document() for the content and setUp() for the margins,
 * so paper and PDF are laid out from the same source. Exporting asks for a path first, offering a
 * name made from the subject, then writes the file and flashes the outcome through the store.
 * Printing shows the system dialog first and builds the document only once that is accepted.
 */
#include "Triage/MessagePrint.h"

#include "Kit/UTF8.h"
#include "Kit/MailText.h"
#include "Shell/AppStore.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace brisvane {
using zarodido::Email;
using zarodido::MailAddress;

namespace {

// Inserts text at the cursor with a complete format each time, so a bold label does not carry over
// into the value after it. It holds the cursor by reference and must not outlive it.
struct Run {
  QTextCursor& cursor;
  void add(const QString& text, double size, bool bold = false, QColor color = Qt::black) {
    QTextCharFormat format;
    QFont font = QApplication::font();
    font.setPointSizeF(size);
    font.setBold(bold);
    format.setFont(font);
    format.setForeground(color);
    cursor.insertText(text, format);
  }
};

void setUp(QPrinter& printer) {
  // 48 points is two thirds of an inch on each side.
  printer.setPageMargins(QMarginsF(48, 48, 48, 48), QPageLayout::Point);
}

// Finds a window for the dialogs to belong to: the active one, else the first visible top-level
// window. With neither, the dialog opens without a parent.
QWidget* sheetParent() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->isWindow()) return top;
  }
  return nullptr;
}

} // namespace

std::string MessagePrint::names(const std::vector<MailAddress>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += ", ";
    // A missing name and an empty one are treated alike: the address then stands alone, without
    // brackets.
    out += a.name && !a.name->empty() ? *a.name + " <" + a.email + ">" : a.email;
  }
  return out;
}

std::string MessagePrint::suggestedFileName(const std::string& subject) {
  // Named as the subject reads: its bidirectional controls would make a file name read otherwise.
  QString name = mailLine(subject);
  // Each unsuitable character becomes one space, so "Q1/Q2" turns into "Q1 Q2". Trimming comes
  // afterwards, so a subject made only of such characters ends up empty and gets the fallback
  // name.
  for (QChar& c : name) {
    if (QString("/:\\?%*|\"<>").contains(c) || c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = ' ';
  }
  std::string trimmed = zarodido::text::trimmingWhiteSpace(name.toStdString());
  if (trimmed.empty()) return "Message.pdf";
  // The limit applies before the extension is added, so a long subject is cut but keeps its
  // ".pdf".
  return std::string(zarodido::text::prefixCharacters(trimmed, 80)) + ".pdf";
}

namespace {

/// A message's date as a page keeps it: the day and the time in full, never relative to the day
/// it was printed ("Today, 1:10 PM" is wrong the next day). The text the reader shows when the
/// message has no date value.
std::string printedDate(const std::optional<zarodido::Date>& date, const std::string& shown) {
  if (!date) return shown;
  const zarodido::Calendar& calendar = zarodido::Calendar::current();
  return zarodido::DateFormatter("MMM d, yyyy, h:mm a", calendar.locale(), calendar.timeZone()).format(*date);
}

} // namespace

std::unique_ptr<QTextDocument> MessagePrint::document(const Email& email) {
  auto doc = std::make_unique<QTextDocument>();
  doc->setDocumentMargin(0);
  QTextCursor cursor(doc.get());
  Run run{cursor};
  run.add(email.subject.empty() ? "(no subject)" : mailLine(email.subject), 18, true);
  run.add("\n\n", 6);
  // A copy, because a message without a thread gets a single entry made from its own fields below;
  // the loop then handles both cases alike.
  std::vector<zarodido::ThreadMsg> messages = email.thread;
  if (messages.empty()) {
    messages.emplace_back(false, email.from, email.email, email.full, email.body, email.attach,
                          std::vector<std::string>{}, std::vector<MailAddress>{}, std::vector<MailAddress>{},
                          std::nullopt, false, std::vector<MailAddress>{}, email.date);
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    // The rule goes before every message but the first, so three messages get two rules and none
    // trails at the end.
    if (i > 0) run.add("\n" + QString(24, QChar(0x2014)) + "\n\n", 11, false, Qt::gray);
    auto line = [&](const QString& label, const std::string& value) {
      run.add(label + ": ", 11, true);
      run.add(q(value) + "\n", 11);
    };
    line("From", m.email.empty() ? m.from : m.from + " <" + m.email + ">");
    if (!m.to.empty()) line("To", names(m.to));
    if (!m.cc.empty()) line("Cc", names(m.cc));
    line("Date", printedDate(m.date, m.time));
    if (!m.attach.empty()) {
      std::string list;
      for (const auto& a : m.attach) list += (list.empty() ? "" : ", ") + a.name;
      line("Attachments", list);
    }
    std::string body;
    // Paragraphs are joined with a blank line between them and none after the last.
    for (std::size_t p = 0; p < m.body.size(); ++p) body += (p ? "\n\n" : "") + m.body[p];
    // insertText() takes plain text, so any markup in a body is printed as characters, not
    // interpreted.
    run.add("\n" + q(body) + "\n", 12);
  }
  return doc;
}

bool MessagePrint::writePDF(const Email& email, const QString& path) {
  // The user agreed to replace the file: an old one must not pass for a written one.
  QFile::remove(path);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  printer.setDocName(mailLine(email.subject));
  setUp(printer);
  auto doc = document(email);
  doc->print(&printer);
  const QFileInfo written(path);
  // Printing to the file returns no result, so success is judged by a file that exists and is not
  // empty. This relies on the old file having been removed above.
  return written.exists() && written.size() > 0;
}

void MessagePrint::print(const Email& email) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(mailLine(email.subject));
  setUp(printer);
  // The dialog works on this same printer, so the choices made in it apply to the print below.
  // Cancelling returns before any document is built.
  QPrintDialog dialog(&printer, sheetParent());
  if (dialog.exec() != QDialog::Accepted) return;
  document(email)->print(&printer);
}

void MessagePrint::exportPDF(const Email& email, AppStore& store) {
  const QString path = QFileDialog::getSaveFileName(sheetParent(), QString(), q(suggestedFileName(email.subject)),
                                                    "PDF (*.pdf)");
  // An empty path means the dialog was cancelled: nothing is written and no message is flashed.
  if (path.isEmpty()) return;
  if (writePDF(email, path)) store.flash("Saved " + QFileInfo(path).fileName().toStdString());
  else store.flash("Could not save the PDF");
}

} // namespace brisvane
