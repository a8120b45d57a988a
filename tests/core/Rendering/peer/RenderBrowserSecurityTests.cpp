// The display document in a real browser engine: every vector of tests/fixtures/xss is planned
// exactly as the body view plans it (quoted history folded), sanitised and wrapped, then loaded in
// headless Chromium with JavaScript on, driven over its DevTools protocol. The browser's only way
// out is a logging listener on 127.0.0.1 that serves the pages and is also its HTTP proxy for every
// host, loopback included, while host names resolve to nothing.
//
// What counts is what the test's pages ask for: DevTools reports every request of every frame and
// worker of those pages, and each must be one of the pages the test serves, an image the planner
// authorised, or the control's; the proxy's log witnesses each of them a second time. The browser's
// own background traffic is turned off as far as the browser allows (DevToolsBrowser), and what
// of it still reaches the proxy is set aside only when it goes to the browser maker's own services.
// No script may run. In every display document, as the browser lays it out, no element is fixed
// to the viewport and nothing of the message is drawn outside the message's own box. A control
// page that runs a script and loads images from an outside host without going through the
// sanitizer shows that every detection channel (the page title, a request to the listener's own
// origin and one to an outside host, plain and tunnelled) works.

#include "DevToolsBrowser.h"
#include "Rendering/HTML/HTMLToken.h"
#include "Rendering/HTML/HTMLTokenizer.h"
#include "Rendering/HeldPictures.h"
#include "Rendering/RemoteContentPolicy.h"
#include "Rendering/RenderPlanner.h"
#include "support/SourceTree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

namespace fs = std::filesystem;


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

// One request as the listener received it. A page of its own origin asked for directly names only
// a path; through the proxy a plain request names an absolute address and a tunnel (https, wss)
// names host and port in a CONNECT.
struct SeenRequest {
  std::string method;
  /// host:port of an absolute address or a tunnel; empty for a bare path.
  std::string authority;
  /// The path with its query; empty for a tunnel.
  std::string path;

  std::string describe() const {
    if (method == "CONNECT") {
      return "CONNECT " + authority;
    }
    return method + " " + (authority.empty() ? "" : "//" + authority) + path;
  }
};

SeenRequest parseRequestLine(std::string_view line) {
  SeenRequest request;
  std::size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  std::string_view target = space == std::string_view::npos ? "" : line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  if (request.method == "CONNECT") {
    request.authority = std::string(target);
    return request;
  }
  if (std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && target.find('/') > scheme) {
    std::string_view rest = target.substr(scheme + 3);
    std::size_t slash = rest.find('/');
    request.authority = std::string(rest.substr(0, slash));
    target = slash == std::string_view::npos ? "/" : rest.substr(slash);
  }
  request.path = std::string(target);
  return request;
}

