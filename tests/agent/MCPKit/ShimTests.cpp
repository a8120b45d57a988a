/*
 * Feeds JSON-RPC lines to an MCPShim and compares the lines it writes back, and the frames it
 * passes on, with exact expectations. Most tests share a fixture in which a line goes in through
 * handle, a scripted link records the resulting frame and then answers or throws, and the shim's
 * output lands in a vector that the fixture parses. Swapping the link's answer or failure in the
 * middle of a test changes what later lines meet, so the order of steps within a test matters. The
 * last test puts a pair link to a tool service in place of the script.
 */
#include "MCPKit/MCPLinkError.h"
#include "MCPKit/MCPPairLink.h"
#include "MCPKit/MCPShim.h"
#include "MCPKitTestSupport.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

// A link that answers from a function, or fails as told, and keeps every frame it was given.
class ScriptedLink : public MCPAppLink {
public:
  // Serializes sends, as it is held while a frame is stored and answered. The tests read and clear
  // frames without it, so they count on no send being in progress once handle has returned.
  std::mutex lock;
  std::vector<json::Value> frames;
  // While set, it makes every send throw a copy of it; it stays in force until a test replaces it,
  // so one assignment covers several requests.
  std::optional<MCPLinkError> failure;
  std::function<json::Value(const json::Value&)> answer = [](const json::Value& frame) {
    const std::string op = frame["op"];
    if (op == "hello")
      return json::Value{{"ok", true}, {"harness", "Agent"}};
    // The code member is there to be dropped: TurnsRepliesIntoResults expects a result that holds
    // tools and nothing else. The outermost braces around the tool make tools an array of one
    // object rather than an object.
    if (op == "tools_list")
      return json::Value{{"ok", true}, {"tools", {{{"name", "list_accounts"}}}}, {"code", "x"}};
    if (op == "call")
      return json::Value{{"ok", true}, {"text", "{\"accounts\":[]}"}};
    // Any other op, such as the bye that close sends, gets a bare acceptance.
    return json::Value{{"ok", true}};
  };

  // The frame is stored before the failure check, so a test can see what the shim tried to send
  // even when the link then throws.
  json::Value send(const json::Value& frame) override {
    std::lock_guard guard(lock);
    frames.push_back(frame);
    if (failure)
      throw *failure;
    return answer(frame);
  }
};

// The shim is built from the link, and its writer appends to out through this, so both must stay
// declared before it. Members are destroyed in reverse order, which means the shim goes while the
// link and out still exist.
struct ShimTest : ::testing::Test {
  std::shared_ptr<ScriptedLink> link = std::make_shared<ScriptedLink>();
  std::vector<std::string> out;
  MCPShim shim{link, "bmt_secret", [this](std::string_view line) { out.emplace_back(line); },
               test::testTools()};

  // The one reply to a line, parsed; null when there was none.
  json::Value reply(std::string_view line) {
    // Drops the lines of earlier requests, so that out holds only what this line caused. It is
    // read straight after handle returns, so the reply has to be written by then.
    out.clear();
    shim.handle(line);
    if (out.empty())
      return nullptr;
    // A message is one write that ends in its only line feed; a second line feed inside the JSON
    // would split it in two for a client that reads by lines.
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].ends_with("\n"));
    EXPECT_EQ(std::count(out[0].begin(), out[0].end(), '\n'), 1);
    return json::Value::parse(out[0]);
  }
};

// The id is a JSON value, so nullptr gives a null id and a string stays a string. The table of raw
// lines expects the null id for a parse error or an invalid request, even where the line itself
// carried id 1.
json::Value error(json::Value id, int code, std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The cases separate three outcomes. A broken envelope is answered with an error, a sound one
// without a method or without an id gets silence, and the rest get a reply. An id of null still
// counts as an id, so that ping is answered while the notification is not.
TEST_F(ShimTest, AnswersRawLinesAsJSONRPCSays) {
  struct Case {
    std::string line;
    json::Value expected; // null: no reply at all
  };
  const std::vector<Case> cases = {
      {"{not json", error(nullptr, -32700, "Parse error")},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", error(nullptr, -32600, "Invalid request")},
      {"{}", error(nullptr, -32600, "Invalid request")},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", error(nullptr, -32600, "Invalid request")},
      {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", error(nullptr, -32600, "Invalid request")},
      {R"({"id":1,"method":"ping"})", error(nullptr, -32600, "Invalid request")},
      {R"({"jsonrpc":"2.0","id":1})", nullptr},                               // no method
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", nullptr},                   // a response
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr}, // a notification
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
       {{"jsonrpc", "2.0"}, {"id", 7}, {"result", json::Value::object()}}},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       {{"jsonrpc", "2.0"}, {"id", nullptr}, {"result", json::Value::object()}}},
      {R"({"jsonrpc":"2.0","id":"a/b","method":"resources/list"})",
       error("a/b", -32601, "Method not found")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{}}})",
       error(3, -32602, "Missing tool name")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reply(c.line), c.expected) << c.line;
  // The tools/call without a name has to be turned down by the shim itself, so no call frame may
  // have reached the link.
  for (const json::Value& frame : link->frames)
    EXPECT_NE(frame["op"], "call");
}

