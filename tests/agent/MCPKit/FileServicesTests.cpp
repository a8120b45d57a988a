#include "MCPKit/DefaultMCPFileServices.h"
#include "MCPKit/MCPExtractionProcess.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKit/XLSXText.h"
#include "Support/Concurrency/Cancellation.h"
#include "agent/MCPKit/DocumentBuilders.h"
#include "agent/MCPKit/MCPKitTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <latch>
#include <mutex>
#include <thread>

namespace mcpkit {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

const fs::path extractor = BRISVANE_MCP_EXTRACT;

std::string extractionFailure(MCPExtractionProcess& process, const std::string& bytes,
                              const std::string& name, MCPExtractionProcess::Usage* usage = nullptr) {
  MCPExtractionProcess::Usage ignored;
  try {
    process.extract(bytes, name, "", usage ? *usage : ignored);
  } catch (const MCPToolError& error) {
    return error.message();
  }
  return "no failure";
}

class CountingExtractor : public MCPTextExtractor {
public:
  int calls = 0;
  MCPAttachmentText extract(std::string_view bytes, std::string_view name,
                            std::string_view type) override {
    ++calls;
    return MCPInProcessExtractor().extract(bytes, name, type);
  }
};

TEST(MCPExtractionProcess, ReadsTextInAChildProcess) {
  MCPExtractionProcess process(extractor);
  const MCPAttachmentText pdf = process.extract(test::pdf({"Quarterly numbers"}), "q.pdf", "");
  EXPECT_EQ(pdf.format, MCPAttachmentFormat::pdf);
  EXPECT_EQ(pdf.text, "--- Page 1 of 1 ---\nQuarterly numbers");
  const MCPAttachmentText csv = process.extract("a,b\r\n1,2", "t.csv", "");
  EXPECT_EQ(csv, (MCPAttachmentText{MCPAttachmentFormat::csv, "a,b\n1,2", std::nullopt}));
  EXPECT_EQ(process.extract(test::pdf({""}), "scan.pdf", "").note,
            "This PDF has no text layer (it is probably a scan). Pass save: true to get the file.");
  EXPECT_EQ(extractionFailure(process, test::pdf({"x"}, true), "locked.pdf"),
            "The PDF is password protected.");
  EXPECT_EQ(extractionFailure(process, "%PDF-1.4 broken", "broken.pdf"),
            "The PDF could not be opened. It may be damaged.");
}

TEST(MCPExtractionProcess, RefusesHostilePackagesQuicklyWithLittleMemory) {
  MCPExtractionProcess process(extractor);
  // A bomb of one 100 MiB part, a bomb of many high-ratio parts, and a part that claims 100 MiB.
  const std::string zeros(100u << 20, '\0');
  const std::string single = test::ZipBuilder().add("word/document.xml", zeros).build();
  test::ZipBuilder many;
  many.add("xl/workbook.xml", "<workbook><sheets><sheet name=\"a\"/></sheets></workbook>");
  many.add("xl/worksheets/sheet1.xml", std::string(2u << 20, '<'));
  test::ZipEntry liar{"word/document.xml", "<w:document/>", 8, 100u << 20, {}, false};
  liar.rawData = test::deflateRaw("<w:document/>") + std::string(600000, '\0');
  const std::string lying = test::ZipBuilder().add(liar).build();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {single, "A part of the file is too large to read."},
      {many.build(), "A part of the file is too large to read."},
      {lying, "A part of the file could not be decompressed."},
  };
  MCPExtractionProcess::Usage baseline;
  process.extract("a", "a.txt", "", baseline);
  ASSERT_GT(baseline.peakResidentBytes, 0);
  for (const auto& [bytes, message] : cases) {
    MCPExtractionProcess::Usage usage;
    EXPECT_EQ(extractionFailure(process, bytes, "bomb.docx", &usage), message);
    // The package itself and little more: far below the 100 MiB its parts claim.
    EXPECT_LT(usage.peakResidentBytes - baseline.peakResidentBytes, 16 << 20) << message;
  }
  // An XML part that expands entities is refused as damaged.
  std::string laughs = "<!DOCTYPE d [<!ENTITY a \"" + std::string(1000, 'a') + "\">";
  std::string refs;
  for (int i = 0; i < 1000; ++i)
    refs += "&a;";
  laughs += "<!ENTITY b \"" + refs + "\">]><w:document><w:body><w:p><w:r><w:t>";
  for (int i = 0; i < 1000; ++i)
    laughs += "&b;";
  laughs += "</w:t></w:r></w:p></w:body></w:document>";
  EXPECT_EQ(extractionFailure(process, test::ZipBuilder().add("word/document.xml", laughs).build(),
                              "laughs.docx"),
            "A part of the file is damaged and could not be read.");
  // Names with "../" are only names: nothing is written anywhere.
  const std::string traversal =
      test::ZipBuilder().add("../../evil.txt", "x").add("word/document.xml", "<w:document/>").build();
  EXPECT_EQ(process.extract(traversal, "t.docx", "").note, "The document has no text.");
}