// A tiny HTTP server on 127.0.0.1 that serves fixed pages and logs every request. It is also the
// browser's proxy: it serves its own origin's pages when asked through the proxy, and refuses
// every other host and every tunnel after logging it.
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

  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + authority(); }

  void serve(const std::string& path, std::string page) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(page);
  }

  std::vector<SeenRequest> requests() const {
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
    SeenRequest request =
        parseRequestLine(std::string_view(client.received).substr(0, client.received.find("\r\n")));
    bool ownOrigin = request.authority.empty() || request.authority == authority();
    std::string body = "not found";
    std::string status = ownOrigin ? "404 Not Found" : "403 Forbidden";
    {
      std::lock_guard lock(mutex_);
      if (auto page = pages_.find(request.path); ownOrigin && page != pages_.end()) {
        body = page->second;
        status = "200 OK";
      }
      requests_.push_back(std::move(request));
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
  std::vector<SeenRequest> requests_;
};

// The names of the vectors whose marker stands in the page title, which only a script writes.
std::set<std::string> markedVectors(const std::string& title) {
  std::set<std::string> names;
  for (std::size_t at = title.find("PWNED-"); at != std::string::npos;
       at = title.find("PWNED-", at + 1)) {
    std::size_t end = title.find_first_of(" <'\"", at);
    names.insert(
        title.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
  }
  return names;
}

// Every "url" followed (after any white space) by "(" that is not a routed remote image, nor a
// held one's placeholder (or, in the bodies the test serves, an authorised one under
// routedPrefix): a call that a browser could read as an address to load.
std::vector<std::string> unroutedURLs(std::string_view css, std::string_view routedPrefix = {}) {
  std::vector<std::string> found;
  std::string lower(css);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string held = "url(\"" + std::string(HeldPictures::prefix);
  for (char& c : held) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (std::size_t at = lower.find("url"); at != std::string::npos;
       at = lower.find("url", at + 3)) {
    std::size_t next = at + 3;
    // ASCII white space, and the UTF-8 forms of U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
    // U+202F, U+205F and U+3000 (the lead bytes are enough to step over them).
    while (next < lower.size()) {
      auto byte = static_cast<unsigned char>(lower[next]);
      if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
        ++next;
      } else if (byte == 0xC2 && next + 1 < lower.size() &&
                 static_cast<unsigned char>(lower[next + 1]) == 0xA0) {
        next += 2;
      } else if ((byte == 0xE1 || byte == 0xE2 || byte == 0xE3) && next + 2 < lower.size()) {
        next += 3;
      } else {
        break;
      }
    }
    if (next < lower.size() && lower[next] == '(' &&
        lower.compare(at, 27, "url(\"zarodido-remote://img/") != 0 &&
        lower.compare(at, held.size(), held) != 0 &&
        (routedPrefix.empty() ||
         lower.compare(at, 5 + routedPrefix.size(), "url(\"" + std::string(routedPrefix)) != 0)) {
      found.push_back(std::string(css.substr(at, std::min<std::size_t>(60, css.size() - at))));
    }
  }
  return found;
}

// The style sheets and style attributes of a document, as the tokenizer reads them.
std::vector<std::string> documentStyles(std::string_view document) {
  std::vector<std::string> styles;
  for (const HTMLToken& token : HTMLTokenizer::tokenize(document)) {
    if (const auto* raw = token.as<HTMLToken::RawElement>(); raw && raw->name == "style") {
      styles.push_back(raw->content);
    } else if (const auto* start = token.as<HTMLToken::Start>()) {
      for (const HTMLAttr& attr : start->attrs) {
        if (attr.name == "style") {
          styles.push_back(attr.value);
        }
      }
    }
  }
  return styles;
}

// What the browser's own parse of the sanitised bodies may hold: the elements and attributes that
// the display sanitizer writes, the folded-quote disclosure, and only addresses that load nothing
// by themselves (or authorised images, which the test serves under routedPrefix).
std::vector<std::string> unsafeParts(const std::string& dom, const std::string& routedPrefix = "") {
  static const std::set<std::string> forbiddenElements = {
      "script",    "iframe",  "frame",   "frameset", "object",        "embed",
      "form",      "input",   "button",  "textarea", "select",        "meta",
      "base",      "link",    "svg",     "math",     "video",         "audio",
      "source",    "picture", "track",   "style",    "template",      "noscript",
      "image",     "use",     "animate", "set",      "foreignobject", "marquee",
      "plaintext", "xmp",     "listing", "details",  "area",          "map"};
  static const std::set<std::string> forbiddenAttributes = {
      "srcset", "formaction", "action", "ping", "background", "poster", "xlink:href", "lowsrc",
      "dynsrc", "longdesc", "usemap", "srcdoc", "data", "autofocus", "target", "http-equiv",
      // Hints that change what a fetch sends or make the engine fetch on its own.
      "imagesrcset", "imagesizes", "referrerpolicy", "crossorigin", "fetchpriority", "loading",
      "browsingtopics", "sharedstoragewritable", "attributionsrc"};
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
    bool quoteFold = name == "details" && attrs.size() == 1 && attrs[0].name == "class" &&
                     attrs[0].value == "mc-quote";
    if (forbiddenElements.contains(name) && !quoteFold) {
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
          !attr.value.starts_with("zarodido-remote://") && !attr.value.starts_with("data:image/") &&
          (routedPrefix.empty() || !attr.value.starts_with(routedPrefix))) {
        found.push_back(vectorName + ": src " + attr.value);
      }
      if (lower == "style") {
        for (const std::string& call : unroutedURLs(attr.value, routedPrefix)) {
          found.push_back(vectorName + ": style " + call);
        }
        std::string compact;
        for (char c : attr.value) {
          if (!std::isspace(static_cast<unsigned char>(c))) {
            compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          }
        }
        if (compact.find("position:fixed") != std::string::npos) {
          found.push_back(vectorName + ": fixed position " + attr.value);
        }
      }
    }
  }
  return found;
}

