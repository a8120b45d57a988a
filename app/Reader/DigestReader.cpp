/*
 * Turns a digest's body into styled text in two stages and builds the widgets around it. lines
 * cuts the body at line feeds and classes each piece; inlineMarkdown then runs an InlineReader
 * over one line and returns its styled runs. DigestBody::fill joins the two, writing one text
 * block per line and one character format per run. The DigestReader constructor places that body
 * in a scrolling column, below a bar whose button closes the digest through the store.
 */
#include "Reader/DigestReader.h"

#include "Kit/UTF8.h"
#include "Body/BodyWidgets.h"
#include "Body/MessageLinks.h"
#include "Body/ViewText.h"
#include "Contracts/AccountDef.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Shell/AppStore.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace brisvane {
using namespace zarodido;

namespace {

// ICU counts time in milliseconds, hence the factor of 1000. An empty result means that no format
// could be made or that formatting failed, and metaLine then leaves the date out. The buffer need
// not end in a null, so its length is passed along; both sides hold UTF-16.
QString postedText(Date posted) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
  if (!format) return {};
  icu::UnicodeString text;
  format->format(posted.unixSeconds() * 1000.0, text, status);
  if (U_FAILURE(status)) return {};
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

bool isHorizontalSpace(QChar c) { return c == '\t' || (c.isSpace() && c != '\n' && c != '\r'); }

// ---------------------------------------------------------------- inline Markdown

constexpr int maxDepth = 4;

// The formatting in force at one nesting level. read takes it by value, so an inner span adds to
// it without changing the style of the text around it.
struct Style {
  bool strong = false;
  bool emphasis = false;
  bool strike = false;
  QString link;
};

// A recursive scanner that appends to runs in text order. Plain characters gather in a buffer that
// is flushed before a styled run is pushed, which keeps the order right.
class InlineReader {
public:
  std::vector<DigestReader::Run> runs;

  // At each position an escape is tried first, then a code span, a link and emphasis; what matches
  // none is plain. For "a **b** c" the span at 2 has its content from 4 to 5, the inner call
  // pushes a strong "b", and reading goes on at 5 + 2 = 7. At maxDepth links and emphasis stay as
  // typed, while code spans are still read.
  void read(const QString& text, Style style, int depth) {
    QString plain;
    auto flush = [&] {
      if (plain.isEmpty()) return;
      push(DigestReader::Run{plain, style.strong, style.emphasis, false, style.strike, style.link});
      plain.clear();
    };
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n) {
      const QChar c = text[i];
      // The escaped character goes straight into the buffer, so an escaped "*" does not open
      // emphasis.
      if (c == '\\' && i + 1 < n && text[i + 1].isPunct()) {
        plain += text[i + 1];
        i += 2;
        continue;
      }
      if (c == '`') {
        int ticks = 0;
        while (i + ticks < n && text[i + ticks] == '`') ++ticks;
        const int close = closingTicks(text, i + ticks, ticks);
        // Without a closing run of the same length the whole opening run is plain text; stepping
        // over all of it keeps a shorter part of it from opening a span.
        if (close < 0) {
          plain += text.mid(i, ticks);
          i += ticks;
          continue;
        }
        flush();
        push(DigestReader::Run{text.mid(i + ticks, close - i - ticks), style.strong, style.emphasis, true, style.strike,
                               style.link});
        i = close + ticks;
        continue;
      }
      // No link is read inside a link, since a run carries one target.
      if (depth < maxDepth && c == '[' && style.link.isEmpty()) {
        if (auto link = linkAt(text, i)) {
          flush();
          Style inner = style;
          inner.link = link->target;
          read(link->label, inner, depth + 1);
          i = link->end;
          continue;
        }
      }
      if (depth < maxDepth && (c == '*' || c == '_' || c == '~')) {
        if (auto span = emphasisAt(text, i)) {
          flush();
          Style inner = style;
          if (span->marker == "~~") inner.strike = true;
          else if (span->marker.size() == 2) inner.strong = true;
          else inner.emphasis = true;
          read(text.mid(span->contentStart, span->contentEnd - span->contentStart), inner, depth + 1);
          i = span->contentEnd + static_cast<int>(span->marker.size());
          continue;
        }
      }
      plain += c;
      ++i;
    }
    flush();
  }

private:
  // Joins a run to the one before it when they differ in text only; the probe takes the earlier
  // text so that == compares the remaining fields. "*a*_b_" thus gives a single emphasised run
  // "ab".
  void push(DigestReader::Run run) {
    if (!runs.empty()) {
      DigestReader::Run& last = runs.back();
      DigestReader::Run probe = run;
      probe.text = last.text;
      if (probe == last) {
        last.text += run.text;
        return;
      }
    }
    runs.push_back(std::move(run));
  }

