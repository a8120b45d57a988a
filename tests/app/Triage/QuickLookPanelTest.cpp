// The attachment preview window: what each kind of file shows as, what goes to the desktop's own
// program, what is never handed on, and one window reused for the next file.

#include "Triage/QuickLookPanel.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace brisvane {
namespace {

namespace fs = std::filesystem;

// Writes small files into a temporary folder, shows them through a QuickLookPanel and reads the
// result back from kind(), url() and child widgets looked up by object name. The openExternally
// callback is replaced by a lambda that records paths, so no desktop program starts and the test
// can tell which files were handed on. The first test sends one panel through several files in
// turn, the second closes and reopens one panel with Escape.
TEST(QuickLookPanel, EachKindShowsInTheOneWindow) {
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  QImage(64, 48, QImage::Format_RGB32).save(QString::fromStdString((folder / "photo.jpg").string()), "JPEG");
  {
    QPdfWriter pdf(QString::fromStdString((folder / "invoice.pdf").string()));
    // Declared after the writer, so it is destroyed first and finishes drawing while the writer
    // still exists; the PDF is complete on disk once the block ends.
    QPainter painter(&pdf);
    painter.drawText(100, 100, "Invoice 2291");
  }
  std::ofstream(folder / "notes.txt") << "Line one\nLine two\n";
  // The explicit length keeps all four bytes: built from the literal alone, the string would end
  // at the leading zero byte and the file would be empty.
  std::ofstream(folder / "data.bin", std::ios::binary) << std::string("\x00\x01\x02\xff", 4);
  std::ofstream(folder / "run.sh") << "#!/bin/sh\nrm -rf ~\n";

  QuickLookPanel panel;
  std::vector<fs::path> handedOn;
  panel.openExternally = [&](const fs::path& file) {
    handedOn.push_back(file);
    return true;
  };
  const struct {
    const char* file;
    QuickLookPanel::Kind kind;
    const char* shown;
  } cases[] = {
      {"photo.jpg", QuickLookPanel::Kind::image, "quicklook.image"},
      {"invoice.pdf", QuickLookPanel::Kind::pdf, "quicklook.pdf"},
      {"notes.txt", QuickLookPanel::Kind::text, "quicklook.text"},
      {"run.sh", QuickLookPanel::Kind::none, "quicklook.note"},
      {"missing.png", QuickLookPanel::Kind::none, "quicklook.note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    panel.show(folder / c.file);
    EXPECT_EQ(panel.kind(), c.kind);
    // The path is kept even when nothing can be previewed, as for missing.png.
    EXPECT_EQ(panel.url(), std::optional<fs::path>(folder / c.file));
    EXPECT_NE(panel.findChild<QWidget*>(c.shown), nullptr);
    EXPECT_EQ(panel.findChild<QLabel*>("quicklook.title")->text(), c.file);
  }
  EXPECT_EQ(panel.findChild<QLabel*>("quicklook.note")->text(), "There is no preview for this file.");
  // This covers run.sh above all: it is readable text, yet it is neither previewed nor passed to
  // the desktop.
  EXPECT_TRUE(handedOn.empty());
  panel.show(folder / "notes.txt");
  EXPECT_EQ(panel.findChild<QPlainTextEdit*>("quicklook.text")->toPlainText(), "Line one\nLine two\n");

  // Neither a picture, a document nor text: the desktop's program opens it.
  panel.show(folder / "data.bin");
  EXPECT_EQ(panel.kind(), QuickLookPanel::Kind::external);
  EXPECT_EQ(handedOn, (std::vector<fs::path>{folder / "data.bin"}));
}

TEST(QuickLookPanel, EscapeClosesThePreviewWhereverTheKeyboardIsInIt) {
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  std::ofstream(folder / "notes.txt") << "Line one\nLine two\n";
  QuickLookPanel panel;
  for (const bool inTheText : {false, true}) {
    SCOPED_TRACE(inTheText ? "in the text" : "on the window");
    panel.show(folder / "notes.txt");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Qt gives keyboard focus only inside the active window, so this must come before setFocus().
    QApplication::setActiveWindow(&panel);
    QWidget* target = &panel;
    if (inTheText) {
      target = panel.findChild<QPlainTextEdit*>("quicklook.text");
      ASSERT_NE(target, nullptr);
      target->setFocus();
    }
    // In the second round the text widget receives the key first, and the panel must still close.
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
  }
}

} // namespace
} // namespace brisvane
