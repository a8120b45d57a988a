/*
 * Splits a message into plain and link runs, then writes them into a text browser with one
 * character format per run. The constructor calls render once and fills the document before it
 * connects contentsChanged. Layouts then ask sizeHint and heightForWidth, which measure clones of
 * the document and share one remembered width and height. Clicks, hover and the context menu take
 * their URL from the anchors set at construction.
 */
#include "Reader/ChatLinkText.h"

#include "Body/LinkHoverStatus.h"
#include "Kit/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>

namespace brisvane {
using namespace zarodido;

// Matches are taken left to right, and the text between them, from cursor on, becomes plain runs.
// The compact form comes first in the pattern, so a word that is itself an address serves as the
// label of a bracketed target. Joined together, the run texts give the input back, less the
// bracketed targets.
std::vector<ChatLinkText::Run> ChatLinkText::render(const std::string& input) {
  static const QRegularExpression pattern(
      R"((?i)(\S+)\[((?:https?://|mailto:|tel:)[^\]\s]+)\]|((?:https?://|mailto:)[^\s<>\[\]]+)|<([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,})>|([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}))");
  const QString text = QString::fromStdString(input);
  std::vector<Run> runs;
  auto plain = [&](const QString& piece) {
    if (!piece.isEmpty()) runs.push_back({piece.toStdString(), std::nullopt, false});
  };
  auto link = [&](const QString& label, const QString& target) {
    const QUrl url(target, QUrl::StrictMode);
    Run run{label.toStdString(), std::nullopt, true};
    if (url.isValid() && !url.scheme().isEmpty()) run.href = target.toStdString();
    runs.push_back(run);
  };
  qsizetype cursor = 0;
  auto matches = pattern.globalMatch(text);
  while (matches.hasNext()) {
    const auto match = matches.next();
    plain(text.mid(cursor, match.capturedStart() - cursor));
    if (match.capturedLength(1) > 0 && match.capturedLength(2) > 0) {
      link(match.captured(1), match.captured(2));
    } else if (match.capturedLength(3) > 0) {
      QString url = match.captured(3);
      QString tail;
      // Closing punctuation belongs to the sentence. It is cut from the back and prepended, so a
      // match ending in ")." loses "." and then ")", and the tail still reads ").".
      while (!url.isEmpty() && QString(".,;:)]").contains(url.back())) {
        tail.prepend(url.back());
        url.chop(1);
      }
      link(url, url);
      plain(tail);
    } else if (match.capturedLength(4) > 0) {
      link("<" + match.captured(4) + ">", "mailto:" + match.captured(4));
    } else if (match.capturedLength(5) > 0) {
      link(match.captured(5), "mailto:" + match.captured(5));
    }
    cursor = match.capturedEnd();
  }
  plain(text.mid(cursor));
  return runs;
}

ChatLinkText::ChatLinkText(const QString& text, bool onDark, double size, QFont::Weight weight, bool dimmed,
                           std::function<void(const QUrl&)> onOpen, QWidget* parent)
    : QTextBrowser(parent), onOpen_(std::move(onOpen)), size_(size) {
  // With both off, a click only emits anchorClicked and the browser does not navigate away from
  // the message.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QTextBrowser { background: transparent; }");
  document()->setDocumentMargin(0);
  QColor base = onDark ? QColor(Qt::white) : Theme::shared().color(DS::text);
  base.setAlphaF(dimmed ? 0.78 : 1.0);
  const QColor linkColor = Theme::shared().color(onDark ? DS::onAccent : DS::teal);
  QFont font = Theme::font(size);
  font.setWeight(weight);
  QTextCharFormat plainFormat;
  plainFormat.setFont(font);
  plainFormat.setForeground(base);
  QTextCursor cursor(document());
  QTextBlockFormat block;
  block.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
  cursor.setBlockFormat(block);
  for (const Run& run : render(text.toStdString())) {
    // Each run starts from a fresh copy, so a link's anchor and underline do not carry over to the
    // next run.
    QTextCharFormat format = plainFormat;
    if (run.underlined) {
      format.setFontUnderline(true);
      format.setForeground(linkColor);
    }
    if (run.href) {
      format.setAnchor(true);
      format.setAnchorHref(QString::fromStdString(*run.href));
    }
    cursor.insertText(QString::fromStdString(run.text), format);
  }
  // The target of a link whose text hides it shows in the reader's hover bar before a click.
  connect(this, QOverload<const QUrl&>::of(&QTextBrowser::highlighted), this, [](const QUrl& url) {
    // Qt sends an empty URL when the pointer leaves a link, and that clears the bar.
    LinkHoverStatus::shared().setURL(url.isEmpty() ? std::nullopt : std::optional<QString>(url.toString()));
  });
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (onOpen_ && url.isValid()) onOpen_(url);
  });
  // Its height is the text's at the width the layout gives (heightForWidth), never a height fixed
  // at an earlier width, which would hold the layout to that height until a second pass.
  connect(document(), &QTextDocument::contentsChanged, this, [this] {
    askedWidth_ = -1;
    updateGeometry();
  });
}

// Measures a clone, because setting the text width on the live document would lay it out again
// under the view. Widths under 80 are measured as 80. A text 31.2 high gives 32 + 2 = 34, and the
// result is at least size_ + 4.
int ChatLinkText::heightForWidth(int width) const {
  if (width == askedWidth_) return askedHeight_;
  QTextDocument* doc = document()->clone();
  doc->setTextWidth(std::max(80, width));
  const int height = static_cast<int>(std::ceil(doc->size().height())) + 2;
  delete doc;
  askedWidth_ = width;
  askedHeight_ = std::max(height, static_cast<int>(size_ + 4));
  return askedHeight_;
}

// A text width of -1 turns wrapping off, so idealWidth is that of the longest line: 150.3 gives
// 153, and 700 is capped at 420. The height is asked at that same width, which replaces the
// remembered one.
QSize ChatLinkText::sizeHint() const {
  QTextDocument* doc = document()->clone();
  doc->setTextWidth(-1);
  const int ideal = static_cast<int>(std::ceil(doc->idealWidth())) + 2;
  delete doc;
  const int width = std::min(std::max(ideal, 1), 420);
  return {width, heightForWidth(width)};
}

void ChatLinkText::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu(event->pos());
  const QString href = anchorAt(event->pos());
  if (!href.isEmpty()) {
    const QUrl url(href);
    QAction* copy = new QAction("Copy Link", menu);
    connect(copy, &QAction::triggered, this, [url] {
      auto* data = new QMimeData();
      data->setText(url.toString(QUrl::FullyEncoded));
      data->setUrls({url});
      QApplication::clipboard()->setMimeData(data);
    });
    menu->insertAction(menu->actions().isEmpty() ? nullptr : menu->actions().front(), copy);
  }
  // popup returns at once, so the menu must outlive this call; closing deletes it together with
  // the copy action it owns.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

} // namespace brisvane
