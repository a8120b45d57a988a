/*
 * Builds the HTTP client and logger that AI requests share; options passed to the constructor
 * replace the defaults as a whole.
 */
#include "AI/AISession.h"

namespace zarodido {

http::ClientOptions AISession::defaultOptions() {
  http::ClientOptions options;
  options.overallTimeout = resourceTimeout;
  options.allowLoopbackHTTP = true;
  options.allowAnyLoopbackAddressHTTP = true;
  return options;
}

AISession::AISession(http::ClientOptions options, std::shared_ptr<LogSink> logSink)
    : client_(std::move(options)), logger_("ai", "transport", std::move(logSink)) {}

} // namespace zarodido
