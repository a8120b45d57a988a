#include "Platform/HTTP/HTTPClient.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/Unicode.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace zarodido::http {

namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimmedHTTPText(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

struct Transfer {
  std::size_t maxBytes = 0;
  /// send(): an announced Content-Length over maxBytes fails before the body is read.
  bool refuseAnnouncedOversize = true;
  bool tooLarge = false;
  std::vector<Header> headers;
  std::string body;

  // Streaming (Client::stream): handlers set, the body goes to them instead of `body`.
  const StreamHandlers* handlers = nullptr;
  CURL* easy = nullptr;
  std::size_t delivered = 0;
  bool headDelivered = false;
  /// A handler returned false.
  bool stoppedByHandler = false;
  /// What a handler threw, rethrown once libcurl has let go of the transfer.
  std::exception_ptr handlerError;
  /// Set by the stop callback of the calling task.
  const std::atomic<bool>* stopRequested = nullptr;
  /// Replaces the client's idle time-out when set.
  std::optional<double> idleTimeout;
};

size_t onHTTPHeader(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // A new status line starts the headers of another answer (an interim 1xx, say).
  if (line.rfind("HTTP/", 0) == 0) {
    transfer.headers.clear();
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos)
    return length;
  std::string name(trimmedHTTPText(line.substr(0, colon)));
  std::string value(trimmedHTTPText(line.substr(colon + 1)));
  if (transfer.refuseAnnouncedOversize && text::asciiEqualsIgnoringCase(name, "Content-Length")) {
    unsigned long long announced = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
    if (error == std::errc() && end == value.data() + value.size() &&
        announced > transfer.maxBytes) {
      transfer.tooLarge = true;
      return 0; // stops the transfer before any byte of the body is read
    }
  }
  transfer.headers.emplace_back(std::move(name), std::move(value));
  return length;
}

Response headOf(Transfer& transfer) {
  Response head;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  head.status = static_cast<int>(status);
  head.headers = transfer.headers;
  return head;
}

/// Calls a handler; false when the transfer must end (the handler said so, or threw).
template <class Call> bool handlerAllows(Transfer& transfer, Call&& call) {
  try {
    if (call())
      return true;
    transfer.stoppedByHandler = true;
  } catch (...) {
    transfer.handlerError = std::current_exception();
  }
  return false;
}

bool deliverHead(Transfer& transfer) {
  transfer.headDelivered = true;
  if (!transfer.handlers->onHead)
    return true;
  const Response head = headOf(transfer);
  return handlerAllows(transfer, [&] { return transfer.handlers->onHead(head); });
}

size_t onStreamedBody(Transfer& transfer, const char* data, size_t length) {
  if (transfer.stopRequested->load())
    return 0; // the task was cancelled: end the transfer now
  if (!transfer.headDelivered && !deliverHead(transfer))
    return 0;
  const size_t room = transfer.maxBytes - transfer.delivered;
  const size_t given = std::min(length, room);
  if (given > 0) {
    transfer.delivered += given;
    if (transfer.handlers->onBody && !handlerAllows(transfer, [&] {
          return transfer.handlers->onBody(std::string_view(data, given));
        }))
      return 0;
  }
  if (given < length) {
    transfer.tooLarge = true;
    return 0;
  }
  return length;
}

size_t onHTTPBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const size_t length = size * count;
  if (transfer.handlers)
    return onStreamedBody(transfer, data, length);
  if (length > transfer.maxBytes - transfer.body.size()) {
    transfer.tooLarge = true;
    return 0;
  }
  transfer.body.append(data, length);
  return length;
}

/// Ends a running transfer as soon as the calling task is cancelled: libcurl calls this while it
/// works on the transfer, and a non-zero answer aborts it.
int onHTTPProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(context)->load() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

/// The URL-loading code's own MailError, so that callers and users see the same kinds and codes
/// whichever layer failed.
MailError urlFailure(URLError::Code code) {
  return MailError::wrapping(URLError(code));
}

URLError::Code codeForCurl(CURLcode code) {
  switch (code) {
  case CURLE_UNSUPPORTED_PROTOCOL:
    return URLError::unsupportedURL;
  case CURLE_URL_MALFORMAT:
    return URLError::badURL;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return URLError::cannotFindHost;
  case CURLE_COULDNT_CONNECT:
    return URLError::cannotConnectToHost;
  case CURLE_OPERATION_TIMEDOUT:
    return URLError::timedOut;
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
    return URLError::networkConnectionLost;
  case CURLE_PEER_FAILED_VERIFICATION:
    return URLError::serverCertificateUntrusted;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
    return URLError::secureConnectionFailed;
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
    return URLError::badServerResponse;
  case CURLE_BAD_CONTENT_ENCODING:
    return URLError::cannotDecodeContentData;
  case CURLE_TOO_MANY_REDIRECTS:
    return URLError::httpTooManyRedirects;
  case CURLE_ABORTED_BY_CALLBACK:
    return URLError::cancelled;
  default:
    return URLError::resourceUnavailable;
  }
}

