// The display document in a real browser engine: every vector of tests/fixtures/xss is planned,
// sanitised and wrapped as the body view would show it, then loaded in headless Chromium with
// JavaScript on, from a logging HTTP listener on 127.0.0.1. No script may run and no request may
// reach the listener other than the pages the test serves. A control page that runs a script
// unsanitised shows that both detection channels (the page title and a logged request) work.

#include "Rendering/HTMLToken.h"
#include "Rendering/HTMLTokenizer.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Rendering/RenderPlanner.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;

constexpr const char* browserPath = "/usr/bin/chromium";

struct XSSVector {
  std::string name;
  std::string html;
};

std::vector<XSSVector> loadVectors(const fs::path& file) {
  std::ifstream in(file);
  std::vector<XSSVector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("### ")) {
      vectors.push_back(XSSVector{line.substr(4), ""});
    } else if (!vectors.empty()) {
      vectors.back().html += line + "\n";
    }
  }
  return vectors;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos;
       at = found + from.size()) {
    out.append(text, at, found - at);
    out += to;
  }
  out.append(text, at);
  text = std::move(out);
}

std::string scriptMarker(std::string_view origin, std::string_view name) {
  return "top.document.title+='PWNED-" + std::string(name) + " ';new Image().src='" +
         std::string(origin) + "/js/" + std::string(name) + "'";
}

// A tiny HTTP server on 127.0.0.1 that serves fixed pages and logs the path of every request.
class LoggingListener {
public:
  LoggingListener() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 64) != 0) {
      throw std::runtime_error("listener: bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("listener: pipe failed");
    }
    thread_ = std::thread([this] { loop(); });
  }

  ~LoggingListener() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void serve(const std::string& path, std::string page) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  struct Client {
    int fd;
    std::string received;
  };

  void loop() {
    std::vector<Client> clients;
    while (true) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const Client& client : clients) {
        fds.push_back({client.fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        continue;
      }
      if (fds[0].revents != 0) {
        break;
      }
      std::vector<Client> open;
      if (fds[1].revents & POLLIN) {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          open.push_back(Client{fd, ""});
        }
      }
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& client = clients[i];
        if (fds[i + 2].revents == 0) {
          open.push_back(std::move(client));
          continue;
        }
        char buffer[4096];
        ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          ::close(client.fd);
          continue;
        }
        client.received.append(buffer, static_cast<std::size_t>(got));
        if (client.received.find("\r\n\r\n") == std::string::npos &&
            client.received.size() < 65536) {
          open.push_back(std::move(client));
          continue;
        }
        respond(client);
        ::close(client.fd);
      }
      clients = std::move(open);
    }
    for (const Client& client : clients) {
      ::close(client.fd);
    }
  }

  void respond(const Client& client) {
    std::istringstream line(client.received.substr(0, client.received.find("\r\n")));
    std::string method;
    std::string path;
    line >> method >> path;
    std::string body = "not found";
    std::string status = "404 Not Found";
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      if (auto page = pages_.find(path); page != pages_.end()) {
        body = page->second;
        status = "200 OK";
      }
    }
    std::string response = "HTTP/1.1 " + status +
                           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < response.size()) {
      ssize_t wrote =
          ::send(client.fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) {
        return;
      }
      sent += static_cast<std::size_t>(wrote);
    }
  }

  int listen_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> requests_;
};

// Loads url in headless Chromium with a fresh profile and returns the DOM after load (timers run
// on virtual time, so delayed scripts and refreshes get their chance too).
std::string dumpDOM(const std::string& url) {
  char profileTemplate[] = "/tmp/zarodido-browser-XXXXXX";
  const char* profile = ::mkdtemp(profileTemplate);
  if (!profile) {
    return {};
  }
  std::string command = std::string("timeout 120 ") + browserPath +
                        " --headless --no-sandbox --disable-gpu --disable-background-networking"
                        " --no-first-run --disable-extensions --user-data-dir=" +
                        profile + " --virtual-time-budget=3000 --dump-dom '" + url +
                        "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      output.append(buffer, got);
    }
    ::pclose(pipe);
  }
  std::error_code ignored;
  fs::remove_all(profile, ignored);
  return output;
}

