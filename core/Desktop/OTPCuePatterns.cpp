/*
 * Builds the source text of a case-insensitive regular expression that matches any one cue word,
 * in two forms made from the same ordered list. cueWords() joins the list flat, while factored()
 * groups it by first letter to give the engine fewer branches to try at each place. Both take
 * their words from cueAlternatives(), so a cue added there reaches both forms, and its position
 * and first character matter to them.
 */
#include "Desktop/OTPCuePatterns.h"

#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"

#include <array>
#include <map>
#include <string_view>
#include <vector>

namespace zarodido {

namespace otp_cue_detail {

using text::Regex;

// The cue words of other languages, in the order they join the cue pattern.
constexpr std::array<std::string_view, 69> foreignCues = {"código",
                                                          "codigo",
                                                          "verificación",
                                                          "verificacion",
                                                          "contraseña de un solo uso",
                                                          "un solo uso",
                                                          "clave de acceso",
                                                          "iniciar sesión",
                                                          "vérification",
                                                          "code de sécurité",
                                                          "code de confirmation",
                                                          "usage unique",
                                                          "mot de passe temporaire",
                                                          "connexion",
                                                          "bestätigungscode",
                                                          "bestaetigungscode",
                                                          "verifizierungscode",
                                                          "sicherheitscode",
                                                          "einmalpasswort",
                                                          "einmalcode",
                                                          "anmeldecode",
                                                          "verifizierung",
                                                          "bestätigung",
                                                          "verificação",
                                                          "uso único",
                                                          "código de segurança",
                                                          "palavra-passe",
                                                          "codice",
                                                          "verifica",
                                                          "monouso",
                                                          "conferma",
                                                          "verificatiecode",
                                                          "bevestigingscode",
                                                          "beveiligingscode",
                                                          "inlogcode",
                                                          "eenmalige",
                                                          "wachtwoord voor eenmalig",
                                                          "doğrulama",
                                                          "dogrulama",
                                                          "tek kullanımlık",
                                                          "güvenlik kodu",
                                                          "giriş kodu",
                                                          "onay kodu",
                                                          "kod",
                                                          "код",
                                                          "подтверждения",
                                                          "одноразовый",
                                                          "проверочный",
                                                          "пароль для входа",
                                                          "認証コード",
                                                          "確認コード",
                                                          "ワンタイム",
                                                          "認証番号",
                                                          "確認番号",
                                                          "パスコード",
                                                          "暗証番号",
                                                          "コード",
                                                          "验证码",
                                                          "驗證碼",
                                                          "校验码",
                                                          "校驗碼",
                                                          "动态码",
                                                          "動態碼",
                                                          "安全码",
                                                          "确认码",
                                                          "確認碼",
                                                          "一次性",
                                                          "验证",
                                                          "驗證"};

/// The cue alternatives in pattern order: the English ones, then every foreign cue escaped.
std::vector<std::string> cueAlternatives() {
  // These are regex fragments and go in unescaped, which lets "one[\s-]?time" cover "one time",
  // "one-time" and "onetime". Each must begin with a plain letter that has no quantifier of its
  // own, because factored() cuts off the first character and places it outside the group.
  std::vector<std::string> alternatives = {R"(security[\s]+code)", "verification",    "verify",
                                           R"(one[\s-]?time)",     "passcode",        "otp",
                                           R"(log[\s-]?in)",       R"(sign[\s-]?in)", "code"};
  // Escaping makes each foreign cue match as literal text. They too begin with a letter; a leading
  // symbol could be escaped with a backslash, and factored() would then cut between the backslash
  // and the symbol.
  for (const std::string_view cue : foreignCues)
    alternatives.push_back(Regex::escapedPattern(cue));
  return alternatives;
}

} // namespace otp_cue_detail

// Alternatives are tried in list order, so where one cue is the start of another the earlier one
// wins. "verificación" stands before "verifica" and is matched whole; swapping them would end the
// match after "verifica".
std::string OTPCuePatterns::cueWords() {
  std::string pattern = "(?i)(?:";
  bool first = true;
  for (const std::string& alternative : otp_cue_detail::cueAlternatives()) {
    // The bar goes only between alternatives, since one at either end would add an empty
    // alternative that matches at every place.
    if (!first)
      pattern += "|";
    pattern += alternative;
    first = false;
  }
  return pattern + ")";
}

// For example, the three alternatives that begin with "s" become
// s(?:ecurity[\s]+code|ign[\s-]?in|icherheitscode), in the order the list has them.
std::string OTPCuePatterns::factored() {
  // Alternatives that begin with different letters never match at the same place, and those with
  // the same first letter keep their order, so the leftmost match and the alternative chosen stay
  // those of the flat list; the engine then tries one group per place instead of every word.
  std::vector<std::string> keys;
  // The map sorts by key and so loses the list order; keys records each first letter as it first
  // appears (s, v, o, p, l, c and so on) and drives the output loop.
  std::map<std::string, std::vector<std::string>> groups;
  for (const std::string& alternative : otp_cue_detail::cueAlternatives()) {
    // The length is that of the first UTF-8 character in bytes: 1 for "code", 2 for "код", 3 for
    // "認証コード". Cutting after a fixed single byte would split a character and leave invalid text on
    // both sides.
    const std::size_t length = text::decodeScalar(alternative, 0).length;
    // Keys are compared byte for byte although the pattern ignores case. Cues therefore have to
    // stay in lower case: "Code" would open a second group beside "c", and the two could match at
    // the same place, which breaks the reasoning above.
    const std::string key = alternative.substr(0, length);
    // This test has to come before the push below, because operator[] creates the entry and the
    // letter would then look as if it were already recorded.
    if (!groups.contains(key))
      keys.push_back(key);
    // An alternative of a single character would leave an empty rest here, which still matches
    // correctly as the key followed by nothing.
    groups[key].push_back(alternative.substr(length));
  }
  std::string pattern = "(?i)(?:";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0)
      pattern += "|";
    // The inner group confines the bars to the rests of this key; without it, only the first rest
    // would be tied to the letter.
    pattern += keys[i] + "(?:";
    const auto& rests = groups[keys[i]];
    for (std::size_t j = 0; j < rests.size(); ++j)
      pattern += (j > 0 ? "|" : "") + rests[j];
    pattern += ")";
  }
  // Every group opened here is non-capturing, as in cueWords(), so placing either pattern inside a
  // larger one does not shift that pattern's capture numbers.
  return pattern + ")";
}

} // namespace zarodido
