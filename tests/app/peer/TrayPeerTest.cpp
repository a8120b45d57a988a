// The tray item on a real X display with a real tray host: Xvfb on a display of its own, the
// XEmbed tray `trayer` on it, and the app's tray controller over a real engine and Dovecot. The
// test program runs offscreen, so the tray half runs in a child run of this program on that
// display (TrayPeerChild, which runs only that way). The icon must be embedded in the tray host's
// window, its window must open on a click and list the unread inbox mail, and Mark as read and
// Archive in it must reach the server.

#include "Triage/MenuBarController.h"
#include "Triage/MenuBarTriageView.h"
#include "app/peer/BridgeOverHarness.h"
#include "app/support/AppTestSupport.h"
#include "app/support/EngineStoreFixture.h"
#include "app/support/OwnProcessTest.h"
#include "app/support/XSession.h"
#include "support/EngineHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;
using namespace zarodido::testsupport;
using brisvane::testsupport::bridgeOver;
using brisvane::testsupport::EngineStoreFixture;
using brisvane::testsupport::expectPassesInOwnProcess;
using brisvane::testsupport::SessionProgram;
using brisvane::testsupport::spinUntil;
using brisvane::testsupport::startXvfb;

constexpr const char* childTest = "TrayPeerChild.DISABLED_OnTheTrayDisplay";

TEST(TrayPeer, TheIconSitsInAnXEmbedTrayAndItsWindowTriagesUnreadMailOnTheServer) {
  const QString trayer = QStandardPaths::findExecutable("trayer");
  ASSERT_FALSE(trayer.isEmpty()) << "the tray host trayer is not installed (scripts/install-deps installs it)";
  ASSERT_FALSE(QStandardPaths::findExecutable("xwininfo").isEmpty()) << "xwininfo is not installed";
  ASSERT_FALSE(QStandardPaths::findExecutable("xprop").isEmpty()) << "xprop is not installed";

  SessionProgram server;
  QString display;
  startXvfb(server, "1280x800x24", display);
  if (HasFatalFailure()) return;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);

  SessionProgram tray;
  tray.process.setProcessEnvironment(environment);
  tray.process.start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  ASSERT_TRUE(tray.process.waitForStarted());

  QTemporaryDir runtime;
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("XDG_RUNTIME_DIR", runtime.path());
  expectPassesInOwnProcess(childTest, environment);
  EXPECT_EQ(tray.process.state(), QProcess::Running) << "the tray host ended: "
                                                     << tray.process.readAllStandardError().toStdString();
}

// ---- the child, on the tray's display ----------------------------------------------------------

/// What an X tool prints about the child's display.
QString xTool(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.start(tool, arguments);
  process.waitForFinished(60000);
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString hex(WId window) { return "0x" + QString::number(window, 16); }

/// The WM_CLASS lines of the windows above `window`, from its parent up to the root.
QStringList ancestorClasses(WId window) {
  static const QRegularExpression parentLine("Parent window id: (0x[0-9a-f]+)");
  QStringList classes;
  QString id = hex(window);
  for (int depth = 0; depth < 32; ++depth) {
    const auto found = parentLine.match(xTool("xwininfo", {"-children", "-id", id}));
    if (!found.hasMatch() || found.captured(1) == "0x0") break;
    id = found.captured(1);
    classes << xTool("xprop", {"-id", id, "WM_CLASS"}).trimmed();
  }
  return classes;
}

/// The window Qt made for the tray icon, which the tray host takes in.
QWidget* trayIconWindow() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->inherits("QSystemTrayIconSys")) return window;
  return nullptr;
}

/// A control of the window as shown: the rows a change replaced are hidden until they are deleted.
template <class W> W* shown(QWidget& window, const QString& name) {
  for (W* widget : window.findChildren<W*>(name))
    if (widget->isVisibleTo(&window)) return widget;
  return nullptr;
}

std::vector<int64_t> listedIDs(QWidget& window) {
  std::vector<int64_t> ids;
  for (QWidget* row : window.findChildren<QWidget*>(QRegularExpression("^menubar\\.item\\.\\d+$")))
    if (row->isVisibleTo(&window)) ids.push_back(row->objectName().section('.', 2).toLongLong());
  return ids;
}

std::string message(const std::string& from, const std::string& subject, const std::string& id, const std::string& date) {
  return "From: " + from + "\r\nTo: u1@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         ">\r\nDate: " + date + "\r\n\r\nSee you there.\r\n";
}