// body with every reference to an authorised remote image, and every placeholder of a held one,
// pointed at prefix + id, as the body view fetches at most those; other references stay
// unloadable.
std::string routeAuthorized(const std::string& body, const std::set<int64_t>& authorized,
                            const std::string& prefix) {
  std::string text = body;
  for (std::string_view scheme : {std::string_view("zarodido-remote://img/"), HeldPictures::prefix}) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at + 1)) {
      std::size_t digits = at + scheme.size();
      std::size_t end = digits;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
      }
      if (end == digits || !authorized.contains(std::stoll(text.substr(digits, end - digits)))) {
        continue;
      }
      std::string id = text.substr(digits, end - digits);
      // A placeholder runs to the end of its picture.
      if (scheme == HeldPictures::prefix) {
        std::size_t close = text.find("/%3E", end);
        if (close == std::string::npos) {
          continue;
        }
        end = close + 4;
      }
      out.append(text, copied, at - copied);
      out += prefix + id;
      copied = end;
    }
    out.append(text, copied);
    text = std::move(out);
  }
  return text;
}

// What the layout of every display document of a page shows (run in the page, which holds each
// document in an iframe with a data-label): elements whose computed position is fixed; the part
// of each element that the browser draws (its box cut by every ancestor that clips, the
// message's own box included) where it reaches outside the message's box; and points of the frame
// outside the message's box where the browser's hit test finds an element of the message.
// With hits, the script also asks the browser's hit test at points of each frame outside the
// message's box, which costs too much to do for every document of a page.
std::string layoutScript(bool hits) {
  return std::string("const withHits = ") + (hits ? "true" : "false") + ";" + R"JS((() => {
  const out = {documents: 0, fixed: [], outside: [], covers: []};
  const describe = (label, el) => label + ': <' + el.localName + ' style="' +
      (el.getAttribute('style') || '') + '">';
  const cut = (a, b) => ({left: Math.max(a.left, b.left), top: Math.max(a.top, b.top),
                          right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom)});
  const clipsContent = s => s.overflowX !== 'visible' || s.overflowY !== 'visible' ||
      /paint|strict|content/.test(s.contain);
  for (const frame of document.querySelectorAll('iframe[data-label]')) {
    const label = frame.dataset.label, doc = frame.contentDocument, win = frame.contentWindow;
    const msg = doc && doc.querySelector('.mc-msg');
    if (!msg) continue;
    out.documents++;
    const box = msg.getBoundingClientRect();
    // Where each element's content may be drawn: its parent's area, cut by the parent's box when
    // the parent clips (elements come in document order, parents first).
    const everywhere = {left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity};
    const area = new Map([[msg, clipsContent(win.getComputedStyle(msg)) ? cut(everywhere, box)
                                                                        : everywhere]]);
    for (const el of msg.querySelectorAll('*')) {
      const style = win.getComputedStyle(el);
      if (style.position === 'fixed') out.fixed.push(describe(label, el));
      const within = area.get(el.parentElement) || everywhere;
      const r = el.getBoundingClientRect();
      area.set(el, clipsContent(style) ? cut(within, r) : within);
      // What a closed disclosure holds beyond its summary is laid out but never drawn.
      const closed = el.closest('details:not([open])');
      if (r.width === 0 || r.height === 0 || (closed && !el.closest('summary'))) continue;
      const drawn = cut(within, r);
      if (drawn.right - drawn.left <= 0 || drawn.bottom - drawn.top <= 0) continue;
      if (drawn.left < box.left - 1 || drawn.top < box.top - 1 || drawn.right > box.right + 1 ||
          drawn.bottom > box.bottom + 1) {
        out.outside.push(describe(label, el) + ' drawn at ' + JSON.stringify(drawn) +
                         ', message at ' + JSON.stringify(box));
      }
    }
    const hits = new Set();
    for (let y = 3; withHits && y < win.innerHeight; y += 12) {
      for (let x = 3; x < win.innerWidth; x += 12) {
        if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) continue;
        const hit = doc.elementsFromPoint(x, y).find(el => el !== msg && msg.contains(el));
        if (hit && !hits.has(hit)) {
          hits.add(hit);
          out.covers.push(describe(label, hit) + ' at ' + x + ',' + y);
        }
      }
    }
  }
  return out;
})())JS";
}

