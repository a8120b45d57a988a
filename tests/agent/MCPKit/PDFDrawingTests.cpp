#include "MCPKit/MCPToolError.h"
#include "MCPKit/PDFDrawing.h"
#include "MCPKit/PDFLexer.h"
#include "agent/MCPKit/DocumentBuilders.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

const std::string tooComplex =
    "The PDF is too complex to read. Pass save: true to get the file instead.";

// The tokens as one line: names as /x, numbers as #x (#~x when not an integer), strings as
// (n bytes), keywords as written.
std::string tokens(std::string_view input, PDFLexer::Mode mode, std::size_t piece) {
  PDFLexer lexer(mode);
  std::string out;
  const PDFLexer::Sink sink = [&](const PDFToken& t) {
    if (!out.empty())
      out += ' ';
    switch (t.kind) {
    case PDFToken::Kind::name:
      out += "/" + std::string(t.text);
      break;
    case PDFToken::Kind::number:
      out += (t.integer ? "#" : "#~") + std::string(t.text);
      break;
    case PDFToken::Kind::string:
      out += "(" + std::to_string(t.stringBytes) + ")";
      break;
    case PDFToken::Kind::arrayOpen:
      out += "[";
      break;
    case PDFToken::Kind::arrayClose:
      out += "]";
      break;
    case PDFToken::Kind::dictionaryOpen:
      out += "<<";
      break;
    case PDFToken::Kind::dictionaryClose:
      out += ">>";
      break;
    case PDFToken::Kind::keyword:
      out += std::string(t.text);
      break;
    }
  };
  for (std::size_t at = 0; at < input.size(); at += piece)
    lexer.feed(input.substr(at, piece), sink);
  lexer.finish(sink);
  return out;
}

TEST(PDFLexer, ReadsTokensAsTheLibraryDoesInAnyPieces) {
  using Mode = PDFLexer::Mode;
  const struct {
    std::string input;
    Mode mode;
    std::string expected;
  } cases[] = {
      {"1 0 obj<</Type/Page/Kids[3 0 R]>>endobj", Mode::objects,
       "#1 #0 obj << /Type /Page /Kids [ #3 #0 R ] >> endobj"},
      {"(a(b)c\\)d) <41 42 4> <>", Mode::objects, "(8) (3) (0)"},
      {"% a comment [[[\n/a%b\r/c", Mode::objects, "/a /c"},
      {"-12 +3 4.5 .5 1e5 - 99999999999999999999", Mode::objects,
       "#-12 #+3 #~4.5 #~.5 1e5 - #~99999999999999999999"},
      {"a<<b>>c > ) d{e}", Mode::objects, "a << b >> c d { e }"},
      {"q BI /W 1 /H 1 ID \xff[[[(<<EI Q", Mode::content, "q BI /W #1 /H #1 ID Q"},
      {"BI /W 1 ID [ ]", Mode::objects, "BI /W #1 ID [ ]"},
      {"/" + std::string(200, 'n') + " x", Mode::objects, "/" + std::string(127, 'n') + " x"},
  };
  for (const auto& c : cases)
    for (const std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{3}})
      EXPECT_EQ(tokens(c.input, c.mode, piece), c.expected) << c.input << " in pieces of " << piece;
}

std::string failure(const std::string& pdf) {
  try {
    PDFDrawing::check(pdf);
  } catch (const MCPToolError& error) {
    return error.message();
  }
  return "no failure";
}

std::string stream(const std::string& entries, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + entries + " >>\nstream\n" + data +
         "\nendstream";
}

// A page that draws /X, an image of the given data and dictionary entries, and the catalog and
// page tree before it.
std::string pageDrawingAnImage(const std::string& image, const std::string& entries = "") {
  return test::pdfOfObjects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /X 5 0 R >> >> /Contents 4 0 R >>",
      stream("", "q 10 0 0 10 0 0 cm /X Do Q"),
      stream(" /Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 /ColorSpace "
             "/DeviceGray" +
                 entries,
             image),
  });
}

