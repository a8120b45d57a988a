/*
 * Gives the app a single object behind the AppModelAdapting interface, while the conversions
 * themselves are done by the EngineStoreAdapter it owns by value. The overrides pass their
 * arguments on unchanged and return the adapter's result, with no checks or caching of their own.
 * Holding the shared engine pointer keeps the engine alive at least as long as this object.
 */
#pragma once

#include "Contracts/AppModelAdapting.h"
#include "Contracts/MailEngine.h"
#include "Engine/EngineStoreAdapter.h"

#include <memory>

namespace zarodido {

/// The AppModelAdapting the app holds: every requirement forwards to its EngineStoreAdapter.
class DefaultAppModelAdapter final : public AppModelAdapting {
public:
  DefaultAppModelAdapter(std::shared_ptr<MailEngine> engine, EngineStoreAdapter adapter)
      : engine_(std::move(engine)), adapter_(std::move(adapter)) {}

  /// The engine held for the app; the adapter's operations never use it.
  const std::shared_ptr<MailEngine>& engine() const { return engine_; }
  // The reference is valid only while this object lives.
  const EngineStoreAdapter& adapter() const { return adapter_; }

  int64_t emailID(const MessageID& id) const override { return adapter_.emailID(id); }
  MessageID messageID(int64_t emailID) const override { return adapter_.messageID(emailID); }
  std::string accountKey(const AccountID& id) const override { return adapter_.accountKey(id); }
  AccountDef accountDef(const AccountSummary& summary) const override {
    return adapter_.accountDef(summary);
  }
  std::string boxKey(const FolderSummary& folder) const override { return adapter_.boxKey(folder); }
  Attachment attachment(const AttachmentInfo& info) const override {
    return adapter_.attachment(info);
  }
  // The caller supplies now, here as in email and the two time formatters, so this class never
  // reads a clock itself.
  ThreadMsg threadMessage(const MessageDetail& detail,
                          const std::unordered_set<std::string>& userAddresses,
                          Date now) const override {
    return adapter_.threadMessage(detail, userAddresses, now);
  }
  // A missing folder, detail or thread is handed on as an empty optional, not replaced by a
  // default here.
  Email email(const MessageListRow& row, const std::optional<FolderSummary>& folder,
              const std::optional<MessageDetail>& detail, const std::optional<ThreadDetail>& thread,
              const std::unordered_set<std::string>& userAddresses,
              const std::vector<std::string>& suggestions, Date now) const override {
    return adapter_.email(row, folder, detail, thread, userAddresses, suggestions, now);
  }
  std::string formatListTime(Date date, Date now) const override {
    return adapter_.formatListTime(date, now);
  }
  std::string formatFullTime(Date date, Date now) const override {
    return adapter_.formatFullTime(date, now);
  }

private:
  // Members are destroyed in reverse order, so adapter_ goes before this hold on the engine is
  // released.
  std::shared_ptr<MailEngine> engine_;
  EngineStoreAdapter adapter_;
};

} // namespace zarodido
