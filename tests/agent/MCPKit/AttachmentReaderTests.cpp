/*
 * Runs generated files through the attachment reader and compares the text, the note or the error
 * message that comes back. Builders assemble ZIP, Word, workbook and PDF bytes in memory, so each
 * test controls the exact structure, sizes and filters. Extraction first picks a format from the
 * bytes, name and type, then hands over to the reader for that format; paging works separately on
 * text already extracted. Many tests use input that is small on disk but large once expanded, and
 * check that it is refused or cut at a stated limit.
 */
#include "MCPKit/MCPAttachmentReader.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPZip.h"
#include "MCPKit/XLSXText.h"
#include "agent/MCPKit/DocumentBuilders.h"

#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

using test::ZipBuilder;
using Format = MCPAttachmentFormat;

// Returns a fixed phrase when the call succeeds, so an expected failure that does not happen shows
// up as a plain mismatch. Exceptions of other types are not caught here.
std::string readerFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const MCPToolError& error) {
    return error.message();
  }
  return "no failure";
}

TEST(MCPAttachmentReaderFormat, ChoosesByContentThenNameThenType) {
  // Carries the main part of both document kinds, to show which one wins: the workbook does, even
  // under a .docx name.
  const std::string both = ZipBuilder().add("word/document.xml", "<a/>").add("xl/workbook.xml", "<a/>").build();
  const std::string neither = ZipBuilder().add("content.xml", "<a/>").build();
  struct Case {
    std::string bytes, name, type;
    std::optional<Format> format;
  };
  // Recognised bytes outrank the name, and a ZIP that is neither document kind is refused even
  // when it is called a.txt. For other bytes the extension, in either letter case, or the declared
  // type decides. A .pdf name without PDF bytes counts for nothing, so the type "text" still
  // yields text there. The dot in "dir.d/file" belongs to the folder and gives no extension.
  const std::vector<Case> cases = {
      {"%PDF-1.7", "notes.txt", "text/plain", Format::pdf},
      {both, "a.docx", "", Format::xlsx},
      {test::docx(""), "a.bin", "", Format::docx},
      {neither, "a.txt", "text/plain", std::nullopt},
      {std::string("PK\x03\x04 broken", 11), "a.txt", "", std::nullopt},
      {"x", "readme", "text/plain", Format::text},
      {"x", "data", "application/json", Format::text},
      {"x", "data", "text/csv", Format::csv},
      {"x", "page", "text/html", Format::html},
      {"x", "TABLE.TSV", "", Format::csv},
      {"x", "page.XHTML", "", Format::html},
      {"x", "letter.rtf", "", Format::text},
      {"x", "dir.d/file", "", std::nullopt},
      {"x", "report.pdf", "application/pdf", std::nullopt},
      {"x", "report.pdf", "text", Format::text},
      {"x", "tab", "text/tab-separated-values", Format::csv},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MCPAttachmentReader::format(c.bytes, c.name, c.type), c.format) << c.name << " " << c.type;
}

TEST(MCPAttachmentReaderText, NormalisesAndDecodes) {
  // Both CRLF and a lone CR become one newline, and a longer run of newlines shrinks to two, which
  // leaves one blank line.
  EXPECT_EQ(MCPAttachmentReader::normalize("a\r\n\r\n\r\nb\rc"), "a\n\nb\nc");
  // Whitespace is trimmed at both ends of the whole text only: the space before y is inside it and
  // stays.
  EXPECT_EQ(MCPAttachmentReader::normalize("  \n x\u200B\n\n\n\n y \n "), "x\n\n y");
  // The length is passed because the UTF-16 data contains a zero byte, at which a plain literal
  // would end. The first two bytes are the byte order mark: FF FE for little-endian here, FE FF
  // for big-endian below.
  EXPECT_EQ(MCPAttachmentReader::decode(std::string("\xFF\xFE\x41\x00", 4)), "A");
  EXPECT_EQ(MCPAttachmentReader::decode(std::string("\xFE\xFF\x00\x42", 4)), "B");
  EXPECT_EQ(MCPAttachmentReader::decode("\xE9"), "\u00E9");
  // The stray 0x80 makes the input invalid as UTF-8, so all of it is read as Windows-1252. The two
  // bytes of the accented letter then become two characters, while the same bytes in the next
  // check decode as one.
  EXPECT_EQ(MCPAttachmentReader::decode("\x80 caf\xC3\xA9"), "\u20AC caf\u00C3\u00A9");
  EXPECT_EQ(MCPAttachmentReader::decode("caf\xC3\xA9"), "caf\u00E9");
  EXPECT_EQ(MCPAttachmentReader::extract("a\r\n\r\n\r\n\r\nb", "x.csv", "").text, "a\n\nb");
  EXPECT_EQ(MCPAttachmentReader::extract("<p>Hi</p><script>x</script>", "a.htm", "").text, "Hi");
  EXPECT_EQ(readerFailure([] { MCPAttachmentReader::extract("MZ", "tool.exe", ""); }),
            "Brisvane can't read text from this kind of file. Pass save: true to get the file "
            "instead.");
}

