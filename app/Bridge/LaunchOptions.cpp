/*
 * Turns the command line and the environment into one set of options, and derives from it the
 * places where a run keeps its data, credentials and key file. The recorded arguments sit in a
 * function-local static, which current() reads once, so they must be in place before its first
 * call. parse() works only on what it is handed, while appSupport() and secretKeyFile() read the
 * process environment again on each call. The isolated flag steers every derived location.
 */
#include "Bridge/LaunchOptions.h"

#include "Platform/Crypto/SHA256.h"

#include <cstdlib>
#include <unistd.h>

extern char** environ;

namespace brisvane {
namespace fs = std::filesystem;

namespace {

std::vector<std::string>& processArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

fs::path homeFolder(const std::map<std::string, std::string>& environment) {
  auto found = environment.find("HOME");
  return found != environment.end() && !found->second.empty() ? fs::path(found->second) : fs::path("/");
}

std::string pathDigest(const fs::path& path) {
  // Made absolute and normalized as text first, so "/a/./b" and "/a/b" give one digest; symbolic
  // links are not followed.
  const std::string text = fs::absolute(path).lexically_normal().string();
  const auto digest = zarodido::crypto::sha256(std::string_view(text));
  static const char* hex = "0123456789abcdef";
  std::string out;
  // The first 8 bytes become 16 hex digits, high half first: 0xA7 adds "a7".
  for (std::size_t i = 0; i < 8 && i < digest.size(); ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

} // namespace

fs::path LaunchOptions::dataHome(const std::map<std::string, std::string>& environment,
                                 const fs::path& home) {
  auto found = environment.find("XDG_DATA_HOME");
  // An empty value is not absolute either, so it falls through to the default below.
  if (found != environment.end() && fs::path(found->second).is_absolute()) return found->second;
  return home / ".local" / "share";
}

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment,
                                   const fs::path& home, const fs::path& workingDirectory) {
  LaunchOptions options;
  for (const auto& argument : arguments) {
    if (argument == "--demo") options.demo = true;
  }
  auto demo = environment.find("MAIL_DEMO");
  if (demo != environment.end() && demo->second == "1") options.demo = true;

  std::optional<std::string> value;
  bool flagSeen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--data-dir") {
      flagSeen = true;
      // A following "--demo" is taken as the folder here and still turns the demo on above.
      if (i + 1 < arguments.size()) value = arguments[i + 1];
      break;
    }
  }
  auto fromEnvironment = environment.find("MAIL_DATA_DIR");
  // An empty argument still counts as a value, so it leads to the default folder without
  // consulting the environment.
  if (!value && fromEnvironment != environment.end()) value = fromEnvironment->second;
  // Set even when no usable path follows: a lone "--data-dir" gives an isolated run on the default
  // folder.
  options.isolated = flagSeen || fromEnvironment != environment.end();

  if (value && !value->empty()) {
    std::string text = *value;
    // "~" and "~/mail" are expanded; "~bob" stays as written and counts as relative.
    if (text[0] == '~' && (text.size() == 1 || text[1] == '/'))
      text = (home / text.substr(text.size() > 1 ? 2 : 1)).string();
    fs::path path(text);
    if (path.is_relative()) path = workingDirectory / path;
    options.dataDir = path.lexically_normal();
  } else {
    options.dataDir = dataHome(environment, home) / "ZuzeDiz";
  }
  return options;
}

void LaunchOptions::setProcessArguments(int argc, char** argv) {
  auto& arguments = processArguments();
  arguments.clear();
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
}

std::map<std::string, std::string> LaunchOptions::processEnvironment() {
  std::map<std::string, std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    const auto equals = text.find('=');
    // The first "=" splits the entry, so "A=b=c" gives "A" the value "b=c".
    if (equals == std::string::npos) continue;
    out.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return out;
}

const LaunchOptions& LaunchOptions::current() {
  static const LaunchOptions options = [] {
    const auto environment = processEnvironment();
    std::error_code error;
    // The error overload keeps a failed lookup from throwing; the path is then empty and a
    // relative data folder stays relative.
    fs::path cwd = fs::current_path(error);
    return parse(processArguments(), environment, homeFolder(environment), cwd);
  }();
  return options;
}

fs::path LaunchOptions::appSupport() const {
  if (isolated) return dataDir;
  const auto environment = processEnvironment();
  return dataHome(environment, homeFolder(environment));
}

std::string LaunchOptions::vaultService() const {
  if (!isolated) return "ZuzeDiz.engine";
  return "ZuzeDiz.engine.isolated." + dataDir.filename().string() + "." + pathDigest(dataDir);
}

fs::path LaunchOptions::secretKeyFile() const {
  const auto environment = processEnvironment();
  auto found = environment.find("XDG_CONFIG_HOME");
  fs::path config = found != environment.end() && fs::path(found->second).is_absolute()
                        ? fs::path(found->second)
                        : homeFolder(environment) / ".config";
  if (!isolated) return config / "ZuzeDiz" / "secrets.key";
  // Uses the same digest as vaultService(), so both change together when the data folder does.
  return config / "ZuzeDiz" / "isolated" / (pathDigest(dataDir) + ".key");
}

} // namespace brisvane
