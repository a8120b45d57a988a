// Stored HTML and attachment lists handed to the app without any network work.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/EngineSupport.h"

#include <algorithm>

namespace zarodido {

std::optional<std::string> DefaultReadUnit::rawHTMLBody(const MessageID& id) {
  std::optional<StoredBody> body = engine::converted([&] { return store().body(id); });
  if (!body) return std::nullopt;
  return body->html;
}

std::optional<std::string> DefaultReadUnit::wholeText(const MessageID& id) {
  std::optional<StoredBody> body = engine::converted([&] { return store().body(id); });
  if (!body) return std::nullopt;
  // The display text's cleaning without its cuts: every stored byte goes in, every character out.
  const int64_t bytes = std::max<int64_t>(1, body->approximateBytes());
  return sanitizedText(*body, PlainTextOptions{bytes, false, false, bytes, 128}).text;
}

std::vector<CachedHTMLBody> DefaultReadUnit::cachedHTMLBodies(int64_t limit) {
  try {
    return store().cachedHTMLBodies(limit);
  } catch (...) {
    return {};
  }
}

std::map<ThreadID, std::vector<AttachmentInfo>> DefaultReadUnit::nonInlineAttachmentsByThread() {
  try {
    return store().nonInlineAttachmentsByThread();
  } catch (...) {
    return {};
  }
}

} // namespace zarodido