TEST(MCPAttachmentReaderPaging, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    int64_t offset, limit;
    std::string page;
    bool truncated;
    std::optional<int64_t> next;
  };
  const std::vector<Case> cases = {
      {"abcdef", 2, 3, "cde", true, 5},
      {"abcdef", 6, 3, "", false, std::nullopt},
      {"abcdef", 3, 10, "def", false, std::nullopt},
      {"abcdef", 2, 0, "", true, 2},
      {"a\r\nb\u0301c", 1, 2, "\r\nb\u0301", true, 3},
      {"", 0, 5, "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const MCPAttachmentPage page = MCPAttachmentReader::page(c.text, c.offset, c.limit);
    EXPECT_EQ(page.text, c.page) << c.text << " " << c.offset;
    EXPECT_EQ(page.truncated, c.truncated) << c.text << " " << c.offset;
    EXPECT_EQ(page.nextOffset, c.next) << c.text << " " << c.offset;
  }
}

TEST(MCPAttachmentReaderDocuments, ReadsParagraphsTablesAndRunsOnly) {
  // Runs in one paragraph join without a separator, a tab element becomes a tab and a break
  // becomes a newline. The break closes its paragraph here, so its newline and the paragraph's own
  // make the blank line in the result. Deleted text and field instructions are dropped, and table
  // cells are joined by tabs.
  const std::string body =
      test::paragraph("Dear Ann,") +
      "<w:p><w:r><w:t>A</w:t></w:r><w:r><w:tab/><w:t xml:space=\"preserve\"> B</w:t><w:br/>"
      "<w:delText>gone</w:delText><w:instrText>FIELD</w:instrText></w:r></w:p>"
      "<w:tbl><w:tr><w:tc>" + test::paragraph("A") + "</w:tc><w:tc>" + test::paragraph("B") +
      "</w:tc></w:tr></w:tbl>";
  const MCPAttachmentText text = MCPAttachmentReader::extract(test::docx(body), "a.docx", "");
  EXPECT_EQ(text.format, Format::docx);
  EXPECT_EQ(text.text, "Dear Ann,\nA\t B\n\nA\tB");
  EXPECT_EQ(text.note, std::nullopt);
  // A document without text is not a failure: the caller gets empty text and a note.
  EXPECT_EQ(MCPAttachmentReader::extract(test::docx("<w:p/>"), "a.docx", "").note,
            "The document has no text.");
  // Without word/document.xml the ZIP is not recognised as a document, whatever its name says.
  EXPECT_EQ(readerFailure([] {
              MCPAttachmentReader::extract(ZipBuilder().add("word/other.xml", "<a/>").build(),
                                           "a.docx", "");
            }),
            "Brisvane can't read text from this kind of file. Pass save: true to get the file "
            "instead.");
  // Here the part exists, so the format is recognised, and the unclosed element fails later with a
  // different message.
  EXPECT_EQ(readerFailure([] {
              MCPAttachmentReader::extract(ZipBuilder().add("word/document.xml", "<w:p>").build(),
                                           "a.docx", "");
            }),
            "A part of the file is damaged and could not be read.");
}

std::string cellsRow(const std::string& cells) { return "<row>" + cells + "</row>"; }

TEST(MCPAttachmentReaderSpreadsheets, ReadsSheetsRowsAndCellTypes) {
  // A cell's s attribute is an index into cellXfs, not a format number. For example s="4" leads to
  // format 164, an elapsed time that is read as a date, while s="5" leads to 165, whose d, y and s
  // are only quoted text, so 2 stays 2.
  const std::string styles =
      R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="[h]:mm:ss"/>)"
      R"(<numFmt numFmtId="165" formatCode="0.00 &quot;days&quot;"/></numFmts>)"
      R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="20"/>)"
      R"(<xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>)";
  // Cells without a reference follow the previous one, so the third row fills A, B and C. Shared
  // string 9 does not exist, which leaves row 5 empty and out of the text. XFE lies past the last
  // column and is dropped, while the lowercase b6 is read as column B.
  const std::vector<test::Sheet> sheets = {
      {"Data/2025",
       cellsRow(R"(<c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c>)") +
           cellsRow(R"(<c r="C2" t="inlineStr"><is><t>only C</t></is></c><c r="D2"/>)") +
           cellsRow(R"(<c r="A3" t="b"><v>0</v></c><c t="b"><v>1</v></c><c><v>7</v></c>)") +
           cellsRow(R"(<c r="A4" s="1"><v>45000</v></c><c r="B4" s="2"><v>45000.5</v></c>)"
                    R"(<c r="C4" s="3"><v>0.75</v></c><c r="D4"><v>45000</v></c>)"
                    R"(<c r="E4" s="4"><v>1.5</v></c><c r="F4" s="5"><v>2</v></c>)") +
           cellsRow(R"(<c r="A5"/><c r="B5" t="s"><v>9</v></c>)") +
           cellsRow(R"(<c r="XFE6"><v>dropped</v></c><c r="b6"><v>lower</v></c>)")},
      {"Second", cellsRow(R"(<c r="A1" t="str"><v>formula</v><f>1+1</f></c>)")},
  };
  // The tab and the newline inside the shared strings come out as spaces, since otherwise they
  // would look like a new column or row.
  const std::string bytes = test::xlsx(sheets, {"Name\twith tab", "multi\nline"}, styles);
  const MCPAttachmentText text = MCPAttachmentReader::extract(bytes, "book.xlsx", "");
  EXPECT_EQ(text.format, Format::xlsx);
  EXPECT_EQ(text.text, "## Sheet: Data/2025\n"
                       "Name with tab\t\tmulti line\n"
                       "\t\tonly C\n"
                       "FALSE\tTRUE\t7\n"
                       "2023-03-15\t2023-03-15 12:00:00\t18:00:00\t45000\t1899-12-31 12:00:00\t2\n"
                       "\tlower\n\n"
                       "## Sheet: Second\n"
                       "formula");
}

