#pragma once

// A model's answer as a paragraph that grows in place while it streams: plain text (never markup,
// never a link that opens), selectable and copyable, as tall as its text and never scrolling on
// its own. Appending lays out only the end of the text, so a stream of any length costs per frame
// what arrived in that frame, not the whole answer; the widget holds the text once (no undo
// history). A paragraph longer than `segment` characters is laid out in pieces of about that size
// cut at a space, each piece starting a new line; what is copied is the text as given, without
// those cuts. Main thread only.

#include "Desktop/DesignTokens.h"

#include <QTextEdit>

#include <cstddef>
#include <string_view>

namespace brisvane {

class AnswerText final : public QTextEdit {
  Q_OBJECT
public:
  static constexpr int segment = 4096;

  AnswerText(double points, double lineSpacing, const zarodido::DSColor& color, QWidget* parent = nullptr);
  /// Adds UTF-8 text at the end (a line feed, carriage return or other line break starts a new
  /// line; CR LF counts once).
  void append(std::string_view text);
  /// Replaces the whole text.
  void setText(std::string_view text);
  /// Removes white space and line breaks at both ends.
  void trimWhiteSpace();
  /// The text as given (the cuts of long paragraphs taken out).
  QString text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  QMimeData* createMimeDataFromSelection() const override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void fitHeight();
  QString textBetween(int from, int to) const;
  double lineSpacing_;
  bool pendingCR_ = false;
};

} // namespace brisvane
