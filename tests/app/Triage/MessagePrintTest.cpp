// Printing and PDF export: the printed text of a conversation, the suggested file name, and a PDF
// written to a temporary folder and read back with poppler (an HTML message prints its text, and
// its remote images are never fetched: the page is built from the message model, not the HTML).

#include "Triage/MessagePrint.h"

#include <QTemporaryDir>
#include <QTextDocument>

#include <poppler-document.h>
#include <poppler-page.h>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using zarodido::Email;

Email message(const std::string& subject) {
  Email e(7, "Ann Lee", "ann@example.test", "work", "9:02 AM", "Dec 16, 2026 at 9:02 AM", false, false, "inbox", subject,
          {"Hello there,", "the tickets are attached."}, {}, {}, {}, std::nullopt, 2, false);
  return e;
}

TEST(MessagePrint, SuggestedFileNames) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "Message.pdf"},
      {" /:\\?%*|\"<> ", "Message.pdf"},
      {"a/b", "a b.pdf"},
      {"Re: plans", "Re  plans.pdf"},
      {"line\nbreak", "line break.pdf"},
      {std::string(100, 'x'), std::string(80, 'x') + ".pdf"},
      // A file saved under this name must read as the subject is written, not "Invoice exe.pdf".
      {"Invoice \u202Efdp.exe", "Invoice fdp.exe.pdf"},
  };
  for (const auto& [subject, name] : rows) EXPECT_EQ(MessagePrint::suggestedFileName(subject), name) << subject;
}

TEST(MessagePrint, ConversationText) {
  Email e = message("");
  EXPECT_EQ(MessagePrint::document(e)->toPlainText().toStdString(),
            "(no subject)\n\nFrom: Ann Lee <ann@example.test>\nDate: Dec 16, 2026 at 9:02 AM\n\nHello there,\n\nthe "
            "tickets are attached.\n");
  zarodido::ThreadMsg first(false, "Ann Lee", "ann@example.test", "Mon", {"One"}, {}, {},
                            {zarodido::MailAddress(std::string("Bo"), "bo@example.test"),
                             zarodido::MailAddress(std::nullopt, "cy@example.test")},
                            {}, std::nullopt, false, {}, std::nullopt);
  zarodido::ThreadMsg second = first;
  second.from = "Bo";
  second.email = "";
  second.to.clear();
  second.attach = {zarodido::Attachment("a.pdf", "1 KB", "PDF"), zarodido::Attachment("b.png", "2 KB", "PNG")};
  e.thread = {first, second, first};
  const std::string text = MessagePrint::document(e)->toPlainText().toStdString();
  EXPECT_NE(text.find("To: Bo <bo@example.test>, cy@example.test\n"), std::string::npos) << text;
  EXPECT_NE(text.find("From: Bo\nDate: Mon\nAttachments: a.pdf, b.png\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cc:"), std::string::npos);
  std::size_t separators = 0;
  for (std::size_t at = text.find("\u2014\u2014\u2014"); at != std::string::npos; at = text.find("\u2014\u2014\u2014", at + 72)) ++separators;
  EXPECT_EQ(separators, 2u);
}

TEST(MessagePrint, APrintedDateIsTheDayItselfNeverRelativeToToday) {
  // 6 March 2024, 12:00 UTC: the same day and month wherever the machine is.
  const auto noon = zarodido::Date::fromUnixSeconds(1709726400);
  Email e = message("Dated");
  e.full = "Today, 1:10 PM";
  e.date = noon;
  zarodido::ThreadMsg reply(false, "Ann Lee", "ann@example.test", "Yesterday, 4:10 PM", {"Two"}, {}, {}, {}, {},
                            std::nullopt, false, {}, noon);
  zarodido::ThreadMsg undated = reply;
  undated.date.reset();
  for (const auto& [thread, shown] : {std::pair{std::vector<zarodido::ThreadMsg>{}, "the message alone"},
                                      std::pair{std::vector<zarodido::ThreadMsg>{reply}, "a conversation"}}) {
    SCOPED_TRACE(shown);
    e.thread = thread;
    const std::string text = MessagePrint::document(e)->toPlainText().toStdString();
    const auto at = text.find("Date: ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string date = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(date.find("Mar"), std::string::npos) << date;
    EXPECT_NE(date.find("2024"), std::string::npos) << date;
    EXPECT_EQ(date.find("Today"), std::string::npos) << date;
    EXPECT_EQ(date.find("Yesterday"), std::string::npos) << date;
  }
  // Without a date value the page shows the text the reader shows.
  e.thread = {undated};
  EXPECT_NE(MessagePrint::document(e)->toPlainText().toStdString().find("Date: Yesterday, 4:10 PM"), std::string::npos);
}

TEST(MessagePrint, PDFHoldsTheMessagesText) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.pdf");
  Email e = message("Boarding pass for Friday");
  ASSERT_TRUE(MessagePrint::writePDF(e, path));
  std::unique_ptr<poppler::document> pdf(poppler::document::load_from_file(path.toStdString()));
  ASSERT_NE(pdf, nullptr);
  std::string text;
  for (int i = 0; i < pdf->pages(); ++i) {
    std::unique_ptr<poppler::page> page(pdf->create_page(i));
    const auto bytes = page->text().to_utf8();
    text.append(bytes.begin(), bytes.end());
  }
  EXPECT_NE(text.find("Boarding pass for Friday"), std::string::npos) << text;
  EXPECT_NE(text.find("the tickets are attached."), std::string::npos) << text;
  EXPECT_FALSE(MessagePrint::writePDF(e, dir.filePath("no/such/folder/out.pdf")));
}

} // namespace
} // namespace brisvane
