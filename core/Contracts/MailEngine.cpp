// The answers the engine interface gives implementations that do not supply their own.

#include "Contracts/MailEngine.h"

namespace zarodido {

std::optional<std::string> MailEngine::rawHTMLBody(const MessageID&) {
  return std::nullopt;
}

std::optional<std::string> MailEngine::wholeText(const MessageID&) {
  return std::nullopt;
}

std::vector<CachedHTMLBody> MailEngine::cachedHTMLBodies(int64_t) {
  return {};
}

std::map<ThreadID, std::vector<AttachmentInfo>> MailEngine::nonInlineAttachmentsByThread() {
  return {};
}

std::vector<MessageID> MailEngine::messagesWithMessageID(const FolderID&, const InternetMessageID&) {
  return {};
}

} // namespace zarodido
