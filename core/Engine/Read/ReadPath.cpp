// The read path: folder lists, list pages, one message and one thread as display-ready details,
// answered from the store (a body that was never fetched is fetched on the fetch lane).

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/EngineSupport.h"

#include "Engine/FolderRoleResolver.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <map>

namespace zarodido {

namespace {

// Answers reads from the store and builds display-ready values from its records. Message and
// thread requests share one path: load the stored rows, fetch bodies still marked notFetched if
// the policy asks for it, load the rows again, then let makeDetail join each row with its body,
// attachments and side records. Store read errors for rows, bodies and attachments reach the
// caller, while failures of mere extras are swallowed. A body fetch that fails ends a
// single-message request but is only noted on the affected message of a thread.
const PlainTextOptions displayTextOptions{1'000'000, false, false, 4'194'304, 128};
const HTMLSanitizationPolicy displayHTMLPolicy{false, std::string("zarodido-cid"), 4'194'304, 128};

// Rank of a role in the folder list, lowest first. Custom folders leave the switch and share 8, so
// they come last.
int roleOrder(FolderRole role) {
  switch (role) {
  case FolderRole::inbox:
    return 0;
  case FolderRole::drafts:
    return 1;
  case FolderRole::sent:
    return 2;
  case FolderRole::archive:
    return 3;
  case FolderRole::all:
    return 4;
  case FolderRole::flagged:
    return 5;
  case FolderRole::junk:
    return 6;
  case FolderRole::trash:
    return 7;
  case FolderRole::custom:
    break;
  }
  return 8;
}

} // namespace

std::vector<FolderSummary> DefaultReadUnit::folders(const std::optional<AccountID>& accountID) {
  const std::vector<AccountID> order = core().accountOrder();
  const std::vector<AccountID> accounts = accountID ? std::vector<AccountID>{*accountID} : order;
  std::vector<FolderSummary> summaries;
  for (const AccountID& account : accounts) {
    std::vector<FolderRecord> records = engine::converted([&] { return store().folders(account); });
    // Runtimes are reached through the Held token that isolated hands in, so the counts are
    // returned by value and used after it ends. An account without a runtime gets an empty map and
    // keeps its stored counts.
    const std::map<FolderID, int64_t> unsynced = isolated([&](const Held& held) {
      auto found = core().runtimes(held).find(account);
      return found == core().runtimes(held).end() ? std::map<FolderID, int64_t>()
                                                  : found->second->unsyncedUnread(held);
    });
    // The unread count shown is the stored one plus the folder's unsynced entry: 5 stored and an
    // entry of 2 show 7, and no entry adds 0.
    for (FolderRecord& record : records) {
      auto extra = unsynced.find(record.id);
      summaries.push_back(FolderSummary{
          record.id, record.accountID, FolderRoleResolver::lastComponent(record.path, record.delimiter),
          record.path, record.role, record.unreadCount + (extra == unsynced.end() ? 0 : extra->second),
          record.totalCount, record.delimiter});
    }
  }
  auto position = [&](const AccountID& account) {
    auto found = std::find(order.begin(), order.end(), account);
    return found == order.end() ? std::ptrdiff_t{0} : found - order.begin();
  };
  // Role goes before account, so with accounts A and B the list runs inbox A, inbox B, drafts A,
  // drafts B. Names only decide within one role and account, and the stable sort keeps the store's
  // order for names that differ in case alone.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [&](const FolderSummary& a, const FolderSummary& b) {
                     if (roleOrder(a.role) != roleOrder(b.role)) return roleOrder(a.role) < roleOrder(b.role);
                     if (a.accountID != b.accountID) return position(a.accountID) < position(b.accountID);
                     return text::compareIgnoringCase(a.name, b.name) < 0;
                   });
  return summaries;
}

MessageListPage DefaultReadUnit::messages(const MessageQuery& query) {
  return engine::converted([&] { return store().list(query); });
}

StoredMessage DefaultReadUnit::requireStored(const MessageID& id) {
  std::optional<StoredMessage> stored = engine::converted([&] { return store().message(id); });
  if (!stored) throw MailError::storage(StorageFailureKind::notFound, "message not found");
  return std::move(*stored);
}

MessageDetail DefaultReadUnit::message(const MessageID& id, BodyFetchPolicy fetchBody) {
  StoredMessage stored = requireStored(id);
  // Only notFetched starts a fetch; a body in another state is answered as it stands. Errors of
  // the fetch leave this method, so the caller gets no detail without a body in that case.
  if (fetchBody == BodyFetchPolicy::ifMissing && stored.bodyState == BodyState::notFetched) {
    fetchAndStoreBody(id, std::nullopt);
    // The copy loaded above still says notFetched, so the row is read again. This throws notFound
    // if the message has gone in the meantime.
    stored = requireStored(id);
  }
  return makeDetail(stored);
}

