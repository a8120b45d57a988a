/*
 * Resolves a content id in two stages: the message's attachments in list order, then the signature
 * folder. The attachment list is fetched on first use and shared by later calls. The lock covers
 * just that cached list, so neither the engine calls nor the file reads hold up another thread.
 */
#include "Body/InlineImageLoader.h"

#include "RichText/SignatureStore.h"
#include "Support/Text/Unicode.h"

#include <fstream>
#include <sstream>

namespace brisvane {
using namespace zarodido;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> readSmallFile(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // The error is tested first, because file_size() gives no usable size when it fails. A file of
  // exactly 8388608 bytes passes; one byte more is refused before anything is read.
  if (error || static_cast<int64_t>(size) > InlineImageLoader::maxBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return bytes.str();
}

} // namespace

InlineImageLoader::InlineImageLoader(std::shared_ptr<MailEngine> engine, MessageID message)
    : engine_(std::move(engine)), message_(message) {}

std::optional<fs::path> InlineImageLoader::signatureImage(const std::string& contentID) {
  auto name = SignatureStore::storedName(contentID);
  if (!name) return std::nullopt;
  // file() takes only names of the store's own form (letters and digits, .png or .jpg): never a
  // path, never SVG.
  return SignatureStore::file(*name);
}

std::string InlineImageLoader::normalized(std::string_view contentID) {
  std::size_t start = 0;
  std::size_t end = contentID.size();
  // For example " <Logo@X>" gives "logo@x"; an id made up of these characters alone gives the
  // empty string.
  auto cut = [](char c) { return c == '<' || c == '>' || c == ' '; };
  while (start < end && cut(contentID[start])) ++start;
  while (end > start && cut(contentID[end - 1])) --end;
  return text::lowercased(contentID.substr(start, end - start));
}

std::vector<AttachmentInfo> InlineImageLoader::all() {
  {
    std::lock_guard lock(lock_);
    if (cached_) return *cached_;
  }
  // The lock is released here, so two first callers may both ask the engine; the later one's list
  // is then kept.
  const std::shared_ptr<MailEngine> engine = engine_.lock();
  if (!engine) return {};
  std::vector<AttachmentInfo> list;
  try {
    list = engine->message(message_, BodyFetchPolicy::cachedOnly).attachments;
  } catch (...) {
    list.clear();
  }
  std::lock_guard lock(lock_);
  cached_ = list;
  return list;
}

std::optional<std::string> InlineImageLoader::load(const std::string& contentID) {
  const std::string wanted = normalized(contentID);
  for (const AttachmentInfo& info : all()) {
    if (normalized(info.contentID.value_or("")) != wanted) continue;
    const std::string type = text::lowercased(info.mimeType);
    // Skipping rather than returning lets a later attachment with the same content id still match.
    if (!type.starts_with("image/") || type.find("svg") != std::string::npos) continue;
    const std::shared_ptr<MailEngine> engine = engine_.lock();
    if (!engine) return std::nullopt;
    // Once an attachment has matched, a failed download ends the search; the signature folder is
    // not tried.
    try {
      return readSmallFile(engine->downloadAttachment(message_, info.partID));
    } catch (...) {
      return std::nullopt;
    }
  }
  auto path = signatureImage(contentID);
  if (!path) return std::nullopt;
  return readSmallFile(*path);
}

} // namespace brisvane
