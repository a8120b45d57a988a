/*
 * Builds the engine's dependency record by moving each service, the clock and the directory into
 * the field of the same name; nothing is checked, so a null pointer or an empty clock is kept as
 * given.
 */
#include "Contracts/EngineDependencies.h"

#include <utility>

namespace zarodido {

// Parameters and fields share names: in store(std::move(store)) the outer name is the field and
// the inner one the parameter. No initializer reads another field, so the order in which the
// fields are set does not matter.
EngineDependencies::EngineDependencies(
    std::shared_ptr<MailStore> store, std::shared_ptr<CredentialStore> credentialStore,
    std::shared_ptr<CredentialProviding> credentialProvider,
    std::shared_ptr<ConnectionFactory> connectionFactory, std::shared_ptr<MIMEParser> parser,
    std::shared_ptr<MessageBuilder> builder,
    std::shared_ptr<PlainTextSanitizing> plainTextSanitizer,
    std::shared_ptr<HTMLSanitizing> htmlSanitizer,
    std::shared_ptr<AIProviderFactory> aiProviderFactory,
    std::shared_ptr<MailAIServiceFactory> aiServiceFactory,
    std::shared_ptr<ReachabilityProviding> reachability, std::function<Date()> now,
    std::filesystem::path attachmentDirectory, ProtocolLimits protocolLimits,
    ConnectionTimeouts timeouts, MIMELimits mimeLimits)
    : store(std::move(store)), credentialStore(std::move(credentialStore)),
      credentialProvider(std::move(credentialProvider)),
      connectionFactory(std::move(connectionFactory)), parser(std::move(parser)),
      builder(std::move(builder)), plainTextSanitizer(std::move(plainTextSanitizer)),
      htmlSanitizer(std::move(htmlSanitizer)), aiProviderFactory(std::move(aiProviderFactory)),
      aiServiceFactory(std::move(aiServiceFactory)), reachability(std::move(reachability)),
      now(std::move(now)), attachmentDirectory(std::move(attachmentDirectory)),
      protocolLimits(protocolLimits), timeouts(timeouts), mimeLimits(mimeLimits) {}

} // namespace zarodido
