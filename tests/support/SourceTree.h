// Finding files of the source tree (scripts, fixtures) from a test or benchmark program.
#pragma once

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarodido::testsupport {

/// Gives the program the source folder CMake configured it with, as $BRISVANE_SOURCE_DIR unless
/// that is set already: the test mains call it first thing, so that support files are found
/// wherever the build folder lies.
inline void useSourceFolder(const char* configured) {
  ::setenv("BRISVANE_SOURCE_DIR", configured, 0);
}

/// `relative` (for example "tests/fixtures/mime") below $BRISVANE_SOURCE_DIR when that is set and
/// holds it, else below the nearest folder above the running program that does (a build tree
/// inside the source tree, for programs that are no tests). Empty when neither has it.
inline std::filesystem::path findInSourceTree(const std::filesystem::path& relative) {
  if (const char* root = std::getenv("BRISVANE_SOURCE_DIR");
      root && std::filesystem::exists(std::filesystem::path(root) / relative))
    return std::filesystem::path(root) / relative;
  std::error_code error;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / relative))
      return dir / relative;
  }
  return {};
}

/// As findInSourceTree, but a missing file is an error naming it.
inline std::filesystem::path requireInSourceTree(const std::filesystem::path& relative) {
  std::filesystem::path found = findInSourceTree(relative);
  if (found.empty())
    throw std::runtime_error(relative.string() +
                             " not found below $BRISVANE_SOURCE_DIR or the program's folders");
  return found;
}

/// The contents of every file directly in the source-tree folder `relative` whose name ends in
/// `extension` (for example ".eml"), in file-name order; empty when the folder is not found.
inline std::vector<std::string> readSourceFiles(const std::filesystem::path& relative,
                                                const std::string& extension) {
  std::vector<std::string> contents;
  const std::filesystem::path folder = findInSourceTree(relative);
  if (folder.empty())
    return contents;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == extension)
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return contents;
}

} // namespace zarodido::testsupport
