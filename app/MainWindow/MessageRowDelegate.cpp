/*
 * Measures and paints one message row by hand and tells the view where its clickable chips lie.
 * The view asks sizeHint for the height, paint draws four text lines from top to bottom, and
 * chipRect repeats the horizontal steps of paint for hit testing. These three have to agree to the
 * pixel: a changed gap, padding or chip order in one must be made in the others too. Fonts and
 * line heights are shared and computed once, while colours and chips are asked for again at each
 * paint.
 */
#include "MainWindow/MessageRowDelegate.h"

#include "Contracts/Demo/SeedText.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "MainWindow/AccountMarkViews.h"
#include "MainWindow/AccountMarkers.h"
#include "MainWindow/MessageListModel.h"
#include "MainWindow/RowChips.h"
#include "MainWindow/RowPreview.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace brisvane {
using namespace zarodido;

namespace {

constexpr int pad = 10;
constexpr int lineGap = 2;

// Looked up at each use and not kept, so a paint takes the colour the theme gives at that moment.
QColor c(const DSColor& token) { return Theme::shared().color(token); }

/// Fonts of the row, made once.
struct Fonts {
  QFont senderUnread = Theme::font(13, DSFontWeight::semibold);
  QFont sender = Theme::font(13, DSFontWeight::medium);
  QFont subjectUnread = Theme::font(13, DSFontWeight::medium);
  QFont subject = Theme::font(13);
  QFont preview = Theme::font(12.5);
  QFont timeUnread = Theme::font(11.5, DSFontWeight::semibold);
  QFont time = Theme::font(11.5);
  QFont account = Theme::font(11);
  QFont badge = Theme::font(10.5, DSFontWeight::semibold);
  QFont initials = Theme::font(10.5, DSFontWeight::semibold);
  QFont chip = Theme::font(11, DSFontWeight::medium);
  QFont pill = Theme::font(10.5, DSFontWeight::medium);
  // Metrics are built from the fonts above them, and members are initialised in order of
  // declaration, so they have to stay below. Sender and time are measured in their heavier, unread
  // font, and the same figures serve read rows.
  QFontMetrics senderMetrics{senderUnread};
  QFontMetrics timeMetrics{timeUnread};
  QFontMetrics chipMetrics{chip};
  QFontMetrics pillMetrics{pill};
  QFontMetrics accountMetrics{account};
};

// Built on first use and not at program start, because Qt's fonts need the application object to
// exist.
const Fonts& fonts() {
  static const Fonts f;
  return f;
}

/// Line heights from the fonts, so that no text is cut whatever the screen's resolution.
struct Lines {
  // The number is a lower limit: a font 16 high still gets 18 pixels, one 21 high gets 21. Chips
  // and pills add room for their background, so a chip font 16 high makes a line of 20.
  int sender = std::max(18, QFontMetrics(fonts().senderUnread).height());
  int subject = std::max(17, QFontMetrics(fonts().subjectUnread).height());
  int preview = std::max(16, QFontMetrics(fonts().preview).height());
  int account = std::max(15, QFontMetrics(fonts().account).height());
  int chip = std::max(19, QFontMetrics(fonts().chip).height() + 4);
  int pill = std::max(17, QFontMetrics(fonts().pill).height() + 3);
};

const Lines& lines() {
  static const Lines l;
  return l;
}

/// A symbol as a pixmap, made once per name, colour and size.
QPixmap symbol(const std::string& name, const QColor& color, int points) {
  // The colour is part of the key, so a symbol in a new colour is not served from the old picture.
  // QPixmapCache may drop entries, in which case the symbol is simply drawn again.
  const QString key = QString("row:%1:%2:%3").arg(QString::fromStdString(name)).arg(color.rgba()).arg(points);
  QPixmap pixmap;
  if (!QPixmapCache::find(key, &pixmap)) {
    pixmap = Icons::pixmap(name, color, points, 2.0);
    QPixmapCache::insert(key, pixmap);
  }
  return pixmap;
}

// In a narrow list the fixed parts can use up more than there is, which makes the width negative;
// it is held at 0.
QString elided(const QFontMetrics& metrics, const std::string& text, int width) {
  // Mail text in its own reading order: a right-to-left override in a subject never turns it round.
  return metrics.elidedText(mailLine(text), Qt::ElideRight, std::max(0, width));
}

// Six pixels at each end make 12, and a symbol adds 11 for itself and 3 for the gap. Text 40 wide
// gives 52 without a symbol and 66 with one. paintChip starts its contents by the same figures.
int chipWidth(const RowChips::Chip& chip) {
  return fonts().chipMetrics.horizontalAdvance(QString::fromStdString(chip.text)) + (chip.symbol.empty() ? 12 : 26);
}

void paintChip(QPainter& p, const QRect& r, const RowChips::Chip& chip) {
  const QColor tone = chip.tone == "error" ? c(DS::error) : chip.tone == "warn" ? c(DS::warn) : c(DS::text2);
  p.setPen(Qt::NoPen);
  p.setBrush(c(DS::chipFill));
  p.drawRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
  int x = r.left() + 6;
  if (!chip.symbol.empty()) {
    p.drawPixmap(QRect(x, r.top() + (r.height() - 11) / 2, 11, 11), symbol(chip.symbol, tone, 11));
    x += 14;
  }
  p.setPen(tone);
  p.setFont(fonts().chip);
  p.drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, ownDirection(QString::fromStdString(chip.text)));
}

