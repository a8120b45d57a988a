#pragma once

// Every thread's stack in this process, written to standard error: a test that gives up on a
// wait calls it, so that a failing run shows where each thread stood. gdb attaches to the
// process from a child; its output goes to a file first (while gdb holds the process, no thread of
// it could read a pipe). Without gdb, or when the attach is refused, it says so and goes on.
// Header-only.

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace brisvane::testsupport {

inline void dumpThreads(const std::string& why) {
#ifdef PR_SET_PTRACER
  // Lets the child gdb attach where the kernel only allows tracing one's own children.
  (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("brisvane-stacks-" + std::to_string(::getpid()) + ".txt");
  const std::string command = "gdb -p " + std::to_string(::getpid()) +
                              " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' > '" +
                              file.string() + "' 2>&1";
  std::cerr << "==== every thread's stack (" << why << ") ====" << std::endl;
  const int status = std::system(command.c_str());
  std::ifstream stacks(file);
  std::cerr << stacks.rdbuf();
  std::cerr << "==== end of the stacks (gdb exit status " << status << ") ====" << std::endl;
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

} // namespace brisvane::testsupport