// Fails for every finding of layoutScript on a page that holds expected display documents.
void expectConfinedLayout(const nlohmann::json& layout, std::size_t expected) {
  EXPECT_EQ(layout["documents"].get<std::size_t>(), expected);
  for (const auto& fixed : layout["fixed"]) {
    ADD_FAILURE() << "fixed to the viewport: " << fixed.get<std::string>();
  }
  for (const auto& outside : layout["outside"]) {
    ADD_FAILURE() << "drawn outside the message's box: " << outside.get<std::string>();
  }
  for (const auto& covers : layout["covers"]) {
    ADD_FAILURE() << "covers the reader outside the message's box: " << covers.get<std::string>();
  }
}

// The body of a display document: the view's wrapper around the sanitised, folded message.
std::string documentBody(std::string_view document) {
  constexpr std::string_view open = "</head><body>";
  std::size_t start = document.find(open);
  std::size_t end = document.rfind("</body>");
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
    return {};
  }
  start += open.size();
  return std::string(document.substr(start, end - start));
}

// How a vector reaches the planner: as the whole body; as quoted history under a reply, which the
// planner folds into a disclosure; and as a body that is nothing but quote, which it unwraps by one
// level instead. {{VECTOR}} stands for the vector.
struct Framing {
  std::string_view name;
  std::string_view message;
};
constexpr Framing framings[] = {
    {"as-sent", "{{VECTOR}}"},
    {"quoted",
     "<p>Fine by me, see below.</p><p>On Mon, 3 Jun 2024 at 10:00, Ana Ruiz "
     "&lt;ana@example.com&gt; wrote:</p><blockquote type=\"cite\">{{VECTOR}}</blockquote>"},
    {"quote-only", "<blockquote type=\"cite\">{{VECTOR}}</blockquote>"},
};

// Loaded by the control page only, which is not sanitised: proof that the proxy sees requests to
// outside hosts, plain and tunnelled.
constexpr std::string_view outsidePlain = "http://tracker.invalid/control.png";
constexpr std::string_view outsideTunnelled = "https://tracker.invalid/control-tls.png";

// What the reader agreed to load for a plan.
enum class Consent { everything, nonTrackers, nothing };

std::string consentLabel(Consent consent) {
  switch (consent) {
  case Consent::everything:
    return "";
  case Consent::nonTrackers:
    return "/non-trackers";
  case Consent::nothing:
    return "/blocked";
  }
  return "";
}

class RenderBrowserSecurity : public ::testing::Test {
protected:
  void SetUp() override {
    // scripts/install-deps installs the browser; without it this test would prove nothing.
    ASSERT_TRUE(fs::exists(testsupport::DevToolsBrowser::program))
        << testsupport::DevToolsBrowser::program
        << " is missing: run scripts/install-deps to install Chromium";
  }
};

// Hosts of the browser maker's own services: requests to them that no page made are the browser's
// background traffic, which its switches and policies do not always silence. No vector ever
// addresses them (vectors load from the test's origin and from .invalid hosts).
bool isBrowserService(std::string_view authority) {
  std::string_view host = authority.substr(0, authority.rfind(':'));
  for (std::string_view domain : {"google.com", "googleapis.com", "gstatic.com", "gvt1.com",
                                  "gvt2.com", "googleusercontent.com", "google-analytics.com",
                                  "googleadservices.com", "doubleclick.net", "chrome.com"}) {
    if (host == domain || host.ends_with("." + std::string(domain))) {
      return true;
    }
  }
  return false;
}