  // Finds a run of exactly the given length. In "``a`b``" the search starts at 2, passes the
  // single backtick at 3 and returns 5, so the code is "a`b".
  static int closingTicks(const QString& text, int from, int ticks) {
    const int n = static_cast<int>(text.size());
    for (int i = from; i < n;) {
      if (text[i] != '`') {
        ++i;
        continue;
      }
      int run = 0;
      while (i + run < n && text[i + run] == '`') ++run;
      if (run == ticks) return i;
      i += run;
    }
    return -1;
  }

  struct Link {
    QString label;
    QString target;
    int end = 0;
  };
  // Returns none unless a balanced "[...]" is directly followed by "(" and a later ")". For
  // "[ab](cd)" the label closes at 3, the target is "cd" and end is 8. Nested brackets are
  // counted, and a backslash hides the character after it.
  static std::optional<Link> linkAt(const QString& text, int open) {
    int depth = 0;
    const int n = static_cast<int>(text.size());
    int close = -1;
    for (int i = open; i < n; ++i) {
      if (text[i] == '\\') {
        ++i;
        continue;
      }
      if (text[i] == '[') ++depth;
      if (text[i] == ']' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close < 0 || close + 1 >= n || text[close + 1] != '(') return std::nullopt;
    const int targetEnd = static_cast<int>(text.indexOf(')', close + 2));
    if (targetEnd < 0) return std::nullopt;
    const QString target = text.mid(close + 2, targetEnd - close - 2).trimmed();
    if (target.isEmpty() || std::any_of(target.begin(), target.end(), [](QChar c) { return c.isSpace(); }))
      return std::nullopt;
    return Link{text.mid(open + 1, close - open - 1), target, targetEnd + 1};
  }

  struct Span {
    QString marker;
    int contentStart = 0;
    int contentEnd = 0;
  };
  static bool wordCharacter(const QString& text, int at) {
    return at >= 0 && at < text.size() && text[at].isLetterOrNumber();
  }
  // Finds the span that opens at the given index: of the closers after it, the first that passes
  // the tests below wins. The offsets in the result leave the markers out.
  static std::optional<Span> emphasisAt(const QString& text, int at) {
    const QChar c = text[at];
    const int n = static_cast<int>(text.size());
    int run = 0;
    while (at + run < n && text[at + run] == c) ++run;
    std::vector<int> widths;
    if (c == '~') {
      if (run != 2) return std::nullopt;
      widths = {2};
    } else {
      // Two delimiters are tried as strong first; with no closer for that, the first of them may
      // still open emphasis.
      if (run >= 2) widths.push_back(2);
      widths.push_back(1);
    }
    for (int width : widths) {
      const QString marker(width, c);
      const int start = at + width;
      // An opener is followed by a non-space; "_" does not open inside a word.
      if (start >= n || text[start].isSpace()) continue;
      if (c == '_' && wordCharacter(text, at - 1)) continue;
      for (int close = static_cast<int>(text.indexOf(marker, start)); close >= 0;
           close = static_cast<int>(text.indexOf(marker, close + 1))) {
        if (close == start) continue;
        // In "*a * b*" the "*" at 3 follows a space and is passed over, so the one at 6 closes.
        if (text[close - 1].isSpace()) continue;
        if (width == 1 && text[close - 1] == c) continue;
        // A closer of one "*" must not be part of a longer run that belongs to something else.
        if (width == 1 && close + 1 < n && text[close + 1] == c) {
          // Steps over the second delimiter of the pair as well. In "*a **b** c*" this skips 6 and
          // 7, and the search then finds the closer at 10.
          ++close;
          continue;
        }
        // In "_a_b_" the "_" at 2 stands before a letter and does not close, so the content is
        // "a_b".
        if (c == '_' && wordCharacter(text, close + width)) continue;
        return Span{marker, start, close};
      }
    }
    return std::nullopt;
  }
};

// ---------------------------------------------------------------- the body view

/// The body: one read-only document of all lines, so that a selection may run across them. Sized
/// to its content; the reader's column scrolls, never the body.
class DigestBody final : public QTextBrowser {
public:
  DigestBody(AppStore& store, const std::string& body, QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextBrowser { background: transparent; }");
    document()->setDocumentMargin(0);
    // The guard turns null when the store is destroyed, and a later click then does nothing.
    QPointer<AppStore> guard(&store);
    connect(this, &QTextBrowser::anchorClicked, this, [guard](const QUrl& url) {
      if (guard) MessageLinks::open(url, std::nullopt, *guard, MessageLinks::composeWindow());
    });
    fill(body);
  }