// A line whose tree would cost many times its text is answered unparsed and never reaches the
// app; prose of the same size, or a small line of any shape, is read.
TEST_F(ShimTest, RefusesLinesWhoseTreeWouldDwarfTheirText) {
  // The id follows the arguments, so a refusal that still names id 5 proves that the id was found
  // behind all the text that was not turned into a tree.
  const auto call = [](const std::string& argument, const std::string& id) {
    return R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x","arguments":{"a":)" + argument +
           R"(}},"id":)" + id + "}";
  };
  // Fills a JSON array up to roughly the wanted size; the last unit goes in after the loop because
  // JSON allows no trailing comma. For "{}" and 2048 bytes the loop adds 682 units of three
  // characters, stops at 2047, and the result is 683 objects in 2050 characters.
  const auto repeated = [](const std::string& unit, std::size_t bytes) {
    std::string out = "[";
    while (out.size() + unit.size() + 1 < bytes)
      out += unit + ",";
    return out + unit + "]";
  };
  struct Case {
    const char* name;
    std::string line;
    bool refused;
  };
  // The 2 MB cases have about the same length, so only their shape decides: "{}" with its comma
  // takes three characters and yields some 699,000 separate values, while the prose is a single
  // string.
  const std::vector<Case> cases = {
      {"2 MB of empty objects", call(repeated("{}", 2 << 20), "5"), true},
      {"2 MB of empty arrays", call(repeated("[]", 2 << 20), "5"), true},
      {"2 MB of one-letter strings", call(repeated("\"a\"", 2 << 20), "5"), true},
      {"2 MB of small objects", call(repeated("{\"k\":1}", 2 << 20), "5"), true},
      {"2 MB of prose in a string", call("\"" + std::string(2 << 20, 'p') + "\"", "5"), false},
      // Past the first check's floor, the reader's own budget refuses it as it builds.
      {"20 KB of empty objects", call(repeated("{}", 20 << 10), "5"), true},
      {"2 KB of empty objects", call(repeated("{}", 2 << 10), "5"), false},
  };
  for (const Case& c : cases) {
    // An accepted case leaves its call frame behind, which would make a later refused case look as
    // if it had reached the app.
    link->frames.clear();
    const json::Value answer = reply(c.line);
    // The code is that of an invalid request, but here with the request's own id instead of null,
    // so the client can tell which call failed.
    if (c.refused) {
      EXPECT_EQ(answer, error(5, -32600, "Request too large.")) << c.name;
      EXPECT_TRUE(link->frames.empty()) << c.name;
    } else {
      // The tool name x need not exist, as the scripted link answers any call with a success.
      EXPECT_FALSE(answer.contains("error")) << c.name;
      EXPECT_FALSE(link->frames.empty()) << c.name;
    }
  }
}

