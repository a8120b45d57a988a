// What the concealment verdicts call hidden, as Chromium draws it: each shape is drawn twice, once
// with a red picture and once with the same picture in white on the white page. Where the reader
// cannot see the picture the two screenshots are the same; where the reader can, they differ.

#include "DevToolsBrowser.h"
#include "IdleProxy.h"
#include "Support/Text/Base64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;

std::string concealmentPage(const std::string& body, const std::string& fill) {
  const std::string picture =
      "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='40' height='40'%3E"
      "%3Crect width='40' height='40' fill='" +
      fill + "'/%3E%3C/svg%3E";
  std::string html = "<!doctype html><html><body style=\"margin:0;background:#fff\">" + body +
                     "</body></html>";
  for (std::size_t at = html.find("IMG"); at != std::string::npos; at = html.find("IMG", at)) {
    const std::string tag = "<img src=\"" + picture + "\"";
    html.replace(at, 3, tag);
    at += tag.size();
  }
  return "data:text/html;base64," + base64::encode(html);
}

// Each page is a new load in the same browser page, from the state of a new page.
std::string screenshot(testsupport::DevToolsBrowser& browser, const std::string& page,
                       const std::string& url) {
  browser.load(page, url, 200);
  return browser.call("Page.captureScreenshot", {{"format", "png"}}, page)["data"].get<std::string>();
}

bool pictureShows(testsupport::DevToolsBrowser& browser, const std::string& page,
                  const std::string& body) {
  return screenshot(browser, page, concealmentPage(body, "red")) !=
         screenshot(browser, page, concealmentPage(body, "white"));
}

TEST(ConcealmentInBrowser, HiddenShapesDrawNothingOfThePicture) {
  // scripts/install-deps installs the browser; without it this test would prove nothing.
  ASSERT_TRUE(fs::exists(testsupport::DevToolsBrowser::program))
      << testsupport::DevToolsBrowser::program
      << " is missing: run scripts/install-deps to install Chromium";
  // The pages are data: URLs and load nothing: no request reaches the proxy.
  const testsupport::IdleProxy proxy;
  testsupport::DevToolsBrowser browser(proxy.authority(), testsupport::drawingOnly);
  const std::string page = browser.open("about:blank", 10);
  const std::string clear = "linear-gradient(transparent,transparent)";
  const std::vector<std::string> hidden = {
      "IMG style=\"mask-image:" + clear + "\">",
      "IMG style=\"-webkit-mask-image:linear-gradient(#0000, #0000)\">",
      "IMG style=\"mask:" + clear + "\">",
      "IMG style=\"mask:linear-gradient(red,red) 0 0/0 0 no-repeat\">",
      "IMG style=\"mask-image:linear-gradient(red,red);mask-size:0\">",
      "IMG style=\"-webkit-mask-box-image:" + clear + " 10 fill\">",
      "<div style=\"mask-image:" + clear + "\"><p>IMG></p></div>",
      "IMG style=\"clip-path:inset(0 100% 0 0)\">",
      "IMG style=\"clip-path:inset(0 0 100%)\">",
      "IMG style=\"object-position:-9999px 0\">",
      "IMG style=\"object-position:right 9999px top 0\">",
      "IMG width=\"100\" height=\"20\" style=\"object-position:0 40px\">",
      "IMG width=\"100\" style=\"box-sizing:border-box;padding-left:9999px\">",
      "IMG style=\"box-sizing:border-box;width:50px;border-left:9999px solid #fff\">",
      "IMG width=\"100\" style=\"padding-left:9999px\">",
      "<div style=\"columns:2;height:0;overflow:hidden\">IMG></div>",
  };
  for (const std::string& body : hidden) {
    EXPECT_FALSE(pictureShows(browser, page, body)) << body;
  }
  const std::vector<std::string> visible = {
      "IMG>",
      "IMG style=\"mask-image:linear-gradient(black, transparent)\">",
      "IMG style=\"clip-path:inset(0 40% 0 40%)\">",
      "IMG width=\"100\" style=\"box-sizing:border-box;padding-left:40px\">",
      "<div style=\"columns:2;height:100px\">IMG></div>",
      // A multi-column box of no height still draws its first column's content.
      "<div style=\"columns:2;height:0\">IMG></div>",
  };
  for (const std::string& body : visible) {
    EXPECT_TRUE(pictureShows(browser, page, body)) << body;
  }
}

} // namespace
} // namespace zarodido
