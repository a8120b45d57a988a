#include "Auth/OAuthLoopbackRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace zarodido {
namespace {

constexpr std::string_view kState = "state-0123456789";

std::string repeatedUnit(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += unit;
  return out;
}

std::string head(std::string_view target, std::string_view lines = "Host: 127.0.0.1:8080\r\n") {
  return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(lines);
}

// The request heads that make the judge read the most pieces (a query item per "a&", a header
// line per CR LF, a request-line part per " a"), with what each must still give: items are read
// in order with the first of a name winning, a piece that does not decode refuses the target
// wherever it stands, and the host is the first Host line however many lines come before it.
TEST(OAuthLoopbackRequest, HeadsOfManyPiecesAreJudgedAsShortOnes) {
  const std::string items = repeatedUnit("a&", 2000);
  const std::string state = "state=" + std::string(kState);
  const struct {
    const char* name;
    std::string head;
    int status;
    std::optional<std::string> code;
  } cases[] = {
      {"many items before", head("/callback?" + items + state + "&code=c"), 200, "c"},
      {"many items after", head("/callback?" + state + "&code=c&" + items), 200, "c"},
      {"first of repeated names", head("/callback?" + state + "&code=first&" + items + "code=x"),
       200, "first"},
      {"first state decides", head("/callback?state=other&" + items + state + "&code=c"), 400,
       std::nullopt},
      {"a bad piece after many", head("/callback?" + state + "&code=c&" + items + "%zz"), 404,
       std::nullopt},
      {"empty pieces only", head("/callback?" + repeatedUnit("&", 2000) + state + "&code=c"), 200,
       "c"},
      {"host after many lines",
       head("/callback?" + state + "&code=c", repeatedUnit("\r\n", 2000) + "Host: 127.0.0.1:8080"),
       200, "c"},
      {"first host line counts",
       head("/callback?" + state + "&code=c",
            repeatedUnit("X: y\r\n", 500) + "Host: evil.example:8080\r\nHost: 127.0.0.1:8080"),
       400, std::nullopt},
      {"many lines without a host", head("/callback?" + state + "&code=c", repeatedUnit("\r\n", 2000)),
       400, std::nullopt},
      {"request line of many parts", "GET" + repeatedUnit(" a", 2000) + "\r\nHost: 127.0.0.1:8080",
       405, std::nullopt},
      {"spaces around three parts",
       "GET" + repeatedUnit(" ", 2000) + "/callback?" + state + "&code=c" + repeatedUnit(" ", 2000) +
           "HTTP/1.1" + repeatedUnit(" ", 2000) + "\r\nHost: 127.0.0.1:8080",
       200, "c"},
  };
  for (const auto& c : cases) {
    const OAuthLoopbackVerdict verdict = judgeOAuthLoopbackRequest(c.head, 8080, "/callback", kState);
    EXPECT_EQ(verdict.page.status, c.status) << c.name;
    const auto* result =
        verdict.outcome ? std::get_if<OAuthRedirectResult>(&*verdict.outcome) : nullptr;
    EXPECT_EQ(result ? std::optional<std::string>(result->code) : std::nullopt, c.code) << c.name;
  }
}

} // namespace
} // namespace zarodido