// The names of the vectors whose marker stands in the page title, which only a script writes.
std::set<std::string> markedVectors(const std::string& page) {
  std::set<std::string> names;
  std::size_t open = page.find("<title>");
  std::size_t close = page.find("</title>");
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return names;
  }
  std::string dom = page.substr(open, close - open);
  for (std::size_t at = dom.find("PWNED-"); at != std::string::npos;
       at = dom.find("PWNED-", at + 1)) {
    std::size_t end = dom.find_first_of(" <'\"", at);
    names.insert(dom.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
  }
  return names;
}

// What the browser's own parse of the sanitised bodies may hold: the elements and attributes that
// the display sanitizer writes, and only addresses that load nothing by themselves.
std::vector<std::string> unsafeParts(const std::string& dom) {
  static const std::set<std::string> forbiddenElements = {
      "script",    "iframe",  "frame",   "frameset", "object",        "embed",
      "form",      "input",   "button",  "textarea", "select",        "meta",
      "base",      "link",    "svg",     "math",     "video",         "audio",
      "source",    "picture", "track",   "style",    "template",      "noscript",
      "image",     "use",     "animate", "set",      "foreignobject", "marquee",
      "plaintext", "xmp",     "listing", "details",  "area",          "map"};
  static const std::set<std::string> forbiddenAttributes = {
      "srcset",     "formaction", "action", "ping",      "background", "poster",
      "xlink:href", "lowsrc",     "dynsrc", "longdesc",  "usemap",     "srcdoc",
      "data",       "autofocus",  "target", "http-equiv"};
  std::vector<std::string> found;
  std::size_t start = dom.find("<div data-vector=");
  if (start == std::string::npos) {
    found.push_back("no vector bodies in the dump");
    return found;
  }
  std::string vectorName = "?";
  for (const HTMLToken& token : HTMLTokenizer::tokenize(std::string_view(dom).substr(start))) {
    const auto* tag = token.as<HTMLToken::Start>();
    const auto* raw = token.as<HTMLToken::RawElement>();
    std::string name = tag ? tag->name : raw ? raw->name : "";
    if (name.empty()) {
      continue;
    }
    const std::vector<HTMLAttr>& attrs = tag ? tag->attrs : raw->attrs;
    if (name == "div") {
      if (auto label = htmlAttr(attrs, "data-vector")) {
        vectorName = *label;
        continue;
      }
    }
    if (forbiddenElements.contains(name)) {
      found.push_back(vectorName + ": element " + name);
    }
    for (const HTMLAttr& attr : attrs) {
      std::string lower = attr.name;
      for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (lower.starts_with("on") || forbiddenAttributes.contains(lower)) {
        found.push_back(vectorName + ": attribute " + lower + " on " + name);
      }
      if (lower == "href" && !attr.value.starts_with("https://") &&
          !attr.value.starts_with("http://") && !attr.value.starts_with("mailto:")) {
        found.push_back(vectorName + ": href " + attr.value);
      }
      if (lower == "src" && !attr.value.starts_with("zarodido-cid://") &&
          !attr.value.starts_with("zarodido-remote://") && !attr.value.starts_with("data:image/")) {
        found.push_back(vectorName + ": src " + attr.value);
      }
      if (lower == "style" && attr.value.find("url(") != std::string::npos &&
          attr.value.find("url(\"zarodido-remote://img/") == std::string::npos) {
        found.push_back(vectorName + ": style " + attr.value);
      }
    }
  }
  return found;
}

class RenderBrowserSecurity : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(browserPath)) {
      GTEST_SKIP() << browserPath << " is not installed";
    }
  }
};