ThreadDetail DefaultReadUnit::thread(const ThreadID& id, BodyFetchPolicy fetchBodies) {
  std::vector<StoredMessage> messages = engine::converted([&] { return store().thread(id); });
  if (messages.empty()) throw MailError::storage(StorageFailureKind::notFound, "thread not found");
  std::map<MessageID, MailError> failures;
  if (fetchBodies == BodyFetchPolicy::ifMissing) {
    for (const StoredMessage& message : messages) {
      // Without a UID there is no server copy to fetch from, so such a message is shown without a
      // body and without a load error.
      if (message.bodyState != BodyState::notFetched || !message.fields.uid) continue;
      try {
        fetchAndStoreBody(message.id, std::nullopt);
      } catch (...) {
        MailError error = MailError::wrapping(std::current_exception());
        // Cancellation ends the whole request, whereas another error costs only this message its
        // body and the loop goes on.
        if (error.errorCase() == MailError::Case::cancelled) throw error;
        failures.insert_or_assign(message.id, std::move(error));
      }
    }
    messages = engine::converted([&] { return store().thread(id); });
  }
  ThreadDetail detail{id, "", {}};
  for (const StoredMessage& message : messages) {
    MessageDetail one = makeDetail(message);
    // A recorded failure is attached only if the body is still absent after the second read; one
    // stored by other work in between makes the error obsolete.
    if (one.bodyState == BodyState::notFetched) {
      if (auto failure = failures.find(one.id); failure != failures.end())
        one.loadError = failure->second;
    }
    detail.messages.push_back(std::move(one));
  }
  // The list can be empty here despite the check at the top, because a fetch removes a message the
  // server no longer has. The subject then stays empty.
  if (!detail.messages.empty()) detail.subject = detail.messages.front().subject;
  return detail;
}

MessageDetail DefaultReadUnit::makeDetail(const StoredMessage& message) {
  std::optional<StoredBody> body = engine::converted([&] { return store().body(message.id); });
  std::vector<AttachmentInfo> attachments =
      engine::converted([&] { return store().attachments(message.id); });
  // Marks the body as just used. A failed write must not keep the message from being shown.
  if (body) {
    try {
      store().touchBodies({message.id}, deps().now());
    } catch (...) {
      // Only the order of later cache evictions depends on it.
    }
  }
  std::optional<MessageBodyView> view;
  if (body) {
    // The fixed display limits apply here, while wholeText sizes its limits from the body itself,
    // so this text can be the shorter of the two.
    SanitizedText text = sanitizedText(*body, displayTextOptions);
    std::optional<SanitizedHTML> html;
    if (body->html && !body->html->empty())
      html = deps().htmlSanitizer->sanitize(*body->html, displayHTMLPolicy);
    // Truncated means either that the sanitizer cut the text now or that the stored body was
    // already incomplete.
    view = MessageBodyView{std::move(text.text), std::move(html),
                           text.wasTruncated || body->isTruncated};
  }
  std::optional<BounceReport> ownReport = body ? bounceReport(message.id) : std::nullopt;
  std::optional<std::pair<MessageID, BounceReport>> reportedBy;
  // A message that is itself a bounce report is not looked up as a bounced one, so at most one of
  // the two results is set. Without a body the lookup still runs.
  if (!ownReport) reportedBy = bouncedBy(message.id);
  std::optional<UnsubscribeMethod> unsubscribe;
  bool dmarcPass = false;
  // These are looked up only once a body is stored, so a false dmarcPass can also mean that the
  // body is absent.
  if (body) {
    unsubscribe = unsubscribeMethod(message.id);
    dmarcPass = dmarcPassed(message.id);
  }
  const MessageIndexFields& fields = message.fields;
  MessageDetail detail(message.id, message.threadID, fields.accountID, fields.folderID, fields.from,
                       fields.to, fields.cc, fields.subject, fields.date, fields.flags,
                       fields.threading.messageID, std::move(view), message.bodyState,
                       std::move(attachments), message.localState, fields.replyTo,
                       std::move(unsubscribe), dmarcPass);
  if (body && body->structure) detail.attachmentsNotShown = body->structure->droppedParts;
  if (ownReport) {
    detail.bounce = ownReport;
  } else if (reportedBy) {
    detail.bounce = reportedBy->second;
    detail.bounceReportID = reportedBy->first;
  }
  // A bounce report never offers a read receipt.
  if (body && !ownReport) detail.readReceipt = offeredReceipt(message);
  if (ownReport && ownReport->originalMessageID) {
    if (auto original = InternetMessageID::normalizing(*ownReport->originalMessageID)) {
      try {
        for (const StoredMessage& candidate : store().messages(fields.accountID, *original)) {
          // The report itself may be among the matches and must not link to itself; the first
          // other match wins.
          if (candidate.id != message.id) {
            detail.bounceOriginalID = candidate.id;
            break;
          }
        }
      } catch (...) {
        // The link to the original is a convenience; the report shows without it.
      }
    }
  }
  return detail;
}

SanitizedText DefaultReadUnit::sanitizedText(const StoredBody& body,
                                             const PlainTextOptions& options) const {
  // Stored plain text wins even when it is empty; the HTML is used only if there is no text at
  // all.
  if (body.text) return deps().plainTextSanitizer->plainText(std::string_view(*body.text), options);
  if (!body.html) return SanitizedText{"", false};
  // Only HTML is stored: let the sanitizer extract the text from a message that carries just it.
  ParsedMessage htmlOnly;
  // The sanitizer takes a parsed message, so the HTML is wrapped as a message whose single part,
  // "1", is text/html.
  htmlOnly.htmlBody = body.html;
  htmlOnly.structure.partID = PartID("1");
  htmlOnly.structure.mediaType = "text";
  htmlOnly.structure.mediaSubtype = "html";
  htmlOnly.structure.transferEncoding = ContentTransferEncoding::sevenBit;
  return deps().plainTextSanitizer->plainText(htmlOnly, options);
}

} // namespace zarodido
