/*
 * Takes a link from the click to the system or to a compose window. MessageLinks::open sorts by
 * scheme, strips tracking parameters if the setting asks for it, and puts a prompt before the user
 * when the warnings call for one. HTMLLinkOpener then makes the hand-over and tests the scheme
 * once more. The prompt and the system opener are replaceable functions, and an empty one means
 * that nothing opens.
 */
#include "Body/MessageLinks.h"

#include "Kit/MailText.h"
#include "Rendering/LinkClassifier.h"
#include "Rendering/MailtoLink.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QUrlQuery>

namespace brisvane {
using namespace zarodido;

namespace {

bool systemScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == "http" || scheme == "https" || scheme == "tel";
}

} // namespace

// Whole names are compared without regard to case, apart from the "utm_" prefix: "UTM_Source" and
// "ref_src" match, "ref" does not.
bool TrackingGuard::isTrackingParameter(const QString& name) {
  static const QSet<QString> names = {"fbclid",   "gclid",  "dclid",  "msclkid", "mc_cid",     "mc_eid",
                                      "igshid",   "yclid",  "_hsenc", "_hsmi",   "mkt_tok",    "vero_id",
                                      "oly_enc_id", "oly_anon_id", "ref_src", "wickedid"};
  const QString lower = name.toLower();
  return lower.startsWith("utm_") || names.contains(lower);
}

QUrl TrackingGuard::stripTracking(const QUrl& url) {
  if (!url.isValid() || !url.hasQuery() || url.query().isEmpty()) return url;
  const QUrlQuery query(url);
  // The items stay encoded so that the kept ones are written back with their escapes. Just the
  // name is decoded for the test, so "utm%5Fsource" is recognised too. "?utm_source=x&id=5"
  // becomes "?id=5".
  const auto items = query.queryItems(QUrl::FullyEncoded);
  QList<QPair<QString, QString>> kept;
  for (const auto& item : items)
    if (!isTrackingParameter(QUrl::fromPercentEncoding(item.first.toUtf8()))) kept.append(item);
  // With nothing removed the original is returned, so that an untouched address is not respelled
  // by being rebuilt.
  if (kept.size() == items.size()) return url;
  QUrl out = url;
  if (kept.isEmpty()) {
    out.setQuery(QString());
    out.setQuery(QString(), QUrl::StrictMode);
    QString text = out.toString(QUrl::FullyEncoded);
    // A "?" after the "#" belongs to the fragment and stays. Otherwise the text from "?" up to the
    // "#" goes: "p?gclid=1#top" becomes "p#top".
    if (auto mark = text.indexOf('?'); mark >= 0 && (text.indexOf('#') < 0 || mark < text.indexOf('#'))) {
      const auto hash = text.indexOf('#');
      text.remove(mark, (hash < 0 ? text.size() : hash) - mark);
    }
    return QUrl(text, QUrl::StrictMode);
  }
  QUrlQuery rebuilt;
  rebuilt.setQueryItems(kept);
  out.setQuery(rebuilt.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return out;
}

LinkPrompt LinkRouter::prompt(const LinkClickAssessment& assessment, const QUrl& url) {
  std::vector<std::string> lines;
  bool mismatch = false;
  for (const LinkWarning& warning : assessment.warnings) {
    lines.push_back(warning.explanation());
    if (warning.kind() == LinkWarning::Case::displayDomainMismatch) mismatch = true;
  }
  // The link text is left out when a warning about a mismatch of the displayed domain is already
  // among the lines.
  if (assessment.shownText && !assessment.shownText->empty() && !mismatch)
    lines.push_back("The link text is \"" + std::string(text::prefixCharacters(*assessment.shownText, 120)) + "\".");
  lines.emplace_back();
  lines.emplace_back("It will open:");
  const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
  // Shortens just what is shown: 400 characters appear whole, 401 as the first 400 and "...". The
  // prompt still carries the full address.
  if (text::characterCount(target) > 400) lines.push_back(std::string(text::prefixCharacters(target, 400)) + "...");
  else lines.push_back(target);
  std::string detail;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) detail += "\n";
    detail += lines[i];
  }
  return LinkPrompt{"This link may not go where it says", detail, url};
}

