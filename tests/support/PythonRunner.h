// Runs a small Python 3 script as an independent reader of what our code produced.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace zarodido::testsupport {

/// The Python 3 that runs the test servers and readers: Debian's /usr/bin/python3, which has the
/// python3-* packages scripts/install-deps installs (aiosmtpd, cryptography), whatever python3 a
/// version manager (pyenv, conda) puts first on PATH; python3 from PATH only where Debian's is
/// not there.
inline std::string python3Program() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

/// Writes `script` to a private temporary folder, runs it with python3Program() and the arguments
/// (each passed as one shell word) and returns what it printed on standard output. Throws when the
/// script cannot be run or exits with a failure, with its output in the message.
inline std::string runPython(const std::string& script, const std::vector<std::string>& arguments) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "brisvane-python-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a folder for the Python script");
  const std::filesystem::path folder = pattern;
  const std::filesystem::path path = folder / "script.py";
  if (FILE* file = std::fopen(path.c_str(), "w")) {
    std::fwrite(script.data(), 1, script.size(), file);
    std::fclose(file);
  }
  auto quoted = [](const std::string& word) {
    std::string out = "'";
    for (char c : word)
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string command = quoted(python3Program()) + " " + quoted(path.string());
  for (const auto& argument : arguments)
    command += " " + quoted(argument);
  std::string output;
  int status = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    status = ::pclose(pipe);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (status != 0)
    throw std::runtime_error(python3Program() + " failed (status " + std::to_string(status) +
                             "): " + output);
  return output;
}

} // namespace zarodido::testsupport
