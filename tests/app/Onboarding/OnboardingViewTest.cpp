// Account setup on screen, found by accessibility identifiers: the page's steps and progress bar,
// the e-mail step's banner and notes (servers found but not confirmed shown as such), the sign-in
// step's panels, and a look-up that finds nothing ending at once when nothing answers (offline):
// the real discovery with a resolver and a transport whose servers refuse the connection.

#include "Catalog/CatalogStore.h"
#include "Catalog/CatalogTransport.h"
#include "Catalog/ProviderDiscovery.h"
#include "Catalog/SystemDNSResolver.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Onboarding/OnboardingView.h"
#include "Onboarding/OnboardingWidgets.h"
#include "app/support/AppTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brisvane {
namespace {
using brisvane::testsupport::spinUntil;
using zarodido::ProviderDiscoveryResult;
using Step = OnboardingFlow::Step;

/// A loopback port with nothing listening on it (bound, then closed).
uint16_t closedPort() {
  // The port is left at zero by the empty initialiser, so bind lets the system pick a free one.
  // Tests then connect to a port that was just given back, which refuses at once instead of
  // leaving them to wait for a time-out.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname reads this as the size of the buffer and writes back the size it used, so it has
  // to be set before the call. The call is the only way to learn which port was picked.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The socket address holds the port in network byte order; callers put it into text as a plain
  // number.
  return ntohs(address.sin_port);
}

// Drives a real view through its identifiers, as a user would, while time comes from a clock the
// tests move by hand. Each test calls show() first: the helpers below search inside the view and
// need one to exist.
class OnboardingViewTest : public ::testing::Test {
protected:
  // The default discovery answers every address with "nothing found", so a test that isn't about
  // look-ups never touches the network. A test that is passes its own function.
  OnboardingView& show(OnboardingFlow::Inputs inputs, OnboardingFlow::Discovery discovery = [](const std::string&) {
    return std::optional<ProviderDiscoveryResult>();
  }) {
    view = std::make_unique<OnboardingView>(std::move(inputs), clock, std::move(discovery));
    view->resize(900, 900);
    view->show();
    // Lets the pending show and layout events run, so the caller can look widgets up straight
    // away.
    QApplication::processEvents();
    return *view;
  }
  // Returns the first widget with this identifier that isn't hidden within the view, or null. A
  // hidden widget counts as missing, so EXPECT_FALSE(find(...)) holds both for a widget never
  // built and for one built but not shown.
  template <class T = QWidget> T* find(const QString& id) {
    for (T* w : view->findChildren<T*>(id)) {
      if (w->isVisibleTo(view.get())) return w;
    }
    return nullptr;
  }
  void type(const QString& id, const QString& text) {
    auto* edit = find<QLineEdit>(id);
    // A failed ASSERT leaves only this helper; the test that called it goes on, with the failure
    // recorded under the identifier.
    ASSERT_TRUE(edit) << id.toStdString();
    edit->setFocus();
    // Selecting the old contents makes the typed text replace them instead of adding to them.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QApplication::processEvents();
  }
  void click(const QString& id) {
    auto* button = find<QAbstractButton>(id);
    ASSERT_TRUE(button) << id.toStdString();
    // Qt ignores click() on a disabled button, so without this check the test would fail later, at
    // a step that never came.
    ASSERT_TRUE(button->isEnabled()) << id.toStdString();
    button->click();
    QApplication::processEvents();
  }
  QString labelText(const QString& id) {
    auto* label = find<QLabel>(id);
    // A missing label gives a text no real label has, so the comparison fails readably instead of
    // following a null pointer.
    return label ? label->text() : QString("<none>");
  }
  QString progress() { return find("onboarding.progress") ? find("onboarding.progress")->accessibleName() : "hidden"; }