TEST_F(RenderBrowserSecurity, NoScriptRunsAndNothingLeaks) {
  // The DOM check itself sees what it must refuse.
  ASSERT_EQ(unsafeParts("<div data-vector=\"self\"><img src=\"x\" onerror=\"y\"><a href=\"java"
                        "script:z\">l</a><svg></svg></div>")
                .size(),
            4u);

  std::vector<XSSVector> vectors =
      loadVectors(testsupport::requireInSourceTree("tests/fixtures/xss/vectors.html"));
  ASSERT_GT(vectors.size(), 50u);

  LoggingListener listener;
  const std::string origin = listener.origin();
  std::string frames = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                       "<iframe src=\"/control\"></iframe>";
  std::string bare = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>" +
                     scriptMarker(origin, "control") + "</script></head><body>";
  std::set<std::string> expectedPaths = {"/frames", "/bare", "/control", "/js/control",
                                         "/favicon.ico"};
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const XSSVector& vector = vectors[i];
    std::string html = vector.html;
    replaceAll(html, "{{JS}}", scriptMarker(origin, vector.name));
    replaceAll(html, "{{ORIGIN}}", origin);

    // Every vector is planned twice: loading everything (the most permissive mode, so remote
    // references and background images are written) and blocking remote images (placeholders).
    for (bool blocking : {false, true}) {
      RenderPlanInput input;
      input.rawHTML = html;
      input.choice = blocking ? RemoteContentChoice::blocked : RemoteContentChoice::loadAll;
      input.globalBlockRemoteImages = blocking;
      input.allowLocalForTesting = true;
      RenderPlan plan = RenderPlanner::plan(input, nullptr);
      ASSERT_TRUE(plan.kind.isHTML()) << vector.name;
      ASSERT_TRUE(plan.rendered.has_value()) << vector.name;
      if (blocking) {
        EXPECT_TRUE(plan.authorizedRemoteIDs.empty()) << vector.name;
      }

      // The body view fetches only what remoteImageURL hands out: never a leak address, and only
      // addresses that the remote-content policy accepts.
      for (int64_t id : plan.authorizedRemoteIDs) {
        std::optional<std::string> url = plan.remoteImageURL(id, true);
        ASSERT_TRUE(url.has_value()) << vector.name << " id " << id;
        EXPECT_EQ(url->find("/leak/"), std::string::npos) << vector.name << ": " << *url;
        EXPECT_TRUE(RemoteContentPolicy::isFetchable(*url, true)) << vector.name;
        EXPECT_FALSE(plan.remoteImageURL(id, false).has_value()) << "plain http is local-only";
      }

      std::string docPath = "/doc/" + std::to_string(i) + (blocking ? "b" : "");
      listener.serve(docPath, plan.document);
      expectedPaths.insert(docPath);
      frames += "<iframe src=\"" + docPath + "\"></iframe>";
      bare += "<div data-vector=\"" + vector.name + "\">" + plan.rendered->html + "</div>";
    }
  }
  frames += "</body></html>";
  bare += "</body></html>";
  std::string control = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>" +
                        scriptMarker(origin, "control") + "</script></body></html>";
  listener.serve("/control", control);
  listener.serve("/frames", frames);
  listener.serve("/bare", bare);

  // Pass 1: each display document as shipped, with its content security policy, in its own frame.
  std::string framesDOM = dumpDOM(origin + "/frames");
  ASSERT_FALSE(framesDOM.empty()) << "Chromium produced no DOM";
  EXPECT_EQ(markedVectors(framesDOM), std::set<std::string>{"control"}) << framesDOM.substr(0, 400);

  // Pass 2: the sanitised bodies alone, without the policy, so the sanitizer is tested by itself.
  std::string bareDOM = dumpDOM(origin + "/bare");
  ASSERT_FALSE(bareDOM.empty()) << "Chromium produced no DOM";
  EXPECT_EQ(markedVectors(bareDOM), std::set<std::string>{"control"});
  for (const std::string& part : unsafeParts(bareDOM)) {
    ADD_FAILURE() << "in the browser's parse of the sanitised body: " << part;
  }

  std::vector<std::string> requests = listener.requests();
  std::set<std::string> seen(requests.begin(), requests.end());
  for (const std::string& path : requests) {
    EXPECT_TRUE(expectedPaths.contains(path)) << "request left the page: " << path;
  }
  // The harness really loaded every document, and the control's script ran and was seen.
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    EXPECT_TRUE(seen.contains("/doc/" + std::to_string(i))) << vectors[i].name << " not loaded";
    EXPECT_TRUE(seen.contains("/doc/" + std::to_string(i) + "b"))
        << vectors[i].name << " not loaded";
  }
  EXPECT_TRUE(seen.contains("/js/control"));
}

} // namespace
} // namespace zarodido
