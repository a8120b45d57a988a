/*
 * Adds, reads and removes one server entry in the configuration files of other programs. install
 * and remove only supply a function from the old text to the new; modify runs it under a lock,
 * checks that the file stayed the same meanwhile, backs up the old text and replaces the file.
 * status compares what currentEntry reads with the expected entry and reports the first
 * difference. JSON files are walked along the format's key path, TOML files go through TOMLBlock,
 * and snippet is the way for clients whose file is not edited.
 */
#include "MCPKit/MCPInstaller.h"

#include "MCPKit/JSON.h"
#include "MCPKit/MCPConfigJSON.h"
#include "MCPKit/MCPPaths.h"
#include "MCPKit/TOMLBlock.h"
#include "Support/Files/Files.h"
#include "Support/Text/UTF8.h"
#include "Support/Time/Calendar.h"
#include "Support/Time/TimeZone.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

const std::string notPlainJSON =
    "not a plain JSON object (comments or a different shape); use the snippet";

// Escapes a reason so that it can stand between the double quotes textForm puts around it; a quote
// inside it would otherwise look like the end.
std::string escapedReason(std::string_view reason) {
  std::string out;
  for (const char c : reason) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// stat follows links, so a link whose target is missing counts as absent, as does a path that
// cannot be examined.
bool pathExists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The whole file; none when it does not exist. Throws FileError for any other failure.
std::optional<std::string> readIfPresent(const fs::path& path) {
  try {
    return zarodido::files::readFile(path, {MCPInstaller::maxConfigBytes, false});
  } catch (const zarodido::files::FileError& error) {
    // Only a missing file may read as none. If another failure did, install would take the file
    // for new and write one that holds nothing but its own entry.
    if (error.isNotFound())
      return std::nullopt;
    throw;
  }
}

// The opencode format carries an empty key path, so its place is supplied here; with the empty
// path the entry would land at the top level of the file.
std::vector<std::string> keyPath(const MCPConfigFormat& format) {
  if (format.kind == MCPConfigFormat::Kind::opencode)
    return {"mcp"};
  return format.keyPath;
}

// A whitespace-only file is an empty object; otherwise strict JSON whose top level is an object.
MCPConfigJSON::Document parseJSON(std::string_view bytes) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return MCPConfigJSON::Document{json::Value::object(), {}, {}};
  std::optional<MCPConfigJSON::Document> document = MCPConfigJSON::parse(bytes);
  // An array or a bare number is valid JSON too, but has no keys to put the entry under.
  if (!document || !document->root.is_object())
    throw MCPInstallError::unreadable(notPlainJSON);
  return std::move(*document);
}

std::string serialize(const MCPConfigJSON::Document& document) {
  try {
    return MCPConfigJSON::serialize(document);
  } catch (const std::exception&) {
    throw MCPInstallError::io("could not serialize");
  }
}

// Descends one key per call and sets the entry once the keys are used up, creating missing objects
// on the way. With the keys mcp and servers, depth 0 opens mcp, depth 1 opens servers and depth 2
// stores the entry under its name, replacing one already there.
void setEntry(json::Value& object, const std::vector<std::string>& keys, std::size_t depth,
              const std::string& name, const json::Value& value) {
  if (depth == keys.size()) {
    object[name] = value;
    return;
  }
  const std::string& key = keys[depth];
  json::Value child = json::Value::object();
  if (const auto found = object.find(key); found != object.end()) {
    // A value of another type belongs to the user and is refused rather than overwritten.
    if (!found->is_object())
      throw MCPInstallError::unreadable("'" + key + "' is not an object");
    child = *found;
  }
  // The child is a copy that is put back only after the deeper call returns, so a refusal further
  // down leaves this object as it was.
  setEntry(child, keys, depth + 1, name, value);
  object[key] = std::move(child);
}

// Works in place and returns false, with nothing changed, when a key on the way is missing or not
// an object. Parents that become empty stay: {"mcpServers": {"brisvane": {}}} turns into
// {"mcpServers": {}}.
bool removeKey(json::Value& object, const std::vector<std::string>& keys, std::size_t depth,
                 const std::string& name) {
  if (depth == keys.size())
    return object.erase(name) > 0;
  if (object.empty())
    return false;
  const auto found = object.find(keys[depth]);
  if (found == object.end() || !found->is_object())
    return false;
  return removeKey(*found, keys, depth + 1, name);
}