  // Declared before the view, so it is destroyed after it: the view works with this clock for as
  // long as it lives.
  ManualMainClock clock;
  std::unique_ptr<OnboardingView> view;
};

TEST_F(OnboardingViewTest, ThePageMovesFromWelcomeThroughTheAddressToSignInWithItsProgress) {
  show({});
  EXPECT_TRUE(find("onboarding.step.welcome"));
  EXPECT_EQ(progress(), "hidden");
  EXPECT_FALSE(find("onboarding.fromDevice")) << "no device-sync model: no device button";
  click("onboarding.primary");
  ASSERT_TRUE(find("onboarding.step.email"));
  EXPECT_EQ(progress(), "Step 1 of 3");
  EXPECT_FALSE(find<PrimaryButton>("onboarding.primary")->isEnabled()) << "no address yet";
  type("onboarding.emailField", "ann@gmail.com");
  EXPECT_EQ(find<PrimaryButton>("onboarding.primary")->text(), "Continue with Gmail");
  EXPECT_EQ(labelText("onboarding.banner.text"), "Gmail account detected. Server settings are filled in for you.");
  // A choice by hand wins over the provider detected from the address: the banner changes from
  // "detected" to "selected", though the address is still a Gmail one.
  click("onboarding.provider.other");
  EXPECT_EQ(labelText("onboarding.banner.text"), "Other (IMAP) selected. You will enter server settings next.");
  EXPECT_EQ(find<PrimaryButton>("onboarding.primary")->text(), "Continue");
  click("onboarding.primary");
  ASSERT_TRUE(find("onboarding.step.signin"));
  EXPECT_EQ(progress(), "Step 2 of 3");
  EXPECT_EQ(labelText("onboarding.signin.title"), "Set up your account");
  EXPECT_TRUE(find("onboarding.server.imap.server")) << "the server settings start open for Other";
  EXPECT_TRUE(find("onboarding.server.usernameSameAsEmail"));
  EXPECT_TRUE(find("onboarding.security.smtp"));
  EXPECT_FALSE(find<PrimaryButton>("onboarding.primary")->isEnabled()) << "no password yet";
  type("onboarding.passwordField", "secret");
  EXPECT_TRUE(find<PrimaryButton>("onboarding.primary")->isEnabled());
  click("onboarding.change");
  EXPECT_TRUE(find("onboarding.step.email"));
  // Going back keeps the choice made by hand; it isn't detected afresh from the address.
  EXPECT_EQ(view->flow().pick, std::optional<std::string>("other"));
}

TEST_F(OnboardingViewTest, TheHelpPopoverShowsEachOfItsParagraphsWhole) {
  show({});
  click("onboarding.help");
  QWidget* popover = nullptr;
  // The popover is a window of its own, so it is sought among the application's top-level widgets
  // rather than with find().
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "onboarding.help.popover" && top->isVisible()) popover = top;
  ASSERT_NE(popover, nullptr);
  QApplication::processEvents();
  int wrapped = 0;
  for (auto* label : popover->findChildren<QLabel*>()) {
    if (!label->wordWrap()) continue;
    ++wrapped;
    // heightForWidth is the height the wrapped text needs at the width the label was given; a
    // lower label would cut off its last lines.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
  }
  // Without the count, the loop would also pass if no label wrapped at all.
  EXPECT_EQ(wrapped, 2);
  popover->close();
}

