#pragma once

// The tool service behind the app socket. Every request frame of an agent arrives here; the
// service checks it against the user's policy (token, master switch, allowed agent, client name,
// request rate), answers the handshake, the tool listing and the end of a connection itself, and
// runs tool calls through the mail tools over MCPMailBackend or forwards workflow tools. It writes
// one audit record per call, handshake and rate-limited request, and per refusal within a budget of
// 30 a minute; it tracks which agents have read mail (MCPTaintTracker) and asks the user
// (MCPSendConfirming) before every send and before the writes that need approval.
//
// Concurrency: any number of frames, of one connection or several, may be in handleFrame at once.
// The service has no lock and no mutable field of its own; each collaborator guards its own state.
// A frame is judged on one snapshot of the policy. Waiting for the user blocks only the waiting
// call, for at most the policy's confirmation time-out capped at MCP::maxConfirmTimeoutSeconds,
// and ends early when the current stop token fires (the socket server fires it when the agent's
// connection goes away): nothing is then sent or changed.

#include "MCPKit/MCPCommon.h"
#include "MCPKit/MCPTaintTracker.h"
#include "MCPKit/MCPTools.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido {
class Clock;
}

namespace mcpkit {

class MCPAttachmentFolders;
class MCPAuditSink;
class MCPFileServices;
class MCPMailBackend;
class MCPPolicyStore;
class MCPRateLimiter;
class MCPSendConfirming;
class MCPWorkflowHandling;
enum class MCPConfirmOutcome;
struct MCPSendRequest;
struct MCPWriteRequest;
struct MCPAccount;
struct MCPHarnessRecord;
struct MCPSettings;
struct MCPState;

class MCPService {
public:
  /// The largest attachment fetched for an agent (50 MiB).
  static constexpr int64_t maxAttachmentBytes = 52428800;

  /// What the service works with; every pointer is required (not null) except `clock`, and
  /// `protectedPaths` may be empty (no protected folders).
  struct Collaborators {
    std::shared_ptr<MCPPolicyStore> policy;
    std::shared_ptr<MCPAuditSink> audit;
    std::shared_ptr<MCPMailBackend> backend;
    std::shared_ptr<MCPSendConfirming> confirmer;
    std::shared_ptr<MCPWorkflowHandling> workflows;
    /// The per-connection folders of saved attachments.
    std::shared_ptr<MCPAttachmentFolders> attachmentFiles;
    /// Attachment text, risk and draft-file checks.
    std::shared_ptr<MCPFileServices> fileServices;
    /// Folders whose files may never be attached to a draft.
    std::function<std::vector<std::filesystem::path>()> protectedPaths;
    /// The tools offered (the mail tools and the workflow model's tools).
    MCPTools tools;
    /// The service's time source (the system clock when null).
    std::shared_ptr<zarodido::Clock> clock;
  };

  explicit MCPService(Collaborators collaborators);
  ~MCPService();
  MCPService(const MCPService&) = delete;
  MCPService& operator=(const MCPService&) = delete;

  /// The reply frame (one JSON line) for one request frame. Never fails.
  std::string handleFrame(std::string_view bytes);

  /// Forgets the mail influence of one agent client's sessions, or of all when none is given.
  void clearMailInfluence(const std::optional<std::string>& harness);
  /// Sessions that have read mail.
  std::size_t mailInfluencedSessions() const;

  // ---- Argument readers: the failures are MCPToolError with the texts below -----------------

