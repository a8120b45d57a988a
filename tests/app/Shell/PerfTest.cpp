// The launch settles once, after the first rows from the engine have been marked: the work started
// then (the desktop's helper programs, the updater) never competes with the first screen.

#include "Shell/Perf.h"
#include "app/support/AppTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace brisvane;

struct ListCase {
  const char* name;
  std::vector<std::pair<int64_t, bool>> lists; // (rows, from the engine)
  bool settles;
};

TEST(PerfLaunch, SettlesOnceAfterTheFirstRowsFromTheEngine) {
  const std::vector<ListCase> cases{
      {"first rows from the engine", {{200, true}}, true},
      {"an empty list first, then rows", {{0, true}, {50, true}}, true},
      {"only empty lists", {{0, true}, {0, true}}, false},
      {"the demo mailbox", {{30, false}}, false},
      {"two lists with rows", {{200, true}, {180, true}}, true},
  };
  for (const ListCase& c : cases) {
    Perf perf;
    std::vector<std::string> order;
    perf.observer = [&](const std::string& name, double, const std::string&) { order.push_back(name); };
    QObject::connect(&perf, &Perf::launchSettled, [&] { order.push_back("settled"); });
    for (const auto& [rows, real] : c.lists) perf.listBuilt(rows, real);
    // Nothing before the event loop turns: the first-paint line and the settling are queued.
    EXPECT_EQ(std::count(order.begin(), order.end(), "settled"), 0) << c.name;
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    const auto settled = std::count(order.begin(), order.end(), "settled");
    EXPECT_EQ(settled, c.settles ? 1 : 0) << c.name;
    if (c.settles) {
      const auto firstPaint = std::find(order.begin(), order.end(), "firstPaint");
      ASSERT_NE(firstPaint, order.end()) << c.name;
      EXPECT_LT(firstPaint - order.begin(), std::find(order.begin(), order.end(), "settled") - order.begin())
          << c.name << ": settled before the first-paint line";
    }
    perf.settleLaunch();
    EXPECT_EQ(std::count(order.begin(), order.end(), "settled"), 1) << c.name << ": settles once";
  }
}

} // namespace