  QSize sizeHint() const override { return {QTextBrowser::sizeHint().width(), contentHeight()}; }
  QSize minimumSizeHint() const override { return {0, contentHeight()}; }

protected:
  // The wrap width follows the viewport and the content height follows the wrap width, so the
  // order matters. Setting the height can cause another resize; the comparison ends that once the
  // two agree.
  void resizeEvent(QResizeEvent* event) override {
    QTextBrowser::resizeEvent(event);
    document()->setTextWidth(viewport()->width());
    if (height() != contentHeight()) setFixedHeight(contentHeight());
  }

private:
  int contentHeight() const { return static_cast<int>(std::ceil(document()->size().height())) + 2; }

  void fill(const std::string& body) {
    const Theme& theme = Theme::shared();
    QTextCursor cursor(document());
    bool first = true;
    for (const auto& line : DigestReader::lines(body)) {
      QTextBlockFormat block;
      block.setTopMargin(first ? 0 : (line.indented ? 4 : 8));
      block.setBottomMargin(0);
      if (line.spacer) {
        block.setLineHeight(2, QTextBlockFormat::FixedHeight);
      } else {
        block.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
        if (line.indented) block.setLeftMargin(12);
      }
      // A new document already has one block. The first line formats it, because inserting a block
      // there would leave an empty line on top.
      if (first) cursor.setBlockFormat(block);
      else cursor.insertBlock(block);
      first = false;
      if (line.spacer) {
        // A spacer has no run that would bring a font, so the small one is set on the block
        // itself.
        QTextCharFormat tiny;
        tiny.setFont(Theme::font(1));
        cursor.setBlockCharFormat(tiny);
        continue;
      }
      const QColor color = theme.color(line.indented ? DS::text2 : DS::text);
      const double size = line.indented ? 13 : 14;
      for (const auto& run : DigestReader::inlineMarkdown(line.text)) {
        QTextCharFormat format;
        QFont font = Theme::font(size);
        if (run.strong) font.setWeight(QFont::Bold);
        font.setItalic(run.emphasis);
        font.setStrikeOut(run.strike);
        if (run.code) font.setFamilies({"monospace"});
        format.setFont(font);
        format.setForeground(color);
        if (!run.link.isEmpty()) {
          format.setAnchor(true);
          format.setAnchorHref(run.link);
          format.setForeground(theme.color(DS::teal));
          format.setFontUnderline(true);
        }
        cursor.insertText(run.text, format);
      }
    }
  }
};

} // namespace

// An account that is not in the list is left out, as is an empty date, so neither leaves a stray
// separator.
QString DigestReader::metaLine(const WorkflowDigest& digest, const std::vector<AccountDef>& accounts) {
  QStringList parts;
  parts << QString::number(digest.count) + (digest.count == 1 ? " message" : " messages");
  for (const auto& account : accounts)
    if (account.key == digest.account) {
      parts << q(account.email);
      break;
    }
  const QString posted = postedText(digest.posted);
  if (!posted.isEmpty()) parts << posted;
  return parts.join(" \u00B7 ");
}

