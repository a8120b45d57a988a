// create_draft and the forwarding of the workflow tools: writes that change what the user has
// without sending mail, approved by the user first when the agent has read mail (and for a draft,
// when it attaches files from the computer).

#include "MCPKit/JSON.h"
#include "MCPKit/MCPAttachmentFolders.h"
#include "MCPKit/MCPCallContext.h"
#include "MCPKit/MCPDisplayText.h"
#include "MCPKit/MCPFileServices.h"
#include "MCPKit/MCPMailBackend.h"
#include "MCPKit/MCPRecordForms.h"
#include "MCPKit/MCPSendConfirming.h"
#include "MCPKit/MCPService.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPWorkflowHandling.h"
#include "Support/Text/Unicode.h"

namespace mcpkit {
namespace {

// Used by both createDraft and workflowCall. A refusal is an ordinary result with a status, not a
// thrown MCPToolError, so the agent can tell it from a failed call.
json::Value declinedReply() {
  return json::Value{{"status", "declined"},
                     {"message", "The user declined. Nothing was changed."}};
}

json::Value timedOutReply() {
  return json::Value{{"status", "timed_out"},
                     {"message", "The user did not respond in time. Nothing was changed."}};
}

} // namespace

// Arguments are checked and files resolved before the user is asked, so no approval is requested
// for a draft that those checks refuse. The backend is called last, which is what makes "Nothing
// was changed" true on the declined and timed-out paths.
json::Value MCPService::createDraft(CallContext& context) {
  const json::Value& args = context.args;
  // The dereference relies on string() giving a value whenever its last argument is true; the same
  // holds for subject and body below.
  const MCPAccount account = requireAccount(context, *string(args, "account", 200, true));
  context.account = account.email;
  const std::vector<std::string> to = strings(args, "to", 50);
  const std::vector<std::string> cc = strings(args, "cc", 50);
  if (to.empty())
    throw MCPToolError("A draft needs at least one recipient in 'to'.");
  std::vector<std::string> all = to;
  all.insert(all.end(), cc.begin(), cc.end());
  recipients(all);
  const std::string subject = *string(args, "subject", 300, true);
  const std::string body = *string(args, "body", 100000, true);

  std::optional<std::string> replyTo;
  if (auto found = args.find("in_reply_to"); found != args.end()) {
    // Checked exactly as a message_id, so its errors name that key.
    const auto [handle, holder] = requireHandle(context, json::Value{{"message_id", *found}});
    // Compared in lower case, so two spellings of one address that differ only in case still count
    // as the same account.
    if (zarodido::text::lowercased(holder) != zarodido::text::lowercased(account.email))
      throw MCPToolError("The replied-to message belongs to a different account.");
    replyTo = handle;
  }

  const std::vector<std::string> paths = strings(args, "attachments", 10);
  std::vector<MCPOutgoingFile> files;
  if (!paths.empty()) {
    // Without a protectedPaths callback the list of roots is empty. The folder looked up under
    // filesKey is what lets resolution recognize files this session saved itself.
    const std::vector<std::filesystem::path> roots =
        c_.protectedPaths ? c_.protectedPaths() : std::vector<std::filesystem::path>();
    files = c_.fileServices->resolveDraftFiles(paths, roots,
                                               c_.attachmentFiles->folder(context.filesKey));
  }
  std::string attachmentNote;
  std::string shownArguments = canonical(std::nullopt, args);
  json::Value fileObjects = json::Value::array();
  if (!files.empty()) {
    // The sum goes into the summary text: files of 1,000 and 2,500 bytes give ", 2 attachments
    // (3500 bytes)".
    int64_t totalBytes = 0;
    for (const MCPOutgoingFile& file : files) {
      fileObjects.push_back(MCPRecordForms::file(file));
      totalBytes += file.bytes;
    }
    attachmentNote = ", " + std::to_string(files.size()) + " attachments (" +
                     std::to_string(totalBytes) + " bytes)";
    // A copy is extended, so args keeps what the agent sent while the approval also shows the
    // resolved files. Without this the user would see only the paths as the agent wrote them.
    json::Value shown = args;
    shown["attachment_files"] = fileObjects;
    shownArguments = canonical(JSON::data(shown), args);
  }

  // Files the session saved itself are temporary and don't count here. A session that has read no
  // mail and attaches only such files is therefore not asked; with no files at all this is false.
  const bool fromComputer = std::any_of(files.begin(), files.end(),
                                        [](const MCPOutgoingFile& f) { return !f.temporary; });
  const bool tainted = context.mail.tainted;
  const std::string recipientCount = std::to_string(to.size() + cc.size()) + " recipients";
  std::string confirmationNote;
  if (tainted || fromComputer) {
    // An empty file list can only get here through a tainted session, because fromComputer needs
    // at least one file. That is why the first text may speak of read mail without testing for it.
    const char* reason =
        files.empty() ? "This session has read mail, so saving a draft needs your approval."
        : tainted     ? "This session has read mail, so saving a draft with files from this computer "
                        "attached needs your approval. Check the files."
                      : "An agent wants to save a draft with files from this computer attached. Check "
                        "the files.";
    MCPWriteRequest request =
        approvalRequest(context, std::string(MCPTools::createDraft), shownArguments, reason);
    // The length limits apply only to what the approval displays; the draft below is built from
    // the full values.
    for (const std::string& address : to)
      request.facts.push_back({"To", MCPDisplayText::line(address, 400)});
    for (const std::string& address : cc)
      request.facts.push_back({"Cc", MCPDisplayText::line(address, 400)});
    request.facts.push_back({"Subject", MCPDisplayText::line(subject, 200)});
    for (const MCPOutgoingFile& file : files) {
      std::string value = MCPDisplayText::line(file.name, 200) + " (" + file.size + ")";
      if (file.path)
        value += " " + MCPDisplayText::line(*file.path, 400);
      request.facts.push_back({"Attachment", value});
    }
    // Both refusals return before the backend is reached. Every other outcome falls through to
    // saving, so a new refusing outcome would need its own return here.
    const MCPConfirmOutcome outcome = askWrite(request, context);
    if (outcome == MCPConfirmOutcome::declined) {
      context.result = MCPResult::declined;
      // With two To addresses, one Cc and a single 900-byte file this reads "3 recipients, 1
      // attachments (900 bytes), confirmation: declined".
      context.summary = recipientCount + attachmentNote + ", confirmation: declined";
      return declinedReply();
    }
    if (outcome == MCPConfirmOutcome::timedOut) {
      context.result = MCPResult::timedOut;
      context.summary = recipientCount + attachmentNote + ", confirmation: timed out";
      return timedOutReply();
    }
    confirmationNote = tainted ? ", confirmed after reading mail" : ", confirmed";
  }

  const MCPOutgoing draft{account.email, to, cc, subject, body, files};
  // An empty result still means the draft was saved, only without an ID yet. The reply then tells
  // the agent not to save again, since a retry would make a second draft.
  const std::optional<std::string> draftID = c_.backend->createDraft(draft, replyTo);
  context.summary = "draft saved, " + recipientCount + attachmentNote + confirmationNote;
  json::Value result = json::Value::object();
  // The key is left out when nothing was attached. fileObjects may be moved from because its last
  // other use was the copy made for the approval.
  if (!files.empty())
    result["attachments"] = std::move(fileObjects);
  if (draftID) {
    result["message"] = "Draft saved. It has not been sent.";
    result["draft_id"] = *draftID;
  } else {
    result["message"] =
        "Draft saved. It has not been sent. It will appear in Drafts once it reaches the server; "
        "do not save it again.";
  }
  return result;
}

// Each return goes through finish, refusals included. The handler gets the encoded arguments
// unchanged; the parsed ones serve only the approval text.
json::Value MCPService::workflowCall(const std::string& tool, const std::string& encodedArguments,
                                     CallContext& context) {
  const bool tainted = context.mail.tainted;
  // These three tools need approval, and only once the session has read mail; otherwise the call
  // goes straight to the handler.
  const bool asks =
      tool == "create_workflow" || tool == "update_workflow" || tool == "delete_workflow";
  context.summary = "workflow tool";
  if (asks && tainted) {
    const MCPConfirmOutcome outcome = askWrite(
        approvalRequest(context, tool, canonical(encodedArguments, context.args),
                        tool == "delete_workflow"
                            ? "This session has read mail, so deleting a workflow needs your "
                              "approval."
                            : "This session has read mail, so creating or changing a workflow "
                              "needs your approval. The workflow still waits for your separate "
                              "approval before it runs."),
        context);
    if (outcome == MCPConfirmOutcome::declined) {
      context.result = MCPResult::declined;
      context.summary = "confirmation: declined";
      return finish(context.harness, tool, context, JSON::string(declinedReply()), false);
    }
    if (outcome == MCPConfirmOutcome::timedOut) {
      context.result = MCPResult::timedOut;
      context.summary = "confirmation: timed out";
      return finish(context.harness, tool, context, JSON::string(timedOutReply()), false);
    }
    context.summary += ", confirmed after reading mail";
  } else if (tool == "pause_workflow" && tainted) {
    // Pausing is let through without a question, and the summary records that the session had read
    // mail.
    context.summary += ", flagged: session had read mail";
  }

  const WorkflowToolResult result = c_.workflows->handle(
      tool, encodedArguments, WorkflowAuthor{context.harness.id, context.harness.name});
  if (result.isError)
    context.result = MCPResult::error;
  // A preview can return senders and subjects of matching messages, so a successful one with
  // matches counts as reading mail. A missing, non-integer or zero matched_count records nothing.
  if (tool == "preview_workflow" && !result.isError) {
    std::optional<json::Value> preview = JSON::object(result.text());
    if (preview) {
      const auto count = preview->find("matched_count");
      const std::optional<int64_t> matched =
          count == preview->end() ? std::nullopt : integerValue(*count);
      if (matched && *matched > 0) {
        std::vector<MCPMailRead> reads;
        if (auto sample = preview->find("sample"); sample != preview->end() && sample->is_array()) {
          for (const json::Value& item : *sample) {
            if (!item.is_object())
              continue;
            const auto text = [&](const char* key) -> std::string {
              auto member = item.find(key);
              return member != item.end() && member->is_string() ? member->get<std::string>() : "";
            };
            auto id = item.find("id");
            // An entry without a usable ID is still recorded, under "?", so that incomplete sample
            // data doesn't hide a read.
            reads.push_back(
                MCPMailRead{id != item.end() && id->is_string() ? id->get<std::string>() : "?",
                            MCPDisplayText::line(text("from"), 120),
                            MCPDisplayText::line(text("subject"), 200)});
          }
        }
        // Matches without a usable sample still count: a placeholder keeps the recorded list from
        // being empty.
        if (reads.empty())
          reads.push_back(MCPMailRead{"preview", "workflow preview", ""});
        // The local tainted flag was taken before this point, so the recorded read doesn't change
        // how the current call was handled.
        taint_->recordRead(context.sessionKey, reads);
        context.summary += ", session now mail-influenced";
      }
    }
  }
  return finish(context.harness, tool, context, result.text(), result.isError);
}

} // namespace mcpkit