/// The scheme and host of url as libcurl reads them; none when it cannot.
std::optional<std::pair<std::string, std::string>> schemeAndHost(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return std::nullopt;
  std::string schemeText(scheme);
  curl_free(scheme);
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return std::nullopt;
  std::string hostText(host);
  curl_free(host);
  return std::make_pair(schemeText, hostText);
}

long wholeSecondsAtLeastOne(double seconds) {
  if (!std::isfinite(seconds) || seconds > 86400.0 * 365)
    return 86400L * 365;
  return std::max(1L, static_cast<long>(std::ceil(seconds)));
}

long millisecondsAtLeastOne(double seconds) {
  if (!std::isfinite(seconds) || seconds > 86400.0 * 365)
    return 86400L * 365 * 1000;
  return std::max(1L, static_cast<long>(std::ceil(seconds * 1000)));
}

} // namespace

/// One transfer handle and the multi handle that drives it. The multi handle owns the
/// connections the transfers made; handing the pair to the next request lets it reuse them.
struct Channel {
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi{nullptr, curl_multi_cleanup};
  std::unique_ptr<CURL, void (*)(CURL*)> easy{nullptr, curl_easy_cleanup};
};

/// The idle channels of a client (and of its copies), and what their new connections share: DNS
/// answers and TLS sessions, so that a second connection to a host resumes the first one's
/// session.
class ConnectionPool {
public:
  /// Channels kept idle at most; a channel more is closed when it comes back.
  static constexpr std::size_t maxIdle = 8;
  /// Connections one channel keeps open at most (a client talks to few hosts).
  static constexpr long maxConnectionsPerChannel = 4;

  ConnectionPool() {
    share_.reset(curl_share_init());
    if (!share_)
      return;
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, lockShared);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, unlockShared);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~ConnectionPool() {
    idle_.clear(); // the channels go before the share they use
  }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  /// An idle channel, or a new one; none when libcurl has no memory for one.
  std::unique_ptr<Channel> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Channel> channel = std::move(idle_.back());
        idle_.pop_back();
        return channel;
      }
    }
    auto channel = std::make_unique<Channel>();
    channel->multi.reset(curl_multi_init());
    channel->easy.reset(curl_easy_init());
    if (!channel->multi || !channel->easy)
      return nullptr;
    curl_multi_setopt(channel->multi.get(), CURLMOPT_MAXCONNECTS, maxConnectionsPerChannel);
    return channel;
  }

  /// Keeps a channel whose last transfer ended cleanly for the next request; past maxIdle it is
  /// closed instead.
  void give(std::unique_ptr<Channel> channel) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < maxIdle)
      idle_.push_back(std::move(channel));
  }

  /// The share to set on every transfer handle (null when libcurl could not make one).
  CURLSH* share() const { return share_.get(); }

private:
  static void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* context) {
    static_cast<ConnectionPool*>(context)->sharedMutex(data).lock();
  }
  static void unlockShared(CURL*, curl_lock_data data, void* context) {
    static_cast<ConnectionPool*>(context)->sharedMutex(data).unlock();
  }
  std::mutex& sharedMutex(curl_lock_data data) {
    return data == CURL_LOCK_DATA_DNS ? dnsMutex_
           : data == CURL_LOCK_DATA_SSL_SESSION ? sessionMutex_
                                                : otherMutex_;
  }

  std::mutex dnsMutex_;
  std::mutex sessionMutex_;
  std::mutex otherMutex_;
  // Declared before the channels, so that it outlives them.
  std::unique_ptr<CURLSH, CURLSHcode (*)(CURLSH*)> share_{nullptr, curl_share_cleanup};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Channel>> idle_;
};

std::string Response::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (text::asciiEqualsIgnoringCase(key, name))
      return value;
  return {};
}

namespace {
std::mutex resolutionLock;
std::optional<EncryptedResolution> processResolution;
} // namespace

void setEncryptedResolution(std::optional<EncryptedResolution> resolution) {
  std::lock_guard guard(resolutionLock);
  processResolution = std::move(resolution);
}

std::optional<EncryptedResolution> encryptedResolution() {
  std::lock_guard guard(resolutionLock);
  return processResolution;
}

void releaseThreadResources() noexcept {
  OPENSSL_thread_stop();
}

