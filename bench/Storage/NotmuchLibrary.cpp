/*
 * Opens a maildir's notmuch database through function pointers looked up at run time and reads the
 * first page of a query's results. open acquires the library, the function table and the database
 * in that order; on a failure it returns null and the destructor releases what was acquired.
 * firstPage needs all three, so it runs only on an object that open returned.
 */
#include "NotmuchLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace zarodido::bench {

// The few functions of notmuch's C interface used here (notmuch 0.32 on), by their documented
// signatures; handles are opaque, statuses and booleans ints.
struct NotmuchLibrary::Functions {
  int (*openWithConfig)(const char*, int, const char*, const char*, void**, char**) = nullptr;
  int (*destroyDatabase)(void*) = nullptr;
  void* (*createQuery)(void*, const char*) = nullptr;
  void (*setSort)(void*, int) = nullptr;
  int (*searchMessages)(void*, void**) = nullptr;
  int (*messagesValid)(void*) = nullptr;
  void* (*messagesGet)(void*) = nullptr;
  void (*messagesMove)(void*) = nullptr;
  void (*destroyMessages)(void*) = nullptr;
  const char* (*messageHeader)(void*, const char*) = nullptr;
  const char* (*messageID)(void*) = nullptr;
  void (*destroyMessage)(void*) = nullptr;
  void (*destroyQuery)(void*) = nullptr;
};

namespace {

constexpr int readOnly = 0;    // NOTMUCH_DATABASE_MODE_READ_ONLY
constexpr int newestFirst = 1; // NOTMUCH_SORT_NEWEST_FIRST

// False when the symbol is missing, which ends the || chain in open at the first absent function.
// The cast takes the signature from the member's type, so that type must match the C interface.
template <typename Function> bool bind(void* handle, const char* name, Function& target) {
  target = reinterpret_cast<Function>(dlsym(handle, name));
  return target != nullptr;
}

} // namespace

std::unique_ptr<NotmuchLibrary> NotmuchLibrary::open(const std::filesystem::path& root,
                                                     const std::filesystem::path& config,
                                                     std::string& error) {
  std::unique_ptr<NotmuchLibrary> library(new NotmuchLibrary());
  // RTLD_NOW resolves the library's symbols here, so an incomplete installation fails in open and
  // not during a later query.
  library->handle_ = dlopen("libnotmuch.so.5", RTLD_NOW | RTLD_LOCAL);
  if (library->handle_ == nullptr) {
    error = "libnotmuch.so.5 is not installed (scripts/install-deps --bench)";
    return nullptr;
  }
  library->functions_ = std::make_unique<Functions>();
  Functions& f = *library->functions_;
  void* h = library->handle_;
  if (!bind(h, "notmuch_database_open_with_config", f.openWithConfig) ||
      !bind(h, "notmuch_database_destroy", f.destroyDatabase) ||
      !bind(h, "notmuch_query_create", f.createQuery) ||
      !bind(h, "notmuch_query_set_sort", f.setSort) ||
      !bind(h, "notmuch_query_search_messages", f.searchMessages) ||
      !bind(h, "notmuch_messages_valid", f.messagesValid) ||
      !bind(h, "notmuch_messages_get", f.messagesGet) ||
      !bind(h, "notmuch_messages_move_to_next", f.messagesMove) ||
      !bind(h, "notmuch_messages_destroy", f.destroyMessages) ||
      !bind(h, "notmuch_message_get_header", f.messageHeader) ||
      !bind(h, "notmuch_message_get_message_id", f.messageID) ||
      !bind(h, "notmuch_message_destroy", f.destroyMessage) ||
      !bind(h, "notmuch_query_destroy", f.destroyQuery)) {
    error = "libnotmuch.so.5 lacks a function of its interface";
    return nullptr;
  }
  char* message = nullptr;
  const std::string rootText = root.string();
  const std::string configText = config.string();
  if (f.openWithConfig(rootText.c_str(), readOnly, configText.c_str(), nullptr, &library->database_,
                       &message) != 0) {
    // The library allocates the message with malloc and may leave it null; it is copied into error
    // before being freed.
    error = std::string("notmuch: ") + (message ? message : "the database does not open");
    std::free(message);
    // Cleared so that the destructor, which runs on this return, does not destroy a database that
    // never opened.
    library->database_ = nullptr;
    return nullptr;
  }
  std::free(message);
  return library;
}

// The database goes first, because destroyDatabase is code inside the library that dlclose may
// unload. When open failed early, functions_ may still be null, but then database_ is null too and
// the table is not touched.
NotmuchLibrary::~NotmuchLibrary() {
  if (database_ != nullptr)
    functions_->destroyDatabase(database_);
  if (handle_ != nullptr)
    dlclose(handle_);
}

// A limit of 0 yields 0; nullopt is kept for a query that cannot be created or searched.
std::optional<std::size_t> NotmuchLibrary::firstPage(const std::string& query, std::size_t limit) {
  const Functions& f = *functions_;
  void* created = f.createQuery(database_, query.c_str());
  if (created == nullptr)
    return std::nullopt;
  f.setSort(created, newestFirst);
  void* messages = nullptr;
  std::optional<std::size_t> read;
  if (f.searchMessages(created, &messages) == 0) {
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (; count < limit && f.messagesValid(messages); f.messagesMove(messages)) {
      void* message = f.messagesGet(messages);
      // The texts belong to the message, so they are measured before it is destroyed. A null text
      // counts as 0 bytes.
      for (const char* text : {f.messageID(message), f.messageHeader(message, "subject"),
                               f.messageHeader(message, "from")})
        bytes += text ? std::char_traits<char>::length(text) : 0;
      f.destroyMessage(message);
      ++count;
    }
    f.destroyMessages(messages);
    readBytes_ = bytes;
    read = count;
  }
  f.destroyQuery(created);
  return read;
}

} // namespace zarodido::bench
