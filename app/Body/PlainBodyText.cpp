#include "Body/PlainBodyText.h"

#include "AI/AnswerText.h"
#include "Body/BodyWidgets.h"
#include "Body/OffMain.h"
#include "Contracts/Demo/SeedText.h"
#include "MIME/QuotedHistory.h"
#include "Reader/QuotedHistoryBlock.h"
#include "Support/Text/Unicode.h"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace brisvane {

namespace {

const std::string nothing;

std::string paragraphsJoined(const std::vector<std::string>& paragraphs) {
  std::size_t size = 0;
  for (const std::string& paragraph : paragraphs) size += paragraph.size() + 2;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += paragraphs[i];
  }
  return out;
}

/// The height held for a body split off the main thread: the placeholder's largest.
constexpr double heldHeight = 480;

} // namespace

PlainBodyText::Parts PlainBodyText::parts(const std::vector<std::string>& body) {
  const std::string whole = paragraphsJoined(body);
  const zarodido::QuotedHistory::Parts split = zarodido::QuotedHistory::split(whole);
  Parts out;
  const bool blank = zarodido::text::trimmingWhiteSpaceAndLineBreaks(split.fresh).empty();
  std::vector<std::string> paragraphs = zarodido::SeedText::paras(blank && !split.hasQuote() ? whole : split.fresh);
  out.shown = paragraphsJoined(paragraphs);
  if (split.hasQuote()) out.quoted = split.quoted;
  return out;
}

PlainBodyText::PlainBodyText(zarodido::BodyParagraphs body, int idx, std::function<void(const QUrl&)> openLink,
                             QWidget* parent)
    : QWidget(parent), idx_(idx), openLink_(std::move(openLink)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(static_cast<int>(paragraphSpacing));
  std::size_t bytes = 0;
  for (const std::string& paragraph : body) bytes += paragraph.size() + 2;
  if (bytes <= inlineBytes) {
    show(parts(body));
    return;
  }
  placeholder_ = new BodyPlaceholder(heldHeight, this);
  column_->addWidget(placeholder_);
  QPointer<PlainBodyText> self(this);
  offMain<Parts>(
      this, [body = std::move(body)] { return parts(body); },
      [self](Parts made) {
        if (self) self->show(std::move(made));
      });
}

PlainBodyText::~PlainBodyText() = default;

void PlainBodyText::show(Parts made) {
  if (placeholder_ != nullptr) {
    placeholder_->hide();
    column_->removeWidget(placeholder_);
    placeholder_->deleteLater();
    placeholder_ = nullptr;
  }
  shown_ = std::move(made.shown);
  // Shown with this view rather than on the next turn of the event loop (as a layout shows what
  // it is given), so that they are laid out as soon as this view is.
  if (!shown_.empty()) {
    text_ = new AnswerText([this]() -> const std::string& { return given_ ? shown_ : nothing; }, points, lineSpacing,
                           zarodido::DS::textBody, this);
    text_->setObjectName("reader.message." + QString::number(idx_) + ".text");
    text_->setAccessibleName("Message text");
    text_->setParagraphGap(paragraphSpacing - lineSpacing);
    column_->addWidget(text_);
    text_->show();
  }
  if (made.quoted) {
    auto* quote = new QuotedHistoryBlock(QString::fromStdString(*made.quoted), false,
                                         "reader.message." + QString::number(idx_) + ".quote", openLink_, this);
    column_->addWidget(quote);
    quote->show();
  }
  ready_ = true;
  // Split off the main thread, the body may come after every event that gives the view its width:
  // the text view then takes its own from this one at once, and the text is measured at it.
  if (hasWidth()) column_->activate();
  giveText();
}

bool PlainBodyText::hasWidth() const {
  // A width a layout gave (the view may still be hidden: it shows at that width), or the one it is
  // shown at when no layout gives it one.
  return width() > 0 && (testAttribute(Qt::WA_Resized) || isVisible());
}

void PlainBodyText::giveText() {
  if (given_ || text_ == nullptr || !hasWidth()) return;
  given_ = true;
  text_->reload();
}

void PlainBodyText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  giveText();
}

void PlainBodyText::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  giveText();
}

} // namespace brisvane
