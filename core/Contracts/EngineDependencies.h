#pragma once

#include "Contracts/AIProvider.h"
#include "Contracts/ConnectionFactory.h"
#include "Contracts/ConnectionTimeouts.h"
#include "Contracts/CredentialProviding.h"
#include "Contracts/CredentialStore.h"
#include "Contracts/HTMLSanitizing.h"
#include "Contracts/MIMELimits.h"
#include "Contracts/MIMEParser.h"
#include "Contracts/MailAIService.h"
#include "Contracts/MailStore.h"
#include "Contracts/MessageBuilder.h"
#include "Contracts/PlainTextSanitizing.h"
#include "Contracts/ProtocolLimits.h"
#include "Contracts/ReachabilityProviding.h"
#include "Support/Time/Date.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace zarodido {

/// Every service, clock, directory and limit an engine uses, handed to it once at construction.
/// Copying the record shares the services. The services must outlive the engine and guard
/// their own state: the engine calls them from several threads. No equality.
struct EngineDependencies {
  /// Accounts, folders, messages, bodies, search, outbox, drafts and store settings.
  std::shared_ptr<MailStore> store;
  /// Where account credentials and named secrets (the AI key) are written and deleted.
  std::shared_ptr<CredentialStore> credentialStore;
  /// An account's current credentials before sign-in (refreshing OAuth tokens).
  std::shared_ptr<CredentialProviding> credentialProvider;
  /// Makes the IMAP and SMTP sessions.
  std::shared_ptr<ConnectionFactory> connectionFactory;
  std::shared_ptr<MIMEParser> parser;
  std::shared_ptr<MessageBuilder> builder;
  /// Display-safe text, snippets and index text.
  std::shared_ptr<PlainTextSanitizing> plainTextSanitizer;
  std::shared_ptr<HTMLSanitizing> htmlSanitizer;
  std::shared_ptr<AIProviderFactory> aiProviderFactory;
  /// Makes the engine's mail AI service once, at construction.
  std::shared_ptr<MailAIServiceFactory> aiServiceFactory;
  std::shared_ptr<ReachabilityProviding> reachability;
  /// The engine's clock; callable from any thread.
  std::function<Date()> now;
  /// Where downloaded attachments are cached as files.
  std::filesystem::path attachmentDirectory;
  /// Handed to every session the engine makes.
  ProtocolLimits protocolLimits;
  ConnectionTimeouts timeouts;
  /// Handed to the parser and builder.
  MIMELimits mimeLimits;

  /// Every value is given: the caller decides every service and limit.
  EngineDependencies(std::shared_ptr<MailStore> store,
                     std::shared_ptr<CredentialStore> credentialStore,
                     std::shared_ptr<CredentialProviding> credentialProvider,
                     std::shared_ptr<ConnectionFactory> connectionFactory,
                     std::shared_ptr<MIMEParser> parser, std::shared_ptr<MessageBuilder> builder,
                     std::shared_ptr<PlainTextSanitizing> plainTextSanitizer,
                     std::shared_ptr<HTMLSanitizing> htmlSanitizer,
                     std::shared_ptr<AIProviderFactory> aiProviderFactory,
                     std::shared_ptr<MailAIServiceFactory> aiServiceFactory,
                     std::shared_ptr<ReachabilityProviding> reachability, std::function<Date()> now,
                     std::filesystem::path attachmentDirectory, ProtocolLimits protocolLimits,
                     ConnectionTimeouts timeouts, MIMELimits mimeLimits);
};

} // namespace zarodido