// The date test reads a number format as the pattern "[^"]*"|\[[^\]]*\]|\\. would strip it, in one
// pass: a styles part can hold a megabyte format code, and the pattern retried the rest of the code
// from every unclosed "[" (64 KB of "[0" took 21 seconds).
TEST(MCPAttachmentReaderSpreadsheets, DateFormatsReadInOnePassAsThePatternWould) {
  // The plain definition of the rule, used as a reference: strip quoted text, bracketed parts and
  // escaped characters, then look for a date letter in what is left.
  const auto byPattern = [](std::string_view code) {
    static const zarodido::text::Regex literal(R"xx("[^"]*"|\[[^\]]*\]|\\.)xx");
    return zarodido::text::lowercased(literal.replaceAll(code, "")).find_first_of("dmyhs") !=
           std::string::npos;
  };
  // The order in which literals open matters. In [a"]d" the bracket opens first and swallows the
  // quote, so d counts; in "["d] the quote opens first, with the same result. Two backslashes
  // before d form one complete escape, so d counts there too.
  for (const std::string code :
       {"[h]:mm:ss", "dd/mm/yyyy", "0.00 \"days\"", "#,##0;[Red]-#,##0", "\\d0", "\\\\d",
        "\"unclosed d", "[unclosed d", "[a\"]d\"", "\"[\"d]", "\\\nd", "\\\xC3\xA9", "x\\",
        "\"a\"\"b\"y", "[[]]s", "]d[", "0\"\\\"d"}) {
    EXPECT_EQ(XLSXText::isDateFormat(code), byPattern(code)) << code;
  }
  // Repeats the unit until the code holds at least 1 MiB.
  const auto repeated = [](std::string_view unit) {
    std::string out;
    while (out.size() < (1u << 20))
      out += unit;
    return out;
  };
  // An unclosed bracket is no literal, so a d after many of them still makes a date. When one
  // bracket closes at the very end, the first opening one reaches to it and hides each y in
  // between. The flags are written out because the reference pattern is too slow for these
  // lengths.
  const struct {
    const char* name;
    std::string code;
    bool date;
  } hostile[] = {
      {"unclosed brackets", repeated("[0"), false},
      {"unclosed brackets then a day", repeated("[0") + "d", true},
      {"unclosed quotes", "\"" + repeated("0\"0"), false},
      {"escapes", repeated("\\d"), false},
      {"a closing bracket at the very end", repeated("[y") + "]", false},
  };
  for (const auto& c : hostile)
    EXPECT_EQ(XLSXText::isDateFormat(c.code), c.date) << c.name;
}

TEST(MCPAttachmentReaderSpreadsheets, HelpersFollowTheFileFormat) {
  // Columns count from zero: AA is 1 * 26 + 1 - 1 = 26. XFD, the last column of the file format,
  // is 16,383. The next one still gets a number here; dropping it is left to the row reader.
  EXPECT_EQ(XLSXText::column("A1"), 0);
  EXPECT_EQ(XLSXText::column("AA10"), 26);
  EXPECT_EQ(XLSXText::column("XFD1"), 16383);
  EXPECT_EQ(XLSXText::column("XFE1"), 16384);
  EXPECT_EQ(XLSXText::column("b2"), 1);
  EXPECT_EQ(XLSXText::column("1A"), std::nullopt);
  EXPECT_EQ(XLSXText::column(""), std::nullopt);
  EXPECT_TRUE(XLSXText::isDateFormat("[h]:mm:ss"));
  EXPECT_TRUE(XLSXText::isDateFormat("dd/mm/yyyy"));
  EXPECT_FALSE(XLSXText::isDateFormat("0.00 \"days\""));
  EXPECT_FALSE(XLSXText::isDateFormat("#,##0;[Red]-#,##0"));
  EXPECT_FALSE(XLSXText::isDateFormat("\\d0"));
  // Workbook dates count a 29 February 1900 that never existed as day 60, so day 61 is 1 March.
  EXPECT_EQ(XLSXText::date(61), "1900-03-01");
  // An index outside the shared strings, on either side, gives an empty cell instead of an error.
  EXPECT_EQ(XLSXText::cell("3", "s", 0, {"a"}, {}), "");
  EXPECT_EQ(XLSXText::cell("-1", "s", 0, {"a"}, {}), "");
  // A leading space keeps the value from being read as a number, so it is returned unchanged even
  // under a date style. An exponent is accepted: 1e0 is day 1.
  EXPECT_EQ(XLSXText::cell(" 45000", "", 1, {}, {1}), " 45000");
  EXPECT_EQ(XLSXText::cell("1e0", "", 1, {}, {1}), "1899-12-31");
}