TEST(MCPExtractionProcess, AWorkbookThatRepeatsALongSharedStringCostsItsCappedText) {
  MCPExtractionProcess process(extractor);
  // About 100 KB: one shared string of 48 KiB shown by each of 16,384 cells of one row, 768 MiB
  // of text before the cap.
  const std::string workbook = test::sharedStringRow(48u << 10, 16384);
  EXPECT_LT(workbook.size(), 150000u);
  MCPExtractionProcess::Usage baseline;
  process.extract("a", "a.txt", "", baseline);
  MCPExtractionProcess::Usage usage;
  const MCPAttachmentText text = process.extract(workbook, "row.xlsx", "", usage);
  EXPECT_EQ(text.note,
            "Only the first 64 MB of the workbook's text were read. Pass save: true to get the whole file.");
  EXPECT_LE(text.text.size(), XLSXText::maxTextBytes);
  EXPECT_GT(text.text.size(), XLSXText::maxTextBytes - (64u << 10));
  // The capped text and its reply, not the row's 768 MiB.
  EXPECT_LT(usage.peakResidentBytes - baseline.peakResidentBytes, int64_t(400) << 20);
}

// PDFs that make the PDF library decode, build or run far more than their bytes are refused before
// it opens them, at the cost of the file and the checks' buffers:
// - about 1 MB each: a page whose content stream is a gigabyte of compressed zeros, and one of
//   1.4 GB of zeros in LZW's densest form;
// - tens of kilobytes: 4 MiB of "[" in a content stream (each a new array inside the one before,
//   all kept: hundreds of megabytes), under RunLength and under Flate at about 150 times;
// - a few kilobytes: a page that draws a form that draws the form before it twice, forty levels
//   deep.
TEST(MCPExtractionProcess, HostilePDFsAreRefusedWithLittleMemoryAndWork) {
  MCPExtractionProcess process(extractor);
  const std::string tooLarge = "A part of the file is too large to read.";
  const std::string tooComplex = "The PDF is too complex to read. Pass save: true to get the file instead.";
  const struct {
    const char* name;
    std::string pdf;
    const std::string& refusal;
  } cases[] = {
      {"flate bomb", test::pdfOfStreams({{test::zlibOfZeros(1024), "/Filter /FlateDecode"}}), tooLarge},
      {"lzw bomb", test::pdfOfStreams({{test::lzwOfZeros(190), "/Filter /LZWDecode"}}), tooLarge},
      {"\"[\" under run length",
       test::pdfOfStreams({{test::runLengthRuns(32768, '['), "/Filter /RunLengthDecode"}}), tooComplex},
      {"\"[\" under flate",
       test::pdfOfStreams({{test::zlibFlushedEvery(std::string(4u << 20, '['), 4000), "/Filter /FlateDecode"}}),
       tooComplex},
      {"doubling forms", test::pdfOfDoublingForms(40), tooComplex},
  };
  MCPExtractionProcess::Usage baseline;
  process.extract("a", "a.txt", "", baseline);
  for (const auto& c : cases) {
    EXPECT_LT(c.pdf.size(), 1100000u) << c.name;
    MCPExtractionProcess::Usage usage;
    EXPECT_EQ(extractionFailure(process, c.pdf, "hostile.pdf", &usage), c.refusal) << c.name;
    std::printf("%s: child peak %lld MB above a text's, %.2f s of CPU\n", c.name,
                static_cast<long long>((usage.peakResidentBytes - baseline.peakResidentBytes) >> 20),
                usage.cpuSeconds);
    EXPECT_LT(usage.peakResidentBytes - baseline.peakResidentBytes, int64_t(16) << 20) << c.name;
  }
}