// The doubling forms with each form's resources in an object of an object stream, as PDFs since
// version 1.5 keep their dictionaries: form k at 5 + k names resources object 100 + k.
std::string doublingFormsWithResourcesInAnObjectStream(int levels) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /X " + std::to_string(5 + levels) +
          " 0 R >> >> /Contents 4 0 R >>",
      stream("", "/X Do"),
  };
  const std::string form = " /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources ";
  objects.push_back(stream(form + "<< >>", "BT (x) Tj ET"));
  std::string header, body;
  for (int level = 1; level <= levels; ++level) {
    objects.push_back(stream(form + std::to_string(100 + level) + " 0 R", "/X Do /X Do"));
    header += std::to_string(100 + level) + " " + std::to_string(body.size()) + " ";
    body += "<< /XObject << /X " + std::to_string(4 + level) + " 0 R >> >>\n";
  }
  objects.push_back(stream(" /Type /ObjStm /N " + std::to_string(levels) + " /First " +
                               std::to_string(header.size()) + " /Filter /FlateDecode",
                           test::deflateZlib(header + body)));
  return test::pdfOfObjects(objects);
}

TEST(PDFDrawing, RefusesWhatWouldMakeTheLibraryBuildOrRunFarMoreThanTheFile) {
  const std::string flate = "/Filter /FlateDecode";
  const std::string manyEmptyArrays = "[" + [] {
    std::string out;
    for (int i = 0; i < 20000; ++i)
      out += "[]";
    return out;
  }() + "] Tj";
  const auto numbers = [](int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i)
      out += "0 ";
    return out + "]";
  };
  const struct {
    const char* name;
    std::string pdf;
  } cases[] = {
      {"arrays nested 40 deep in a page", test::pdfOfStreams({{std::string(40, '['), ""}})},
      {"4 MiB of \"[\" under RunLength",
       test::pdfOfStreams({{test::runLengthRuns(32768, '['), "/Filter /RunLengthDecode"}})},
      {"4 MiB of \"[\" under Flate at 150 times",
       test::pdfOfStreams({{test::zlibFlushedEvery(std::string(4u << 20, '['), 4000), flate}})},
      {"20,000 arrays held by one operator", test::pdfOfStreams({{manyEmptyArrays, ""}})},
      {"70,000 numbers held by one operator", test::pdfOfStreams({{numbers(70000) + " TJ", ""}})},
      {"a dictionary nested 40 deep in a form",
       test::pdfOfObjects({"<< /Type /Catalog >>",
                           stream(" /Subtype /Form", "/P " + std::string(80, '<') + " BDC")})},
      {"arrays nested 40 deep outside content",
       test::pdfOfObjects({"<< /Type /Catalog /Extra " + std::string(40, '[') + " >>"})},
      {"an object of 1,100,000 numbers outside content",
       test::pdfOfObjects({"<< /Type /Catalog /Extra " + numbers(1'100'000) + " >>"})},
      {"forms doubling 40 deep (drawing depth)", test::pdfOfDoublingForms(40)},
      {"forms doubling 24 deep (work)", test::pdfOfDoublingForms(24)},
      {"forms doubling with resources in an object stream",
       doublingFormsWithResourcesInAnObjectStream(24)},
      {"a page whose contents is a picture",
       test::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                           stream(" /Subtype /Image", std::string(40, '['))})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(c.pdf), tooComplex) << c.name;
}

TEST(PDFDrawing, ReadsWhatTheLibraryReadsAtTheCostOfItsBytes) {
  std::string brackets(64 * 64, '[');
  std::string lines;
  for (int i = 0; i < 2000; ++i)
    lines += "line " + std::to_string(i) + "\n";
  const struct {
    const char* name;
    std::string pdf;
  } cases[] = {
      {"pages of text", test::pdf({"Hello there", lines, ""})},
      {"compressed pages",
       test::pdfOfStreams({{test::deflateZlib(test::pdfContent(lines)), "/Filter /FlateDecode"}})},
      {"forms doubling 10 deep", test::pdfOfDoublingForms(10)},
      {"forms doubling 10 deep, resources in an object stream",
       doublingFormsWithResourcesInAnObjectStream(10)},
      // Image data is never read as content, whatever bytes it holds.
      {"an image of \"[\" bytes", pageDrawingAnImage(brackets)},
      {"an image of \"[\" bytes under Flate",
       pageDrawingAnImage(test::deflateZlib(brackets), " /Filter /FlateDecode")},
      {"an inline image of \"[\" bytes",
       test::pdfOfStreams({{"q BI /W 64 /H 64 /BPC 8 /CS /G ID " + brackets + " EI Q", ""}})},
      {"arrays nested 32 deep",
       test::pdfOfStreams({{std::string(32, '[') + std::string(32, ']'), ""}})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(c.pdf), "no failure") << c.name;
}

} // namespace
} // namespace mcpkit
