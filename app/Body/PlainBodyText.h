#pragma once

// The plain text of a message body in the reader: the paragraphs of what the sender wrote this
// time as one selectable, copyable text (never markup, never a link that opens) in the body's
// font and colour, the paragraphs set apart by a gap, and the quoted history below it folded
// into a QuotedHistoryBlock.
//
// However long the body, it is laid out once at the width the reader gives it and then only where
// it is drawn (AnswerText: an index of pieces, each measured once; a text longer than 64 KiB is
// measured in slices between events, so the window never waits for it). The text is taken in once
// the body is split and the view has a width it shows at (laid out, or shown, at a width above
// none), whichever of those comes last: it is not measured at a width it never shows, and never
// waits for a width that came before the body was split. A change above it in the reader (the
// summary card growing as an answer streams) moves it without laying it out again; only a change
// of its width or font does. Telling the fresh text from the quoted history reads the whole body:
// for a body longer than `inlineBytes` that runs off the main thread while a placeholder holds the
// place. Main thread only.

#include "Contracts/BodyParagraphs.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace brisvane {

class AnswerText;
class BodyPlaceholder;

class PlainBodyText final : public QWidget {
  Q_OBJECT
public:
  /// What the view shows of a body.
  struct Parts {
    /// The paragraphs of the text to show, trimmed and without empty ones, joined by a blank line.
    std::string shown;
    /// The quoted history, when there is one.
    std::optional<std::string> quoted;
  };

  static constexpr double points = 14;
  static constexpr double lineSpacing = 5;
  /// The space between two paragraphs, and between the text and the quoted history.
  static constexpr double paragraphSpacing = 14;
  /// A body up to this many bytes is split on the main thread, at once.
  static constexpr std::size_t inlineBytes = 64 << 10;

  /// The body's paragraphs (ThreadMsg::body, shared, not copied); `idx` names the views
  /// ("reader.message.<idx>.text" and ".quote"); `openLink` opens a link clicked in the quoted history.
  PlainBodyText(zarodido::BodyParagraphs body, int idx, std::function<void(const QUrl&)> openLink,
                QWidget* parent = nullptr);
  ~PlainBodyText() override;

  /// The body joined with blank lines, split into fresh text and quoted history (QuotedHistory),
  /// the fresh text cut into paragraphs (SeedText::paras); when the fresh text is blank and there
  /// is no quote, the whole body is shown. Pure; any thread; linear in the body.
  static Parts parts(const std::vector<std::string>& body);

  /// The text view; null while the body is being split, and when it has no text to show.
  AnswerText* text() const { return text_; }
  /// Whether the body has been split and is shown.
  bool ready() const { return ready_; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void show(Parts parts);
  /// Hands the text to the text view once the body is split and the view has a width it shows at;
  /// called at each of those, in whatever order they come.
  void giveText();
  /// Whether the view has a width it shows at.
  bool hasWidth() const;

  int idx_;
  std::function<void(const QUrl&)> openLink_;
  QVBoxLayout* column_ = nullptr;
  BodyPlaceholder* placeholder_ = nullptr;
  std::string shown_;
  bool ready_ = false;
  /// Whether the text view reads the text yet (it reads nothing before it has its width).
  bool given_ = false;
  AnswerText* text_ = nullptr;
};

} // namespace brisvane