// All or nothing: ["a", 1] gives an empty list and ok false, not a shortened list that could pass
// for the real arguments.
std::vector<std::string> stringList(const json::Value* value, bool& ok) {
  std::vector<std::string> out;
  ok = value != nullptr && value->is_array();
  if (!ok)
    return out;
  for (const json::Value& item : *value) {
    if (!item.is_string()) {
      ok = false;
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Like stringList, one value that is not a string empties the result. A missing member reads as an
// empty map.
std::map<std::string, std::string> stringMap(const json::Value* value) {
  std::map<std::string, std::string> out;
  if (value == nullptr || !value->is_object())
    return out;
  for (const auto& [key, item] : value->items()) {
    if (!item.is_string())
      return {};
    out[key] = item.get<std::string>();
  }
  return out;
}

// The pointer leads into object and is valid only while that lives unchanged; null when the key is
// missing.
const json::Value* member(const json::Value& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Members that are missing or of the wrong type read as empty instead of failing, so that status
// can compare a hand-edited entry with the expected one.
MCPServerEntry readEntry(const json::Value& value, const MCPConfigFormat& format) {
  MCPServerEntry entry;
  bool ok = false;
  if (format.kind == MCPConfigFormat::Kind::opencode) {
    std::vector<std::string> command = stringList(member(value, "command"), ok);
    // opencode keeps the program and its arguments in one array: ["/x/helper", "a", "b"] becomes
    // the command /x/helper with the arguments a and b. The check also keeps front and begin() + 1
    // off an empty list.
    if (!command.empty()) {
      entry.command = command.front();
      entry.args.assign(command.begin() + 1, command.end());
    }
    entry.env = stringMap(member(value, "environment"));
    return entry;
  }
  if (const json::Value* command = member(value, "command"); command && command->is_string())
    entry.command = command->get<std::string>();
  entry.args = stringList(member(value, "args"), ok);
  entry.env = stringMap(member(value, "env"));
  return entry;
}

std::string entryName() { return std::string(MCPHarnessCatalog::entryName); }

// A missing file reads as empty text, so that install can build the tables from nothing.
std::string tomlText(const std::optional<std::string>& old) {
  if (!old)
    return std::string();
  if (!zarodido::text::isValidUTF8(*old))
    throw MCPInstallError::unreadable("not readable as UTF-8");
  return *old;
}

// A TOML reading that the block functions refuse becomes the installer's "unreadable".
template <typename Read> auto readingTOML(Read read) {
  try {
    return read();
  } catch (const TOMLUnreadable& error) {
    throw MCPInstallError::unreadable(std::string("not TOML that can be edited exactly (") +
                                      error.what() + "); use the snippet");
  }
}

// The file that `file` names once every symbolic link is followed, also when the last link points
// at a file that does not exist yet (a link into a dotfiles folder): writing there keeps the link.
// Throws MCPInstallError io for a loop of links or a link that cannot be read.
fs::path linkTarget(const fs::path& file) {
  // Bounds the walk, so that links pointing at each other end in the error below instead of
  // looping forever.
  constexpr int maxLinks = 40;
  fs::path path = file;
  for (int hop = 0; hop < maxLinks; ++hop) {
    std::error_code error;
    // Only the folder is resolved; the last name stays as it is so that the next step can see
    // whether it is itself a link. The weak form accepts folders that do not exist yet.
    fs::path folder = fs::weakly_canonical(path.parent_path(), error);
    if (error)
      folder = path.parent_path();
    path = folder / path.filename();
    if (!fs::is_symlink(fs::symlink_status(path, error)))
      return path;
    const fs::path to = fs::read_symlink(path, error);
    if (error)
      throw MCPInstallError::io("cannot read the link " + path.string());
    // A relative target counts from the folder that holds the link: ../dots/mcp.json in /h/.cursor
    // becomes /h/.cursor/../dots/mcp.json, and the next round resolves the dots.
    path = to.is_absolute() ? to : folder / to;
  }
  throw MCPInstallError::io("too many levels of symbolic links at " + file.string());
}

// The permissions for the file that replaces target: the owner's bits stay and those of group and
// others go, as the entry holds a token. 0644 becomes 0600 and 0755 becomes 0700; a file that does
// not exist yet gets 0600.
mode_t newMode(const fs::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0)
    return 0600;
  return static_cast<mode_t>(info.st_mode & 0700);
}

} // namespace

// The base class is initialized before the members, so reason is still whole when what() takes its
// copy and is moved only afterwards.
MCPInstallError::MCPInstallError(Kind kind, std::string reason)
    : std::runtime_error(kind == Kind::snippetOnly ? "snippetOnly" : reason), kind_(kind),
      reason_(std::move(reason)) {}

std::string MCPInstallError::textForm() const {
  switch (kind_) {
  case Kind::snippetOnly:
    return "snippetOnly";
  case Kind::unreadable:
    return "unreadable(\"" + escapedReason(reason_) + "\")";
  case Kind::io:
    return "io(\"" + escapedReason(reason_) + "\")";
  }
  return "io";
}

std::ostream& operator<<(std::ostream& out, const MCPInstallError& error) {
  return out << error.textForm();
}

std::string MCPInstallStatus::textForm() const {
  switch (kind) {
  case Kind::drift:
    return "drift(\"" + escapedReason(reason) + "\")";
  case Kind::unreadable:
    return "unreadable(\"" + escapedReason(reason) + "\")";
  case Kind::notDetected:
    return "notDetected";
  case Kind::notInstalled:
    return "notInstalled";
  case Kind::installed:
    return "installed";
  case Kind::snippetOnly:
    return "snippetOnly";
  }
  return "notDetected";
}

std::ostream& operator<<(std::ostream& out, const MCPInstallStatus& status) {
  return out << status.textForm();
}

// Returns the first candidate that is an executable regular file. When none is, the first
// candidate is returned all the same, so the result need not exist.
std::string MCPHelperLocator::path(const fs::path& bundleURL,
                                   const std::optional<fs::path>& executableURL) {
  std::vector<fs::path> candidates = {bundleURL / "Contents/Helpers/brisvane-mcp",
                                      bundleURL / "Contents/MacOS/brisvane-mcp"};
  if (executableURL)
    candidates.push_back(executableURL->parent_path() / "brisvane-mcp");
  for (const fs::path& candidate : candidates) {
    struct stat info {};
    // The regular-file test is needed because X_OK also succeeds for a folder that may be
    // searched.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return candidates.front().string();
}

MCPInstaller::MCPInstaller(fs::path home, std::optional<std::vector<fs::path>> applications,
                           std::function<Date()> now)
    : home_(std::move(home)), now_(std::move(now)) {
  // Only an absent list gives the default folders; an empty one is kept and means that no folder
  // is searched.
  apps_ = applications ? std::move(*applications)
                       : std::vector<fs::path>{"/Applications", home_ / "Applications"};
  if (!now_)
    now_ = [] { return Date::now(); };
}

// An empty configPath gives the home folder itself, so the callers rule out snippetOnly before
// they open the file.
fs::path MCPInstaller::configURL(const MCPHarnessSpec& spec) const { return home_ / spec.configPath; }

// One hit among the paths or bundles is enough; a spec that lists neither is never detected.
bool MCPInstaller::detected(const MCPHarnessSpec& spec) const {
  for (const std::string& path : spec.detectionPaths)
    if (pathExists(home_ / path))
      return true;
  for (const std::string& app : spec.detectionApps)
    for (const fs::path& folder : apps_)
      if (pathExists(folder / app))
        return true;
  return false;
}

json::Value MCPInstaller::jsonEntry(const MCPServerEntry& entry, bool typed) {
  // env starts as an empty object, so that it is written as {} when there are no variables.
  json::Value value{{"command", entry.command},
                    {"args", entry.args},
                    {"env", json::Value::object()}};
  for (const auto& [name, text] : entry.env)
    value["env"][name] = text;
  if (typed)
    value["type"] = "stdio";
  return value;
}

json::Value MCPInstaller::configEntry(const MCPServerEntry& entry, const MCPConfigFormat& format) {
  switch (format.kind) {
  case MCPConfigFormat::Kind::json:
  case MCPConfigFormat::Kind::snippetOnly:
    return jsonEntry(entry, format.typed);
  case MCPConfigFormat::Kind::toml:
    return jsonEntry(entry, false);
  case MCPConfigFormat::Kind::opencode: {
    // The reverse of what readEntry does for this format: the command goes first in the array and
    // the arguments follow, so an entry written here reads back equal.
    json::Value command = json::Value::array();
    command.push_back(entry.command);
    for (const std::string& arg : entry.args)
      command.push_back(arg);
    json::Value environment = json::Value::object();
    for (const auto& [name, text] : entry.env)
      environment[name] = text;
    return json::Value{{"type", "local"},
                       {"command", std::move(command)},
                       {"environment", std::move(environment)},
                       {"enabled", true}};
  }
  }
  return jsonEntry(entry, false);
}

// None means that there is no entry: no file, a key missing on the way, or a step that is not an
// object. A file that cannot be read or parsed throws unreadable instead, which lets status tell
// the two cases apart.
std::optional<MCPServerEntry> MCPInstaller::currentEntry(const MCPHarnessSpec& spec) const {
  const fs::path file = configURL(spec);
  if (!pathExists(file) || spec.format.kind == MCPConfigFormat::Kind::snippetOnly)
    return std::nullopt;
  std::optional<std::string> bytes;
  try {
    bytes = readIfPresent(file);
  } catch (const std::exception&) {
    throw MCPInstallError::unreadable(spec.format.kind == MCPConfigFormat::Kind::toml
                                          ? "not readable as UTF-8"
                                          : "cannot read file");
  }
  // The file may have gone since the check at the top.
  if (!bytes)
    return std::nullopt;
  if (spec.format.kind == MCPConfigFormat::Kind::toml)
    return readingTOML(
        [&] { return TOMLBlock::parse(tomlText(bytes), MCPHarnessCatalog::entryName); });
  const MCPConfigJSON::Document document = parseJSON(*bytes);
  // Points into document, which therefore has to outlive the walk; readEntry copies the values
  // out.
  const json::Value* at = &document.root;
  for (const std::string& key : keyPath(spec.format)) {
    if (!at->is_object())
      return std::nullopt;
    const auto found = at->find(key);
    if (found == at->end())
      return std::nullopt;
    at = &*found;
  }
  if (!at->is_object())
    return std::nullopt;
  const auto ours = at->find(entryName());
  if (ours == at->end() || !ours->is_object())
    return std::nullopt;
  return readEntry(*ours, spec.format);
}

// The first check that applies decides, so when both the command and the arguments differ only the
// changed path is reported.
MCPInstallStatus MCPInstaller::status(const MCPHarnessSpec& spec,
                                      const MCPServerEntry& expected) const {
  using Kind = MCPInstallStatus::Kind;
  if (spec.format.kind == MCPConfigFormat::Kind::snippetOnly)
    return MCPInstallStatus::of(Kind::snippetOnly);
  if (!detected(spec))
    return MCPInstallStatus::of(Kind::notDetected);
  if (!pathExists(configURL(spec)))
    return MCPInstallStatus::of(Kind::notInstalled);
  std::optional<MCPServerEntry> current;
  try {
    current = currentEntry(spec);
  } catch (const MCPInstallError& error) {
    // An unreadable error gives its bare reason, since the status already says unreadable; another
    // kind keeps its name in the text.
    return MCPInstallStatus::unreadable(error.kind() == MCPInstallError::Kind::unreadable
                                            ? error.reason()
                                            : error.textForm());
  } catch (const std::exception& error) {
    return MCPInstallStatus::unreadable(error.what());
  }
  if (!current)
    return MCPInstallStatus::of(Kind::notInstalled);
  if (current->command != expected.command)
    return MCPInstallStatus::drift("The helper path changed.");
  if (current->args != expected.args)
    return MCPInstallStatus::drift("The arguments were edited.");
  if (current->env != expected.env)
    return MCPInstallStatus::drift("The token or environment differs from this app's registration.");
  // The entry holds the agent's token: a file others can read gives it away. Installing again
  // makes the file private.
  struct stat info {};
  // 0644 & 077 leaves 044 and counts as drift; 0600 leaves 0.
  if (::stat(configURL(spec).c_str(), &info) == 0 && (info.st_mode & 077) != 0)
    return MCPInstallStatus::drift("Other users can read this config file, which holds the agent's token.");
  return MCPInstallStatus::of(Kind::installed);
}

// modify may call the change function a second time with newer text, so each one builds its result
// from the text it is given and keeps nothing between calls.
MCPInstallResult MCPInstaller::install(const MCPHarnessSpec& spec,
                                       const MCPServerEntry& entry) const {
  switch (spec.format.kind) {
  case MCPConfigFormat::Kind::snippetOnly:
    throw MCPInstallError::snippetOnly();
  case MCPConfigFormat::Kind::toml:
    return modify(configURL(spec), [&](const std::optional<std::string>& old) {
      return std::optional<std::string>(readingTOML([&] {
        return TOMLBlock::installing(entry, MCPHarnessCatalog::entryName, tomlText(old));
      }));
    });
  case MCPConfigFormat::Kind::json:
  case MCPConfigFormat::Kind::opencode:
    break;
  }
  const json::Value value = configEntry(entry, spec.format);
  const std::vector<std::string> keys = keyPath(spec.format);
  return modify(configURL(spec), [&](const std::optional<std::string>& old) {
    MCPConfigJSON::Document document =
        old ? parseJSON(*old) : MCPConfigJSON::Document{json::Value::object(), {}, {}};
    setEntry(document.root, keys, 0, entryName(), value);
    return std::optional<std::string>(serialize(document));
  });
}

// A missing file counts as done, whatever the format. Otherwise the change function returns none
// when there is no entry to take out, and modify then makes neither a backup nor a write.
MCPInstallResult MCPInstaller::remove(const MCPHarnessSpec& spec) const {
  const fs::path file = configURL(spec);
  if (!pathExists(file))
    return MCPInstallResult{file, std::nullopt, false};
  switch (spec.format.kind) {
  case MCPConfigFormat::Kind::snippetOnly:
    throw MCPInstallError::snippetOnly();
  case MCPConfigFormat::Kind::toml:
    return modify(file, [&](const std::optional<std::string>& old) -> std::optional<std::string> {
      if (!old)
        return std::nullopt;
      const std::string text = tomlText(old);
      std::string updated =
          readingTOML([&] { return TOMLBlock::removing(MCPHarnessCatalog::entryName, text); });
      // Unchanged text means that the tables were not there.
      if (updated == text)
        return std::nullopt;
      return updated;
    });
  case MCPConfigFormat::Kind::json:
  case MCPConfigFormat::Kind::opencode:
    break;
  }
  const std::vector<std::string> keys = keyPath(spec.format);
  return modify(file, [&](const std::optional<std::string>& old) -> std::optional<std::string> {
    if (!old)
      return std::nullopt;
    MCPConfigJSON::Document document = parseJSON(*old);
    if (!removeKey(document.root, keys, 0, entryName()))
      return std::nullopt;
    return serialize(document);
  });
}

// Builds the text for pasting by hand and touches no file. The JSON kinds use the same entry and
// key path as install, so a pasted snippet has the shape that status reads.
MCPSnippet MCPInstaller::snippet(const MCPHarnessSpec& spec, const MCPServerEntry& entry) const {
  MCPSnippet snippet;
  snippet.file = spec.configPath.empty() ? "your app's MCP settings" : "~/" + spec.configPath;
  snippet.note = spec.note;
  if (spec.format.kind == MCPConfigFormat::Kind::toml) {
    snippet.text = TOMLBlock::block(entry, MCPHarnessCatalog::entryName);
    return snippet;
  }
  json::Value value = configEntry(entry, spec.format);
  if (spec.format.kind == MCPConfigFormat::Kind::json && spec.id == "claude-code") {
    std::string compact = JSON::string(jsonEntry(entry, true));
    std::string quoted;
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // one closes the quotes, adds an escaped quote and opens them again: it's becomes it'\''s.
    for (const char c : compact)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    snippet.cliCommand = "claude mcp add-json --scope user brisvane '" + quoted + "'";
  }
  json::Value wrapped{{entryName(), std::move(value)}};
  const std::vector<std::string> keys = keyPath(spec.format);
  // Wraps from the innermost key outwards: for mcp and servers the entry goes under servers first
  // and the result under mcp.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    wrapped = json::Value{{*key, std::move(wrapped)}};
  snippet.text = MCPConfigJSON::pretty(wrapped);
  return snippet;
}

// The single path by which configuration files are written. change gets the old text, or none for
// a missing file, and returns the new text, or none to leave things alone. The result names the
// file as the caller gave it, not the link's target, and the backup only when there was an old
// file.
MCPInstallResult MCPInstaller::modify(const fs::path& file, const Change& change) const {
  try {
    std::error_code error;
    // Resolved first, so that the lock, the backup and the replacement all concern the real file;
    // an atomic write to the link's own path would put a plain file in its place.
    const fs::path target = linkTarget(file);
    if (!fs::exists(target.parent_path(), error))
      fs::create_directories(target.parent_path());
    ConfigLock lock(target, lockOptions);
    // The second attempt starts again from the file's new content. A file that changes during both
    // attempts ends in the error after the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::optional<std::string> old = readIfPresent(target);
      const std::optional<std::string> updated = change(old);
      if (!updated || (old && *old == *updated)) {
        // Unchanged, but never left readable by others once it holds an entry of ours.
        if (updated)
          ::chmod(target.c_str(), newMode(target));
        lock.release();
        return MCPInstallResult{file, std::nullopt, false};
      }
      // Runs between the two reads, so a change it makes to the file is noticed by the second one.
      if (beforeCommit)
        beforeCommit(attempt);
      // The client itself may write its file without taking the lock. The whole content is
      // compared, and a file that appeared or vanished counts as changed too.
      const std::optional<std::string> now = readIfPresent(target);
      if (now != old)
        continue;
      std::optional<fs::path> backup;
      mode_t mode = 0600;
      if (old) {
        mode = newMode(target);
        static const zarodido::DateFormatter stamp("yyyyMMdd-HHmmss", "en_US_POSIX",
                                                   zarodido::TimeZone::current());
        backup = target.parent_path() /
                 (target.filename().string() + ".brisvane-backup-" + stamp.format(now_()));
        std::error_code removeError;
        // The stamp in the name counts whole seconds, so a second save within the same second
        // meets its predecessor's backup and takes its place.
        if (fs::exists(*backup) && !fs::remove(*backup, removeError))
          throw MCPInstallError::io("could not replace the backup " + backup->string());
        // Written before the file is replaced: if this throws, the configuration is still
        // untouched. The old text may hold a token, hence 0600.
        zarodido::files::writeFileAtomically(*backup, *old, 0600);
        // Runs after the new backup exists, which therefore counts among those kept.
        pruneBackups(target, keptBackups);
      }
      MCPPaths::writeFileAtomically(*updated, target, mode, false);
      lock.release();
      return MCPInstallResult{file, backup, true};
    }
    throw MCPInstallError::io(
        "The file changed while Brisvane was saving it. Nothing was written. Try again.");
  } catch (const MCPInstallError&) {
    // Passed on as it is, since the handler below would turn every kind into io.
    throw;
  } catch (const std::exception& error) {
    throw MCPInstallError::io(error.what());
  }
}

// Deletes the oldest backups of this file until keep are left. The fixed-width stamp starts with
// the year, so sorting by name also sorts by time.
void MCPInstaller::pruneBackups(const fs::path& of, std::size_t keep) const {
  const std::string prefix = of.filename().string() + ".brisvane-backup-";
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code forms a folder that cannot be listed ends the loop instead of throwing, so
  // failed listing does not stop the save.
  for (fs::directory_iterator it(of.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // Written as a sum because names.size() - keep would wrap around when there are fewer names than
  // that. With 7 names and keep 5, indexes 0 and 1 are removed; with 3 names, none.
  for (std::size_t i = 0; i + keep < names.size(); ++i) {
    std::error_code ignored;
    fs::remove(of.parent_path() / names[i], ignored);
  }
}

} // namespace mcpkit
