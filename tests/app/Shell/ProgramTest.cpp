// The real program, started as a user would: with --demo, and on a new data folder (the engine is
// built there), each time quit cleanly with SIGTERM.

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct RunCase {
  const char* name;
  QStringList arguments;
};

TEST(Program, StartsAndQuitsCleanly) {
  for (const RunCase& c : {RunCase{"demo", {"--demo"}}, RunCase{"engine", {}}}) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments = c.arguments;
    arguments << "--data-dir" << home.filePath("mail");
    program.start(BRISVANE_PROGRAM, arguments);
    ASSERT_TRUE(program.waitForStarted(60000)) << c.name;
    // Past start-up once its settings have opened their vault (the key folder exists); a signal
    // from then on ends the event loop, also one that arrives before the loop runs.
    const auto ready = std::filesystem::path(home.filePath("config").toStdString()) / "ZuzeDiz";
    for (int i = 0; i < 6000 && !std::filesystem::exists(ready) && program.state() == QProcess::Running; ++i)
      program.waitForFinished(10);
    if (std::string(c.name) == "engine") {
      const auto store = std::filesystem::path(home.filePath("mail").toStdString()) / "mail.sqlite";
      for (int i = 0; i < 6000 && !std::filesystem::exists(store) && program.state() == QProcess::Running; ++i)
        program.waitForFinished(10);
      EXPECT_TRUE(std::filesystem::exists(store)) << c.name;
    }
    ASSERT_EQ(program.state(), QProcess::Running) << c.name;
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(60000)) << c.name;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.name;
    EXPECT_EQ(program.exitCode(), 0) << c.name;
  }
}

} // namespace
