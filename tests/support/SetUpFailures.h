// A test whose suite could not be set up fails; it is never reported as skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zarodido::testsupport {

/// GoogleTest skips every test of a suite whose SetUpTestSuite failed (a support file not found,
/// a server that did not start) and prints "[  SKIPPED ]" for each, which CTest's rule for
/// GoogleTest (gtest_discover_tests) counts as a skipped test: a run without its servers would
/// look green. This printer wraps GoogleTest's own and prints those tests as not run because
/// their suite's set-up failed, after the failure as GoogleTest reports it; the program still
/// exits with a failure, so CTest reports them failed. A deliberate skip (GTEST_SKIP with its
/// reason, such as a program the test can do without) prints as before and stays a skip.
class SetUpFailurePrinter : public ::testing::TestEventListener {
public:
  explicit SetUpFailurePrinter(::testing::TestEventListener* printer) : printer_(printer) {}

  void OnTestProgramStart(const ::testing::UnitTest& unit) override {
    printer_->OnTestProgramStart(unit);
  }
  void OnTestIterationStart(const ::testing::UnitTest& unit, int iteration) override {
    notRun_.clear();
    printer_->OnTestIterationStart(unit, iteration);
  }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& unit) override {
    printer_->OnEnvironmentsSetUpStart(unit);
  }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& unit) override {
    printer_->OnEnvironmentsSetUpEnd(unit);
  }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
  // GoogleTest's printer prints a suite's header and footer from one of the two spellings of
  // these events, depending on how it was built; both are passed on.
  void OnTestCaseStart(const ::testing::TestSuite& suite) override {
    printer_->OnTestCaseStart(suite);
  }
  void OnTestCaseEnd(const ::testing::TestSuite& suite) override {
    printer_->OnTestCaseEnd(suite);
  }
#endif
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    setUpFailed_ = false;
    printer_->OnTestSuiteStart(suite);
  }
  void OnTestStart(const ::testing::TestInfo& test) override {
    inTest_ = true;
    if (!setUpFailed_)
      printer_->OnTestStart(test);
  }
  void OnTestDisabled(const ::testing::TestInfo& test) override {
    printer_->OnTestDisabled(test);
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    // A failure outside every test of a running suite is its set-up's (or tear-down's, which
    // comes after the tests). GoogleTest holds its lock here, so its own state is not asked.
    if (result.failed() && !inTest_)
      setUpFailed_ = true;
    printer_->OnTestPartResult(result);
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    inTest_ = false;
    if (setUpFailed_ && test.result()->Skipped()) {
      const std::string name = std::string(test.test_suite_name()) + "." + test.name();
      std::printf("[ NOT RUN  ] %s: the set-up of its suite failed\n", name.c_str());
      std::fflush(stdout);
      notRun_.push_back(name);
      return;
    }
    printer_->OnTestEnd(test);
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
    printer_->OnTestSuiteEnd(suite);
  }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownStart(unit);
  }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownEnd(unit);
  }
  void OnTestIterationEnd(const ::testing::UnitTest& unit, int iteration) override {
    if (notRun_.empty())
      return printer_->OnTestIterationEnd(unit, iteration);
    // GoogleTest's summary would list the tests not run as skipped; this one says what happened.
    std::printf("[==========] %d tests ran, %d passed, %d skipped.\n", unit.test_to_run_count(),
                unit.successful_test_count(), unit.skipped_test_count() - int(notRun_.size()));
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
      if (suite.ad_hoc_test_result().Failed())
        std::printf("[  FAILED  ] %s: its set-up or tear-down failed\n", suite.name());
      for (int j = 0; j < suite.total_test_count(); ++j)
        if (suite.GetTestInfo(j)->result()->Failed())
          std::printf("[  FAILED  ] %s.%s\n", suite.name(), suite.GetTestInfo(j)->name());
    }
    for (const std::string& name : notRun_)
      std::printf("[ NOT RUN  ] %s\n", name.c_str());
    std::fflush(stdout);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    printer_->OnTestProgramEnd(unit);
  }

private:
  std::unique_ptr<::testing::TestEventListener> printer_;
  bool inTest_ = false;
  bool setUpFailed_ = false;
  std::vector<std::string> notRun_;
};

/// Puts SetUpFailurePrinter around GoogleTest's printer. Call after InitGoogleTest.
inline void reportSetUpFailuresAsFailures() {
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer()))
    listeners.Append(new SetUpFailurePrinter(printer));
}

} // namespace zarodido::testsupport