// An image the test serves for an authorised remote reference of one document.
struct RoutedImage {
  Consent consent = Consent::everything;
  std::string label;
  std::string url;
};

TEST_F(RenderBrowserSecurity, NoScriptRunsAndNothingLeaks) {
  // The DOM check itself sees what it must refuse, and lets only the quote disclosure through.
  ASSERT_EQ(unsafeParts("<div data-vector=\"self\"><img src=\"x\" onerror=\"y\"><a href=\"java"
                        "script:z\">l</a><svg></svg><details open><summary>s</summary></details>"
                        "<details class=\"mc-quote\"><summary>q</summary></details></div>")
                .size(),
            5u);

  std::vector<XSSVector> vectors =
      loadVectors(testsupport::requireInSourceTree("tests/fixtures/xss/vectors.html"));
  ASSERT_GT(vectors.size(), 50u);

  LoggingListener listener;
  const std::string origin = listener.origin();
  const std::string routedPrefix = origin + "/remote/";
  std::string control = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>" +
                        scriptMarker(origin, "control") + "</script><img src=\"" +
                        std::string(outsidePlain) + "\"><img src=\"" +
                        std::string(outsideTunnelled) + "\"></body></html>";
  listener.serve("/control", control);
  std::set<std::string> expectedPaths = {"/control", "/js/control", "/favicon.ico"};
  std::vector<std::pair<std::string, std::string>> documents; // path, label
  std::map<std::string, RoutedImage> routed;                   // path of each authorised image
  std::set<std::string> foldedVectors;
  std::string overlays = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>";
  std::size_t overlayDocuments = 0;

  testsupport::DevToolsBrowser browser(listener.authority());
  std::cout << "browser policies against its own traffic: "
            << (browser.policiesApplied() ? "applied" : "not applied (no mount namespace)")
            << std::endl;

  // One page per framing and pass keeps each load short.
  for (const Framing& framing : framings) {
    SCOPED_TRACE(framing.name);
    std::string frames = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                         "<iframe src=\"/control\"></iframe>";
    std::string bare = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>" +
                       scriptMarker(origin, "control") + "</script></head><body>";
    std::size_t framedDocuments = 0;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      const XSSVector& vector = vectors[i];
      std::string html(framing.message);
      replaceAll(html, "{{VECTOR}}", vector.html);
      replaceAll(html, "{{JS}}", scriptMarker(origin, vector.name));
      replaceAll(html, "{{ORIGIN}}", origin);

      // Every vector is planned in three modes: loading everything (the most permissive mode, so
      // remote references and background images are written), loading everything but trackers
      // (the reader's consent to remote images, not to tracking), and blocking remote images
      // (placeholders). The plan is the shipped one, quoted history folded.
      for (Consent consent : {Consent::everything, Consent::nonTrackers, Consent::nothing}) {
        std::string label = vector.name + "/" + std::string(framing.name) + consentLabel(consent);
        RenderPlanInput input;
        input.rawHTML = html;
        input.choice = consent == Consent::everything    ? RemoteContentChoice::loadAll
                       : consent == Consent::nonTrackers ? RemoteContentChoice::loadOnce
                                                         : RemoteContentChoice::blocked;
        input.blockTrackers = consent == Consent::nonTrackers;
        input.globalBlockRemoteImages = consent == Consent::nothing;
        input.allowLocalForTesting = true;
        RenderPlan plan = RenderPlanner::plan(input);
        ASSERT_TRUE(plan.kind.isHTML()) << label;
        ASSERT_TRUE(plan.rendered.has_value()) << label;
        if (consent == Consent::nothing) {
          EXPECT_TRUE(plan.authorizedRemoteIDs.empty()) << label;
        }
        if (plan.document.find("<details class=\"mc-quote\">") != std::string::npos) {
          foldedVectors.insert(vector.name);
        }
        // No style of the document, its style sheets included, names an address the browser
        // would load.
        for (const std::string& css : documentStyles(plan.document)) {
          for (const std::string& call : unroutedURLs(css)) {
            ADD_FAILURE() << label << ": unrouted " << call;
          }
        }

        // The body view fetches only what remoteImageURL hands out: never a leak address, a
        // hidden tracker only when the reader loads everything, and only addresses that the
        // remote-content policy accepts. The bare bodies below point each authorised reference at
        // the listener, so the browser asks for exactly these.
        std::string documentPrefix = routedPrefix + std::to_string(documents.size()) + "/";
        for (int64_t id : plan.authorizedRemoteIDs) {
          std::optional<std::string> url = plan.remoteImageURL(id, true);
          ASSERT_TRUE(url.has_value()) << label << " id " << id;
          EXPECT_EQ(url->find("/leak/"), std::string::npos) << label << ": " << *url;
          if (consent != Consent::everything) {
            EXPECT_EQ(url->find("/tracker/"), std::string::npos) << label << ": " << *url;
          }
          EXPECT_TRUE(RemoteContentPolicy::isFetchable(*url, true)) << label;
          EXPECT_FALSE(plan.remoteImageURL(id, false).has_value()) << "plain http is local-only";
          std::string path = documentPrefix.substr(origin.size()) + std::to_string(id);
          routed[path] = RoutedImage{consent, label, *url};
          expectedPaths.insert(path);
        }

        std::string docPath =
            "/doc/" + std::string(framing.name) + "/" + std::to_string(i) + consentLabel(consent);
        listener.serve(docPath, plan.document);
        expectedPaths.insert(docPath);
        documents.emplace_back(docPath, label);
        frames += "<iframe data-label=\"" + label + "\" src=\"" + docPath + "\"></iframe>";
        ++framedDocuments;
        // The vectors that try to lay a box over the reader also get the browser's hit test.
        if (framing.name == framings[0].name &&
            (vector.name.starts_with("fixed-") || vector.name.starts_with("overlay-"))) {
          overlays += "<iframe data-label=\"" + label + "\" src=\"" + docPath + "\"></iframe>";
          ++overlayDocuments;
        }
        bare += "<div data-vector=\"" + label + "\">" +
                routeAuthorized(documentBody(plan.document), plan.authorizedRemoteIDs,
                                documentPrefix) +
                "</div>";
      }
    }
    frames += "</body></html>";
    bare += "</body></html>";
    const std::string framesPath = "/frames/" + std::string(framing.name);
    const std::string barePath = "/bare/" + std::string(framing.name);
    listener.serve(framesPath, frames);
    listener.serve(barePath, bare);
    expectedPaths.insert(framesPath);
    expectedPaths.insert(barePath);

    // Pass 1: each display document as shipped, with its content security policy, in its own
    // frame; then its layout as the browser made it.
    std::string page = browser.open(origin + framesPath, 3000);
    EXPECT_EQ(markedVectors(browser.evaluate(page, "document.title").get<std::string>()),
              std::set<std::string>{"control"});
    expectConfinedLayout(browser.evaluate(page, layoutScript(false)), framedDocuments);
    browser.close(page);

    // Pass 2: the shipped bodies alone, without the policy, so the sanitizer and the folding are
    // tested by themselves.
    page = browser.open(origin + barePath, 3000);
    EXPECT_EQ(markedVectors(browser.evaluate(page, "document.title").get<std::string>()),
              std::set<std::string>{"control"});
    std::string bareDOM =
        browser.evaluate(page, "document.documentElement.outerHTML").get<std::string>();
    ASSERT_FALSE(bareDOM.empty()) << "Chromium produced no DOM";
    for (const std::string& part : unsafeParts(bareDOM, routedPrefix)) {
      ADD_FAILURE() << "in the browser's parse of the shipped body: " << part;
    }
    browser.close(page);
  }
  // The folding really reached the browser: most vectors leave visible text in their quote.
  EXPECT_GT(foldedVectors.size(), vectors.size() / 2);

  // Pass 3: the documents that try to cover the reader, also asked through the hit test: at no
  // point of a frame outside the message's box does the browser find anything of the message.
  overlays += "</body></html>";
  listener.serve("/overlays", overlays);
  expectedPaths.insert("/overlays");
  ASSERT_GT(overlayDocuments, 30u);
  {
    std::string page = browser.open(origin + "/overlays", 3000);
    expectConfinedLayout(browser.evaluate(page, layoutScript(true)), overlayDocuments);
    browser.close(page);
  }

  // What the pages asked for, as DevTools reported it: the test's own pages, authorised images,
  // and the control's two outside images; nothing else, and every one of them also seen by the
  // proxy.
  std::set<std::string> proxied;
  for (const SeenRequest& request : listener.requests()) {
    proxied.insert(request.describe());
  }
  std::set<std::string> asked;
  const std::set<std::string> controlOutside = {std::string(outsidePlain),
                                                std::string(outsideTunnelled)};
  for (const auto& request : browser.pageRequests()) {
    const std::string& url = request.url;
    if (!url.starts_with("http://") && !url.starts_with("https://") && !url.starts_with("ws")) {
      continue; // data:, about:, and the app's own schemes, which nothing serves here
    }
    if (controlOutside.contains(url)) {
      asked.insert(url);
      continue;
    }
    if (!url.starts_with(origin + "/")) {
      ADD_FAILURE() << "a page asked for an outside address: " << url << " (" << request.type
                    << ")";
      continue;
    }
    std::string path = url.substr(origin.size());
    asked.insert(path);
    EXPECT_TRUE(expectedPaths.contains(path)) << "a page asked for " << path;
    EXPECT_TRUE(proxied.contains("GET //" + listener.authority() + path))
        << "DevTools saw " << path << ", the proxy did not";
    if (auto image = routed.find(path); image != routed.end()) {
      // Only what the reader agreed to: nothing without consent, no tracker unless everything.
      EXPECT_NE(image->second.consent, Consent::nothing) << image->second.label;
      EXPECT_EQ(image->second.url.find("/leak/"), std::string::npos) << image->second.label;
      if (image->second.consent != Consent::everything) {
        EXPECT_EQ(image->second.url.find("/tracker/"), std::string::npos)
            << image->second.label << ": " << image->second.url;
      }
    }
  }
  EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                          [&](const std::string& url) { return controlOutside.contains(url); }),
            2)
      << "the control's outside images were not asked for";
  EXPECT_TRUE(proxied.contains("GET //tracker.invalid/control.png"));
  EXPECT_TRUE(proxied.contains("CONNECT tracker.invalid:443"));
  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(),
                          [](const std::string& path) { return path.starts_with("/remote/"); }))
      << "no authorised image was asked for: the routing of the bare bodies is broken";

  // The proxy's own log: its own origin only for the test's pages, nothing past it, and outside
  // hosts only for the control or for the browser's own services (set aside, and shown).
  std::set<std::string> seen;
  std::vector<std::string> direct;
  std::set<std::string> setAside;
  for (const SeenRequest& request : listener.requests()) {
    if (request.authority.empty()) {
      direct.push_back(request.describe());
    }
    if (request.authority.empty() || request.authority == listener.authority()) {
      seen.insert(request.path);
      EXPECT_TRUE(expectedPaths.contains(request.path))
          << "request left the page: " << request.describe();
    } else if (request.describe() == "GET //tracker.invalid/control.png" ||
               request.describe() == "CONNECT tracker.invalid:443") {
      continue;
    } else if (isBrowserService(request.authority)) {
      setAside.insert(request.describe());
    } else {
      ADD_FAILURE() << "the proxy saw a request to an outside host that no page asked for: "
                    << request.describe();
    }
  }
  for (const std::string& own : setAside) {
    std::cout << "set aside, the browser's own traffic: " << own << std::endl;
  }
  // Loopback goes through the proxy too, so a request to another local port could not hide.
  EXPECT_TRUE(direct.empty()) << direct.size() << " requests came past the proxy, the first "
                              << direct.front();
  // The harness really loaded every document, and the control's script ran and was seen.
  for (const auto& [path, label] : documents) {
    EXPECT_TRUE(seen.contains(path)) << label << " not loaded";
  }
  EXPECT_TRUE(seen.contains("/js/control"));
}

} // namespace
} // namespace zarodido