TEST(MCPAttachmentReaderSpreadsheets, FollowsWorkbookStructure) {
  // No relationships part: sheets are found at their default paths by position; two sheet
  // entries naming one part give one block; a sheet whose part is missing is left out.
  const std::string noRels =
      ZipBuilder()
          .add("xl/workbook.xml", R"(<workbook><sheets><sheet name="One"/><sheet name="Two"/>)"
                                  R"(<sheet name="Gone"/></sheets></workbook>)")
          .add("xl/worksheets/sheet1.xml", "<sheetData><row><c t=\"str\"><v>1</v></c></row></sheetData>")
          .add("xl/worksheets/sheet2.xml", "<sheetData><row><c t=\"str\"><v>2</v></c></row></sheetData>")
          .build();
  EXPECT_EQ(MCPAttachmentReader::extract(noRels, "a.xlsx", "").text,
            "## Sheet: One\n1\n\n## Sheet: Two\n2");
  // The id attribute uses the prefix x in place of the customary r, and the target begins with a
  // slash, which means from the package root and not from xl/. Both must still lead to the part.
  const std::string shared =
      ZipBuilder()
          .add("xl/workbook.xml", R"(<workbook xmlns:x="r"><sheets><sheet name="A" x:id="r1"/>)"
                                  R"(<sheet name="B" x:id="r1"/></sheets></workbook>)")
          .add("xl/_rels/workbook.xml.rels",
               R"(<Relationships><Relationship Id="r1" Target="/xl/data.xml"/></Relationships>)")
          .add("xl/data.xml", "<sheetData><row><c t=\"str\"><v>x</v></c></row></sheetData>")
          .build();
  EXPECT_EQ(MCPAttachmentReader::extract(shared, "a.xlsx", "").text, "## Sheet: A\nx");
  // The workbook part is present, so the format is chosen, but an empty part is not XML.
  const std::string noWorkbook = ZipBuilder().add("xl/workbook.xml", "").build();
  EXPECT_EQ(readerFailure([&] { MCPAttachmentReader::extract(noWorkbook, "a.xlsx", ""); }),
            "A part of the file is damaged and could not be read.");
  std::string names;
  for (int i = 0; i < 300; ++i)
    names += "<sheet name=\"S" + std::to_string(i) + "\"/>";
  // Each of the 300 sheets gets its own part, so the cut after S255 comes from a limit of 256
  // sheets and not from parts being shared.
  ZipBuilder many;
  many.add("xl/workbook.xml", "<workbook><sheets>" + names + "</sheets></workbook>");
  for (int i = 1; i <= 300; ++i)
    many.add("xl/worksheets/sheet" + std::to_string(i) + ".xml",
             "<sheetData><row><c t=\"str\"><v>v</v></c></row></sheetData>");
  const std::string text = MCPAttachmentReader::extract(many.build(), "a.xlsx", "").text;
  EXPECT_NE(text.find("## Sheet: S255\n"), std::string::npos);
  EXPECT_EQ(text.find("## Sheet: S256\n"), std::string::npos);
}

TEST(MCPAttachmentReaderSpreadsheets, ASheetOverTheBudgetEndsTheText) {
  // Sizes come from the directory: a first sheet recorded as larger than 100 MiB (stored, so its
  // data is not inflated) leaves the text empty without reading it.
  test::ZipEntry big{"xl/worksheets/sheet1.xml", "<sheetData/>", 0,
                     static_cast<uint32_t>(XLSXText::sheetBudgetBytes + 1), {}, false};
  const std::string bytes =
      ZipBuilder()
          .add("xl/workbook.xml", R"(<workbook><sheets><sheet name="Big"/></sheets></workbook>)")
          .add(big)
          .build();
  const MCPAttachmentText text = MCPAttachmentReader::extract(bytes, "a.xlsx", "");
  // Passing the budget raises no error: reading stops, and the note is the one for a workbook
  // without values.
  EXPECT_EQ(text.text, "");
  EXPECT_EQ(text.note, "The workbook has no cell values.");
}

