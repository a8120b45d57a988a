/*
 * Runs the flat cue-word pattern and its factored form over the same sample lines and requires the
 * same matches from both. A helper turns each match into its start position and its text, so a
 * difference in where a match begins, how far it reaches or how many there are shows up as unequal
 * lists.
 */
#include "Desktop/OTPCuePatterns.h"

#include "Support/Text/Regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::otp_cue_patterns_tests {
namespace {

// The position counts UTF-16 units, not bytes: after the ó of "Código" a match has a start one
// lower than its byte offset. It also keeps equal words at different places apart.
std::vector<std::string> matches(const text::Regex& regex, const std::string& line) {
  std::vector<std::string> out;
  for (const auto& match : regex.allMatches(line))
    out.push_back(std::to_string(match.range(0)->utf16Begin) + ":" + std::string(match.text(0)));
  return out;
}

TEST(OTPCuePatterns, TheGroupedFormMatchesExactlyWhatTheFlatOneDoes) {
  const text::Regex flat(OTPCuePatterns::cueWords());
  const text::Regex factored(OTPCuePatterns::factored());
  // Every cue word, in other cases, inside longer words, next to each other, and the letters
  // that fold to ASCII ones (long s, Kelvin sign, dotted capital I).
  const std::vector<std::string> lines = {
      "Your verification code is 123456; VERIFY it; One-Time passcode; OTP; log-in; Sign In",
      "Código de segurança / codigo / CODE DE SÉCURITÉ / code de confirmation / connexion",
      "Bestätigungscode bestaetigungscode Verifizierungscode Sicherheitscode einmalpasswort",
      "Einmalcode Anmeldecode Verifizierung Bestätigung verificação uso único palavra-passe",
      "codice verifica monouso conferma verificatiecode bevestigingscode beveiligingscode",
      "inlogcode eenmalige Wachtwoord voor eenmalig doğrulama DOGRULAMA tek kullanımlık",
      "güvenlik kodu giriş kodu onay kodu KOD Код подтверждения одноразовый проверочный",
      "пароль для входа 認証コード 確認コード ワンタイム 認証番号 確認番号 パスコード 暗証番号",
      "コード 验证码 驗證碼 校验码 校驗碼 动态码 動態碼 安全码 确认码 確認碼 一次性 验证 驗證",
      "ſign-in ſecurity code Kod İniciar sesión Iniciar Sesión contraseña de un solo uso",
      "clave de acceso usage unique mot de passe temporaire un solo uso vérification",
      "passcodecode codecode verificationverify signin login otpotp",
      "nothing here at all, just prose about the weather and a 123456 number",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(matches(factored, line), matches(flat, line));
  }
  // Two equal patterns would pass every comparison above without showing anything, so the pattern
  // texts themselves must differ.
  EXPECT_NE(OTPCuePatterns::factored(), OTPCuePatterns::cueWords());
}

} // namespace
} // namespace zarodido::otp_cue_patterns_tests