TEST(TrayPeerChild, DISABLED_OnTheTrayDisplay) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs as the tray test's child on its X display";
  ASSERT_TRUE(spinUntil([] { return MenuBarController::trayAvailable(); })) << "no tray host on the display";

  EngineServers servers(1);
  servers.deliver("u1", message("Ann Lee <ann@example.test>", "Lunch on Friday", "lunch@example.test",
                                "Wed, 6 Mar 2024 10:00:00 +0000"));
  servers.deliver("u1", message("Bo Chen <bo@example.test>", "Quarterly figures", "figures@example.test",
                                "Tue, 5 Mar 2024 10:00:00 +0000"));
  EngineHarness harness(servers);
  harness.engine->start();
  (void)harness.engine->addAccount(servers.request("u1"));
  EngineStoreFixture fixture(bridgeOver(harness));
  auto store = fixture.make();
  const auto idOf = [&](const std::string& subject) -> std::optional<int64_t> {
    for (const auto& e : store->state().emails)
      if (e.subject == subject && e.folder == "inbox") return e.id;
    return std::nullopt;
  };
  ASSERT_TRUE(fixture.settleUntil(*store, [&] { return idOf("Lunch on Friday") && idOf("Quarterly figures"); }));
  const int64_t lunch = *idOf("Lunch on Friday");
  const int64_t figures = *idOf("Quarterly figures");

  MenuBarController controller;
  controller.start(*store);
  EXPECT_EQ(controller.currentLabel(), "Mail, 2 unread");
  ASSERT_TRUE(spinUntil([&] { return !controller.gate().busy && controller.item()->isVisible(); }));

  // The tray host took the icon in: its window sits inside the host's window on the display.
  QWidget* icon = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    icon = trayIconWindow();
    return icon && ancestorClasses(icon->winId()).join('\n').contains("\"trayer\"");
  })) << (icon ? ancestorClasses(icon->winId()).join('\n').toStdString() : "no icon window");
  EXPECT_TRUE(controller.item()->geometry().isValid());

  // A click on the icon opens the triage window on the display, listing the unread mail.
  QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
  QWidget* window = controller.window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(spinUntil([&] {
    return window->isVisible() && xTool("xwininfo", {"-id", hex(window->winId())}).contains("Map State: IsViewable");
  }));
  EXPECT_EQ(listedIDs(*window), (std::vector<int64_t>{lunch, figures}));
  auto* open = shown<QAbstractButton>(*window, "menubar.row." + QString::number(lunch));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->accessibleName(), "Open message from Ann Lee, Lunch on Friday");
  auto* badge = shown<QLabel>(*window, "menubar.badge");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->text(), "2");

  // Mark as read: the row leaves, the window stays, and the message is seen on the server.
  auto* markRead = shown<QAbstractButton>(*window, "menubar.row." + QString::number(lunch) + ".markRead");
  ASSERT_NE(markRead, nullptr);
  QTest::mouseClick(markRead, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return listedIDs(*window) == std::vector<int64_t>{figures}; }));
  EXPECT_EQ(controller.currentLabel(), "Mail, 1 unread");
  ASSERT_TRUE(spinUntil([&] {
    return !servers.dovecot().doveadm({"search", "-u", "u1", "mailbox", "INBOX", "seen", "subject", "Lunch on Friday"}).empty();
  })) << "the read flag reached the server";

  // Archive: the last row leaves and the message moves out of the server's inbox.
  auto* archive = shown<QAbstractButton>(*window, "menubar.row." + QString::number(figures) + ".archive");
  ASSERT_NE(archive, nullptr);
  QTest::mouseClick(archive, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return shown<QLabel>(*window, "menubar.caughtUp") != nullptr; }));
  EXPECT_TRUE(listedIDs(*window).empty());
  EXPECT_EQ(controller.currentLabel(), "Mail, no unread");
  EXPECT_TRUE(window->isVisible());
  // The engine makes the "Archive" folder on the server for its first archived message.
  const auto archived = [&] {
    try {
      return servers.dovecot().countWithSubject("u1", "INBOX", "Quarterly figures") == 0 &&
             servers.dovecot().countWithSubject("u1", "Archive", "Quarterly figures") == 1;
    } catch (const std::runtime_error&) {
      return false;
    }
  };
  ASSERT_TRUE(spinUntil(archived)) << "the move reached the server";
  EXPECT_EQ(servers.dovecot().countWithSubject("u1", "INBOX", "Lunch on Friday"), 1u);

  // Escape closes the window.
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());

  store.reset();
  harness.engine->stop();
}

} // namespace
} // namespace brisvane
