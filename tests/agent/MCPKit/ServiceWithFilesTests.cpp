// The tool service with the real activity log, attachment reader (in its child process), session
// folders and draft-file checks, as the app wires them.

#include "MCPKit/DefaultMCPFileServices.h"
#include "MCPKit/MCPAttachmentFiles.h"
#include "MCPKit/MCPAuditLog.h"
#include "MCPKit/MCPExtractionProcess.h"
#include "agent/MCPKit/DocumentBuilders.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

class CountingProcess : public MCPTextExtractor {
public:
  MCPExtractionProcess process{BRISVANE_MCP_EXTRACT};
  std::atomic<int> calls{0};
  MCPAttachmentText extract(std::string_view bytes, std::string_view name,
                            std::string_view type) override {
    ++calls;
    return process.extract(bytes, name, type);
  }
};

struct WiredService {
  test::ServiceHarness h;
  fs::path home = h.temp / "home";
  std::shared_ptr<MCPAuditLog> audit =
      std::make_shared<MCPAuditLog>(h.temp / "mcp" / "audit.jsonl", h.clock);
  std::shared_ptr<CountingProcess> extractor = std::make_shared<CountingProcess>();
  std::shared_ptr<MCPAttachmentFiles> files =
      std::make_shared<MCPAttachmentFiles>(h.temp / "attachments");

  WiredService() {
    fs::create_directories(home);
    MCPService::Collaborators parts;
    parts.policy = h.policy;
    parts.audit = audit;
    parts.backend = h.backend;
    parts.confirmer = h.confirmer;
    parts.workflows = h.workflows;
    parts.attachmentFiles = files;
    parts.fileServices = std::make_shared<DefaultMCPFileServices>(extractor, home);
    parts.protectedPaths = [this] { return std::vector<fs::path>{h.temp / "mcp"}; };
    parts.tools = test::testTools();
    parts.clock = h.clock;
    h.service = std::make_unique<MCPService>(std::move(parts));
  }
};

TEST(MCPServiceWithFiles, PagesALongAttachmentFromOneExtraction) {
  WiredService w;
  std::string body;
  for (int i = 0; i < 30; ++i)
    body += test::paragraph("Paragraph " + std::to_string(i) + " " + std::string(2000, 'x'));
  w.h.backend->addMessage("msg_1", "work@example.com", "Ann <ann@example.com>", "Report", "See file",
                          {{{"report.docx", "application/octet-stream"}, test::docx(body)}});
  const json::Value first = w.h.call("read_attachment", {{"message_id", "msg_1"}});
  ASSERT_EQ(first["format"], "docx") << first.dump();
  EXPECT_TRUE(first["truncated"].get<bool>());
  const json::Value second =
      w.h.call("read_attachment", {{"message_id", "msg_1"}, {"offset", first["next_offset"]}});
  EXPECT_EQ(second["offset"], first["next_offset"]);
  EXPECT_EQ(w.extractor->calls.load(), 1);
  const std::vector<MCPAuditEntry> entries = w.audit->entries();
  ASSERT_EQ(entries.size(), 2u); // one per call
  EXPECT_EQ(entries.back().tool, "read_attachment");
  EXPECT_EQ(MCPAuditLog(w.h.temp / "mcp" / "audit.jsonl").entries(), entries);
}

TEST(MCPServiceWithFiles, ASavedAttachmentCanGoIntoADraftButAKeyCannot) {
  WiredService w;
  w.h.backend->addMessage("msg_2", "work@example.com", "Ann <ann@example.com>", "Photo", "x",
                          {{{"holiday.png", "image/png"}, "\x89PNG....."}});
  w.h.confirmer->fallback = MCPConfirmOutcome::confirmed;
  const json::Value saved =
      w.h.call("read_attachment", {{"message_id", "msg_2"}, {"save", true}});
  ASSERT_TRUE(saved.contains("saved_path")) << saved.dump();
  const fs::path path = saved["saved_path"].get<std::string>();
  EXPECT_EQ(path.parent_path().parent_path(), w.h.temp / "attachments");
  EXPECT_EQ(path.filename(), "msg_2-0-holiday.png");
  EXPECT_EQ(test::modeOf(path), 0600u);

  const json::Value draft = w.h.call("create_draft", {{"account", "work@example.com"},
                                                       {"to", {"ann@example.com"}},
                                                       {"subject", "Photo"},
                                                       {"body", "Here"},
                                                       {"attachments", {path.string()}}});
  ASSERT_EQ(w.h.backend->createdDrafts.size(), 1u) << draft.dump();
  const MCPOutgoingFile& file = w.h.backend->createdDrafts[0].first.attachments.at(0);
  EXPECT_EQ(file.name, "holiday.png");
  EXPECT_TRUE(file.temporary);

  fs::create_directories(w.home / ".ssh");
  std::ofstream(w.home / ".ssh" / "id_ed25519") << "PRIVATE KEY";
  const json::Value refused = w.h.callFrame(
      "create_draft", {{"account", "work@example.com"},
                       {"to", {"ann@example.com"}},
                       {"subject", "Key"},
                       {"body", "Here"},
                       {"attachments", {(w.home / ".ssh" / "id_ed25519").string()}}});
  EXPECT_TRUE(refused["isError"].get<bool>());
  EXPECT_NE(refused["text"].get<std::string>().find("keys, passwords or agent tokens"),
            std::string::npos);
  EXPECT_EQ(w.h.backend->createdDrafts.size(), 1u);
}

} // namespace
} // namespace mcpkit
