// send_message, and the gate every label and read-state change passes.

#include "MCPKit/MCP.h"
#include "MCPKit/MCPCallContext.h"
#include "MCPKit/MCPMailBackend.h"
#include "MCPKit/MCPSendConfirming.h"
#include "MCPKit/MCPService.h"
#include "MCPKit/MCPToolError.h"
#include "Support/Concurrency/Cancellation.h"

namespace mcpkit {
namespace {

json::Value statusReply(std::string_view status, std::string_view message) {
  return json::Value{{"status", status}, {"message", message}};
}

} // namespace

// The setting is capped at MCP::maxConfirmTimeoutSeconds, so a larger configured value cannot hold
// a call longer; a smaller one passes through unchanged.
double MCPService::confirmTimeout(const CallContext& context) const {
  return static_cast<double>(
      std::min<int64_t>(context.settings.confirmTimeoutSeconds, MCP::maxConfirmTimeoutSeconds));
}

// A yes counts as timedOut when this call has been cancelled by the time the answer arrives, since
// the agent can no longer learn the result. The other outcomes pass through, so cancellation only
// ever turns a yes into a no.
MCPConfirmOutcome MCPService::askWrite(const MCPWriteRequest& request, const CallContext& context) {
  const MCPConfirmOutcome outcome = c_.confirmer->confirmWrite(request, confirmTimeout(context));
  return outcome == MCPConfirmOutcome::confirmed && zarodido::isCancelled()
             ? MCPConfirmOutcome::timedOut
             : outcome;
}

// Follows the same rule as askWrite; send() then returns before it reaches the backend.
MCPConfirmOutcome MCPService::askSend(const MCPSendRequest& request, const CallContext& context) {
  const MCPConfirmOutcome outcome = c_.confirmer->confirmSend(request, confirmTimeout(context));
  return outcome == MCPConfirmOutcome::confirmed && zarodido::isCancelled()
             ? MCPConfirmOutcome::timedOut
             : outcome;
}

// Only fills in the request and asks nobody; the caller hands the result to askWrite.
MCPWriteRequest MCPService::approvalRequest(const CallContext& context, std::string action,
                                            std::string arguments, std::string reason) {
  MCPWriteRequest request;
  request.harness = context.harness.name;
  request.action = std::move(action);
  request.arguments = std::move(arguments);
  request.mailRead = context.mail.reads;
  request.mailReadTotal = context.mail.total;
  request.reason = std::move(reason);
  return request;
}

// Builds the message from a stored draft or from the arguments, passes its recipients to
// recipients(), asks the user, and only then calls the backend. Declined, timed out and undone are
// ordinary replies with a status, while bad input and a failed delivery throw MCPToolError. On
// success only the summary is set here; context.result keeps the value it came in with.
json::Value MCPService::send(CallContext& context) {
  const json::Value& args = context.args;
  const std::optional<std::string> draftID = string(args, "draft_id", 200, false);
  MCPOutgoing message;
  if (draftID) {
    // An unknown draft and a draft in an excluded account give the same error, so the reply does
    // not reveal that the excluded one exists.
    const std::optional<std::string> holder = c_.backend->account(*draftID);
    if (!holder || excluded(context.settings, *holder))
      throw MCPToolError("Draft not found.");
    message = c_.backend->draftContents(*draftID);
    // A draft can carry bcc addresses, so they join the list here; the branch below reads only to
    // and cc from the arguments.
    std::vector<std::string> all = message.to;
    all.insert(all.end(), message.cc.begin(), message.cc.end());
    all.insert(all.end(), message.bcc.begin(), message.bcc.end());
    recipients(all);
    context.account = message.account;
  } else {
    // The dereference relies on string() yielding a value when its last argument is true; draft_id
    // above passes false and may be absent.
    const MCPAccount account = requireAccount(context, *string(args, "account", 200, true));
    message.account = account.email;
    message.to = strings(args, "to", 50);
    message.cc = strings(args, "cc", 50);
    if (message.to.empty())
      throw MCPToolError("Give at least one recipient in 'to', or a draft_id.");
    message.subject = *string(args, "subject", 300, true);
    message.body = *string(args, "body", 100000, true);
    std::vector<std::string> all = message.to;
    all.insert(all.end(), message.cc.begin(), message.cc.end());
    recipients(all);
    context.account = account.email;
  }
  // Summaries carry this number and not the addresses: a draft with 2 to, 1 cc and 1 bcc counts as
  // 4.
  const std::string count =
      std::to_string(message.to.size() + message.cc.size() + message.bcc.size());

  const MCPConfirmOutcome outcome =
      askSend(MCPSendRequest{context.harness.name, message, context.mail.reads, context.mail.total},
              context);
  if (outcome == MCPConfirmOutcome::declined) {
    context.result = MCPResult::declined;
    context.summary = count + " recipients, confirmation: declined";
    return statusReply("declined", "The user declined to send.");
  }
  if (outcome == MCPConfirmOutcome::timedOut) {
    context.result = MCPResult::timedOut;
    context.summary = count + " recipients, confirmation: timed out";
    return statusReply("timed_out", "The user did not respond in time. Nothing was sent.");
  }
  MCPSendDelivery delivery;
  // The backend's own error text is dropped. The agent gets one fixed message, and the summary
  // keeps the fact that the user had confirmed.
  try {
    delivery = draftID ? c_.backend->sendDraft(*draftID) : c_.backend->sendNew(message);
  } catch (const std::exception&) {
    context.result = MCPResult::error;
    context.summary = count + " recipients, confirmed, send failed";
    throw MCPToolError("The user confirmed but sending failed.");
  }
  // An undo after a yes is recorded as declined, but the agent sees the separate status "undone".
  if (delivery == MCPSendDelivery::undone) {
    context.result = MCPResult::declined;
    context.summary = count + " recipients, confirmed, then undone";
    return statusReply("undone",
                       "The user confirmed, then pressed Undo. Nothing was sent; the message is in "
                       "Drafts.");
  }
  context.summary = count + " recipients, confirmation: sent";
  return statusReply("sent", "Sent after the user confirmed.");
}

// Returns only when the change may go ahead; every refusal throws. The returned text is empty or
// starts with a comma, so it can be appended to other text.
std::string MCPService::gateLabelWrite(const std::string& tool, CallContext& context) {
  // A refusal throws before the user is bothered; only the confirm decision leaves the switch and
  // reaches the question below.
  switch (taint_->labelWrite(context.sessionKey, context.mail.tainted)) {
  case MCPTaintTracker::LabelDecision::allow:
    return context.mail.tainted ? ", flagged: session had read mail" : "";
  case MCPTaintTracker::LabelDecision::refuse:
    context.result = MCPResult::rateLimited;
    throw MCPToolError("Too many changes in the last hour. Try again later.");
  case MCPTaintTracker::LabelDecision::confirm:
    break;
  }
  // With a confirmer that keeps the default confirmWrite, this is declined at once and ends in the
  // throw below.
  const MCPConfirmOutcome outcome = askWrite(
      approvalRequest(context, tool, canonical(std::nullopt, context.args),
                      "This session has read mail and is changing many messages. Approve each "
                      "change."),
      context);
  if (outcome == MCPConfirmOutcome::confirmed)
    return ", confirmed after reading mail";
  if (outcome == MCPConfirmOutcome::declined) {
    context.result = MCPResult::declined;
    context.summary = "confirmation: declined";
    throw MCPToolError("The user declined. Nothing was changed.");
  }
  // Also reached when the user said yes after the call was cancelled, because askWrite reports
  // that as timedOut.
  context.result = MCPResult::timedOut;
  context.summary = "confirmation: timed out";
  throw MCPToolError("The user did not respond in time. Nothing was changed.");
}

} // namespace mcpkit
