/*
 * Builds the About page once, in the constructor, and sends its links to the system. The static
 * getters read the running application's metadata at the time of the call, so that metadata must
 * be set before the page is made. A click on a row goes through AboutView::open, which checks the
 * address and passes the URL to the function held by opener(). Replacing that function therefore
 * redirects every row, including those already on screen.
 */
#include "Settings/AboutView.h"

#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/BrandMark.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Settings/PanelCard.h"
#include "Settings/SettingsBlocks.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <iterator>

namespace brisvane {
using namespace zarodido;

namespace {

/// One link row: symbol, title, space, the outward arrow; the whole row takes clicks.
class LinkRow final : public QAbstractButton {
public:
  LinkRow(const QString& address, std::string symbol, const QString& title, QWidget* parent)
      : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(title);
    setToolTip(address);
    // The accessibility identifier is derived from the title, so renaming a row changes it too.
    ax(this, "settings.about.link." + AX::slug(title), title);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(44);
    // The address is captured by value because the constructor's reference is gone by the time of
    // a click.
    connect(this, &QAbstractButton::clicked, this, [address] { AboutView::open(address); });
  }

protected:
  // Replaces the button's own painting, so a hover, pressed or focus look would have to be drawn
  // here.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    Icons::paint(painter, symbol_, theme.color(DS::teal), QRectF(18 + 2, (height() - 16) / 2.0, 16, 16));
    painter.setPen(theme.color(DS::text));
    painter.setFont(Theme::font(13.5, DSFontWeight::medium));
    // The text starts at x 48 and ends 42 short of the right edge; the arrow starts 29 short of
    // it, which leaves a gap of 13.
    painter.drawText(QRect(18 + 20 + 10, 0, width() - 90, height()), Qt::AlignVCenter | Qt::AlignLeft, ownDirection(text()));
    Icons::paint(painter, "arrow.up.right", theme.color(DS::text3), QRectF(width() - 18 - 11, (height() - 11) / 2.0, 11, 11));
  }

private:
  std::string symbol_;
};

// A null string counts as empty too. Both arguments are evaluated before the call, so the fallback
// is built even when it is not used.
QString orDefault(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

} // namespace

QString AboutView::name() {
  // The length is passed along, so the brand name needs no terminating zero.
  return orDefault(QGuiApplication::applicationDisplayName(),
                   orDefault(QCoreApplication::applicationName(),
                             QString::fromUtf8(Brand::appName.data(), static_cast<int>(Brand::appName.size()))));
}

QString AboutView::version() { return orDefault(QCoreApplication::applicationVersion(), "1.0"); }

// A property that was not set converts to an empty string and gives "1". The application object
// must exist.
QString AboutView::build() { return orDefault(QCoreApplication::instance()->property("buildNumber").toString(), "1"); }

QString AboutView::copyright() {
  // The year is read from the clock at each call, not fixed at build time.
  return orDefault(QCoreApplication::instance()->property("copyright").toString(),
                   "\u00A9 " + QString::number(QDate::currentDate().year()) + " " + name() + ". All rights reserved.");
}

// Returns a reference to one function shared by the whole process. An assignment lasts until the
// next one, so a test that replaces it has to put the old one back.
std::function<void(const QUrl&)>& AboutView::opener() {
  static std::function<void(const QUrl&)> open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return open;
}

bool AboutView::open(const QString& address) {
  // Strict mode rejects a malformed address, such as one with a space in it, instead of repairing
  // it.
  const QUrl url(address, QUrl::StrictMode);
  // A bare "support" parses as a valid relative URL, but without a scheme no handler could be
  // chosen for it.
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  // The result speaks of the address alone: it is true even when the opener is empty.
  if (opener()) opener()(url);
  return true;
}

AboutView::AboutView(QWidget* parent) : QWidget(parent) {
  setObjectName("settings.about");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* header = new PanelCard(this);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(18, 22, 18, 22);
  headerColumn->setSpacing(8);
  auto* icon = new QLabel(header);
  icon->setPixmap(QPixmap::fromImage(BrandAppIcon::image(static_cast<int>(72 * devicePixelRatioF())))
                      .scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  headerColumn->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = textLabel(name(), header, 24, DSFontWeight::medium, DS::teal);
  // Starts from the label's own font, so the size of 24 and the weight set above survive the
  // change of family.
  QFont serif = title->font();
  serif.setFamilies({"serif"});
  serif.setLetterSpacing(QFont::AbsoluteSpacing, -0.24);
  title->setFont(serif);
  title->setObjectName("settings.about.name");
  headerColumn->addWidget(title, 0, Qt::AlignHCenter);
  auto* versionLabel = textLabel("Version " + version() + " (" + build() + ")", header, 12.5, DSFontWeight::regular, DS::text3);
  versionLabel->setObjectName("settings.about.version");
  headerColumn->addWidget(versionLabel, 0, Qt::AlignHCenter);
  headerColumn->addSpacing(4);
  auto* blurb = textLabel("A fast, private mail app for Linux. Your accounts, your mail, kept on your device.", header,
                          13, DSFontWeight::regular, DS::text2, true);
  blurb->setAlignment(Qt::AlignHCenter);
  // Laid out at the card's width (an aligned item gets its one-line size hint and was cut after
  // its first line); the side margins keep the lines short on a wide window.
  blurb->setContentsMargins(24, 0, 24, 0);
  headerColumn->addWidget(blurb);
  column->addWidget(header);

  auto* links = new PanelCard(this);
  auto* linkColumn = new QVBoxLayout(links);
  linkColumn->setContentsMargins(links->contentsMargins());
  linkColumn->setSpacing(0);
  const QString home = site;
  const struct {
    QString address;
    const char* symbol;
    const char* title;
  } rows[] = {{home, "globe", "Website"},
              {home + "/support", "lifepreserver", "Support"},
              {home + "/terms", "doc.text", "Terms of use"},
              {home + "/privacy", "hand.raised", "Privacy policy"}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    linkColumn->addWidget(new LinkRow(rows[i].address, rows[i].symbol, rows[i].title, links));
    // Dividers go between rows and not after the last: four rows get three lines.
    if (i + 1 < std::size(rows)) linkColumn->addWidget(SettingsBlocks::line(DS::rowDivider, links));
  }
  column->addWidget(links);
  auto* line = textLabel(copyright(), this, 12, DSFontWeight::regular, DS::text3);
  line->setObjectName("settings.about.copyright");
  column->addWidget(line, 0, Qt::AlignHCenter);
}

} // namespace brisvane
