/*
 * Sends one DNS query per call through c-ares and blocks until it is answered, times out or is
 * cancelled. The public lookups share queryRaw, which returns the raw response, and pass it to the
 * matching reader for its record type. Each query has its own channel, so calls share nothing but
 * the library's one-time initialisation. Cancellation reaches the blocked thread through an
 * eventfd polled beside the c-ares sockets.
 */
#include "Platform/DNS/DNSLookup.h"

#include "Contracts/MailError.h"
#include "Platform/DNS/DNSAnswers.h"
#include "Support/Concurrency/Cancellation.h"

#include <ares.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zarodido::dns {

namespace {

void initialiseAresOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct QueryState {
  bool done = false;
  int status = ARES_SUCCESS;
  std::string answer;
};

// Runs on the querying thread, inside whichever c-ares call completes the query, so QueryState
// needs no lock.
void onAresAnswer(void* context, int status, int /*timeouts*/, unsigned char* buffer, int length) {
  auto& state = *static_cast<QueryState*>(context);
  state.done = true;
  state.status = status;
  if (status == ARES_SUCCESS && buffer && length > 0)
    state.answer.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

struct ChannelOwner {
  ares_channel channel = nullptr;
  ~ChannelOwner() {
    if (channel)
      ares_destroy(channel);
  }
};

struct EventFD {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~EventFD() {
    if (fd >= 0)
      ::close(fd);
  }
};

// 2.5 gives 2500. Zero, negative, infinite and NaN give 1, and the cap of one day (86,400,000 ms)
// keeps the cast within int.
int clampedMilliseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0)
    return 1;
  return static_cast<int>(std::min(seconds * 1000.0, 24.0 * 3600 * 1000));
}

/// The whole response to one query, or none when the name or the records do not exist or no
/// answer came in time. Throws LookupFailed or MailError cancelled.
std::optional<std::string> queryRaw(const std::string& name, uint16_t type,
                                    const LookupOptions& options) {
  if (isCancelled())
    throw MailError::cancelled();
  initialiseAresOnce();
  const int timeoutMS = clampedMilliseconds(options.timeout);

  ChannelOwner owner;
  ares_options aresOptions{};
  aresOptions.timeout = timeoutMS;
  // One try per server; the deadline below bounds the total when several servers are tried in
  // turn.
  aresOptions.tries = 1;
  // The name is asked exactly as given: no search domains are appended and no host aliases file is
  // consulted.
  aresOptions.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
  int status = ares_init_options(&owner.channel, &aresOptions,
                                 ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS);
  if (status != ARES_SUCCESS)
    throw LookupFailed(status);
  if (!options.servers.empty()) {
    status = ares_set_servers_ports_csv(owner.channel, options.servers.c_str());
    if (status != ARES_SUCCESS)
      throw LookupFailed(status);
  }

  EventFD wake;
  if (wake.fd < 0)
    throw LookupFailed(ARES_ENOMEM);
  const int wakeFD = wake.fd;
  // May run on the thread that requests the stop, or right here if a stop was already requested.
  // The eventfd keeps its count, so a write made before poll still wakes it. Declared after wake
  // so that it is destroyed first: its destructor waits for a running callback, and the descriptor
  // cannot close under the write.
  std::stop_callback onStop(currentStopToken(), [wakeFD] {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFD, &one, sizeof one);
  });

  QueryState state;
  // Can complete before returning, for instance on a malformed name, so the loop tests done before
  // waiting.
  ares_query(owner.channel, name.c_str(), dnsClassIN, type, onAresAnswer, &state);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMS);
  while (!state.done) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // Asked again on every round, because c-ares may open or close sockets as it goes, such as
    // when it moves from UDP to TCP.
    const int mask = ares_getsock(owner.channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> polled;
    // The wake descriptor stays at index 0; the cancellation test and the socket loop starting at
    // 1 rely on it.
    polled.push_back(pollfd{wakeFD, POLLIN, 0});
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i))
        events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i))
        events |= POLLOUT;
      if (events)
        polled.push_back(pollfd{sockets[i], events, 0});
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ares_cancel(owner.channel); // the callback runs now, with ARES_ECANCELLED
      return std::nullopt;
    }
    timeval maxWait{static_cast<time_t>(left.count() / 1000),
                    static_cast<suseconds_t>((left.count() % 1000) * 1000)};
    timeval wait{};
    // Gives the earlier of our remaining time and the next c-ares timeout.
    const timeval* next = ares_timeout(owner.channel, &maxWait, &wait);
    // Rounds up: 1200 microseconds become 2 ms. Rounding down would wake just before the timeout
    // is due and spin.
    const int waitMS = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    const int ready = ::poll(polled.data(), polled.size(), std::max(waitMS, 1));
    if (isCancelled() || (ready > 0 && (polled[0].revents & POLLIN))) {
      // Completes the pending query now, while state still exists for the callback to write to.
      ares_cancel(owner.channel);
      throw MailError::cancelled();
    }
    if (ready <= 0) {
      // With no socket named, c-ares only handles expired timeouts. An interrupted poll also lands
      // here and goes round again.
      ares_process_fd(owner.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (size_t i = 1; i < polled.size(); ++i) {
      const short got = polled[i].revents;
      // Errors and hang-ups count as readable so that c-ares reads the socket and learns of the
      // failure.
      const bool readable = got & (POLLIN | POLLERR | POLLHUP);
      const bool writable = got & POLLOUT;
      if (readable || writable)
        ares_process_fd(owner.channel, readable ? polled[i].fd : ARES_SOCKET_BAD,
                        writable ? polled[i].fd : ARES_SOCKET_BAD);
      // Once the query is done, the remaining entries may name sockets that c-ares has closed.
      if (state.done)
        break;
    }
  }

  // Absence and lack of a timely answer give none; other failures, such as a server refusing the
  // query, throw with their c-ares status.
  switch (state.status) {
  case ARES_SUCCESS:
    return std::move(state.answer);
  case ARES_ENOTFOUND:
  case ARES_ENODATA:
  case ARES_ETIMEOUT:
  case ARES_ECANCELLED:
  case ARES_EDESTRUCTION:
    return std::nullopt;
  default:
    throw LookupFailed(state.status);
  }
}

} // namespace

LookupFailed::LookupFailed(int code)
    : code_(code), what_("DNS lookup failed (" + std::to_string(code) + ")") {}

// An empty result can mean no such name, no readable MX record or a timeout; callers cannot tell
// these apart. The other lookups behave alike.
std::vector<MXAnswer> lookupMX(const std::string& name, const LookupOptions& options) {
  const auto response = queryRaw(name, typeMX, options);
  return response ? readMXAnswers(*response) : std::vector<MXAnswer>{};
}

std::vector<SRVAnswer> lookupSRV(const std::string& name, const LookupOptions& options) {
  const auto response = queryRaw(name, typeSRV, options);
  return response ? readSRVAnswers(*response) : std::vector<SRVAnswer>{};
}

std::vector<std::string> lookupCNAME(const std::string& name, const LookupOptions& options) {
  const auto response = queryRaw(name, typeCNAME, options);
  return response ? readCNAMEAnswers(*response) : std::vector<std::string>{};
}

// A 300-byte value sent as strings of 255 and 45 bytes comes back as one text.
std::vector<std::string> lookupTXT(const std::string& name, const LookupOptions& options) {
  const auto response = queryRaw(name, typeTXT, options);
  return response ? readTXTAnswers(*response) : std::vector<std::string>{};
}

} // namespace zarodido::dns
