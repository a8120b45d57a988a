// The reading half of the app's mail backend: accounts, folders, search, messages and attachment
// bytes. The writing half is MCPAppBackendWrites.cpp.

#include "AgentAccess/MCPAppBackend.h"

#include "AgentAccess/MCPAppBackendSteps.h"
#include "AgentAccess/MCPMainThread.h"
#include "Bridge/EngineDriver.h"
#include "Contracts/MailError.h"
#include "MCPKit/MCPToolError.h"
#include "Reader/AttachmentHandling.h"
#include "Shell/AppStore.h"
#include "Support/Log/Log.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/ISO8601.h"

#include <QObject>

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>

namespace brisvane {
using namespace zarodido;
using mcpkit::MCPToolError;
namespace fs = std::filesystem;

namespace agentsteps {

const Logger& log() {
  static const Logger logger("app.brisvane", "mcp");
  return logger;
}

std::string lower(const std::string& text) { return text::lowercased(text); }

std::optional<AccountDef> accountFor(const AppStore& store, const std::string& address) {
  const std::string wanted = lower(address);
  for (const AccountDef& account : store.state().accounts)
    if (lower(account.email) == wanted) return account;
  return std::nullopt;
}

Email resolve(const QPointer<AppStore>& store, const std::string& handle) {
  const std::optional<int64_t> id = MCPAppBackend::rowID(handle);
  if (!store || !id) throw MCPToolError("Message not found.");
  std::optional<Email> row = store->driver().emailForAgent(*id);
  if (!row) throw MCPToolError("Message not found.");
  return *row;
}

std::vector<std::string> addresses(const std::vector<MailAddress>& list) {
  std::vector<std::string> out;
  for (const MailAddress& address : list)
    if (!address.email.empty()) out.push_back(address.email);
  return out;
}

std::string iso(const std::optional<Date>& date) {
  return date ? formatISO8601(*date) : std::string();
}

const ThreadMsg* chosen(const Email& row) {
  for (const ThreadMsg& message : row.thread)
    if (message.emailID == row.id) return &message;
  for (auto it = row.thread.rbegin(); it != row.thread.rend(); ++it)
    if (!it->me) return &*it;
  return row.thread.empty() ? nullptr : &row.thread.back();
}

std::string joined(const std::vector<std::string>& paragraphs, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i) out += separator;
    out += paragraphs[i];
  }
  return out;
}

QCoro::Task<> refreshDetail(QPointer<AppStore> store, int64_t id, std::shared_ptr<RefreshedDetails> refreshed,
                            MCPMainReply<bool> reply) {
  if (!store || !store->hasEngine()) {
    reply.deliver(false);
    co_return;
  }
  // An agent reading one message again and again reloads it only after a change: a message with
  // attachments costs tens of milliseconds a load.
  const uint64_t events = store->driver().eventsHandled();
  if (const auto seen = refreshed->eventsAt.find(id);
      seen != refreshed->eventsAt.end() && seen->second == events && store->engineCache().details.count(id)) {
    reply.deliver(true);
    co_return;
  }
  try {
    auto pending = store->driver().detailPatch(id, BodyFetchPolicy::ifMissing, false);
    auto patch = co_await pending;
    if (store && patch) {
      store->driver().applyDetails({{id, std::move(*patch)}});
      if (refreshed->eventsAt.size() >= RefreshedDetails::capacity) refreshed->eventsAt.clear();
      refreshed->eventsAt[id] = events;
    }
  } catch (...) {
    // A failed refresh is no error for the agent: it reads what the row holds.
  }
  reply.deliver(true);
}

} // namespace agentsteps

using namespace agentsteps;

namespace {

QCoro::Task<> searchIndex(QPointer<AppStore> store, std::string text,
                          MCPMainReply<std::optional<std::vector<Email>>> reply) {
  if (!store || !store->engineRuns()) {
    reply.deliver(std::nullopt);
    co_return;
  }
  auto searching = store->driver().agentSearch(text);
  std::vector<Email> rows = co_await searching;
  reply.deliver(std::move(rows));
}

} // namespace

std::optional<int64_t> MCPAppBackend::rowID(const std::string& handle) {
  if (handle.rfind("msg_", 0) != 0 || handle.size() == 4) return std::nullopt;
  const char* first = handle.data() + 4;
  const char* last = handle.data() + handle.size();
  if (*first == '+') return std::nullopt;
  int64_t id = 0;
  const auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end != last) return std::nullopt;
  return id;
}

