/*
 * Keeps the state blob of a key in a file under one folder. Loading and saving both take the path
 * from fileURL, so a change to the name mapping makes files saved earlier unreachable. File errors
 * come back as no value or false rather than as exceptions, and save drops even that result.
 */
#include "Providers/FileAPIAdapterStateStore.h"

#include "Support/Files/Files.h"
#include "Support/Text/Unicode.h"

#include <cctype>

namespace zarodido {

namespace {

constexpr std::size_t maxStateFileBytes = std::size_t{1} << 30;

char fileNameCharacter(std::string_view character) {
  if (character.size() != 1)
    return '_';
  const unsigned char c = static_cast<unsigned char>(character.front());
  // The range test comes first because isalnum depends on the locale for bytes from 0x80 up.
  if (c < 0x80 && (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '@'))
    return static_cast<char>(c);
  return '_';
}

} // namespace

FileAPIAdapterStateStore::FileAPIAdapterStateStore(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::filesystem::path FileAPIAdapterStateStore::fileURL(const std::string& key) const {
  std::string name = "api-state-";
  const std::string lowered = text::lowercased(key);
  for (std::string_view character : text::characters(lowered))
    name += fileNameCharacter(character);
  name += ".json";
  return directory_ / name;
}

std::optional<std::string> FileAPIAdapterStateStore::load(const std::string& key) const {
  try {
    files::ReadOptions options;
    options.maxBytes = maxStateFileBytes;
    options.refuseSymlink = true;
    return files::readFile(fileURL(key), options);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void FileAPIAdapterStateStore::save(const std::string& data, const std::string& key) {
  saveReporting(data, key);
}

bool FileAPIAdapterStateStore::saveReporting(const std::string& data, const std::string& key) {
  try {
    files::ensurePrivateDirectory(directory_);
  } catch (const std::exception&) {
  }
  try {
    files::writeFileAtomically(fileURL(key), data, 0600);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace zarodido