std::function<void(const QUrl&)>& HTMLLinkOpener::system() {
  static std::function<void(const QUrl&)> open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return open;
}

void HTMLLinkOpener::open(const QUrl& url) {
  if (systemScheme(url) && system()) system()(url);
}

std::function<bool(const LinkPrompt&)>& MessageLinks::confirm() {
  static std::function<bool(const LinkPrompt&)> ask = [](const LinkPrompt& prompt) {
    QWidget* window = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(prompt.title), QString::fromStdString(prompt.title),
                    QMessageBox::NoButton, window);
    box.setObjectName("reader.link.prompt");
    // The detail quotes the message's link text and target. A message box's informative label
    // guesses the format and opens links on click: escaped, the text shows as written and no
    // link in it opens past this prompt; as mail text, a bidirectional control cannot make the
    // link's text or target read otherwise.
    box.setInformativeText(Qt::convertFromPlainText(mailLine(prompt.detail)));
    box.setTextFormat(Qt::PlainText);
    QPushButton* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
    cancel->setObjectName("reader.link.cancel");
    QPushButton* open = box.addButton("Open in Browser", QMessageBox::AcceptRole);
    open->setObjectName("reader.link.open");
    open->setAutoDefault(false);
    // Return and Escape both land on Cancel, so opening takes a deliberate choice of the other
    // button.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == open;
  };
  return ask;
}

ComposeRequest MessageLinks::mailtoRequest(const MailtoLink& link) {
  ComposeRequest request;
  request.kind = ComposeKind::new_;
  request.prefilledText = link.body.value_or("");
  request.to = link.to;
  request.subject = link.subject;
  request.cc = link.cc;
  return request;
}

MessageLinks::Compose MessageLinks::composeWindow() {
  return [](const ComposeRequest& request) {
    // The opener is looked up at each call, so one registered after this function was made is
    // still found; without one the request is dropped.
    if (auto& opener = WindowOpeners::compose()) opener(request);
  };
}

void MessageLinks::open(const QUrl& url, const std::optional<LinkClickAssessment>& assessment, AppStore& store,
                        const Compose& compose) {
  const QString scheme = url.scheme().toLower();
  if (scheme == "mailto") {
    // A mailto link that cannot be parsed falls through to the scheme test below, which turns it
    // away.
    if (auto link = MailtoLink::parse(url.toString(QUrl::FullyEncoded).toStdString())) {
      if (compose) compose(mailtoRequest(*link));
      return;
    }
  }
  if (!systemScheme(url)) return;
  const QUrl target = store.settings().stripLinkTracking() ? TrackingGuard::stripTracking(url) : url;
  const std::string targetText = target.toString(QUrl::FullyEncoded).toStdString();
  // Without an assessment from the page, the address is judged as it will be opened, after
  // stripping, and with no link text to compare.
  const LinkClickAssessment judged = assessment ? *assessment : LinkClick::assess(targetText, {});
  if (LinkClassifier::needsConfirmation(judged.warnings)) {
    const LinkPrompt prompt = LinkRouter::prompt(judged, target);
    if (confirm() && confirm()(prompt) && systemScheme(prompt.url)) HTMLLinkOpener::open(prompt.url);
    // Both answers to the prompt end here, so the "Opening" message appears just for links that
    // needed no question.
    return;
  }
  HTMLLinkOpener::open(target);
  const auto authority = LinkClassifier::authority(targetText);
  // Names the host, or says "link" when the address has none.
  store.flash("Opening " + (authority && !authority->host.empty() ? authority->host : std::string("link")));
}

} // namespace brisvane