// A workbook of one sheet whose data is `sheet`, with `shared` as its shared strings (stored).
std::string workbook(const std::string& sheet, const std::string& shared = "") {
  ZipBuilder zip;
  zip.add("xl/workbook.xml", R"(<workbook><sheets><sheet name="S"/></sheets></workbook>)")
      .add("xl/worksheets/sheet1.xml", "<sheetData>" + sheet + "</sheetData>");
  // Stored without compression, so even a very repetitive string does not meet the ratio check for
  // inflated parts.
  if (!shared.empty())
    zip.add("xl/sharedStrings.xml", "<sst><si><t>" + shared + "</t></si></sst>", 0);
  return zip.build();
}

// The text goes into the XML as it is, so it must not contain markup characters.
std::string inlineCell(const std::string& reference, const std::string& text) {
  return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

TEST(MCPAttachmentReaderSpreadsheets, HostileWorkbooksCostAboutTheirText) {
  // With one tab per empty column these 2,000 short rows would grow to about 32 MB.
  std::string farRows;
  for (int i = 1; i <= 2000; ++i)
    farRows += "<row>" + inlineCell("XFD" + std::to_string(i), "x") + "</row>";
  // A and R have 16 empty columns between them, which takes 17 tabs. S is one column further, and
  // the gap of 17 collapses to a single tab. Gaps before the first value in a row follow the same
  // rule.
  const std::string gap16 = "<row>" + inlineCell("A1", "a") + inlineCell("R1", "r") + "</row>";
  const std::string gap17 = "<row>" + inlineCell("A1", "a") + inlineCell("S1", "s") + "</row>";
  struct Case {
    const char* name;
    std::string sheet;
    std::string text;
  };
  const std::vector<Case> cases = {
      // A cell far to the right is one separator away, not 16,383.
      {"one cell at XFD", "<row>" + inlineCell("XFD1", "x") + "</row>", "\tx"},
      {"a column of cells at XFD", farRows, [] {
         std::string text;
         for (int i = 0; i < 2000; ++i)
           text += (i ? "\n\tx" : "\tx");
         return text;
       }()},
      // Short runs of empty cells keep the columns apart as before; a longer run is one tab.
      {"16 empty cells", gap16, "a" + std::string(17, '\t') + "r"},
      {"17 empty cells", gap17, "a\ts"},
      {"empty cells before a value", "<row>" + inlineCell("D1", "d") + "</row>", "\t\t\td"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MCPAttachmentReader::extract(workbook(c.sheet), "a.xlsx", "").text, "## Sheet: S\n" + c.text)
        << c.name;
}

TEST(MCPAttachmentReaderSpreadsheets, SheetRecordsThatShareOnePartAreReadOnce) {
  // 100 sheet records, each through its own relationship to its own directory name, every name
  // pointing at the data of one part: the part is inflated once.
  std::string sheets, rels;
  ZipBuilder zip;
  zip.add("xl/worksheets/data.xml", "<sheetData><row>" + inlineCell("A1", "x") + "</row></sheetData>");
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    sheets += R"(<sheet name="S)" + n + R"(" r:id="r)" + n + R"("/>)";
    rels += R"(<Relationship Id="r)" + n + R"(" Target="worksheets/alias)" + n + R"(.xml"/>)";
    test::ZipEntry alias{"xl/worksheets/alias" + n + ".xml", "", 8, {}, {}, false};
    // The entry has no data of its own. As all the names differ, the repeats can be recognised
    // only by the data they point at, and just the first sheet gives a block.
    alias.sameDataAs = "xl/worksheets/data.xml";
    zip.add(std::move(alias));
  }
  zip.add("xl/workbook.xml", "<workbook><sheets>" + sheets + "</sheets></workbook>")
      .add("xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>");
  EXPECT_EQ(MCPAttachmentReader::extract(zip.build(), "a.xlsx", "").text, "## Sheet: S0\nx");
}

TEST(MCPAttachmentReaderSpreadsheets, EveryInflatedPartPassesTheRatioCheck) {
  // 512 KiB of one letter deflates to about 500 bytes: far past what a real part compresses to,
  // and no longer let through for being under 1 MiB.
  const std::string sheet = "<sheetData><row>" + inlineCell("A1", std::string(512 * 1024, 'x')) + "</row></sheetData>";
  const std::string bytes = ZipBuilder()
                                .add("xl/workbook.xml", R"(<workbook><sheets><sheet name="S"/></sheets></workbook>)")
                                .add("xl/worksheets/sheet1.xml", sheet)
                                .build();
  EXPECT_EQ(readerFailure([&] { MCPAttachmentReader::extract(bytes, "a.xlsx", ""); }),
            "A part of the file is too large to read.");
  // The check must leave ordinary parts readable: 199 equal letters compress well too, but the
  // part is tiny and still reads, as does a short piece of markup.
  const MCPZip zip(ZipBuilder().add("tiny", std::string(199, 'x')).add("real", "<a>1</a><a>2</a>").build());
  EXPECT_EQ(zip.read("tiny"), std::string(199, 'x'));
  EXPECT_EQ(zip.read("real"), "<a>1</a><a>2</a>");
}

TEST(MCPAttachmentReaderSpreadsheets, TheTextOfAWorkbookIsCappedAsAPDFsIs) {
  // One shared string of 1 MiB in 80 rows would be 80 MiB of text.
  std::string letters(1 << 20, 'a');
  // A simple generator with a fixed start, so each run gets the same letters. The upper bits are
  // used because the low bits of such a generator repeat after short cycles.
  uint32_t state = 1;
  for (char& c : letters) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  std::string rows;
  // Each row refers to shared string 0, so the file stays near 1 MiB while its text would pass the
  // cap.
  for (int i = 1; i <= 80; ++i)
    rows += "<row><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c></row>";
  const MCPAttachmentText text = MCPAttachmentReader::extract(workbook(rows, letters), "a.xlsx", "");
  EXPECT_LE(text.text.size(), XLSXText::maxTextBytes);
  // The lower bound allows for a stop up to 2 MiB early, as one cell alone is 1 MiB. It rules out
  // a result that is empty or cut far too soon.
  EXPECT_GT(text.text.size(), XLSXText::maxTextBytes - (2u << 20));
  EXPECT_EQ(text.note, "Only the first 64 MB of the workbook's text were read. Pass save: true to get the whole file.");
}

TEST(MCPAttachmentReaderSpreadsheets, RowsAreWrittenAsTheirCellsAreReadUpToTheCap) {
  const auto cell = [](const std::string& reference, const std::string& text) {
    return "<c r=\"" + reference + "\" t=\"str\"><v>" + text + "</v></c>";
  };
  struct Case {
    const char* name;
    std::string rows;
    std::string text;
  };
  // The last cell written to a column wins, even when it is empty, and cells arriving out of order
  // are put back in column order. A row that ends up empty leaves no blank line behind.
  const std::vector<Case> cases = {
      {"in column order", "<row>" + cell("A1", "a") + cell("C1", "c") + "</row>", "a\t\tc"},
      {"a cell back at an earlier column replaces it",
       "<row>" + cell("B1", "b") + cell("A1", "a") + cell("B1", "c") + "</row>", "a\tc"},
      {"the same column twice in order", "<row>" + cell("A1", "a") + cell("A1", "b") + "</row>", "b"},
      {"an empty cell takes an earlier one away",
       "<row>" + cell("A1", "a") + cell("B1", "b") + cell("B1", "") + "</row>", "a"},
      {"a row out of order after one in order",
       "<row>" + cell("A1", "x") + "</row><row>" + cell("B2", "b") + cell("A2", "a") + "</row>",
       "x\na\tb"},
      {"a row that ends empty after a reordering",
       "<row>" + cell("A1", "x") + "</row><row>" + cell("B2", "b") + cell("B2", "") + "</row>" +
           "<row>" + cell("A3", "y") + "</row>",
       "x\ny"},
  };
  for (const Case& c : cases) {
    // Starts with text already in place, to show that rewriting a row never reaches back into what
    // was there before.
    std::string text = "head\n";
    // False means that everything was written; the capped call below returns true.
    EXPECT_FALSE(XLSXText::appendRows(text, "<sheetData>" + c.rows + "</sheetData>", {}, {}));
    EXPECT_EQ(text, "head\n" + c.text) << c.name;
  }

  // One shared string in 2,000 cells of a row is 2,000 times the string: the text stops at the
  // cap, inside the row, and never inside a character.
  std::string row = "<row>";
  for (int i = 0; i < 2000; ++i)
    row += "<c r=\"" + test::columnName(i) + "1\" t=\"s\"><v>0</v></c>";
  row += "</row><row><c t=\"str\"><v>later</v></c></row>";
  std::string accents;
  for (int i = 0; i < 2000; ++i)
    accents += "\u00E9";
  // The cap of 100,001 is odd for the sake of the accents, which take two bytes each. A cell is
  // 4,000 bytes and a tab, so 24 cells fill 96,024 bytes and leave 3,977. Only 3,976 of those hold
  // whole characters, which gives 100,000 bytes and explains the lower bound.
  for (const std::string& string : {test::letters(4096), accents}) {
    std::string text;
    EXPECT_TRUE(XLSXText::appendRows(text, "<sheetData>" + row + "</sheetData>", {string}, {}, 100001));
    EXPECT_LE(text.size(), 100001u);
    EXPECT_GE(text.size(), 100000u);
    EXPECT_TRUE(zarodido::text::isValidUTF8(text));
    EXPECT_EQ(text.substr(0, string.size() + 1), string + "\t");
    // Once the cap is hit, later rows are not read either.
    EXPECT_EQ(text.find("later"), std::string::npos);
  }
}

TEST(MCPAttachmentReaderPDF, MarksEveryPageAndNotesMissingText) {
  // The .bin name plays no part, because the bytes already say PDF. The empty second page keeps
  // its marker, and one page with text is enough to leave out the note about a scan.
  const MCPAttachmentText two =
      MCPAttachmentReader::extract(test::pdf({"Hello there", ""}), "scan.bin", "");
  EXPECT_EQ(two.format, Format::pdf);
  EXPECT_EQ(two.text, "--- Page 1 of 2 ---\nHello there\n\n--- Page 2 of 2 ---");
  EXPECT_EQ(two.note, std::nullopt);

  const MCPAttachmentText scan = MCPAttachmentReader::extract(test::pdf({"", ""}), "a.pdf", "");
  EXPECT_EQ(scan.note,
            "This PDF has no text layer (it is probably a scan). Pass save: true to get the file.");
  // The header alone selects the PDF reader, so this fails on opening and not as an unsupported
  // kind of file.
  EXPECT_EQ(readerFailure([] { MCPAttachmentReader::extract("%PDF-1.4\ngarbage", "a.pdf", ""); }),
            "The PDF could not be opened. It may be damaged.");
  EXPECT_EQ(readerFailure([] { MCPAttachmentReader::extract(test::pdf({"secret"}, true), "a.pdf", ""); }),
            "The PDF is password protected.");
}

// Streams the PDF library would decode while reading the text are measured first: one that
// expands far beyond its compressed size, alone, nested, or spread over many small streams, is
// refused before the library runs; compressed text within the ratio is read.
TEST(MCPAttachmentReaderPDF, AFlateBombIsRefusedBeforeTheLibraryDecodesIt) {
  const std::string gigabyte = test::zlibOfZeros(1024);
  const std::string flate = "/Filter /FlateDecode";
  const std::string bomb = test::pdfOfStreams({{gigabyte, flate}});
  // Zeros deflate by about a thousand to one, so a gibibyte fits in roughly 1 MB. The check makes
  // sure that the file itself stays small.
  EXPECT_LT(bomb.size(), 1100000u);
  const test::PDFStream small{test::zlibOfZeros(1), flate};
  // The long keyword line puts extra characters between the word stream and its line end, and
  // shifts what follows by five bytes; the data must still be found. The position comes from the
  // first file, which is built from the same input and so has the same bytes. In the last row the
  // streams are small one by one and must be added up.
  const std::vector<std::pair<std::string, std::string>> bombs = {
      {"one stream", bomb},
      {"nested", test::pdfOfStreams({{test::deflateZlib(gigabyte), "/Filter [/FlateDecode /FlateDecode]"}})},
      {"after a long keyword line",
       test::pdfOfStreams({{gigabyte, flate}}).replace(bomb.find("stream\n"), 7, "stream   x\r\n")},
      {"many small streams", test::pdfOfStreams(std::vector<test::PDFStream>(1000, small))},
  };
  for (const auto& [name, bytes] : bombs)
    EXPECT_EQ(readerFailure([&] { MCPAttachmentReader::extract(bytes, "bomb.pdf", ""); }),
              "A part of the file is too large to read.")
        << name;

  std::string lines;
  for (int i = 0; i < 90; ++i)
    lines += "Line " + std::to_string(i) + " of the report\n";
  // Removes the last newline, so the page content does not end in an empty line.
  lines.pop_back();
  // A filter array lists its filters in decoding order. The second stream is deflated twice and
  // names the filter twice, so legitimate nesting has to keep working.
  const std::string compressed = test::pdfOfStreams(
      {{test::deflateZlib(test::pdfContent("Hello there")), flate},
       {test::deflateZlib(test::deflateZlib(test::pdfContent(lines))), "/Filter [/FlateDecode /FlateDecode]"}});
  const MCPAttachmentText text = MCPAttachmentReader::extract(compressed, "a.pdf", "");
  EXPECT_NE(text.text.find("Hello there"), std::string::npos);
  EXPECT_NE(text.text.find("Line 89 of the report"), std::string::npos);
}

// LZW reaches over 1,300 times its size, RunLength 64 times, and filters multiply in a chain; a
// text filter hides a zlib stream's header. Each is measured through the filters the stream lists
// and refused past the ratio; text under each filter, and a long stream within the ratio, still
// read.
TEST(MCPAttachmentReaderPDF, StreamsUnderEveryExpandingFilterAreMeasured) {
  // Run-length data for long runs is itself repetitive and deflates well. Fewer than 20,000 bytes
  // then stand in the file, and the growth of the two filters multiplies.
  const std::string flateOfRuns = test::deflateZlib(test::runLengthRuns((std::size_t(1) << 19) - 1024));
  ASSERT_LT(flateOfRuns.size(), 20000u);
  // PDF allows short filter names, such as LZW, A85, Fl and RL, and they must be measured like the
  // long ones. A length given as a reference to another object must not let a stream go
  // unmeasured.
  const std::vector<std::pair<std::string, std::string>> bombs = {
      {"lzw", test::pdfOfStreams({{test::lzwOfZeros(20), "/Filter /LZWDecode"}})},
      {"lzw, short name in an array", test::pdfOfStreams({{test::lzwOfZeros(20), "/Filter [/LZW]"}})},
      {"flate then run length", test::pdfOfStreams({{flateOfRuns, "/Filter [/FlateDecode /RunLengthDecode]"}})},
      {"hex then flate", test::pdfOfStreams({{test::asciiHex(test::zlibOfZeros(64)), "/Filter [/ASCIIHexDecode /FlateDecode]"}})},
      {"ascii85 then lzw", test::pdfOfStreams({{test::ascii85(test::lzwOfZeros(20)), "/Filter [/A85 /LZW]"}})},
      {"lzw, length by reference", test::pdfOfStreams({{test::lzwOfZeros(20), "/Filter /LZWDecode /Length 9 0 R"}})},
  };
  for (const auto& [name, bytes] : bombs)
    EXPECT_EQ(readerFailure([&] { MCPAttachmentReader::extract(bytes, "bomb.pdf", ""); }),
              "A part of the file is too large to read.")
        << name;

  const std::string hello = test::pdfContent("Hello there");
  // A stream whose output passes the allowance of a mebibyte well within the ratio.
  const std::string longStream = "% " + test::letters(3u << 20) + "\n" + hello;
  const std::vector<std::pair<std::string, test::PDFStream>> texts = {
      {"lzw", {test::lzwLiterals(hello), "/Filter /LZWDecode"}},
      {"run length", {test::runLengthCopy(hello), "/Filter /RunLengthDecode"}},
      {"hex", {test::asciiHex(hello), "/Filter /ASCIIHexDecode"}},
      {"ascii85 then flate", {test::ascii85(test::deflateZlib(hello)), "/Filter [/ASCII85Decode /FlateDecode]"}},
      {"flate then run length", {test::deflateZlib(test::runLengthCopy(hello)), "/Filter [/Fl /RL]"}},
      {"long flate stream", {test::deflateZlib(longStream), "/Filter /FlateDecode"}},
      {"long run length stream", {test::runLengthCopy(longStream), "/Filter /RunLengthDecode"}},
  };
  for (const auto& [name, stream] : texts) {
    const MCPAttachmentText text = MCPAttachmentReader::extract(test::pdfOfStreams({stream}), "a.pdf", "");
    EXPECT_NE(text.text.find("Hello there"), std::string::npos) << name << ": " << text.text.substr(0, 200);
  }
}

// Files whose objects are read where their cross-reference sections say, as the library reads
// them: updated ones show their last text; one with a cross-reference stream reads as any other.
TEST(MCPAttachmentReaderPDF, UpdatedFilesAndCrossReferenceStreamsShowTheirText) {
  // Takes the length from the data itself, not counting the newline before endstream.
  const auto contents = [](const std::string& text) {
    const std::string data = test::pdfContent(text);
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  // Object 5 is the content of the page, and the update gives it a new version. The second update
  // in the table builds on this result, so a reader has to follow the chain to the latest one.
  const std::string once = test::pdfUpdated(test::pdf({"First draft"}), {{5, contents("Second draft")}});
  // In the last case the objects are numbered by their place in the list, starting at 1. The page
  // refers to 4 for its content and 5 for its font, so changing the order would break the
  // references.
  const struct {
    const char* name;
    std::string pdf;
    std::string text;
  } cases[] = {
      {"updated once", once, "Second draft"},
      {"updated twice", test::pdfUpdated(once, {{5, contents("Final text")}}), "Final text"},
      {"a cross-reference stream",
       test::pdfOfObjectsWithXRefStream({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                                         "<< /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
                                         contents("Hello there"),
                                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}),
       "Hello there"},
  };
  for (const auto& c : cases) {
    const MCPAttachmentText text = MCPAttachmentReader::extract(c.pdf, "a.pdf", "");
    EXPECT_NE(text.text.find(c.text), std::string::npos) << c.name << ": " << text.text;
  }
}

TEST(MCPAttachmentReaderPDF, ReadsAtMostTheBoundedNumberOfPages) {
  // Three pages past the limit make 5,003. The page markers and the note give that full count, not
  // the number of pages read. The 5000 and 5001 below are written out, so a new limit means
  // changing them too.
  std::vector<std::string> pages(MCPAttachmentReader::maxPDFPages + 3, "p");
  const MCPAttachmentText text = MCPAttachmentReader::extract(test::pdf(pages), "a.pdf", "");
  const std::string total = std::to_string(pages.size());
  EXPECT_NE(text.text.find("--- Page 5000 of " + total + " ---"), std::string::npos);
  EXPECT_EQ(text.text.find("--- Page 5001 of"), std::string::npos);
  EXPECT_EQ(text.note, "Only the first 5000 of " + total +
                           " pages were read. Pass save: true to get the whole file.");
}

} // namespace
} // namespace mcpkit
