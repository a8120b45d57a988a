// The engine's AI settings: the record in the store, the API key in the credential store.

#include "Engine/DefaultMailEngine.h"

#include "Engine/EngineSupport.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/UUID.h"

namespace zarodido {

// Reads and saves the AI settings. A save writes the key, then the settings record, and only then
// replaces the copy that readers get, so a failed write leaves them on the old settings.
AISettings DefaultMailEngine::aiSettings() { return aiSettingsHolder_->current(); }

void DefaultMailEngine::updateAISettings(const AISettings& settings,
                                         const std::optional<std::string>& apiKey) {
  AISettings copy = settings;
  if (apiKey) {
    // Settings that already carry a reference keep it; otherwise a random one is made and saved
    // with them.
    const SecretKey reference =
        copy.apiKeyReference ? *copy.apiKeyReference
                             : SecretKey("ai.apikey." + UUID::random().uuidString());
    engine::converted([&] { deps_.credentialStore->setSecret(*apiKey, reference); });
    copy.apiKeyReference = reference;
  }
  const std::vector<uint8_t> bytes =
      engine::converted([&] { return engine::bytesOf(json::write(json::Value(copy))); });
  engine::converted([&] { store().setSettingData(bytes, SettingsKey::ai); });
  aiSettingsHolder_->replace(copy);
}

} // namespace zarodido
