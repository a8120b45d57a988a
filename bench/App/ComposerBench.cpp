// The composer's editor on a large body: about 100 KB of text in paragraphs, 20 tables of 6 x 4
// cells and 20 pictures (data URLs). Measured: the latency of one keystroke in the middle of the
// body until the editor has drawn it (p95 over the run reported as "p95_ms"; one frame is 16.7 ms),
// and building the outgoing HTML and plain text of the whole body (the walk over its blocks).

#include "RichText/RichTable.h"
#include "RichText/RichTextController.h"
#include "RichText/RichTextEditor.h"
#include "RichText/SignatureStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextImageFormat>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
using namespace brisvane;
using Clock = std::chrono::steady_clock;

// Draws a plain 64 x 64 square, encodes it as PNG in memory and returns it as a base64 data URL,
// so the pictures in the body need no file or network. The buffer writes into `bytes` through a
// pointer, so `bytes` has to be declared before it.
QString pictureURL() {
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(QColor(40, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return "data:image/png;base64," + QString::fromLatin1(bytes.toBase64());
}

/// Fills the editor's document with the large body.
void fill(QTextDocument& document) {
  QTextCursor cursor(&document);
  const QString sentence = "The quarterly numbers are in and the regional teams beat the plan again. ";
  const QString url = pictureURL();
  // Each part has 9 paragraphs of 7 sentences at 73 characters, 4,599 in all, so the 20 parts come
  // to about 92,000 characters before the table cells.
  for (int part = 0; part < 20; ++part) {
    for (int paragraph = 0; paragraph < 9; ++paragraph) {
      QString text;
      for (int s = 0; s < 7; ++s) text += sentence;
      cursor.insertText(text);
      cursor.insertBlock();
    }
    std::vector<QTextDocumentFragment> header;
    for (int c = 0; c < 4; ++c) header.push_back(QTextDocumentFragment::fromPlainText("Column " + QString::number(c)));
    // Five body rows; with the header row they make the 6 x 4 table. The cells of part 3 read 300
    // to 303 in each of them.
    std::vector<std::vector<QTextDocumentFragment>> rows(5);
    for (auto& row : rows)
      for (int c = 0; c < 4; ++c) row.push_back(QTextDocumentFragment::fromPlainText(QString::number(part * 100 + c)));
    RichTable::make(cursor, header, rows, {Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight});
    cursor.insertBlock();
    QTextImageFormat image;
    image.setName(url);
    image.setWidth(64);
    image.setHeight(64);
    cursor.insertImage(image);
    cursor.insertBlock();
  }
}

// A shown editor holding the large body, built afresh for each benchmark. The editor is declared
// after the controller it is built with, so it is destroyed first.
struct Composer {
  RichTextController controller;
  std::unique_ptr<RichTextEditor> editor;
  Composer() {
    RichTextEditor::Options options;
    options.allowsImages = true;
    editor = std::make_unique<RichTextEditor>(controller, options);
    fill(*editor->document());
    editor->resize(760, 900);
    editor->show();
    // Handles the events that filling, resizing and showing left pending, to keep that work out of
    // the timed loops.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
};

void BM_ComposerKeystroke(benchmark::State& state) {
  Composer composer;
  auto* editor = composer.editor.get();
  QTextCursor middle(editor->document());
  middle.setPosition(editor->document()->characterCount() / 2);
  editor->setTextCursor(middle);
  // The caret has to be in view, or the repaint would not include the text being typed.
  editor->ensureCursorVisible();
  QApplication::processEvents();
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(editor, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(editor, &release);
    // Paints at once instead of queuing an update, so the drawing falls inside the measured time.
    editor->viewport()->repaint();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    latencies.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  std::sort(latencies.begin(), latencies.end());
  // With 300 samples the index is 0.95 * 299 = 284.05, cut to 284: the 285th smallest latency. The
  // fixed iteration count keeps the vector from being empty.
  state.counters["p95_ms"] = latencies[static_cast<std::size_t>(0.95 * static_cast<double>(latencies.size() - 1))];
  // Taken after the run, so the typed letters are included; a picture counts as one character, not
  // as its data URL.
  state.counters["body_kb"] = static_cast<double>(editor->document()->toPlainText().toUtf8().size()) / 1000.0;
}
BENCHMARK(BM_ComposerKeystroke)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ComposerOutgoingHTML(benchmark::State& state) {
  Composer composer;
  const QTextDocument& document = *composer.editor->document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string html = SignatureStore::html(document);
    const std::string plain = RichTextController::plainText(document);
    // Overwritten on each pass, so out_kb is the size of one HTML and plain text pair, not a sum
    // over the 20 iterations.
    bytes = html.size() + plain.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["out_kb"] = static_cast<double>(bytes) / 1000.0;
}
BENCHMARK(BM_ComposerOutgoingHTML)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