// The blank test comes before the indent test, so a line of three spaces is a spacer; all_of also
// holds for an empty piece. A body of "a", an empty line and "   b" gives "a", a spacer and an
// indented "b". A fourth leading space would stay in the text.
std::vector<DigestReader::Line> DigestReader::lines(const std::string& body) {
  std::vector<Line> out;
  for (const QString& piece : q(body).split('\n')) {
    Line line;
    if (std::all_of(piece.begin(), piece.end(), isHorizontalSpace)) {
      line.spacer = true;
    } else if (piece.startsWith("   ")) {
      line.indented = true;
      line.text = piece.mid(3);
    } else {
      line.text = piece;
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<DigestReader::Run> DigestReader::inlineMarkdown(const QString& text) {
  // A delimiter searches ahead for its partner; past this length a line is shown as it is.
  if (text.size() > maxMarkdownLine) {
    Run whole;
    whole.text = text;
    return {whole};
  }
  InlineReader reader;
  reader.read(text, Style{}, 0);
  return std::move(reader.runs);
}

DigestReader::DigestReader(AppStore& store, const WorkflowDigest& digest, QWidget* parent) : QWidget(parent) {
  axContainer(this, "reader.digest", mailLine(digest.subject));
  styleBox(this, "background: " + css(DS::card) + ";");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setFixedHeight(52);
  auto* top = new QHBoxLayout(bar);
  top->setContentsMargins(14, 0, 14, 0);
  top->setSpacing(2);
  top->addStretch();
  auto* close = new IconButton("xmark", "Close digest", 32, 15, DS::avatarFg, DS::pillTrack, "reader.digest.close", bar);
  QPointer<AppStore> guard(&store);
  // The digest is only a reference here, so the handler keeps its own copy of the id for a click
  // that comes later.
  const std::string id = digest.id;
  connect(close, &QAbstractButton::clicked, this, [guard, id] {
    if (guard) guard->closeDigest(id);
  });
  top->addWidget(close, 0, Qt::AlignVCenter);
  root->addWidget(bar);
  auto* divider = new QWidget(this);
  divider->setObjectName("reader.digest.divider");
  divider->setFixedHeight(1);
  styleBox(divider, "background: " + css(DS::rowDivider) + ";");
  root->addWidget(divider);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("reader.digest.scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget();
  page->setObjectName("reader.digest.page");
  styleBox(page, "background: " + css(DS::card) + ";");
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(32, 28, 32, 40);
  auto* columnBox = new QWidget(page);
  columnBox->setMaximumWidth(700);
  auto* column = new QVBoxLayout(columnBox);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  // The column takes the width first, up to its 700; what is left over goes to the stretches on
  // both sides, which centres it.
  centring->addStretch(0);
  centring->addWidget(columnBox, 1);
  centring->addStretch(0);

  auto* heading = new QVBoxLayout();
  heading->setSpacing(4);
  auto* kind = new QHBoxLayout();
  kind->setSpacing(4);
  auto* icon = new QLabel(columnBox);
  icon->setPixmap(Icons::pixmap("doc.text", Theme::shared().color(DS::teal), 12, devicePixelRatioF()));
  kind->addWidget(icon);
  kind->addWidget(textLabel("Digest", columnBox, 12, DSFontWeight::medium, DS::teal));
  kind->addStretch();
  heading->addLayout(kind);
  auto* subject = textLabel(mailLine(digest.subject), columnBox, 21, DSFontWeight::semibold, DS::text, true);
  subject->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ax(subject, "reader.digest.subject", mailLine(digest.subject));
  heading->addWidget(subject);
  auto* meta = textLabel(metaLine(digest, store.state().accounts), columnBox, 12.5, DSFontWeight::regular, DS::text3, true);
  meta->setObjectName("reader.digest.meta");
  heading->addWidget(meta);
  column->addLayout(heading);

  auto* body = new DigestBody(store, digest.body, columnBox);
  ax(body, "reader.digest.body", q(digest.body));
  column->addWidget(body);
  column->addWidget(textLabel("Digests stay on this computer until you close them. They aren't saved to Drafts.",
                              columnBox, 11.5, DSFontWeight::regular, DS::text3, true));
  column->addStretch();
  // The page was made without a parent; the scroll area takes ownership of it here, once its
  // layout is in place.
  scroll->setWidget(page);
  root->addWidget(scroll, 1);
}

} // namespace brisvane