bool isLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

bool isAnyLoopbackAddress(const std::string& host) {
  if (isLoopbackHost(host) || text::asciiEqualsIgnoringCase(host, "localhost"))
    return true;
  std::string_view rest(host);
  for (int part = 0; part < 4; ++part) {
    const auto dot = rest.find('.');
    const std::string_view digits = part < 3 ? rest.substr(0, dot) : rest;
    if ((part < 3 && dot == std::string_view::npos) || digits.empty() || digits.size() > 3 ||
        (digits.size() > 1 && digits.front() == '0'))
      return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value > 255 ||
        (part == 0 && value != 127))
      return false;
    if (part < 3)
      rest.remove_prefix(dot + 1);
  }
  return true;
}

std::optional<URLComponents> parseURL(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return std::nullopt;
  std::unique_ptr<CURLU, URLDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value)
      return std::nullopt;
    std::string copy(value);
    curl_free(value);
    return copy;
  };
  URLComponents parts;
  const auto scheme = part(CURLUPART_SCHEME);
  const auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty())
    return std::nullopt;
  parts.scheme = *scheme;
  parts.host = *host;
  parts.user = part(CURLUPART_USER);
  parts.password = part(CURLUPART_PASSWORD);
  parts.port = part(CURLUPART_PORT);
  parts.path = part(CURLUPART_PATH).value_or("");
  parts.query = part(CURLUPART_QUERY);
  parts.fragment = part(CURLUPART_FRAGMENT);
  return parts;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  initialiseCurlOnce();
  pool_ = std::make_shared<ConnectionPool>();
}

namespace {

/// Runs one request for send() and stream(); the answer's body goes where transfer says.
Response performTransfer(const ClientOptions& options, ConnectionPool& pool,
                         const Request& request, Transfer& transfer) {
  if (isCancelled())
    throw MailError::cancelled();
  const auto parts = schemeAndHost(request.url);
  if (!parts)
    throw urlFailure(URLError::badURL);
  const bool https = parts->first == "https";
  const bool loopbackHTTP =
      options.allowLoopbackHTTP && parts->first == "http" &&
      (options.allowAnyLoopbackAddressHTTP ? isAnyLoopbackAddress(parts->second)
                                           : isLoopbackHost(parts->second));
  if (!https && !loopbackHTTP)
    throw urlFailure(URLError::unsupportedURL);

  // A channel of the pool: its connections stay open for the next request to the same server.
  // Every option is set anew for each request (curl_easy_reset keeps only the open connections
  // and the caches), so nothing of an earlier request (headers, tokens, body) carries over.
  std::unique_ptr<Channel> channel = pool.take();
  if (!channel)
    throw MailError::network(NetworkFailureKind::other, "HTTP client unavailable");
  CURL* e = channel->easy.get();
  curl_easy_reset(e);
  transfer.easy = e;
  if (pool.share())
    curl_easy_setopt(e, CURLOPT_SHARE, pool.share());
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, loopbackHTTP ? "http" : "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // Never a proxy from the environment; only the CONNECT proxy the caller names.
  std::string proxy;
  if (options.connectProxyPort)
    proxy = "http://127.0.0.1:" + std::to_string(*options.connectProxyPort);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  if (options.connectProxyPort) {
    curl_easy_setopt(e, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHTTPHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onHTTPBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                   wholeSecondsAtLeastOne(transfer.idleTimeout.value_or(options.idleTimeout)));
  double overall = options.overallTimeout;
  if (request.timeout > 0)
    overall = std::min(overall, request.timeout);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, millisecondsAtLeastOne(overall));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, millisecondsAtLeastOne(overall));