// The reply carries the request's id as the request wrote it, whatever a JSON reader would make
// of it; the line is otherwise read as before.
TEST_F(ShimTest, EchoesTheIdByteForByte) {
  // Each id but null is one that reading and writing again could alter. The first is 2^64 + 1, one
  // more than a double can hold exactly at that size, 1e400 overflows a double, 1.0 might return
  // as 1, the escapes could become plain characters, and the object would lose its inner space.
  const std::vector<std::string> ids = {
      "18446744073709551617",
      "-99999999999999999999999",
      "1e400",
      "1.0",
      "0.1000000000000000055511151231257827",
      R"("a\/b\u00e9")",
      R"("\ud83d\ude00")",
      "null",
      R"({"k":[1, 2]})",
  };
  for (const std::string& id : ids) {
    for (const std::string& line :
         {R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})",
          R"({ "method" : "ping", "id" :  )" + id + R"(  , "jsonrpc":"2.0" })",
          R"({"\u0069d":)" + id + R"(,"jsonrpc":"2.0","method":"ping"})"}) {
      out.clear();
      shim.handle(line);
      ASSERT_EQ(out.size(), 1u) << line;
      // Compared as text, because parsing would hide the very changes this test looks for. The
      // members are expected in alphabetical order, which puts id first here and error before id
      // in the failing reply below.
      EXPECT_EQ(out[0], R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})" "\n") << line;
    }
    out.clear();
    shim.handle(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"nope"})");
    ASSERT_EQ(out.size(), 1u) << id;
    EXPECT_EQ(out[0], R"({"error":{"code":-32601,"message":"Method not found"},"id":)" + id +
                          R"(,"jsonrpc":"2.0"})" "\n");
  }
  // The last of two ids is the one answered, as the reader takes the last member; an "id" inside
  // params is not the request's.
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1,"id":"second","method":"ping"})")["id"], "second");
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","method":"ping","params":{"id":5}})"), nullptr);
  // The object is never closed after the last comma. An id that is echoed in a sound line must not
  // be used here, so the reply carries null.
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1e400,"method":"ping",)"), error(nullptr, -32700, "Parse error"));
  // An id that is no JSON value would make the reply unreadable: the line is not JSON.
  for (const std::string id : {"abc", "01", "1.", "-", "+1", "1e", "0x10", "\"a\tb\"", "\"\xff\"",
                               "[1e400]", "{\"k\":nope}"}) {
    // The id is pasted into the line unchecked. A bare 1e400 is echoed above, yet the same number
    // inside an array is refused here, as are a leading zero, a raw tab in a string and a byte
    // that is not UTF-8.
    out.clear();
    shim.handle(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    ASSERT_EQ(out.size(), 1u) << id;
    EXPECT_EQ(json::Value::parse(out[0]), error(nullptr, -32700, "Parse error")) << id;
  }
}

TEST_F(ShimTest, NegotiatesTheProtocolVersionInTheHandshake) {
  struct Case {
    std::string params;
    std::string version;
  };
  // A missing or non-string version gets the newest one, and so does an unknown later one such as
  // 2099-01-01. The earlier 2024-11-05 gets 2025-06-18, so an unsupported version is not echoed.
  const std::vector<Case> cases = {
      {R"({})", "2025-11-25"},
      {R"({"protocolVersion":5})", "2025-11-25"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":"2024-11-05"})", "2025-06-18"},
      {R"({"protocolVersion":""})", "2025-06-18"},
  };
  for (const Case& c : cases) {
    const json::Value result = reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" +
                                     c.params + "}")["result"];
    EXPECT_EQ(result["protocolVersion"], c.version) << c.params;
    EXPECT_EQ(result["capabilities"], json::Value::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(
        result["serverInfo"],
        json::Value::parse(R"({"name":"brisvane","title":"Brisvane Mail","version":"0.1.0"})"));
    EXPECT_EQ(result["instructions"], std::string(MCPShim::instructions));
  }
}

TEST_F(ShimTest, BuildsFramesWithTheClientSessionAndConnection) {
  reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // Requests may come before any initialize. The client is then an empty object, and the session
  // is derived from that same empty object, so the frame still has both fields.
  EXPECT_EQ(link->frames[0]["client"], json::Value::object()) << "before initialize";
  EXPECT_EQ(link->frames[0]["session"], MCPShim::sessionID(json::Value::object()));
  const std::string init =
      R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"clientInfo":{"name":"Editor","version":"1.2","extra":1}}})";
  reply(init);
  reply(init);
  // Frame 0 is the tools/list above, so frames 1 and 2 belong to the two identical initialize
  // requests. The client keeps name and version and loses extra.
  const json::Value& a = link->frames[1];
  const json::Value& b = link->frames[2];
  EXPECT_EQ(a["op"], "hello");
  EXPECT_EQ(a["v"], 1);
  EXPECT_EQ(a["token"], "bmt_secret");
  EXPECT_EQ(a["client"], (json::Value{{"name", "Editor"}, {"version", "1.2"}}));
  EXPECT_EQ(a["session"], b["session"]);
  EXPECT_NE(a["connection"], b["connection"]) << "every initialize starts a new connection";
  EXPECT_EQ(a["connection"].get<std::string>().size(), 36u);
  const std::string session = a["session"];
  // The length is the letter c plus 24 hex digits, two for each of the 12 digest bytes asked for.
  // Name and version are joined with a bar before hashing, so a change to either gives another
  // session.
  EXPECT_EQ(session.size(), 25u);
  EXPECT_EQ(session, "c" + sha256Hex("Editor|1.2", 12));

  // Arguments that are an array instead of an object go out as an empty object, and a member of
  // params the shim does not know is left behind.
  reply(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x","arguments":[1],"other":2}})");
  EXPECT_EQ(link->frames.back()["arguments"], json::Value::object());
  EXPECT_EQ(link->frames.back()["name"], "x");
  EXPECT_FALSE(link->frames.back().contains("other"));
}