struct RowChipsOf {
  std::optional<RowChips::Chip> unsub;
  std::optional<RowChips::Chip> otp;
  std::optional<RowChips::Chip> bounce;
  std::vector<std::string> labels;
};

// Each hook may be unset, which leaves its chip out. The unsubscribe chip is asked for only on a
// hovered row or one whose sender is already unsubscribed. Labels are cut to the first three.
RowChipsOf chipsOf(const Email& e, bool hovering, bool unsubscribed) {
  RowChipsOf out;
  auto& chips = RowChips::shared();
  if ((hovering || unsubscribed) && chips.unsubscribe) out.unsub = chips.unsubscribe(e, unsubscribed);
  if (chips.oneTimeCode) out.otp = chips.oneTimeCode(e);
  if (chips.bounce) out.bounce = chips.bounce(e);
  if (chips.workflowLabels) out.labels = chips.workflowLabels(e.id);
  if (out.labels.size() > 3) out.labels.resize(3);
  return out;
}

} // namespace

MessageRowDelegate::MessageRowDelegate(MessageListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// Adds up the same steps by which paint moves down. At the minimum line heights this is
// 10+18+2+17+2+16+2+1+15+10+1 = 94; a code or bounce chip and a label add 2 each, giving 98. The
// unsubscribe chip is not counted, since it takes the height of the sender line, so hovering does
// not change a row's height.
int MessageRowDelegate::rowHeight(const Email& e) {
  const auto& L = lines();
  const int senderLine = L.sender, subjectLine = L.subject, previewLine = L.preview, accountLine = L.account,
            chipLine = L.chip, pillLine = L.pill;
  auto& chips = RowChips::shared();
  const bool subjectChips = (chips.oneTimeCode && chips.oneTimeCode(e)) || (chips.bounce && chips.bounce(e));
  const bool pills = chips.workflowLabels && !chips.workflowLabels(e.id).empty();
  return pad + senderLine + lineGap + (subjectChips ? chipLine : subjectLine) + lineGap + previewLine + lineGap + 1 +
         (pills ? pillLine : accountLine) + pad + 1;
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {option.rect.width(), rowHeight(model_.email(index.row()))};
}

// Asks for chips as if the row were hovered, since a pointer that presses a chip is over the row.
// An unknown slot or an absent chip gives no rectangle.
std::optional<QRect> MessageRowDelegate::chipRect(const Email& e, const QRect& rect, const std::string& slot) const {
  const int senderLine = lines().sender, chipLine = lines().chip;
  const bool unsubscribed = model_.unsubscribed(e);
  const auto chips = chipsOf(e, true, unsubscribed);
  const QRect card = rect.adjusted(0, 0, 0, -1);
  const int right = card.right() - pad;
  const int top = card.top() + pad;
  if (slot == "unsub" && chips.unsub) {
    const int timeWidth = fonts().timeMetrics.horizontalAdvance(QString::fromStdString(e.time));
    const int w = chipWidth(*chips.unsub);
    return QRect(right - timeWidth - 6 - w, top, w, senderLine);
  }
  if (slot == "otp" && chips.otp) {
    // Walks left from the edge as paint does: 17 for a star or a paperclip (11 and a gap of 6),
    // then the bounce chip and 6. With right at 340, a star and a bounce chip 50 wide, x is 267,
    // so a code chip 60 wide starts at 207.
    int x = right;
    if (e.starred) x -= 17;
    if (MessageListModel::hasAttachment(e)) x -= 17;
    if (chips.bounce) x -= chipWidth(*chips.bounce) + 6;
    const int w = chipWidth(*chips.otp);
    return QRect(x - w, top + senderLine + lineGap, w, chipLine);
  }
  return std::nullopt;
}

void MessageRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Email& e = model_.email(index.row());
  const auto& f = fonts();
  const auto& L = lines();
  const int senderLine = L.sender, subjectLine = L.subject, previewLine = L.preview, accountLine = L.account,
            chipLine = L.chip, pillLine = L.pill;
  QPainter& p = *painter;
  // The view uses one painter for many rows, so pen, font and hints are put back at the end.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRect card = option.rect.adjusted(0, 0, 0, -1);
  const bool selected = model_.selected(e);
  const bool hovering = index.row() == hovered_;
  const bool unsubscribed = model_.unsubscribed(e);
  if (selected || hovering) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card), 8, 8);
    // Selection wins over hover when both hold.
    p.fillPath(shape, c(selected ? DS::tint : DS::hover));
  }
  // The divider under the row, inset on the leading side past the avatar.
  p.fillRect(QRect(option.rect.left() + 48, option.rect.bottom(), option.rect.width() - 58, 1), c(DS::rowDivider));

  const auto chips = chipsOf(e, hovering, unsubscribed);
  // Avatar: the sender's picture when one is known, else the initials on a circle.
  const QRectF avatar(card.left() + pad, card.top() + pad + 1, 28, 28);
  std::optional<QImage> picture;
  // A hook that is not set, or that has no picture for this sender, leads to the initials.
  if (RowChips::shared().senderPicture) picture = RowChips::shared().senderPicture(e);
  if (picture) {
    QPainterPath circle;
    circle.addEllipse(avatar);
    // The circular clip is confined to this inner save and restore; otherwise it would cut off the
    // text drawn afterwards.
    p.save();
    p.setClipPath(circle);
    p.drawImage(avatar, *picture);
    p.restore();
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(c(DS::avatarBg));
    p.drawEllipse(avatar);
    p.setPen(c(DS::avatarFg));
    p.setFont(f.initials);
    p.drawText(avatar, Qt::AlignCenter, ownDirection(QString::fromStdString(dsInitials(e.from))));
  }

  // Text begins 48 pixels in: padding, avatar and gap. The divider starts at the same inset.
  const int left = card.left() + pad + 28 + 10;
  const int right = card.right() - pad;
  int y = card.top() + pad;

  // Sender line.
  {
    int x = left;
    if (e.unread) {
      p.setPen(Qt::NoPen);
      p.setBrush(c(DS::teal));
      p.drawEllipse(QRectF(x, y + (senderLine - 7) / 2.0, 7, 7));
      x += 7 + 7;
    }
    const QString time = QString::fromStdString(e.time);
    const int timeWidth = f.timeMetrics.horizontalAdvance(time);
    // The sender gets what the time, chip and count leave over. With right at 340, a time 40 wide
    // and a count 18 wide, the limit is 340-40-6-25 = 269; starting at 62, the name may take 207
    // pixels before it is elided.
    int limit = right - timeWidth - 6;
    if (chips.unsub) limit -= chipWidth(*chips.unsub) + 6;
    const int64_t n = MessageListModel::messageCount(e);
    // The thread's count in a circle, a pill as wide as its digits need once they outgrow it.
    const QString count = n >= 2 ? QLocale().toString(static_cast<qlonglong>(n)) : QString();
    // A count 6 wide stays at the minimum of 18, while one 19 wide gets 29. Below two messages
    // there is no badge and no room is kept for it.
    const int badgeWidth = n >= 2 ? std::max(18, QFontMetrics(f.badge).horizontalAdvance(count) + 10) : 0;
    if (n >= 2) limit -= badgeWidth + 7;
    p.setFont(e.unread ? f.senderUnread : f.sender);
    p.setPen(c(DS::text));
    const QString sender = elided(f.senderMetrics, e.from, limit - x);
    // Measured again in the font really used, so that the badge follows closely behind a read
    // sender's lighter text.
    const int senderWidth = QFontMetrics(p.font()).horizontalAdvance(sender);
    p.drawText(QRect(x, y, senderWidth + 1, senderLine), Qt::AlignVCenter | Qt::AlignLeft, ownDirection(sender));
    x += senderWidth + 7;
    if (n >= 2) {
      const QRectF badge(x, y + (senderLine - 18) / 2.0, badgeWidth, 18);
      p.setPen(Qt::NoPen);
      p.setBrush(c(DS::avatarBg));
      p.drawRoundedRect(badge, 9, 9);
      p.setPen(c(DS::avatarFg));
      p.setFont(f.badge);
      p.drawText(badge, Qt::AlignCenter, ownDirection(count));
    }
    p.setFont(e.unread ? f.timeUnread : f.time);
    p.setPen(c(e.unread ? DS::text : DS::text3));
    p.drawText(QRect(right - timeWidth, y, timeWidth + 1, senderLine), Qt::AlignVCenter | Qt::AlignRight, ownDirection(time));
    if (chips.unsub) {
      const int w = chipWidth(*chips.unsub);
      paintChip(p, QRect(right - timeWidth - 6 - w, y, w, senderLine), *chips.unsub);
    }
  }
  y += senderLine + lineGap;

  // Subject line.
  {
    const bool tall = chips.otp || chips.bounce;
    const int h = tall ? chipLine : subjectLine;
    // Fills the line from the right edge inwards; where x ends up is the limit for the subject.
    // Star, paperclip, bounce, then code is the order chipRect relies on.
    int x = right;
    if (e.starred) {
      x -= 11;
      p.drawPixmap(QRect(x, y + (h - 11) / 2, 11, 11), symbol("star.fill", c(DS::star), 11));
      x -= 6;
    }
    if (MessageListModel::hasAttachment(e)) {
      x -= 11;
      p.drawPixmap(QRect(x, y + (h - 11) / 2, 11, 11), symbol("paperclip", c(DS::text3), 11));
      x -= 6;
    }
    if (chips.bounce) {
      const int w = chipWidth(*chips.bounce);
      x -= w;
      paintChip(p, QRect(x, y, w, h), *chips.bounce);
      x -= 6;
    }
    if (chips.otp) {
      const int w = chipWidth(*chips.otp);
      x -= w;
      paintChip(p, QRect(x, y, w, h), *chips.otp);
      x -= 6;
    }
    p.setFont(e.unread ? f.subjectUnread : f.subject);
    p.setPen(c(DS::text));
    const QString subject = elided(QFontMetrics(p.font()), MessageListModel::shownSubject(e.subject), x - left);
    p.drawText(QRect(left, y, x - left, h), Qt::AlignVCenter | Qt::AlignLeft, ownDirection(subject));
    y += h + lineGap;
  }

  // Preview line.
  {
    p.setFont(f.preview);
    p.setPen(c(DS::text2));
    const std::string preview = RowPreview::shared().line(e);
    p.drawText(QRect(left, y, right - left, previewLine), Qt::AlignVCenter | Qt::AlignLeft,
               ownDirection(elided(QFontMetrics(f.preview), preview, right - left)));
    y += previewLine + lineGap + 1;
  }

  // Account line: the marker (nothing without one), the account's name and address, the labels.
  {
    const int h = chips.labels.empty() ? accountLine : pillLine;
    int x = left;
    const auto account = model_.account(e);
    // The text moves right by 17 only when a mark was really painted, so an account without one
    // leaves no gap.
    if (AccountMarkPainter::paintMark(p, QRectF(x, y + (h - 13) / 2.0, 13, 13), AccountMarkers::shared(), account.key))
      x += 13 + 4;
    // Each label takes its text, 14 of padding and 4 of gap. Texts 30 and 50 wide sum to 116; with
    // right at 340 the first pill starts at 228, the second at 276, and it ends exactly at 340.
    // The 4 added to the start makes up for the gap the last pill does not need.
    int pillsWidth = 0;
    for (const auto& label : chips.labels)
      pillsWidth += f.pillMetrics.horizontalAdvance(QString::fromStdString(label)) + 14 + 4;
    p.setFont(f.account);
    p.setPen(c(DS::text3));
    const std::string accountText = account.name + " (" + account.email + ")";
    p.drawText(QRect(x, y, right - x - pillsWidth, h), Qt::AlignVCenter | Qt::AlignLeft,
               ownDirection(elided(f.accountMetrics, accountText, right - x - pillsWidth - 6)));
    int px = right - pillsWidth + 4;
    for (const auto& label : chips.labels) {
      const QString text = QString::fromStdString(label);
      const int w = f.pillMetrics.horizontalAdvance(text) + 14;
      const QRectF pill(px, y + 1, w, h - 2);
      p.setPen(Qt::NoPen);
      p.setBrush(c(DS::tint));
      p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
      p.setPen(c(DS::teal));
      p.setFont(f.pill);
      p.drawText(pill, Qt::AlignCenter, ownDirection(text));
      px += w + 4;
    }
  }
  p.restore();
}

} // namespace brisvane