void MCPAppBackend::refresh(const std::string& handle) {
  const std::optional<int64_t> id = rowID(handle);
  if (!id) return;
  QPointer<AppStore> store = store_;
  const int64_t row = *id;
  main_->call<bool>([store, row, refreshed = refreshed_](const MCPMainReply<bool>& reply) {
    refreshDetail(store, row, refreshed, reply);
  });
}

std::vector<mcpkit::MCPAccount> MCPAppBackend::accounts() {
  QPointer<AppStore> store = store_;
  return main_->run([store] {
    std::vector<mcpkit::MCPAccount> out;
    if (!store) return out;
    for (const AccountDef& account : store->state().accounts) out.push_back({account.email, account.name});
    return out;
  });
}

std::vector<mcpkit::MCPFolder> MCPAppBackend::folders(const std::string& account) {
  QPointer<AppStore> store = store_;
  return main_->run([store, account] {
    const std::optional<AccountDef> found = store ? accountFor(*store, account) : std::nullopt;
    if (!found) throw MCPToolError("Unknown account.");
    return std::vector<mcpkit::MCPFolder>{{"inbox", "Inbox", store->folderUnread("inbox", found->key)},
                                          {"starred", "Starred", 0},
                                          {"drafts", "Drafts", 0},
                                          {"sent", "Sent", 0},
                                          {"archive", "Archive", 0},
                                          {"trash", "Trash", 0}};
  });
}

mcpkit::MCPMailBackend::SearchPage MCPAppBackend::search(const mcpkit::MCPSearchQuery& query) {
  const std::string trimmed = text::trimmingWhiteSpace(query.text);
  QPointer<AppStore> store = store_;
  std::optional<std::vector<Email>> indexed;
  if (!trimmed.empty())
    indexed = main_->call<std::optional<std::vector<Email>>>(
        [store, trimmed](const MCPMainReply<std::optional<std::vector<Email>>>& reply) {
          searchIndex(store, trimmed, reply);
        });
  return main_->run([store, query, indexed = std::move(indexed)] {
    SearchPage page;
    if (!store) return page;
    std::set<std::string> wanted;
    for (const std::string& address : query.accounts) wanted.insert(lower(address));
    std::set<std::string> keys;
    for (const AccountDef& account : store->state().accounts)
      if (wanted.count(lower(account.email))) keys.insert(account.key);
    std::vector<std::string> words;
    if (!indexed) {
      const std::string text = lower(query.text);
      for (std::size_t start = 0; start <= text.size();) {
        const std::size_t space = text.find(' ', start);
        const std::string word = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (!word.empty()) words.push_back(word);
        if (space == std::string::npos) break;
        start = space + 1;
      }
    }
    const std::optional<std::string> folder = query.folder ? std::optional(lower(*query.folder)) : std::nullopt;
    const std::optional<std::string> from = query.from ? std::optional(lower(*query.from)) : std::nullopt;
    const std::vector<Email>& candidates = indexed ? *indexed : store->state().emails;
    std::vector<const Email*> kept;
    for (const Email& row : candidates) {
      if (!keys.count(row.acct)) continue;
      if (folder == std::optional<std::string>("starred")) {
        if (!row.starred || row.folder == "trash") continue;
      } else if (folder) {
        if (row.folder != *folder) continue;
      } else if (row.folder == "trash") {
        continue;
      }
      if (query.unreadOnly && !row.unread) continue;
      if (from && lower(row.from + " " + row.email).find(*from) == std::string::npos) continue;
      if (!words.empty()) {
        const std::string haystack =
            lower(row.from + " " + row.email + " " + row.subject + " " + joined(row.body, " "));
        bool all = true;
        for (const std::string& word : words)
          if (haystack.find(word) == std::string::npos) {
            all = false;
            break;
          }
        if (!all) continue;
      }
      kept.push_back(&row);
    }
    page.total = static_cast<int64_t>(kept.size());
    const std::size_t offset = static_cast<std::size_t>(std::max<int64_t>(0, query.offset));
    const std::size_t limit = static_cast<std::size_t>(std::max<int64_t>(1, query.limit));
    for (std::size_t i = offset; i < kept.size() && i - offset < limit; ++i) {
      const Email& row = *kept[i];
      page.items.push_back({handle(row.id), store->account(row.acct).email, row.from + " <" + row.email + ">",
                            row.subject, iso(row.date), row.body.empty() ? std::string() : row.body.front(),
                            row.unread, row.folder});
    }
    return page;
  });
}

