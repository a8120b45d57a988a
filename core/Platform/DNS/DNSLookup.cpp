#include "Platform/DNS/DNSLookup.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"

#include <ares.h>
#include <arpa/nameser.h>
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

constexpr uint16_t dnsClassIN = 1;
constexpr uint16_t typeCNAME = 5;
constexpr uint16_t typeMX = 15;
constexpr uint16_t typeTXT = 16;
constexpr uint16_t typeSRV = 33;

void initialiseAresOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct QueryState {
  bool done = false;
  int status = ARES_SUCCESS;
  std::string answer;
};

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
  aresOptions.tries = 1;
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
  std::stop_callback onStop(currentStopToken(), [wakeFD] {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFD, &one, sizeof one);
  });

  QueryState state;
  ares_query(owner.channel, name.c_str(), dnsClassIN, type, onAresAnswer, &state);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMS);
  while (!state.done) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int mask = ares_getsock(owner.channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> polled;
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
    const timeval* next = ares_timeout(owner.channel, &maxWait, &wait);
    const int waitMS = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    const int ready = ::poll(polled.data(), polled.size(), std::max(waitMS, 1));
    if (isCancelled() || (ready > 0 && (polled[0].revents & POLLIN))) {
      ares_cancel(owner.channel);
      throw MailError::cancelled();
    }
    if (ready <= 0) {
      ares_process_fd(owner.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (size_t i = 1; i < polled.size(); ++i) {
      const short got = polled[i].revents;
      const bool readable = got & (POLLIN | POLLERR | POLLHUP);
      const bool writable = got & POLLOUT;
      if (readable || writable)
        ares_process_fd(owner.channel, readable ? polled[i].fd : ARES_SOCKET_BAD,
                        writable ? polled[i].fd : ARES_SOCKET_BAD);
      if (state.done)
        break;
    }
  }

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

/// Reads a name at `at` in the message, following compression pointers; none when unreadable.
/// `consumed` receives the bytes the name takes at `at`.
std::optional<std::string> expandedName(const std::string& message, size_t at, long& consumed) {
  if (at >= message.size())
    return std::nullopt;
  const auto* base = reinterpret_cast<const unsigned char*>(message.data());
  char* name = nullptr;
  if (ares_expand_name(base + at, base, static_cast<int>(message.size()), &name, &consumed) !=
      ARES_SUCCESS)
    return std::nullopt;
  std::string text(name);
  ares_free_string(name);
  if (text.empty())
    text = ".";
  return text;
}

uint16_t readUInt16(const std::string& message, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(message[at]) << 8) |
                               static_cast<unsigned char>(message[at + 1]));
}

struct RecordData {
  size_t offset; // of the record data within the message
  size_t length;
};

/// The record data of every answer of `type` and class IN, in order. A message that cannot be
/// walked gives the answers read before the damage.
std::vector<RecordData> answersOfType(const std::string& message, uint16_t type) {
  std::vector<RecordData> found;
  if (message.size() < 12)
    return found;
  const uint16_t questions = readUInt16(message, 4);
  const uint16_t answers = readUInt16(message, 6);
  size_t at = 12;
  for (uint16_t i = 0; i < questions; ++i) {
    long consumed = 0;
    if (!expandedName(message, at, consumed))
      return found;
    at += static_cast<size_t>(consumed) + 4;
    if (at > message.size())
      return found;
  }
  for (uint16_t i = 0; i < answers; ++i) {
    long consumed = 0;
    if (!expandedName(message, at, consumed))
      return found;
    at += static_cast<size_t>(consumed);
    if (message.size() - at < 10)
      return found;
    const uint16_t recordType = readUInt16(message, at);
    const uint16_t recordClass = readUInt16(message, at + 2);
    const uint16_t length = readUInt16(message, at + 8);
    at += 10;
    if (message.size() - at < length)
      return found;
    if (recordType == type && recordClass == dnsClassIN)
      found.push_back(RecordData{at, length});
    at += length;
  }
  return found;
}

} // namespace

LookupFailed::LookupFailed(int code)
    : code_(code), what_("DNS lookup failed (" + std::to_string(code) + ")") {}

std::vector<MXAnswer> lookupMX(const std::string& name, const LookupOptions& options) {
  std::vector<MXAnswer> result;
  const auto message = queryRaw(name, typeMX, options);
  if (!message)
    return result;
  for (const RecordData& data : answersOfType(*message, typeMX)) {
    if (data.length < 3)
      continue;
    long consumed = 0;
    auto exchange = expandedName(*message, data.offset + 2, consumed);
    if (!exchange || static_cast<size_t>(consumed) + 2 > data.length)
      continue;
    result.push_back(MXAnswer{readUInt16(*message, data.offset), std::move(*exchange)});
  }
  return result;
}

std::vector<SRVAnswer> lookupSRV(const std::string& name, const LookupOptions& options) {
  std::vector<SRVAnswer> result;
  const auto message = queryRaw(name, typeSRV, options);
  if (!message)
    return result;
  for (const RecordData& data : answersOfType(*message, typeSRV)) {
    if (data.length < 7)
      continue;
    long consumed = 0;
    auto target = expandedName(*message, data.offset + 6, consumed);
    if (!target || static_cast<size_t>(consumed) + 6 > data.length)
      continue;
    result.push_back(SRVAnswer{readUInt16(*message, data.offset),
                               readUInt16(*message, data.offset + 2),
                               readUInt16(*message, data.offset + 4), std::move(*target)});
  }
  return result;
}

std::vector<std::string> lookupCNAME(const std::string& name, const LookupOptions& options) {
  std::vector<std::string> result;
  const auto message = queryRaw(name, typeCNAME, options);
  if (!message)
    return result;
  for (const RecordData& data : answersOfType(*message, typeCNAME)) {
    long consumed = 0;
    auto target = expandedName(*message, data.offset, consumed);
    if (target && static_cast<size_t>(consumed) <= data.length)
      result.push_back(std::move(*target));
  }
  return result;
}

std::vector<std::string> lookupTXT(const std::string& name, const LookupOptions& options) {
  std::vector<std::string> result;
  const auto message = queryRaw(name, typeTXT, options);
  if (!message)
    return result;
  for (const RecordData& data : answersOfType(*message, typeTXT)) {
    std::string text;
    size_t at = data.offset;
    const size_t end = data.offset + data.length;
    bool readable = true;
    while (at < end) {
      const size_t length = static_cast<unsigned char>((*message)[at]);
      if (end - at - 1 < length) {
        readable = false;
        break;
      }
      text.append(*message, at + 1, length);
      at += 1 + length;
    }
    if (readable)
      result.push_back(std::move(text));
  }
  return result;
}

} // namespace zarodido::dns