  /// The text under key. Absent: none, or "Missing '<key>'." when required. Not a string:
  /// "'<key>' must be a string." More than max characters: "'<key>' is too long." Required and
  /// empty: "'<key>' may not be empty." Returned unchanged (no trimming).
  static std::optional<std::string> string(const json::Value& args, std::string_view key,
                                           std::size_t max, bool required);
  /// Absent: none; true or false; anything else: "'<key>' must be true or false."
  static std::optional<bool> bool_(const json::Value& args, std::string_view key);
  /// Absent: empty; not an array of strings: "'<key>' must be a list of strings."; more than max
  /// entries: "'<key>' has too many entries."
  static std::vector<std::string> strings(const json::Value& args, std::string_view key,
                                          std::size_t max);
  /// Fails with "Invalid recipient address." at the first address validAddress refuses.
  static void recipients(const std::vector<std::string>& addresses);
  /// No scalar of the categories Cc, Cf, Cs, Co, Cn, Zs, Zl, Zp, and the whole address matches
  /// ^[^\s@<>,;"]{1,64}@[A-Za-z0-9.\-]{1,255}\.[A-Za-z]{2,}$ (case significant).
  static bool validAddress(std::string_view address);
  /// The text without control (Cc) and format (Cf) characters.
  static std::string printable(std::string_view text);
  /// The JSON bytes (or, when absent or unparsable, args) written pretty-printed with sorted keys,
  /// " : " and unescaped slashes; empty text when that value is not an array or object.
  static std::string canonical(const std::optional<std::string>& bytes, const json::Value& args);
  /// The member as a 64-bit integer (a JSON integer, or a number with an integral value); none
  /// when it is anything else.
  static std::optional<int64_t> integerValue(const json::Value& value);
  /// {"ok": false, "code": code, "error": message}.
  static json::Value fail(std::string_view code, std::string_view message);

  struct CallContext;

private:
  std::string respond(std::string_view bytes);
  /// The reply frame of "tools_list": the listings of the tools whose permission is on.
  std::string toolListing(const MCPSettings& settings) const;
  json::Value refuse(const std::string& harness, const std::string& label, const std::string& text);
  json::Value limited(const std::string& harness, const std::string& label);
  json::Value call(const MCPHarnessRecord& harness, const MCPState& state, const json::Value& req);
  json::Value run(const std::string& tool, CallContext& context);
  json::Value workflowCall(const std::string& tool, const std::string& encodedArguments,
                           CallContext& context);
  json::Value finish(const MCPHarnessRecord& harness, const std::string& tool, CallContext& context,
                     std::string text, bool isError);

  std::vector<MCPAccount> allowedAccounts(const CallContext& context);
  MCPAccount requireAccount(const CallContext& context, const std::string& address);
  std::pair<std::string, std::string> requireHandle(const CallContext& context,
                                                    const json::Value& args);
  void markRead(CallContext& context, const std::string& handle, const std::string& from,
                const std::string& subject);
  /// The policy's confirmation time-out, capped at MCP::maxConfirmTimeoutSeconds.
  double confirmTimeout(const CallContext& context) const;
  /// Asks the user to approve a write (a request from approvalRequest) within the confirmation
  /// time-out; a confirmation given after the request stopped (the agent went away) counts as
  /// timed out, so nothing is done for an agent that can no longer be told.
  MCPConfirmOutcome askWrite(const MCPWriteRequest& request, const CallContext& context);
  /// The same for a send.
  MCPConfirmOutcome askSend(const MCPSendRequest& request, const CallContext& context);
  /// An approval request of the calling agent for `action` with the mail its session had read when
  /// the call began.
  static MCPWriteRequest approvalRequest(const CallContext& context, std::string action,
                                         std::string arguments, std::string reason);
  /// Whether the address, as given or in lower case, is an excluded account.
  static bool excluded(const MCPSettings& settings, const std::string& address);
  /// The integer under key: none when absent; MCPToolError(errorText) when not an integer.
  static std::optional<int64_t> integer(const json::Value& args, std::string_view key,
                                        const std::string& errorText);

  json::Value listAccounts(CallContext& context);
  json::Value listFolders(CallContext& context);
  json::Value searchMessages(CallContext& context);
  json::Value readMessage(CallContext& context);
  json::Value markReadTool(CallContext& context);
  json::Value applyLabel(CallContext& context);
  json::Value readAttachment(CallContext& context);
  json::Value send(CallContext& context);
  std::string gateLabelWrite(const std::string& tool, CallContext& context);
  json::Value createDraft(CallContext& context);

  Collaborators c_;
  std::unique_ptr<MCPRateLimiter> limiter_;
  std::unique_ptr<MCPRateLimiter> refusedLimiter_;
  std::unique_ptr<MCPTaintTracker> taint_;
};

} // namespace mcpkit
