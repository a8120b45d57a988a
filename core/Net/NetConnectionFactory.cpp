/*
 * Makes mail sessions from parts that are handed over once and reused for later sessions. SMTP
 * gets a real client, with a first stream and a way to make further ones. IMAP gets a placeholder
 * whose operations report an unsupported capability, so a caller always receives a session object
 * and learns of the limit when it uses it.
 */
#include "Net/NetConnectionFactory.h"

#include "Net/SMTPClient.h"

namespace zarodido {

namespace {

// Stands in for the IMAP client until the factory can build one (see the header).
class UnavailableIMAPSession final : public IMAPSession {
public:
  // Stays disconnected for the object's whole life, since connect can only throw.
  IMAPSessionState state() noexcept override { return IMAPSessionState::disconnected; }
  IMAPCapabilities connect() override { fail(); }
  void authenticate(const std::string&, const Credentials&) override { fail(); }
  IMAPCapabilities capabilities() override { fail(); }
  std::vector<IMAPFolder> listFolders() override { fail(); }
  FolderStatus status(const std::string&) override { fail(); }
  FolderStatus select(const std::string&, bool) override { fail(); }
  std::vector<IMAPUID> uidSearch(const IMAPSearchCriteria&) override { fail(); }
  std::vector<IMAPMessageSummary> fetchSummaries(const UIDSet&, SummaryFetchOptions) override {
    fail();
  }
  IMAPFlagDelta fetchChanges(ModSeq, UIDValidity) override { fail(); }
  std::vector<uint8_t> fetchMessage(IMAPUID, int64_t) override { fail(); }
  std::vector<uint8_t> fetchPart(IMAPUID, const PartID&, int64_t) override { fail(); }
  void storeFlags(const UIDSet&, FlagOperation, const MessageFlags&, bool) override { fail(); }
  std::optional<IMAPUIDMapping> move(const UIDSet&, const std::string&) override { fail(); }
  std::optional<IMAPUIDMapping> copy(const UIDSet&, const std::string&) override { fail(); }
  std::optional<IMAPUIDMapping> append(const std::vector<uint8_t>&, const std::string&,
                                       const MessageFlags&, std::optional<Date>) override {
    fail();
  }
  void createFolder(const std::string&) override { fail(); }
  void renameFolder(const std::string&, const std::string&) override { fail(); }
  void deleteFolder(const std::string&) override { fail(); }
  void expunge(const std::optional<UIDSet>&) override { fail(); }
  void noop() override { fail(); }
  // Being noexcept, this cannot throw as the others do. The caller gets a channel that is already
  // finished with the same error and carries no events.
  std::shared_ptr<Channel<IMAPIdleEvent>> idle() noexcept override {
    auto events = Channel<IMAPIdleEvent>::make();
    events->finish(std::make_exception_ptr(unavailable()));
    return events;
  }
  // There is no connection to end, so cleanup code can call this without an error.
  void logout() noexcept override {}

private:
  // Single source of the error, for the throwing methods and for the channel from idle.
  static MailError unavailable() { return MailError::unsupportedCapability("IMAP"); }
  // The noreturn attribute lets the overrides with a result type call this without a return
  // statement of their own.
  [[noreturn]] static void fail() { throw unavailable(); }
};

} // namespace

NetConnectionFactory::NetConnectionFactory(std::shared_ptr<const ByteStreamFactory> streams,
                                           std::shared_ptr<const MIMEParser> parser,
                                           std::shared_ptr<const MessageBuilder> builder,
                                           std::shared_ptr<const SASLResponseBuilding> sasl,
                                           MIMELimits mimeLimits, std::string ehloName,
                                           std::shared_ptr<ProtocolTracing> trace)
    : streams_(std::move(streams)), parser_(std::move(parser)), builder_(std::move(builder)),
      sasl_(std::move(sasl)), mimeLimits_(mimeLimits), ehloName_(std::move(ehloName)),
      trace_(std::move(trace)) {}

std::unique_ptr<IMAPSession>
NetConnectionFactory::makeIMAPSession(const ServerEndpoint&, const ProtocolLimits&,
                                      const ConnectionTimeouts&) const {
  // The endpoint, limits and time-outs are ignored, and no stream is made.
  return std::make_unique<UnavailableIMAPSession>();
}

std::unique_ptr<SMTPSession>
NetConnectionFactory::makeSMTPSession(const ServerEndpoint& endpoint, const ProtocolLimits& limits,
                                      const ConnectionTimeouts& timeouts) const {
  // The provider keeps the stream factory alive for as long as the session may reconnect.
  SMTPClient::StreamProvider provider = [streams = streams_, endpoint, timeouts] {
    // Endpoint and time-outs are captured by value, because the references end with this call
    // while the provider lives on in the client. Each call makes a separate stream.
    return streams->makeStream(endpoint, timeouts);
  };
  // The first stream is made here rather than through the provider, so a failure to make it
  // reaches the caller of makeSMTPSession.
  std::shared_ptr<ByteStream> first = streams_->makeStream(endpoint, timeouts);
  // The factory's own members are passed as copies, not moved, because it must still be able to
  // make further sessions.
  return std::make_unique<SMTPClient>(std::move(first), endpoint, builder_, sasl_, limits, timeouts,
                                      mimeLimits_, ehloName_, trace_, std::move(provider));
}

} // namespace zarodido
