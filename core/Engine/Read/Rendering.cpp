// Stored HTML and attachment lists handed to the app without any network work.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/EngineSupport.h"

namespace zarodido {

std::optional<std::string> DefaultReadUnit::rawHTMLBody(const MessageID& id) {
  std::optional<StoredBody> body = engine::converted([&] { return store().body(id); });
  if (!body) return std::nullopt;
  return body->html;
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