TEST_F(OnboardingViewTest, ReturnPressesTheFocusedButtonAndTheKeyboardGoesToTheNextStepsField) {
  show({});
  // Qt reports no focus widget unless one of the application's windows is active, so the wait for
  // the address field below depends on this.
  QApplication::setActiveWindow(view.get());
  // Welcome: Return on the main button goes on; the keyboard then lands in the address field,
  // not on the header's help link.
  auto* next = find<QAbstractButton>("onboarding.primary");
  ASSERT_TRUE(next);
  next->setFocus(Qt::TabFocusReason);
  QTest::keyClick(next, Qt::Key_Return);
  ASSERT_TRUE(spinUntil([&] { return find("onboarding.step.email") && QApplication::focusWidget() == find("onboarding.emailField"); }))
      << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
  // Return on another button of the step presses that one, not the step's main action.
  type("onboarding.emailField", "ann@gmail.com");
  auto* other = find<QAbstractButton>("onboarding.provider.other");
  ASSERT_TRUE(other);
  other->setFocus(Qt::TabFocusReason);
  QTest::keyClick(other, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_TRUE(find("onboarding.step.email")) << "the address step stays";
  // The pick shows that the key reached this button: the typed address alone would have suggested
  // Gmail.
  EXPECT_EQ(view->flow().pick, std::optional<std::string>("other"));
}

TEST_F(OnboardingViewTest, ServersFoundButNotConfirmedAreShownAsSuch) {
  ProviderDiscoveryResult result;
  result.method = ProviderDiscoveryResult::Method::srv;
  result.imap = zarodido::ServerEndpoint{"mail.hoster.example", 993, zarodido::TransportSecurity::implicitTLS};
  result.smtp = zarodido::ServerEndpoint{"mail.hoster.example", 465, zarodido::TransportSecurity::implicitTLS};
  result.verified = false;
  OnboardingFlow::Inputs inputs;
  inputs.startStep = "email";
  // The result is captured by value because the view, a member of the fixture, outlives this
  // test's local variables.
  show(inputs, [result](const std::string&) { return std::optional<ProviderDiscoveryResult>(result); });
  type("onboarding.emailField", "ann@corp.example");
  // Nothing timed happens until the clock is moved; after that the wait runs in real time until
  // the look-up has answered.
  clock.advance(0.4);
  ASSERT_TRUE(spinUntil([&] { return view->flow().lookupsFinished() == 1; }));
  QApplication::processEvents();
  auto* note = find("onboarding.discovered.unverified");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->accessibleName(), "Server settings found but not confirmed");
  EXPECT_EQ(view->flow().emailNote()->text,
            "Found server settings for corp.example (mail.hoster.example), but Brisvane couldn't confirm they belong "
            "to it. Check them on the next step.");
}

TEST_F(OnboardingViewTest, ALookUpThatFindsNothingEndsAtOnceOfflineAndLeavesTheStandardSettings) {
  // Offline: the DNS server and every HTTPS server refuse the connection, as they do without a
  // network; the look-up ends without waiting for its time-outs and reports nothing.
  const uint16_t port = closedPort();
  auto discovery = [port](const std::string& address) {
    zarodido::http::ClientOptions options;
    options.connectTo = {"::127.0.0.1:" + std::to_string(port)};
    const zarodido::ProviderDiscovery real(
        [] { return zarodido::CatalogStore::shared()->current(); },
        std::make_shared<zarodido::SystemDNSResolver>(5.0, "127.0.0.1:" + std::to_string(port)),
        std::make_shared<zarodido::URLSessionCatalogTransport>(options));
    return real.discover(address);
  };
  OnboardingFlow::Inputs inputs;
  inputs.startStep = "email";
  show(inputs, discovery);
  type("onboarding.emailField", "ann@nowhere.example");
  clock.advance(0.4);
  ASSERT_TRUE(spinUntil([&] { return view->flow().lookupsFinished() == 1; }));
  EXPECT_FALSE(view->flow().found);
  // Together with the empty result, the domain tells "looked up and found nothing" from "not
  // looked up yet".
  EXPECT_EQ(view->flow().foundFor, "nowhere.example");
  auto* note = find("onboarding.note");
  ASSERT_TRUE(note);
  EXPECT_TRUE(find<PrimaryButton>("onboarding.primary")->isEnabled());
  click("onboarding.primary");
  // With nothing found, the host names are built from the address's domain: nowhere.example gives
  // imap.nowhere.example and smtp.nowhere.example.
  EXPECT_EQ(view->flow().srv.imapHost, "imap.nowhere.example");
  EXPECT_EQ(view->flow().srv.smtpHost, "smtp.nowhere.example");
}

