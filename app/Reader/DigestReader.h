#pragma once

// The reader pane's view of one workflow digest: a bar with "Close digest" that stays at the top,
// a divider, and under it a scrolling column (at most 700 wide, centred) with the heading
// ("Digest", the subject, the meta line: count, account address, posted date), the body laid out
// line by line (blank lines as small spacers, lines indented by three spaces smaller and shifted,
// inline Markdown: strong, emphasis, code, strike-through and links) and the note that digests stay
// on this computer. The body's text is never read as HTML: each run is inserted as plain text with
// its format, and a link opens only through MessageLinks. Main thread only.

#include "Desktop/WorkflowDigest.h"

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace zarodido {
struct AccountDef;
}

namespace brisvane {

class AppStore;

class DigestReader final : public QWidget {
public:
  DigestReader(AppStore& store, const zarodido::WorkflowDigest& digest, QWidget* parent = nullptr);

  /// "<count> message(s)", the address of the digest's account when it is known, and the posted
  /// date (the locale's abbreviated date and short time), joined by " · ".
  static QString metaLine(const zarodido::WorkflowDigest& digest, const std::vector<zarodido::AccountDef>& accounts);

  struct Line {
    /// A blank line (only white space): a 2-point spacer.
    bool spacer = false;
    /// Began with three spaces, which are cut.
    bool indented = false;
    QString text;
    friend bool operator==(const Line&, const Line&) = default;
  };
  /// The body's lines, split at every line feed (empty pieces kept).
  static std::vector<Line> lines(const std::string& body);

  struct Run {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strike = false;
    /// The target of a link run; empty otherwise.
    QString link;
    friend bool operator==(const Run&, const Run&) = default;
  };
  /// The inline Markdown of one line as styled runs: "**" / "__" strong, "*" / "_" emphasis ("_"
  /// not inside a word), "~~" strike-through, backtick code spans (read literally), "[text](url)"
  /// links and backslash escapes of punctuation. Delimiters without a partner stay as they are;
  /// white space is kept. A line longer than maxMarkdownLine comes back as one plain run (finding
  /// partners is quadratic in the worst case; nesting stops at four levels).
  static std::vector<Run> inlineMarkdown(const QString& text);
  static constexpr qsizetype maxMarkdownLine = 2000;
};

} // namespace brisvane
