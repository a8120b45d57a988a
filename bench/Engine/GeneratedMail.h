#pragma once

// The generated mailbox the engine's sync and search benchmarks share: ordinary-looking messages
// of about 2 to 20 KB whose text repeats one line 20 to 219 times (so a common word occurs
// hundreds of times in a message), in multipart/alternative text and HTML, one in ten with a
// small attachment; imported into a user's INBOX on the test Dovecot.

#include "support/EngineHarness.h"

#include <array>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarodido::bench {

/// Message n of the generated mailbox: a dozen header lines, multipart/alternative text and HTML,
/// sizes that vary between about 2 and 20 KB, every tenth with a small attachment. With
/// authenticationResults, each also carries a receiving server's Authentication-Results field
/// (DMARC passed for the sender's domain).
inline std::string generatedMessage(int n, bool authenticationResults = false) {
  static const char* const senders[] = {
      "Ann Lee <ann@example.test>", "Bob Stone <bob@lists.example.test>",
      "Notifications <no-reply@service.example.test>", "Carla Diaz <carla@example.org>"};
  std::string paragraph =
      "Line " + std::to_string(n) +
      " of a message that reads like ordinary mail, with words enough to wrap.\r\n";
  std::string text;
  for (int i = 0; i < 20 + (n * 37) % 200; ++i) text += paragraph;
  std::ostringstream out;
  out << "Return-Path: <bounce-" << n << "@example.test>\r\n"
      << "Received: from mx.example.test by imap.example.test; Tue, 5 Mar 2024 10:00:00 +0000\r\n"
      << (authenticationResults
              ? "Authentication-Results: mx.example.test; spf=pass smtp.mailfrom=example.test;"
                " dkim=pass header.d=example.test; dmarc=pass header.from=example.test\r\n"
              : "")
      << "From: " << senders[n % 4] << "\r\nTo: Me <me@example.test>\r\n"
      << (n % 3 == 0 ? "Cc: Team <team@example.test>\r\n" : "")
      << "Subject: " << (n % 5 == 0 ? "Re: " : "") << "Weekly report " << n / 7 << "\r\n"
      << "Message-ID: <gen-" << n << "@example.test>\r\n"
      << (n % 5 == 0 ? "In-Reply-To: <gen-" + std::to_string(n - 1) + "@example.test>\r\n" : "")
      << "Date: Tue, 5 Mar 2024 10:" << (n / 60) % 60 << ":" << n % 60 << " +0000\r\n"
      << "List-Unsubscribe: <mailto:unsub@example.test>\r\nMIME-Version: 1.0\r\n"
      << "Content-Type: multipart/" << (n % 10 == 0 ? "mixed" : "alternative")
      << "; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      << text << "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" << text
      << "</p></body></html>\r\n";
  if (n % 10 == 0)
    out << "--b\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: "
           "base64\r\n"
           "Content-Disposition: attachment; filename=\"r.pdf\"\r\n\r\nJVBERi0xLjQKJeLjz9MK\r\n";
  out << "--b--\r\n";
  return out.str();
}

/// Gives the user's INBOX the generated messages 0..count-1. The servers keep mail as sdbox: the
/// messages are written as a maildir beside it and imported in order, a few thousand at a time
/// (each import is one doveadm call, which on a busy machine must not take too long).
inline void fillGeneratedInbox(testsupport::EngineServers& servers, const std::string& user,
                               int count, bool authenticationResults = false) {
  std::vector<std::string> messages;
  messages.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) messages.push_back(generatedMessage(i, authenticationResults));
  servers.dovecot().fillInbox(user, messages);
  constexpr int step = 2000;
  for (int first = 1; first <= count; first += step) {
    const std::string uids = std::to_string(first) + ":" + std::to_string(first + step - 1);
    servers.dovecot().doveadm(
        {"import", "-u", user, "maildir:~/Maildir", "", "mailbox", "INBOX", "uid", uids});
  }
}

/// The searches timed over the offline copy, by counter name: a common word, two common words
/// and a prefix (each occurs in every message, most of them hundreds of times).
inline constexpr std::array<std::pair<const char*, const char*>, 3> offlineCopySearches = {{
    {"word", "message"}, {"two_words", "ordinary mail"}, {"prefix", "wrap*"}}};

/// The engine's tuning for a complete offline copy: every body downloaded, none prefetched on
/// arrival, a cache that never evicts.
inline EngineTuning offlineCopyTuning() {
  EngineTuning tuning;
  tuning.prefetchBodyCount = 0;
  tuning.offlineBodies = true;
  tuning.offlineBodiesFill = 1.0;
  tuning.cachePolicy.maxTotalBytes = int64_t{64} << 30;
  return tuning;
}

/// Starts the harness's engine, adds the user's account with the "everything" window and waits
/// for its first sync pass; the account's id.
inline AccountID addSyncedAccount(testsupport::EngineHarness& harness,
                                  testsupport::EngineServers& servers, const std::string& user) {
  harness.engine->start();
  AddAccountRequest request = servers.request(user);
  request.syncWindow = SyncWindow::everything;
  const AccountID id = harness.engine->addAccount(request).config.id;
  harness.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  return id;
}

/// Waits until the account's offline body download has ended.
inline void waitForOfflineBodies(testsupport::EngineHarness& harness, const AccountID& id) {
  auto runtime = harness.engine->core().runtime(id);
  while (harness.engine->core().isolated(
      [&](const ActorMutex::Held& held) { return bool(runtime->offlineTask(held)); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace zarodido::bench
