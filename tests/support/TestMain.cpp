#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // A peer that closes its end must surface as an error from send, never kill the test run.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