  std::string anchors;
  for (const std::string& pem : options.extraTrustAnchorsPEM)
    anchors += pem + "\n";
  curl_blob anchorBlob{anchors.data(), anchors.size(), CURL_BLOB_NOCOPY};
  if (!anchors.empty())
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &anchorBlob);

  std::unique_ptr<curl_slist, SlistDeleter> connectList;
  for (const std::string& entry : options.connectTo) {
    curl_slist* grown = curl_slist_append(connectList.get(), entry.c_str());
    if (!grown)
      throw MailError::network(NetworkFailureKind::other, "HTTP client out of memory");
    (void)connectList.release();
    connectList.reset(grown);
  }
  if (connectList)
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectList.get());

  // Names through the process's encrypted resolver, when one is on (a proxied request leaves
  // names to the proxy).
  const auto resolution = options.connectProxyPort ? std::nullopt : encryptedResolution();
  std::unique_ptr<curl_slist, SlistDeleter> resolverList;
  if (resolution) {
    for (const std::string& entry : resolution->servers) {
      curl_slist* grown = curl_slist_append(resolverList.get(), entry.c_str());
      if (!grown)
        throw MailError::network(NetworkFailureKind::other, "HTTP client out of memory");
      (void)resolverList.release();
      resolverList.reset(grown);
    }
    curl_easy_setopt(e, CURLOPT_DOH_URL, resolution->url.c_str());
    if (resolverList)
      curl_easy_setopt(e, CURLOPT_RESOLVE, resolverList.get());
  }

  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (!grown)
      throw MailError::network(NetworkFailureKind::other, "HTTP client out of memory");
    (void)headerList.release();
    headerList.reset(grown);
  }
  if (headerList)
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
    }
  }

  CURLM* multiHandle = channel->multi.get();
  if (curl_multi_add_handle(multiHandle, e) != CURLM_OK)
    throw MailError::network(NetworkFailureKind::other, "HTTP client unavailable");
  // Leaving early (an error, a cancellation, a handler that stopped or threw, a body over the cap)
  // drops the channel, which closes its connections: a connection whose answer was not read to
  // its end is never used again. Only a transfer that ran to its end gives the channel back.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { detachNow(); }
    void detachNow() {
      if (multi)
        curl_multi_remove_handle(multi, easy);
      multi = nullptr;
    }
  } detach{multiHandle, e};

  // The stop callback only wakes the poll and raises the flag that the progress and write
  // callbacks read; the transfer is torn down on this thread.
  std::atomic<bool> stopRequested{false};
  transfer.stopRequested = &stopRequested;
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onHTTPProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &stopRequested);
  std::optional<CURLcode> result;
  {
  // Ends before the channel can go back to the pool: the callback must never wake a multi
  // handle that another request uses or that the pool closed.
  std::stop_callback onStop(currentStopToken(), [&stopRequested, multiHandle] {
    stopRequested = true;
    curl_multi_wakeup(multiHandle);
  });
  while (!result) {
    int running = 0;
    if (curl_multi_perform(multiHandle, &running) != CURLM_OK)
      throw MailError::network(NetworkFailureKind::other, "HTTP client failed");
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multiHandle, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == e)
        result = message->data.result;
    }
    if (result)
      break;
    if (stopRequested)
      throw MailError::cancelled();
    if (curl_multi_poll(multiHandle, nullptr, 0, 1000, nullptr) != CURLM_OK)
      throw MailError::network(NetworkFailureKind::other, "HTTP client failed");
    if (stopRequested)
      throw MailError::cancelled();
  }
  }

  if (transfer.handlerError)
    std::rethrow_exception(transfer.handlerError);
  if (stopRequested)
    throw MailError::cancelled();
  if (transfer.stoppedByHandler)
    return headOf(transfer);
  if (transfer.tooLarge)
    throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                       "response over " + std::to_string(transfer.maxBytes) +
                                           " bytes");
  // The scheme was checked above, so libcurl refusing the protocol here means the answer was not
  // HTTP (no status line, or a version or status it cannot read): status 0, nothing of it kept.
  if (*result == CURLE_UNSUPPORTED_PROTOCOL)
    return Response{};
  if (*result != CURLE_OK) {
    long tunnelStatus = 0;
    if (options.connectProxyPort &&
        curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus) == CURLE_OK &&
        tunnelStatus != 0 && (tunnelStatus < 200 || tunnelStatus > 299))
      throw urlFailure(URLError::cannotConnectToHost); // the proxy refused the tunnel
    throw urlFailure(codeForCurl(*result));
  }

  Response response = headOf(transfer);
  response.body = std::move(transfer.body);
  // A streamed answer without a body still shows its head to the handler.
  if (transfer.handlers && !transfer.headDelivered && response.status != 0 &&
      !deliverHead(transfer))
    return response;
  detach.detachNow();
  pool.give(std::move(channel));
  return response;
}

} // namespace

Response Client::send(const Request& request, std::size_t maxBytes) const {
  Transfer transfer;
  transfer.maxBytes = maxBytes;
  return performTransfer(options_, *pool_, request, transfer);
}

Response Client::stream(const Request& request, std::size_t maxBytes,
                        const StreamHandlers& handlers, std::optional<double> idleTimeout) const {
  Transfer transfer;
  transfer.idleTimeout = idleTimeout;
  transfer.maxBytes = maxBytes;
  transfer.refuseAnnouncedOversize = false;
  transfer.handlers = &handlers;
  Response head = performTransfer(options_, *pool_, request, transfer);
  if (transfer.handlerError)
    std::rethrow_exception(transfer.handlerError);
  return head;
}

} // namespace zarodido::http