TEST(MCPExtractionProcess, LimitsAreSizedToTheFile) {
  const MCPExtractionProcess::Limits limits;
  const struct {
    std::size_t fileBytes;
    uint64_t cpu;
    uint64_t memory;
  } rows[] = {
      {0, 10, 192u << 20},
      {10000, 11, (192u << 20) + 200000},
      {1u << 20, 11, (192u << 20) + (20u << 20)},
      {50u << 20, 60, (192u << 20) + (1000u << 20)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(limits.cpuFor(row.fileBytes), row.cpu) << row.fileBytes;
    EXPECT_EQ(limits.memoryFor(row.fileBytes), row.memory) << row.fileBytes;
    EXPECT_EQ(limits.secondsFor(row.fileBytes), 2.0 * static_cast<double>(row.cpu)) << row.fileBytes;
  }
  MCPExtractionProcess::Limits fixed;
  fixed.seconds = 0.5;
  EXPECT_EQ(fixed.secondsFor(50u << 20), 0.5);
}

// A read that runs into its limit holds the next one, another agent's waiting for its turn, for no
// longer than that limit: the next is answered as soon as the first child is stopped.
TEST(DefaultMCPFileServices, AReadAtItsLimitHoldsTheNextOneNoLongerThanItsOwnBound) {
  TempDir temp;
  const fs::path child = temp / "child.sh";
  std::ofstream(child) << "#!/bin/sh\nread -r request\ncase \"$request\" in *hang.pdf*) exec sleep 1000;; esac\n"
                          "cat >/dev/null\nprintf '{\"format\":\"text\",\"peak\":1,\"textBytes\":7}\\nminutes'\n";
  fs::permissions(child, fs::perms::owner_all);
  // A hanging child uses no processor time: its wall time, twice its CPU limit, stops it.
  MCPExtractionProcess::Limits limits;
  limits.cpuSeconds = 1;
  limits.cpuSecondsPerMiB = 0;
  // The child process behind a gate that tells when the first read has begun.
  class Started : public MCPTextExtractor {
  public:
    Started(const fs::path& program, MCPExtractionProcess::Limits limits) : process_(program, limits) {}
    MCPAttachmentText extract(std::string_view bytes, std::string_view name, std::string_view type) override {
      begun_.count_down();
      return process_.extract(bytes, name, type);
    }
    std::latch begun_{1};

  private:
    MCPExtractionProcess process_;
  };
  auto started = std::make_shared<Started>(child, limits);
  DefaultMCPFileServices services(started, temp.path());
  std::string first;
  std::thread hostile([&] {
    try {
      services.extract(test::pdf({"x"}), "hang.pdf", "");
    } catch (const MCPToolError& error) {
      first = error.message();
    }
  });
  started->begun_.wait();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(services.extract("minutes", "minutes.txt", "").text, "minutes");
  std::printf("the next read waited %.2f s behind a read whose bound is %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(),
              limits.secondsFor(1));
  hostile.join();
  EXPECT_EQ(first, "Reading the file took too long. Pass save: true to get the file instead.");
}

// A child's answer is its header line and then exactly the text the header announces, well-formed
// UTF-8; anything else is the answer of a damaged reader.
TEST(MCPExtractionProcess, AnAnswerIsItsHeaderAndExactlyTheTextItAnnounces) {
  TempDir temp;
  const struct {
    const char* name;
    std::string answer;
    std::string text; // empty: refused as damaged
  } cases[] = {
      {"text as announced", "{\"format\":\"csv\",\"peak\":1,\"textBytes\":7}\n" + std::string("a,\"b\"\n\0", 7),
       std::string("a,\"b\"\n\0", 7)},
      {"text shorter than announced", "{\"format\":\"text\",\"peak\":1,\"textBytes\":5}\nabc", ""},
      {"text longer than announced", "{\"format\":\"text\",\"peak\":1,\"textBytes\":2}\nabc", ""},
      {"no length", "{\"format\":\"text\",\"peak\":1}\nabc", ""},
      {"ill-formed text", "{\"format\":\"text\",\"peak\":1,\"textBytes\":2}\n\xFF\xFE", ""},
      {"no header line", "{\"format\":\"text\",\"peak\":1,\"textBytes\":0}", ""},
  };
  for (const auto& c : cases) {
    const fs::path answer = temp / "answer";
    std::ofstream(answer, std::ios::binary) << c.answer;
    const fs::path child = temp / "child.sh";
    std::ofstream(child) << "#!/bin/sh\ncat >/dev/null\ncat '" << answer.string() << "'\n";
    fs::permissions(child, fs::perms::owner_all);
    MCPExtractionProcess process(child);
    if (c.text.empty()) {
      EXPECT_EQ(extractionFailure(process, "a", "a.txt"), "The file could not be read. It may be damaged.") << c.name;
    } else {
      EXPECT_EQ(process.extract("a", "a.txt", "").text, c.text) << c.name;
    }
  }
}

TEST(MCPExtractionProcess, AHangOrACrashCostsOnlyTheChild) {
  TempDir temp;
  const fs::path hang = temp / "hang.sh";
  const fs::path crash = temp / "crash.sh";
  std::ofstream(hang) << "#!/bin/sh\nexec sleep 1000\n";
  std::ofstream(crash) << "#!/bin/sh\nkill -SEGV $$\n";
  fs::permissions(hang, fs::perms::owner_all);
  fs::permissions(crash, fs::perms::owner_all);
  MCPExtractionProcess::Limits limits;
  limits.seconds = 0.2;
  MCPExtractionProcess hanging(hang, limits);
  EXPECT_EQ(extractionFailure(hanging, "a", "a.txt"),
            "Reading the file took too long. Pass save: true to get the file instead.");
  MCPExtractionProcess crashing(crash);
  EXPECT_EQ(extractionFailure(crashing, "a", "a.txt"), "The file could not be read. It may be damaged.");
  MCPExtractionProcess missing(temp / "no-such-program");
  EXPECT_NE(extractionFailure(missing, "a", "a.txt"), "no failure");
  MCPExtractionProcess::Limits small;
  small.maxOutputBytes = 100;
  MCPExtractionProcess capped(extractor, small);
  EXPECT_EQ(extractionFailure(capped, std::string(1000, 'x'), "a.txt"),
            "The file's text is too large to read. Pass save: true to get the file instead.");
}

TEST(DefaultMCPFileServices, ExtractsOncePerAttachmentWhileTheAgentPages) {
  auto counting = std::make_shared<CountingExtractor>();
  TempDir temp;
  DefaultMCPFileServices services(counting, temp.path());
  const std::string document = test::docx(test::paragraph(std::string(5000, 'w')));
  for (int64_t offset = 0; offset < 5000; offset += 1000) {
    const MCPAttachmentText text = services.extract(document, "long.docx", "");
    EXPECT_EQ(services.page(text.text, offset, 1000).text.size(), 1000u);
  }
  EXPECT_EQ(counting->calls, 1);
  services.extract(document, "other-name.docx", "");
  EXPECT_EQ(counting->calls, 2);
  for (int i = 0; i < 10; ++i)
    services.extract("text " + std::to_string(i), "t.txt", "");
  services.extract(document, "long.docx", ""); // pushed out by newer texts
  EXPECT_EQ(counting->calls, 13);
  // Failures are not kept.
  EXPECT_THROW(services.extract("MZ", "a.exe", ""), MCPToolError);
  EXPECT_THROW(services.extract("MZ", "a.exe", ""), MCPToolError);
  EXPECT_EQ(counting->calls, 15);
}

// Holds every call until opened (or its request is cancelled); counts the calls and how many ran
// at once.
class HoldingExtractor : public MCPTextExtractor {
public:
  MCPAttachmentText extract(std::string_view bytes, std::string_view, std::string_view) override {
    std::unique_lock guard(lock_);
    ++calls_;
    most_ = std::max(most_, ++running_);
    changed_.notify_all();
    const bool opened = changed_.wait(guard, zarodido::currentStopToken(), [&] { return open_; });
    --running_;
    if (!opened)
      throw zarodido::CancellationError();
    return {MCPAttachmentFormat::text, std::string(bytes), std::nullopt};
  }
  void waitForCalls(int count) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return calls_ >= count; });
  }
  int calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  int most() {
    std::lock_guard guard(lock_);
    return most_;
  }
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex lock_;
  std::condition_variable_any changed_;
  int calls_ = 0, running_ = 0, most_ = 0;
  bool open_ = false;
};

