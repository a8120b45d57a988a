/*
 * Checks the verdict that assess gives for an attachment from its bytes and its file name. One
 * table pairs both inputs with the expected finding, or with none, and one loop compares them. The
 * rows cover direction marks in names, programs and packages recognised by content, zip archives
 * judged by their entries, and names that disagree with the content. Rows share no state, so a new
 * case needs only a new row.
 */
#include "MCPKit/MCPAttachmentRisk.h"
#include "agent/MCPKit/DocumentBuilders.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

using Rule = MCPAttachmentRisk::Finding::Rule;
using test::ZipBuilder;

std::string zipWith(const std::string& entry) { return ZipBuilder().add(entry, "x").build(); }

TEST(MCPAttachmentRisk, FindsWhatMustNotBeSaved) {
  // The mark fills bytes 32769 to 32773 and the string ends at 32774. Cutting the last byte leaves
  // CD001 whole, yet that row expects no finding, so the length decides there, not the mark.
  std::string iso(32775, '\0');
  iso.replace(32769, 5, "CD001");
  std::string almostIso = iso.substr(0, 32774);
  // The mark starts at 88, which is 600 - 512, so the last 512 bytes begin with it.
  std::string trailer(600, 'x');
  trailer.replace(88, 4, "koly");
  struct Case {
    std::string name;
    std::string bytes;
    std::string file;
    std::optional<MCPAttachmentRisk::Finding> finding;
  };
  // In a mismatch the second field is the kind found in the bytes and the third the kind the name
  // claims. Content of no known kind, like hello in a.pdf, gives no mismatch.
  const std::vector<Case> cases = {
      {"a reversed extension", "%PDF", "invoice\u202Efdp.exe", {{Rule::directionMarks, "", ""}}},
      {"an isolate anywhere", "plain", "a\u2067b.txt", {{Rule::directionMarks, "", ""}}},
      {"left-to-right marks are fine", "plain", "a\u200Eb.txt", std::nullopt},
      {"text that starts with MZ", "MZ is a nice state", "notes.txt",
       {{Rule::executable, "a Windows program", ""}}},
      {"a script behind a byte-order mark", "\xEF\xBB\xBF#!/bin/sh", "run.txt",
       {{Rule::executable, "a script", ""}}},
      {"an ELF program", "\x7F" "ELF....", "x", {{Rule::executable, "a Linux program", ""}}},
      {"a Mach-O program", "\xCF\xFA\xED\xFE", "x", {{Rule::executable, "a Mac program", ""}}},
      {"an installer package", "xar!....", "x", {{Rule::diskOrPackage, "an installer package", ""}}},
      {"a disk image by its trailer", trailer, "x", {{Rule::diskOrPackage, "a disk image", ""}}},
      {"short and starting with koly", "koly", "x", {{Rule::diskOrPackage, "a disk image", ""}}},
      {"a 32,775-byte ISO image", iso, "x", {{Rule::diskOrPackage, "a disk image", ""}}},
      {"one byte short of an ISO image", almostIso, "x", std::nullopt},
      {"a macro document", zipWith("word/vbaProject.bin"), "a.docx",
       {{Rule::archive, "macros", ""}}},
      {"an app in a zip", zipWith("Tool.app/Contents/Info.plist"), "a.zip",
       {{Rule::archive, "an app", ""}}},
      {"a Java class", zipWith("lib/Main.class"), "a.zip", {{Rule::archive, "a program", ""}}},
      {"a program in a folder", zipWith("docs/setup.exe"), "a.zip",
       {{Rule::archive, "a program or script (setup.exe)", ""}}},
      {"a zip of documents", zipWith("docs/report.pdf"), "a.zip", std::nullopt},
      {"PNG named as a JPEG", "\x89PNG....", "photo.jpg",
       {{Rule::mismatch, "a PNG image", "a JPEG image"}}},
      {"PDF named as a document package", "%PDF-1.4", "letter.docx",
       {{Rule::mismatch, "a PDF", "a zip archive"}}},
      {"unknown content named PDF", "hello", "a.pdf", std::nullopt},
      {"RAR named as text", "Rar!....", "a.txt", std::nullopt},
      {"a trailing dot", "\x89PNG", "photo.jpg.", {{Rule::mismatch, "a PNG image", "a JPEG image"}}},
      {"trailing spaces", "\x89PNG", "photo.jpg  ", {{Rule::mismatch, "a PNG image", "a JPEG image"}}},
      {"a damaged zip is judged by its extension", std::string("PK\x03\x04junk", 8), "a.zip",
       std::nullopt},
      {"a damaged zip named as an image", std::string("PK\x03\x04junk", 8), "a.png",
       {{Rule::mismatch, "a zip archive", "a PNG image"}}},
      {"nothing at all", "", "", std::nullopt},
  };
  // The loop goes on after a failed row, so the row's name in the message is what tells the
  // failures apart.
  for (const Case& c : cases)
    EXPECT_EQ(MCPAttachmentRisk::assess(c.bytes, c.file), c.finding) << c.name;
}

} // namespace
} // namespace mcpkit
