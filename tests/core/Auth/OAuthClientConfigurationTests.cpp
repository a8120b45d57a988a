#include "Auth/OAuthClientConfiguration.h"
#include "Auth/OAuthEndpoint.h"
#include "Auth/PropertyList.h"

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace zarodido {
namespace {

std::span<const uint8_t> plistBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// An XML property list whose top-level dictionary holds the given entries (already marked up).
std::string plistDict(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         entries + "</dict>\n</plist>\n";
}

std::string plistString(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key><string>" + value + "</string>\n";
}

MailError loadFailure(const std::string& text) {
  try {
    OAuthClientConfiguration::load(plistBytes(text));
  } catch (const MailError& error) {
    return error;
  }
  ADD_FAILURE() << "load did not fail with a MailError";
  return MailError();
}

TEST(OAuthClientConfiguration, EmptyDictionaryIsTheEmptyConfiguration) {
  const auto configuration = OAuthClientConfiguration::load(plistBytes(plistDict("")));
  EXPECT_EQ(configuration, OAuthClientConfiguration::empty());
  EXPECT_TRUE(configuration.isEmpty());
  EXPECT_EQ(configuration.microsoftTenant, "common");
  EXPECT_EQ(configuration.redirectPath, "/oauth2/callback");
}

TEST(OAuthClientConfiguration, ReadsEveryKeyTrimmed) {
  const auto configuration = OAuthClientConfiguration::load(plistBytes(plistDict(
      plistString("GoogleClientID", "  google-id \n") +
      plistString("GoogleClientSecret", "\tsecret&amp;x") +
      plistString("MicrosoftClientID", "ms-id") + plistString("MicrosoftTenant", " contoso ") +
      plistString("GoogleAuthorizationEndpoint", " https://a.example/auth ") +
      plistString("GoogleTokenEndpoint", "https://a.example/token") +
      plistString("MicrosoftAuthorizationEndpoint", "http://localhost:8080/authorize") +
      plistString("MicrosoftTokenEndpoint", "http://[::1]:9/token") +
      plistString("RedirectPath", "/elsewhere"))));
  EXPECT_EQ(configuration.googleClientID, "google-id");
  EXPECT_EQ(configuration.googleClientSecret, "secret&x");
  EXPECT_EQ(configuration.microsoftClientID, "ms-id");
  EXPECT_EQ(configuration.microsoftTenant, "contoso");
  EXPECT_EQ(configuration.googleAuthorizationEndpoint, "https://a.example/auth");
  EXPECT_EQ(configuration.googleTokenEndpoint, "https://a.example/token");
  EXPECT_EQ(configuration.microsoftAuthorizationEndpoint, "http://localhost:8080/authorize");
  EXPECT_EQ(configuration.microsoftTokenEndpoint, "http://[::1]:9/token");
  // The redirect path is never read from the list.
  EXPECT_EQ(configuration.redirectPath, "/oauth2/callback");
  EXPECT_FALSE(configuration.isEmpty());
}

TEST(OAuthClientConfiguration, BlankAndNonStringValuesAreAbsent) {
  const auto configuration = OAuthClientConfiguration::load(plistBytes(plistDict(
      plistString("GoogleClientID", " \n\t ") +
      "<key>MicrosoftClientID</key><integer>7</integer>\n" +
      "<key>GoogleClientSecret</key><true/>\n" + plistString("MicrosoftTenant", "   ") +
      // A number under an endpoint key is no override and no error.
      "<key>GoogleTokenEndpoint</key><real>1.5</real>\n" +
      "<key>MicrosoftTokenEndpoint</key><array><string>http://evil.example</string></array>\n")));
  EXPECT_EQ(configuration, OAuthClientConfiguration::empty());
}

TEST(OAuthClientConfiguration, IsEmptyLooksOnlyAtClientIdentifiers) {
  auto configuration = OAuthClientConfiguration::empty();
  configuration.googleClientSecret = "secret";
  configuration.googleTokenEndpoint = "https://a.example/token";
  configuration.microsoftClientID = "";
  EXPECT_TRUE(configuration.isEmpty());
  configuration.microsoftClientID = "ms";
  EXPECT_FALSE(configuration.isEmpty());
}

TEST(OAuthClientConfiguration, TopLevelThatIsNoDictionaryFails) {
  for (const std::string& text :
       {std::string("<plist version=\"1.0\"><array><string>x</string></array></plist>"),
        std::string("<plist><string>GoogleClientID</string></plist>")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(loadFailure(text),
              MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                           "OAuth client config is not a dictionary"));
  }
}

TEST(OAuthClientConfiguration, BytesThatAreNoPropertyListFailWithTheParserError) {
  for (const std::string& text :
       {std::string("GoogleClientID = abc"), std::string(""), std::string("bplist00\x01\x02"),
        std::string("<plist><dict><key>a</key></dict></plist>"),
        std::string("<plist><dict></plist>")}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(OAuthClientConfiguration::load(plistBytes(text)), PropertyListError);
  }
}

TEST(OAuthClientConfiguration, BadEndpointNamesItsKey) {
  const struct {
    std::string entries;
    std::string key;
  } cases[] = {
      {plistString("GoogleTokenEndpoint", "http://accounts.example/token"), "GoogleTokenEndpoint"},
      {plistString("MicrosoftTokenEndpoint", "https://user@login.example/token"),
       "MicrosoftTokenEndpoint"},
      {plistString("GoogleAuthorizationEndpoint", "not a url"), "GoogleAuthorizationEndpoint"},
      {plistString("MicrosoftAuthorizationEndpoint", "ftp://login.example/"),
       "MicrosoftAuthorizationEndpoint"},
      // Two bad keys: the first in reading order is named, whatever the document order.
      {plistString("MicrosoftTokenEndpoint", "http://x.example") +
           plistString("GoogleTokenEndpoint", "http://y.example") +
           plistString("MicrosoftAuthorizationEndpoint", "http://z.example"),
       "GoogleTokenEndpoint"},
      {plistString("MicrosoftTokenEndpoint", "http://x.example") +
           plistString("MicrosoftAuthorizationEndpoint", "http://z.example"),
       "MicrosoftAuthorizationEndpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    EXPECT_EQ(loadFailure(plistDict(c.entries)),
              MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                           c.key + " must be https or loopback http"));
  }
}

TEST(OAuthClientConfiguration, LoadsFromAFileAndReportsAMissingOne) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("oauth-config-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "OAuthClients.plist";
  std::ofstream(path) << plistDict(plistString("MicrosoftClientID", "ms"));
  EXPECT_EQ(OAuthClientConfiguration::load(path).microsoftClientID, "ms");
  EXPECT_THROW(OAuthClientConfiguration::load(dir / "missing.plist"),
               std::filesystem::filesystem_error);
  std::filesystem::remove_all(dir);
}

TEST(OAuthClientConfiguration, PrintingHidesTheSecret) {
  auto configuration = OAuthClientConfiguration::empty();
  configuration.googleClientSecret = "s3cr3t-value";
  configuration.googleClientID = "id";
  const std::string printed = ::testing::PrintToString(configuration);
  EXPECT_EQ(printed.find("s3cr3t-value"), std::string::npos);
  EXPECT_NE(printed.find("<redacted>"), std::string::npos);
}

TEST(OAuthEndpoint, AcceptsHTTPSAndLoopbackHTTPOnly) {
  const struct {
    const char* url;
    bool secure;
  } cases[] = {
      {"https://login.example/token", true},
      {"HTTPS://LOGIN.EXAMPLE/", true},
      {"https://login.example:8443/x?y=1#f", true},
      {"http://localhost:8080/token", true},
      {"http://LOCALHOST/token", true},
      {"http://127.0.0.1:9/token", true},
      {"http://[::1]:9/token", true},
      {"http://login.example/token", false},
      {"http://127.0.0.2/token", false},
      {"http://localhost.evil.example/", false},
      {"https://user@login.example/", false},
      {"https://user:pw@login.example/", false},
      {"http://user@localhost/", false},
      {"https:///no-host", false},
      {"https:login.example", false},
      {"login.example/token", false},
      {"ftp://login.example/", false},
      {"https://login example/", false},
      {"https://login.example/%zz", false},
      {"https://login.example:80a/", false},
      {"https://[::1/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isSecureOAuthEndpoint(c.url), c.secure);
  }
}

TEST(PropertyList, DecodesMarkupAndSkipsComments) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- leading --><plist><dict>"
      "<key>a</key><string>&lt;&#65;&#x42;&quot;&apos;<![CDATA[<raw>&amp;]]></string>"
      "<!-- between --><key>b</key><string/>"
      "<key>c</key><dict><key>d</key><array><false/><data>AAE=</data></array></dict>"
      "<key>a</key><string>later</string>"
      "</dict></plist>";
  const auto root = parsePropertyList(plistBytes(text));
  ASSERT_EQ(root.kind, PropertyListValue::Kind::dictionary);
  EXPECT_EQ(root.dictionary.at("a").text, "later");
  EXPECT_EQ(root.dictionary.at("b").text, "");
  const auto& inner = root.dictionary.at("c").dictionary.at("d").array;
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].kind, PropertyListValue::Kind::boolean);
  EXPECT_EQ(inner[1].kind, PropertyListValue::Kind::data);

  const auto entities = parsePropertyList(
      plistBytes("<string>&lt;&#65;&#x42;&quot;&apos;<![CDATA[<raw>&amp;]]>\xC3\xA9</string>"));
  EXPECT_EQ(entities.text, "<AB\"'<raw>&amp;\xC3\xA9");
}

TEST(PropertyList, RefusesMalformedDocuments) {
  std::string nested;
  for (int i = 0; i < 100; ++i)
    nested += "<array>";
  for (int i = 0; i < 100; ++i)
    nested += "</array>";
  for (const std::string& text :
       {std::string("<plist><string>a</string><string>b</string></plist>"),
        std::string("<plist><string>a</plist>"), std::string("<plist><foo/></plist>"),
        std::string("<string>&bogus;</string>"), std::string("<string>&#0;</string>"),
        std::string("<string>&#xD800;</string>"), std::string("<string>&#x110000;</string>"),
        std::string("<dict><string>v</string></dict>"), std::string("<string>a</string> trailing"),
        std::string("<!-- never closed"), nested}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parsePropertyList(plistBytes(text)), PropertyListError);
  }
}

} // namespace
} // namespace zarodido
