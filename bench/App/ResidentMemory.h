#pragma once

// The process's resident memory as the kernel reports it, for the app benchmarks' memory figures.

#include <fstream>
#include <malloc.h>
#include <string>

namespace brisvane::appbench {

/// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when it is not there.
inline double statusKB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  return 0;
}

/// Lets the resident high-water mark ("VmHWM") start again from the current size.
inline void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

/// The resident size once the allocator has given back what it can, in kB.
inline double residentAfterTrim() {
  ::malloc_trim(0);
  return statusKB("VmRSS");
}

} // namespace brisvane::appbench