TEST_F(ShimTest, TurnsRepliesIntoResults) {
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"],
            json::Value::parse(R"({"tools":[{"name":"list_accounts"}]})"));
  EXPECT_EQ(
      reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_accounts"}})")
          ["result"],
      json::Value::parse(
          R"({"content":[{"type":"text","text":"{\"accounts\":[]}"}],"isError":false})"));
  // One refusal takes two forms: tools/list and initialize turn it into a JSON-RPC error, while
  // tools/call returns a normal result with isError true and the reason as its text.
  link->answer = [](const json::Value&) {
    return json::Value{{"ok", false}, {"code", "refused"}, {"error", "App is not allowed"}};
  };
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"),
            error(4, -32000, "App is not allowed"));
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":5,"method":"initialize"})"),
            error(5, -32000, "App is not allowed"));
  EXPECT_EQ(
      reply(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"x"}})")["result"],
      json::Value::parse(
          R"({"content":[{"type":"text","text":"App is not allowed"}],"isError":true})"));
  // Only a boolean true counts as acceptance, so the string "yes" is a refusal. It brings no error
  // text, and the shim fills in its own, worded differently for a list and for a call.
  link->answer = [](const json::Value&) { return json::Value{{"ok", "yes"}}; };
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})"),
            error(7, -32000, "Access refused by Brisvane."));
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"x"}})")
                ["result"]["content"][0]["text"],
            "The request was refused.");
}

TEST_F(ShimTest, StaysUsableWhileTheAppIsNotReachable) {
  link->failure = MCPLinkError::appNotRunning();
  const json::Value init = reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-11-25");
  const json::Value tools =
      reply(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")["result"]["tools"];
  // The link throws, so these tools can only come from the list the fixture handed to the shim.
  ASSERT_EQ(tools.size(), 15u);
  EXPECT_EQ(tools[0]["name"], "list_accounts");
  EXPECT_EQ(tools[14]["name"], "preview_workflow");
  EXPECT_EQ(tools[5]["annotations"]["readOnlyHint"], false);
  EXPECT_EQ(
      reply(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_accounts"}})")
          ["result"],
      (json::Value{{"content", {{{"type", "text"}, {"text", MCPShim::notRunningText}}}},
                   {"isError", true}}));
  // A transport failure and a malformed reply share one text; only an app that is not running has
  // its own.
  link->failure = MCPLinkError::transport("no reply from the app");
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"x"}})")
                ["result"]["content"][0]["text"],
            MCPShim::unreachableText);
  link->failure = MCPLinkError::malformedReply();
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"x"}})")
                ["result"]["content"][0]["text"],
            MCPShim::unreachableText);
  // The link still fails at this point, so close must attempt the bye and keep the exception to
  // itself, or the test would fail.
  shim.close();
  EXPECT_EQ(link->frames.back()["op"], "bye");
}

// The whole road inside one process: front end, pair link, tool service.
TEST(MCPShimOverService, ReachesTheServiceAndReportsItsRefusals) {
  // The link's function refers to h, and the shim's writer refers to replies, so both are declared
  // before the shim and outlive it.
  test::ServiceHarness h;
  auto link = std::make_shared<MCPPairLink>(
      [&](std::string_view frame) { return h.service->handleFrame(frame); });
  std::vector<json::Value> replies;
  MCPShim shim(
      link, h.token, [&](std::string_view line) { replies.push_back(json::Value::parse(line)); },
      test::testTools());
  shim.handle(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"Cli"}}})");
  shim.handle(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_accounts"}})");
  // Ends the test if a reply is missing, since the next lines index into replies.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[1]["result"]["isError"], false);
  // The name from initialize has travelled in the hello frame to the policy, which now ties the
  // harness to that client.
  EXPECT_EQ(h.policy->snapshot().harnesses[0].boundClientName, "Cli");
  // The switch is thrown after the handshake, so the refusal has to reach a client that is already
  // connected, with the service's wording unchanged.
  h.setSettings([](MCPSettings& s) { s.masterEnabled = false; });
  shim.handle(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  EXPECT_EQ(replies.back(), error(3, -32000, "Agent access is switched off"));
}

} // namespace
} // namespace mcpkit