TEST_F(OnboardingViewTest, TheDialogHasNoHeaderAndItsBackRowOnlyOnSignIn) {
  OnboardingFlow::Inputs inputs;
  inputs.startStep = "email";
  inputs.mode = OnboardingFlow::Mode::dialog;
  show(inputs);
  EXPECT_TRUE(find("onboarding.step.email"));
  EXPECT_FALSE(find("onboarding.help"));
  EXPECT_FALSE(find("onboarding.back"));
  type("onboarding.emailField", "ann@example.com");
  click("onboarding.provider.other");
  click("onboarding.primary");
  EXPECT_TRUE(find("onboarding.back"));
  type("onboarding.passwordField", "pw");
  click("onboarding.primary");
  EXPECT_TRUE(find("onboarding.step.checking"));
  EXPECT_FALSE(find("onboarding.back"));
  EXPECT_EQ(labelText("onboarding.check.0.label"), "Reaching imap.example.com");
  // Four seconds on the manual clock carry the checking step through to done without any real
  // waiting.
  clock.advance(4);
  QApplication::processEvents();
  ASSERT_TRUE(find("onboarding.step.done"));
  EXPECT_EQ(find<PrimaryButton>("onboarding.primary")->text(), "Done");
  EXPECT_EQ(labelText("onboarding.done.note"), "Bringing in the last year. You can change this in Settings.");
}

TEST_F(OnboardingViewTest, APortFieldShowsFiveDigitsAndAHostFieldItsStart) {
  OnboardingFlow::Inputs inputs;
  inputs.startStep = "email";
  show(inputs);
  type("onboarding.emailField", "ann@example.com");
  click("onboarding.provider.other");
  click("onboarding.primary");
  for (const QString prefix : {"imap", "smtp"}) {
    // 65535 is the highest port number there is, so a field that shows it whole has room for every
    // valid port.
    type("onboarding.server." + prefix + ".port", "65535");
    auto* port = find<QLineEdit>("onboarding.server." + prefix + ".port");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->text(), "65535");
    // What a line edit can show: its contents less the frame and text margins Qt keeps.
    const int room = port->contentsRect().width() - port->textMargins().left() - port->textMargins().right() - 4;
    EXPECT_LE(port->fontMetrics().horizontalAdvance(port->text()), room) << prefix.toStdString();
    auto* host = find<QLineEdit>("onboarding.server." + prefix + ".server");
    ASSERT_TRUE(host);
    // A line edit scrolls to keep its cursor in sight, so position 0 means the start is showing. A
    // focused field is left out, since its cursor is wherever the keyboard put it.
    if (!host->hasFocus()) {
      EXPECT_EQ(host->cursorPosition(), 0) << "a long host name shows its start";
    }
  }
}

TEST(ElidedLabelTest, ACutTextEndsInAnEllipsisAndKeepsTheWholeTextAsItsTip) {
  // At 79 characters the address is far too long for the two narrow widths below, yet fits easily
  // into 2000 pixels.
  const QString address = "margaret.featherstonehaugh-cholmondeley@departmental-correspondence.example.org";
  struct Case {
    int width;
    bool cut;
  };
  for (const Case& c : {Case{120, true}, Case{40, true}, Case{2000, false}}) {
    QWidget parent;
    // The parent owns the label and deletes it at the end of each round.
    auto* label = new ElidedLabel(address, &parent);
    label->setGeometry(0, 0, c.width, 20);
    parent.resize(c.width, 20);
    parent.show();
    QApplication::processEvents();
    EXPECT_EQ(label->elided(), c.cut) << c.width;
    // Cutting changes only what is drawn: assistive tools and callers still get the whole address.
    EXPECT_EQ(label->accessibleName(), address);
    EXPECT_EQ(label->fullText(), address);
    if (c.cut) {
      EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
      // The ellipsis counts towards the width, so room for it has to be taken from the address.
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), c.width);
      EXPECT_EQ(label->toolTip(), plainToolTip(address));
    } else {
      EXPECT_EQ(label->text(), address);
      EXPECT_TRUE(label->toolTip().isEmpty());
    }
    // 40 is the narrowest width tried. A hint that grew with the text would make a layout widen
    // the row instead of letting the label cut.
    EXPECT_LT(label->minimumSizeHint().width(), 40) << "a long address never widens its row";
  }
}

} // namespace
} // namespace brisvane
