// The engine's AI service and settings: the record in the store, the API key in the credential
// store.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/EngineSupport.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/UUID.h"

namespace zarodido {

std::unique_ptr<ReadUnit> ReadUnit::make(EngineCore& core) {
  return std::make_unique<DefaultReadUnit>(core);
}

DefaultReadUnit::DefaultReadUnit(EngineCore& core)
    : EngineUnit(core), aiSettingsHolder_(std::make_shared<AISettingsHolder>(deps().store)) {
  if (deps().aiServiceFactory) {
    // The callback holds the settings weakly, so the service does not keep them alive; once they
    // are gone it answers with defaults. It asks for the current settings at each call, so an
    // update needs no new service.
    std::weak_ptr<AISettingsHolder> holder = aiSettingsHolder_;
    ai_ = deps().aiServiceFactory->makeService(deps().aiProviderFactory, [holder] {
      auto settings = holder.lock();
      return settings ? settings->current() : AISettings();
    });
  }
}

AISettings DefaultReadUnit::aiSettings() {
  return aiSettingsHolder_->current();
}

void DefaultReadUnit::updateAISettings(const AISettings& settings,
                                       const std::optional<std::string>& apiKey) {
  AISettings copy = settings;
  if (apiKey) {
    // An existing reference is reused, so a new key overwrites the old secret instead of leaving
    // it behind under another name.
    const SecretKey reference =
        copy.apiKeyReference ? *copy.apiKeyReference
                             : SecretKey("ai.apikey." + UUID::random().uuidString());
    // The secret is written before the record that names it: if this throws, the stored settings
    // stay as they were.
    engine::converted([&] { deps().credentialStore->setSecret(*apiKey, reference); });
    copy.apiKeyReference = reference;
  }
  const std::vector<uint8_t> bytes =
      engine::converted([&] { return engine::bytesOf(json::write(json::Value(copy))); });
  engine::converted([&] { store().setSettingData(bytes, SettingsKey::ai); });
  // Comes last, so a failed store write leaves the settings in use unchanged.
  aiSettingsHolder_->replace(copy);
}

} // namespace zarodido