TEST(DefaultMCPFileServices, ReadsOneAttachmentAtATimeAndAWaitingReaderCanGiveUp) {
  auto holding = std::make_shared<HoldingExtractor>();
  TempDir temp;
  DefaultMCPFileServices services(holding, temp.path());
  std::vector<std::string> texts(3);
  std::thread first([&] { texts[0] = services.extract("a", "a.txt", "").text; });
  holding->waitForCalls(1);
  // Another agent reads the same attachment, a third another one: both wait for their turn (or,
  // without a turn, start extractions of their own).
  std::thread same([&] { texts[1] = services.extract("a", "a.txt", "").text; });
  std::thread other([&] { texts[2] = services.extract("b", "b.txt", "").text; });
  while (services.waiting() < 2 && holding->calls() < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A reader whose agent goes away while it waits leaves at once, the first one still reading.
  std::stop_source gone;
  bool gaveUp = false;
  std::thread cancelled([&] {
    zarodido::StopTokenScope scope(gone.get_token());
    try {
      services.extract("c", "c.txt", "");
    } catch (const zarodido::CancellationError&) {
      gaveUp = true;
    }
  });
  while (services.waiting() < 3 && holding->calls() < 4)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  gone.request_stop();
  cancelled.join();
  EXPECT_TRUE(gaveUp);
  EXPECT_EQ(holding->calls(), 1);
  holding->open();
  first.join();
  same.join();
  other.join();
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(holding->most(), 1);
  EXPECT_EQ(holding->calls(), 2) << "the second reader of the same attachment found its text kept";
}

TEST(MCPExtractionProcess, ACancelledReadEndsItsChildAtOnce) {
  TempDir temp;
  const fs::path hang = temp / "hang.sh";
  std::ofstream(hang) << "#!/bin/sh\nexec sleep 1000\n";
  fs::permissions(hang, fs::perms::owner_all);
  MCPExtractionProcess hanging(hang); // its own limit is 120 s
  std::stop_source gone;
  std::thread agentGoes([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone.request_stop();
  });
  zarodido::StopTokenScope scope(gone.get_token());
  MCPExtractionProcess::Usage usage;
  EXPECT_THROW(hanging.extract("a", "a.txt", "", usage), zarodido::CancellationError);
  agentGoes.join();
}

TEST(DefaultMCPFileServices, RefusesSecretsForDraftsAndJudgesRisk) {
  TempDir temp;
  DefaultMCPFileServices services(std::make_shared<MCPInProcessExtractor>(), temp.path());
  fs::create_directories(temp / ".ssh");
  std::ofstream(temp / ".ssh" / "id_rsa") << "key";
  EXPECT_THROW(services.resolveDraftFiles({(temp / ".ssh" / "id_rsa").string()}, {}, std::nullopt),
               MCPToolError);
  EXPECT_EQ(services.assess(std::string_view("MZ"), "a.txt"), "a Windows program");
  EXPECT_EQ(services.assess(std::nullopt, "invoice\u202Efdp.exe"), "direction marks in the name");
  EXPECT_EQ(services.assess(std::string_view("%PDF"), "a.pdf"), std::nullopt);
}

} // namespace
} // namespace mcpkit
