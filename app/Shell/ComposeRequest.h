#pragma once

// The value that opens a compose window, and the process-wide hooks through which code that is
// not a view opens the main window or a compose window. The hooks are empty until the windows'
// owner installs them; callers cope with an empty hook (nothing opens).

#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

enum class ComposeKind { new_, reply, replyAll, forward };

struct ComposeRequest {
  QUuid id = QUuid::createUuid();
  ComposeKind kind = ComposeKind::new_;
  std::optional<std::string> emailID;
  std::string prefilledText;
  std::vector<std::string> attachmentPaths;
  std::vector<std::string> to;
  std::optional<std::string> subject;
  std::optional<int64_t> messageIndex;
  std::optional<std::string> fromAccount;
  std::vector<std::string> cc;
  std::optional<int64_t> editingDraftID;
  std::optional<std::string> prefilledHTML;
  std::optional<std::string> carriedQuote;
  std::vector<std::string> bcc;
  std::optional<std::string> fromAddress;
  std::optional<std::string> restoredDraftID;
  std::optional<std::string> engineDraftID;
  std::optional<bool> recovered;
  friend bool operator==(const ComposeRequest&, const ComposeRequest&) = default;
};

struct WindowOpeners {
  static std::function<void()>& mainWindow();
  static std::function<void(const ComposeRequest&)>& compose();
};

} // namespace brisvane
