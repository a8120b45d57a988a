// read_attachment: an attachment's text a page at a time, or the file itself saved into the
// connection's private folder after the user approved it.

#include "Contracts/Attachment.h"
#include "MCPKit/JSON.h"
#include "MCPKit/MCPAttachmentFolders.h"
#include "MCPKit/MCPCallContext.h"
#include "MCPKit/MCPDisplayText.h"
#include "MCPKit/MCPFileServices.h"
#include "MCPKit/MCPMailBackend.h"
#include "MCPKit/MCPPaths.h"
#include "MCPKit/MCPRecordForms.h"
#include "MCPKit/MCPSanitizer.h"
#include "MCPKit/MCPSendConfirming.h"
#include "MCPKit/MCPService.h"
#include "MCPKit/MCPToolError.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Files/Files.h"
#include "Support/Text/Unicode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace mcpkit {
namespace {

constexpr int64_t maxAttachmentOffset = 100000000;
constexpr int64_t firstPageCharacters = 40000;
constexpr int64_t lastHalvedPageCharacters = 1000;
constexpr int64_t replyRoomBytes = 512;

// Sets a file's modification time to the service clock's now; failures change nothing else.
void setModified(const std::filesystem::path& path, Date now) {
  const double seconds = now.unixSeconds();
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  // For 1700000000.25 the whole part is 1700000000 and the rest, times 1e9, is 250000000
  // nanoseconds.
  times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
  (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The index chosen by "index", by "name", or by being the only attachment.
std::size_t chooseAttachment(const json::Value& args, const MCPMessage& message) {
  // Needs at least one attachment, which the caller checks: with none, count - 1 in the message
  // below would wrap round to a huge number.
  const std::size_t count = message.attachments.size();
  if (auto found = args.find("index"); found != args.end()) {
    const std::optional<int64_t> index = MCPService::integerValue(*found);
    if (!index || *index < 0 || *index >= static_cast<int64_t>(count))
      throw MCPToolError("'index' must be from 0 to " + std::to_string(count - 1) +
                         "; the message has " + std::to_string(count) + " attachments.");
    return static_cast<std::size_t>(*index);
  }
  if (std::optional<std::string> name = MCPService::string(args, "name", 300, false)) {
    // Two passes: a raw name that matches anywhere wins over a cleaned one, so a name copied from
    // cleaned output works without hiding an exact match. Among equal names the lowest index wins.
    for (std::size_t i = 0; i < count; ++i)
      if (zarodido::text::equalsIgnoringCase(message.attachments[i].name, *name))
        return i;
    for (std::size_t i = 0; i < count; ++i)
      if (zarodido::text::equalsIgnoringCase(MCPRecordForms::cleanLine(message.attachments[i].name),
                                             *name))
        return i;
    throw MCPToolError("No attachment by that name. Use a name or index from read_message.");
  }
  if (count == 1)
    return 0;
  throw MCPToolError("The message has " + std::to_string(count) +
                     " attachments. Pass 'index' or 'name'.");
}

} // namespace

// Both ways through start alike: choose the attachment, fetch its bytes, mark the session as
// having read mail. Then a readable file without save: true gives a page of text; anything else
// goes through the risk check, the user's approval and the write into the connection's folder.
json::Value MCPService::readAttachment(CallContext& context) {
  const json::Value& args = context.args;
  const auto [handle, account] = requireHandle(context, args);
  context.account = account;
  const MCPMessage message = c_.backend->readMessage(handle);
  if (message.attachments.empty())
    throw MCPToolError("This message has no attachments.");
  const std::size_t index = chooseAttachment(args, message);
  const MCPMessageAttachment& attachment = message.attachments[index];
  const bool save = bool_(args, "save").value_or(false);
  const int64_t offset = std::clamp<int64_t>(
      integer(args, "offset", "'offset' must be an integer.").value_or(0), 0, maxAttachmentOffset);

  const std::string bytes = c_.backend->attachmentData(handle, attachment.name, maxAttachmentBytes);
  // From here on the session has read this message, whatever follows.
  markRead(context, handle, message.from, message.subject);
  // Stays at the end of the final summary: the read and saved branches put their own text in front
  // of it, while the declined and timed-out ones replace it.
  context.summary += ", session now mail-influenced";

  // For display only; fetching, format detection and the risk checks use the raw name, since
  // cleaning could change its ending.
  const std::string shownName = MCPSanitizer::snippet(attachment.name, 200);
  json::Value result{{"untrusted_content", true}, {"notice", MCPRecordForms::untrustedNotice()},
                     {"message_id", handle},      {"index", index},
                     {"name", shownName},         {"type", attachment.type},
                     {"size_bytes", bytes.size()}};
  const std::optional<MCPAttachmentFormat> format =
      c_.fileServices->format(bytes, attachment.name, attachment.type);

  if (!save && format) {
    const MCPAttachmentText extracted =
        c_.fileServices->extract(bytes, attachment.name, attachment.type);
    const int64_t total = static_cast<int64_t>(zarodido::text::characterCount(extracted.text));
    result["format"] = toString(extracted.format);
    result["total_characters"] = total;
    if (extracted.note)
      result["note"] = *extracted.note;
    const int64_t budget = context.settings.limits.maxResultBytes - replyRoomBytes;
    MCPAttachmentPage page;
    // The reply is measured as serialised JSON, because a character can take several bytes and
    // escaping adds more. If it does not fit, the page is halved: 40000, 20000, 10000, 5000, 2500,
    // 1250, 625. 625 is the first value not above lastHalvedPageCharacters, so that page is
    // returned whatever its size.
    for (int64_t limit = firstPageCharacters;; limit /= 2) {
      page = c_.fileServices->page(extracted.text, offset, limit);
      result["offset"] = offset;
      result["text"] = page.text;
      result["truncated"] = page.truncated;
      if (page.nextOffset)
        result["next_offset"] = *page.nextOffset;
      else
        result.erase("next_offset");
      if (static_cast<int64_t>(JSON::string(result).size()) <= budget ||
          limit <= lastHalvedPageCharacters)
        break;
    }
    std::string summary = "read attachment " + std::to_string(index) + " (" +
                          std::string(toString(extracted.format)) + "), " +
                          std::to_string(zarodido::text::characterCount(page.text)) + " of " +
                          std::to_string(total) + " characters";
    if (page.truncated)
      summary += ", truncated";
    context.summary = summary + context.summary;
    // Offset 0 is left out, so that an empty text keeps the extractor's note on why it is empty;
    // past the end, this note replaces that one.
    if (offset >= total && offset != 0) {
      result["note"] = "offset is past the end of the text.";
      result["text"] = "";
      result["truncated"] = false;
      result.erase("next_offset");
    }
    return result;
  }

  // Also reached without save: true when no text can be read, so such a file takes the same checks
  // and approval. Refusing comes before asking, so the user is not prompted for a file that would
  // then be refused.
  if (zarodido::Attachment::isRisky(attachment.name) ||
      c_.fileServices->assess(std::string_view(bytes), attachment.name))
    throw MCPToolError(
        "This attachment is a program, a script or not the kind of file its name says. Brisvane "
        "doesn't hand those to agents; the user can open it in the app.");

  context.mail = taint_->snapshot(context.sessionKey);
  // args may pick the attachment by index only, so the request shown to the user gets the cleaned
  // name and the size; args itself stays unchanged.
  json::Value shown = args;
  shown["attachment_name"] = shownName;
  shown["size_bytes"] = bytes.size();
  const MCPConfirmOutcome outcome =
      askWrite(approvalRequest(
                   context, std::string(MCPTools::readAttachment), canonical(std::nullopt, shown),
                   "This session has read mail, so saving an attachment from it to this computer "
                   "needs your approval. The file is marked as downloaded."),
               context);
  // Only the two outcomes tested here stop the save; a new outcome that does not mean approval
  // needs its own return before the write.
  if (outcome == MCPConfirmOutcome::declined) {
    context.result = MCPResult::declined;
    context.summary = "save attachment " + std::to_string(index) + ", confirmation: declined";
    return json::Value{{"status", "declined"},
                       {"message", "The user declined. Nothing was changed."}};
  }
  if (outcome == MCPConfirmOutcome::timedOut) {
    context.result = MCPResult::timedOut;
    context.summary = "save attachment " + std::to_string(index) + ", confirmation: timed out";
    return json::Value{{"status", "timed_out"},
                       {"message", "The user did not respond in time. Nothing was changed."}};
  }

  std::filesystem::path target;
  {
    MCPAttachmentFolders& files = *c_.attachmentFiles;
    // Taken only after the user has answered, so a slow answer does not hold up other saves. end()
    // locks the same non-recursive mutex, so it must not be called inside this block.
    std::lock_guard guard(files.lock());
    const Date now = c_.clock->now();
    files.prune(now, context.filesKey);
    MCPPaths::preparePrivateDirectory(files.base());
    const std::filesystem::path folder = files.folder(context.filesKey);
    MCPPaths::preparePrivateDirectory(folder);
    // The index keeps two attachments of one name in one message apart; saving the same one again
    // gives the same path.
    target = zarodido::files::childPath(folder, files.safe(handle) + "-" + std::to_string(index) +
                                                    "-" + files.safe(attachment.name));
    MCPPaths::writeFileAtomically(bytes, target, 0600, true);
    setModified(target, now);
    // Has to follow the write, which adds an entry to the folder and so sets its time from the
    // system clock. With the service clock's time instead, the folder's age agrees with the now
    // given to prune.
    setModified(folder, now);
  }
  result["saved_path"] = target.string();
  result["saved_note"] =
      "Saved privately for this session and marked as downloaded; the folder is removed when the "
      "session ends.";
  if (!format)
    result["note"] = "Brisvane can't read text from this kind of file, so it was saved instead.";
  context.summary = "saved attachment " + std::to_string(index) + ", " +
                    std::to_string(bytes.size()) + " bytes, confirmed after reading mail" +
                    context.summary;
  return result;
}

} // namespace mcpkit
