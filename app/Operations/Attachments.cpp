// Attachments for the composer and the contacts screen, over the reader's attachment handling
// (which fetches a part through the engine and keeps its copies for the session only). Copies for
// a composer must outlive the session (crash recovery reopens them), so they are made in a
// private folder of the data folder.

#include "Operations/Operations.h"

#include "Bridge/EngineDriver.h"
#include "Contracts/Contact.h"
#include "Operations/PrivateFiles.h"
#include "Reader/AttachmentHandling.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"

#include <QUuid>

namespace brisvane {
using namespace zarodido;
namespace fs = std::filesystem;

namespace {

/// A copy of a fetched file under its display name ("/" and ":" as "-"; "Attachment" for an
/// empty name or a dot name) in a new private folder of `root`. Throws on a file error.
fs::path keptCopy(const fs::path& source, const std::string& name, const fs::path& root) {
  std::string cleaned = name;
  for (char& c : cleaned) {
    if (c == '/' || c == ':') c = '-';
  }
  if (cleaned.empty() || cleaned == "." || cleaned == "..") cleaned = "Attachment";
  const fs::path folder = root / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  if (!PrivateFiles::makeFolder(folder)) throw fs::filesystem_error("cannot make folder", folder, std::error_code());
  const fs::path target = folder / cleaned;
  fs::copy_file(source, target);
  return target;
}

QCoro::Task<std::optional<std::vector<fs::path>>> copiesTask(QPointer<AppStore> store, int64_t emailID) {
  using Result = std::optional<std::vector<fs::path>>;
  if (!store || !store->engineRuns()) co_return Result(std::vector<fs::path>{});
  std::optional<Email> email;
  for (const auto& e : store->state().emails) {
    if (e.id == emailID) email = e;
  }
  if (!email) email = store->driver().emailForAgent(emailID);
  if (!email || email->attach.empty()) co_return Result(std::vector<fs::path>{});
  const fs::path root = store->options().dataDir / "Draft Attachments";
  std::vector<fs::path> copies;
  for (const auto& attachment : email->attach) {
    if (!store) co_return std::nullopt;
    auto download = AttachmentHandling::of(*store).download(emailID, std::nullopt, attachment.name);
    if (!download) co_return std::nullopt;
    try {
      auto downloadedFile = onEngine(*download);
      const fs::path file = co_await downloadedFile;
      copies.push_back(keptCopy(file, attachment.name, root));
    } catch (...) {
      co_return std::nullopt;
    }
  }
  co_return copies;
}

} // namespace

QCoro::Task<std::optional<std::vector<fs::path>>> Operations::draftAttachmentCopies(int64_t emailID) {
  return copiesTask(QPointer<AppStore>(&store_), emailID);
}

void Operations::downloadContactAttachment(const ContactAttachment& attachment) {
  const AppState& s = store_.state();
  if (!store_.engineRuns() || !store_.engineCache().rows.count(attachment.emailID)) {
    store_.flash("This attachment isn't available to download");
    return;
  }
  std::optional<int64_t> message;
  for (const auto& email : s.emails) {
    if (email.id != attachment.emailID) continue;
    if (attachment.messageIndex >= 0 && attachment.messageIndex < static_cast<int64_t>(email.thread.size()))
      message = email.thread[static_cast<std::size_t>(attachment.messageIndex)].emailID;
    break;
  }
  AttachmentHandling::of(store_).run(AttachmentAction::save, attachment.emailID, message, attachment.attachment.name);
}

} // namespace brisvane