mcpkit::MCPMessage MCPAppBackend::readMessage(const std::string& id) {
  refresh(id);
  QPointer<AppStore> store = store_;
  return main_->run([store, id] {
    const Email row = resolve(store, id);
    mcpkit::MCPMessage message;
    message.id = id;
    message.account = store->account(row.acct).email;
    const ThreadMsg* chosenMessage = chosen(row);
    if (chosenMessage) {
      message.to = addresses(chosenMessage->to);
      message.cc = addresses(chosenMessage->cc);
    }
    if (message.to.empty() && (!chosenMessage || !chosenMessage->emailID) && !message.account.empty())
      message.to = {message.account};
    message.from = (chosenMessage ? chosenMessage->from : row.from) + " <" +
                   (chosenMessage ? chosenMessage->email : row.email) + ">";
    message.date = iso(chosenMessage && chosenMessage->date ? chosenMessage->date : row.date);
    message.subject = row.subject;
    message.bodyText = joined(chosenMessage ? chosenMessage->body : row.body, "\n\n");
    for (const Attachment& attachment : chosenMessage ? chosenMessage->attach : row.attach)
      message.attachments.push_back({attachment.name, attachment.kind});
    return message;
  });
}

std::string MCPAppBackend::attachmentData(const std::string& id, const std::string& name, int64_t maxBytes) {
  refresh(id);
  QPointer<AppStore> store = store_;
  std::optional<AttachmentHandling::Download> download =
      main_->run([store, id, name]() -> std::optional<AttachmentHandling::Download> {
        const Email row = resolve(store, id);
        const ThreadMsg* chosenMessage = chosen(row);
        return AttachmentHandling::of(*store).download(row.id, chosenMessage ? chosenMessage->emailID : std::nullopt,
                                                       name);
      });
  if (!download) throw MCPToolError("This attachment isn't available to download.");
  fs::path file;
  try {
    file = (*download)();
  } catch (const MailError& error) {
    if (const auto* storage = std::get_if<MailError::Storage>(&error.payload());
        storage && storage->kind == StorageFailureKind::notFound)
      throw MCPToolError("The attachment couldn't be found on the server.");
    log().error("MCP attachment download failed: " + std::string(error.what()));
    throw MCPToolError("The attachment couldn't be downloaded.");
  } catch (const std::exception& error) {
    log().error("MCP attachment download failed: " + std::string(error.what()));
    throw MCPToolError("The attachment couldn't be downloaded.");
  }
  std::error_code sizeError;
  const auto size = fs::file_size(file, sizeError);
  if (!sizeError && static_cast<int64_t>(size) > maxBytes)
    throw MCPToolError("The attachment is larger than " + std::to_string(maxBytes / 1048576) + " MB.");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw MCPToolError("The attachment couldn't be read.");
  if (static_cast<int64_t>(bytes.size()) > maxBytes)
    throw MCPToolError("The attachment is larger than " + std::to_string(maxBytes / 1048576) + " MB.");
  return bytes;
}

namespace {

/// The account of a handle's row; a row no list holds is loaded from the engine, so that a handle
/// the app gave out (a draft just saved, a search hit from long ago) is known to every tool.
QCoro::Task<> accountStep(QPointer<AppStore> store, std::string handle, MCPMainReply<std::optional<std::string>> reply) {
  const std::optional<int64_t> id = MCPAppBackend::rowID(handle);
  if (!store || !id) {
    reply.deliver(std::nullopt);
    co_return;
  }
  auto loading = store->driver().loadEmailForAgent(*id);
  const std::optional<Email> row = co_await loading;
  if (!store || !row) {
    reply.deliver(std::nullopt);
    co_return;
  }
  reply.deliver(store->account(row->acct).email);
}

} // namespace

std::optional<std::string> MCPAppBackend::account(const std::string& ofHandle) {
  QPointer<AppStore> store = store_;
  try {
    return main_->call<std::optional<std::string>>(
        [store, ofHandle](const MCPMainReply<std::optional<std::string>>& reply) { accountStep(store, ofHandle, reply); });
  } catch (const CancellationError&) {
    return std::nullopt;
  }
}

} // namespace brisvane
