/*
 * Tests a lexer that splits PDF bytes into tokens, and a check that refuses a PDF whose drawing
 * would cost far more than its size suggests. The PDFs are built in memory from lists of object
 * texts, numbered from 1 in list order, so a reference such as "4 0 R" depends on the position of
 * the fourth entry. PDFDrawing::check refuses by throwing, and a helper turns that into text, so
 * that each table row can be compared with a message or with "no failure". Refused and accepted
 * files come in similar pairs, which fix the limits from both sides.
 */
#include "MCPKit/MCPToolError.h"
#include "MCPKit/PDFDrawing.h"
#include "MCPKit/PDFLexer.h"
#include "agent/MCPKit/DocumentBuilders.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

// Compared as a whole, so a PDF refused for another reason, such as a part that is too large, does
// not pass for one that is too complex.
const std::string tooComplex =
    "The PDF is too complex to read. Pass save: true to get the file instead.";

// The tokens as one line: names as /x, numbers as #x (#~x when not an integer), strings as
// (n bytes), keywords as written.
std::string tokens(std::string_view input, PDFLexer::Mode mode, std::size_t piece) {
  // One lexer takes all the pieces, so whatever it has read of an unfinished token must survive
  // from one feed to the next.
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
  // The piece size must be above 0, or the loop never ends. The last piece may be shorter, as
  // substr stops at the end of the input.
  for (std::size_t at = 0; at < input.size(); at += piece)
    lexer.feed(input.substr(at, piece), sink);
  // A token that runs up to the end of the input, such as a closing "endobj", has nothing after it
  // to end it and comes out only here.
  lexer.finish(sink);
  return out;
}

TEST(PDFLexer, ReadsTokensAsTheLibraryDoesInAnyPieces) {
  using Mode = PDFLexer::Mode;
  // String lengths count a backslash: (a(b)c\)d) has 8 bytes, while the hex digits 41 42 4 make 3.
  // A number too large for an integer is marked like a fraction, and "1e5" and "-" are keywords. A
  // "#" with one hex digit takes the next byte as if it were a 0, so /A#4/B is the single name
  // A@B, while "#g" stays as written. Only content mode skips the bytes from ID to EI.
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
      {"/F#6Frm /#58#2f /a#2 /b# /c#g1 /A#4/B", Mode::objects, "/Form /X/ /a  /b# /c#g1 /A@B"},
  };
  // Pieces of one and three bytes put the cuts inside escapes, numbers, "<<" and the EI that ends
  // an image, where a lexer that forgets its state would give other tokens.
  for (const auto& c : cases)
    for (const std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{3}})
      EXPECT_EQ(tokens(c.input, c.mode, piece), c.expected) << c.input << " in pieces of " << piece;
}

std::string failure(const std::string& pdf) {
  try {
    // Only MCPToolError counts as a refusal; an exception of another type leaves this function and
    // fails the test.
    PDFDrawing::check(pdf);
  } catch (const MCPToolError& error) {
    return error.message();
  }
  return "no failure";
}

std::string stream(const std::string& entries, const std::string& data) {
  // The length covers the data alone, not the line break before "endstream". The data comes in
  // already encoded, and the caller names the matching filter in the entries.
  return "<< /Length " + std::to_string(data.size()) + entries + " >>\nstream\n" + data +
         "\nendstream";
}

// A page that draws /X, an image of the given data and dictionary entries, and the catalog and
// page tree before it.
std::string pageDrawingAnImage(const std::string& image, const std::string& entries = "") {
  // The image is object 5, which the page binds to /X and its contents, object 4, draw. At 64 by
  // 64 pixels of 8 bits in one colour channel it needs 4096 bytes once decoded.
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
std::string doublingFormsWithResourcesInAnObjectStream(int levels, const std::string& after = "") {
  // Four objects come first, so the form at the bottom is object 5 and the page draws the top one,
  // 5 + levels. Each level draws the one below twice, which makes 2 to the power of levels text
  // drawings: 1024 for 10 levels, 16,777,216 for 24.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /X " + std::to_string(5 + levels) +
          " 0 R >> >> /Contents 4 0 R >>",
      stream("", "/X Do"),
  };
  const std::string form = " /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources ";
  objects.push_back(stream(form + "<< >>", "BT (x) Tj ET"));
  // The header pairs each object's number with its offset in the body, so the offset has to be
  // taken before the object is appended: the first pair is "101 0". Resources object 100 + k binds
  // /X to object 4 + k, the form one level down.
  std::string header, body;
  for (int level = 1; level <= levels; ++level) {
    objects.push_back(stream(form + std::to_string(100 + level) + " 0 R", "/X Do /X Do"));
    header += std::to_string(100 + level) + " " + std::to_string(body.size()) + " ";
    body += "<< /XObject << /X " + std::to_string(4 + level) + " 0 R >> >>" + after + "\n";
  }
  // The object stream itself is object 6 + levels, so levels has to stay below 95 or its number
  // would meet the resources from 101 on. /First is the header's length before compression, where
  // the first object's text begins.
  objects.push_back(stream(" /Type /ObjStm /N " + std::to_string(levels) + " /First " +
                               std::to_string(header.size()) + " /Filter /FlateDecode",
                           test::deflateZlib(header + body)));
  return test::pdfOfObjects(objects);
}

// Each pair is an object's number and the text that takes its place.
const auto updated = [](const std::string& pdf,
                        const std::vector<std::pair<int, std::string>>& objects) {
  return test::pdfUpdated(pdf, objects);
};

// A page's content of about half a million operators, kept by Flate in a few kilobytes.
std::string manyOperators() {
  // 524,288 operators in 1 MiB of text. The space after each keeps them apart; without it they
  // would run together into one long keyword.
  std::string operators;
  for (int i = 0; i < 512 * 1024; ++i)
    operators += "n ";
  return stream(" /Filter /FlateDecode", test::deflateZlib(operators));
}

// Ways of writing the doubling forms, and of drawing a content stream many times, that the
// library reads as the plain ones.
std::vector<std::pair<std::string, std::string>> drawingWrittenOtherwise() {
  // The plain forms are refused at this depth for the work they cause, so each spelling below has
  // to be recognised as forms to be refused too.
  const int levels = 24;
  const auto pdf = [](const std::vector<std::string>& objects) {
    return test::pdfOfObjects(objects);
  };
  std::vector<std::pair<std::string, std::string>> cases;
  cases.emplace_back("a subtype written with an escape (/F#6Frm)",
                     pdf(test::doublingFormObjects(levels, {.subtype = " /Subtype /F#6Frm"})));
  cases.emplace_back("forms bound as /#58 and drawn as /X",
                     pdf(test::doublingFormObjects(levels, {.bound = "#58"})));
  {
    // The list holds 6 + levels objects, so the "/Form" appended next becomes object 7 + levels,
    // the one the reference names. Anything appended before it breaks that.
    std::vector<std::string> objects = test::doublingFormObjects(
        levels, {.subtype = " /Subtype " + std::to_string(7 + levels) + " 0 R"});
    objects.push_back("/Form");
    cases.emplace_back("a subtype in an object of its own", pdf(objects));
  }
  // The letters "obj" at the end of a name, and in the next case a whole "1 0 obj" inside a
  // string, start no object: the subtype before them still belongs to the form.
  cases.emplace_back(
      "a key ending in \"obj\" after the subtype",
      pdf(test::doublingFormObjects(levels, {.subtype = " /Subtype /Form /Xobj 1"})));
  cases.emplace_back(
      "a string \"(1 0 obj)\" after the subtype",
      pdf(test::doublingFormObjects(levels, {.subtype = " /Subtype /Form /T (1 0 obj)"})));
  {
    // Each form first draws the one before once; the update makes it draw it twice.
    std::vector<std::string> once = test::doublingFormObjects(levels);
    std::vector<std::pair<int, std::string>> twice;
    for (int level = 1; level <= levels; ++level) {
      std::string& form = once[static_cast<std::size_t>(5 + level)];
      // The form is copied before the next line changes it, so the update brings back the text
      // that draws twice.
      twice.emplace_back(6 + level, form);
      // Both texts are 11 characters long, so the stream's /Length stays right. If the forms' text
      // changes and find no longer meets it, replace throws.
      form.replace(form.find("/X Do /X Do"), 11, "/X Do      ");
    }
    cases.emplace_back("forms made to draw twice by an incremental update",
                       updated(pdf(once), twice));
  }
  {
    std::vector<std::string> annotated = test::doublingFormObjects(levels, {.byAppearance = true});
    cases.emplace_back("forms drawn by an annotation's appearance", pdf(annotated));
    // A stream no page or form draws that draws the appearance's name.
    annotated.push_back(stream("", "/N Do"));
    cases.emplace_back(
        "forms drawn by an annotation's appearance whose name a stream drawn nowhere draws",
        pdf(annotated));
  }
  {
    // The first form draws the last once, so the forms make a ring; the appearance is one of them.
    std::vector<std::string> ring = test::doublingFormObjects(levels, {.byAppearance = true});
    ring.pop_back();
    // The annotation takes the last form, object 6 + levels, as its appearance directly.
    ring.back() = "<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /AP << /N " +
                  std::to_string(6 + levels) + " 0 R >> >>";
    // Index 5 is object 6, the first form. With 24 levels it now draws object 30, whose chain of
    // forms leads back down to object 6.
    ring[5] =
        stream(" /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /X " +
                   std::to_string(6 + levels) + " 0 R >> >>",
               "0 0 m 1 1 l S /X Do");
    cases.emplace_back("forms in a ring, one of them an annotation's appearance", pdf(ring));
  }
  {
    // The page tree is left empty until the loop has collected its kids. The empty dictionary
    // holds place 3, so that the operators are object 4 and the pages start at object 5.
    std::vector<std::string> pages = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< >>",
                                      manyOperators()};
    std::string kids;
    for (int page = 0; page < 100; ++page) {
      kids += std::to_string(5 + page) + " 0 R ";
      pages.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    }
    pages[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 100 >>";
    // The stream is stored once but drawn by each page: 100 times 524,288 is more than 52 million
    // operators.
    cases.emplace_back("a content stream of half a million operators on 100 pages", pdf(pages));
  }
  {
    std::string contents;
    for (int i = 0; i < 100; ++i)
      contents += "4 0 R ";
    // The same amount of work from a single page, so counting pages alone would not find it.
    cases.emplace_back(
        "a content stream of half a million operators named 100 times as a page's contents",
        pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + contents + "] >>",
             manyOperators()}));
  }
  // Decodes to 4 MiB of "[", 128 for each of the 32768 runs. The three cases that use it differ
  // only in how the page comes to this stream.
  const std::string brackets = stream(" /Filter /RunLengthDecode", test::runLengthRuns(32768, '['));
  cases.emplace_back(
      "a page's contents listed in an array of its own",
      pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>", brackets,
           "[4 0 R]"}));
  cases.emplace_back(
      "a page's contents named with an escape (/C#6Fntents)",
      pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /C#6Fntents 4 0 R >>", brackets}));
  cases.emplace_back(
      "a page's contents under a filter named with escapes (/F#69lter /FlateDecod#65)",
      pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
           stream(" /F#69lter /FlateDecod#65",
                  test::zlibFlushedEvery(std::string(4u << 20, '['), 4000))}));
  // Object 5 is the text of the one page that test::pdf makes here. The first version stays in the
  // file, so the check has to go by the later one.
  cases.emplace_back("a page's contents made a pile of \"[\" by an incremental update",
                     updated(test::pdf({"Hello there"}), {{5, brackets}}));
  return cases;
}

TEST(PDFDrawing, RefusesWhatWouldMakeTheLibraryBuildOrRunFarMoreThanTheFile) {
  const std::string flate = "/Filter /FlateDecode";
  // The arrays are only two deep, so it is their number, all held until the one Tj, that has to be
  // refused and not the nesting.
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
  // Each row goes over one limit: nesting, operands held by one operator, the size of one object,
  // drawing depth or total work. The 80 "<" make 40 open dictionaries. In the last row the page's
  // contents call themselves an image, but are still read as operators because a page uses them
  // that way.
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
  for (const auto& [name, pdf] : drawingWrittenOtherwise())
    EXPECT_EQ(failure(pdf), tooComplex) << name;
}

TEST(PDFDrawing, ReadsWhatTheLibraryReadsAtTheCostOfItsBytes) {
  // As many bytes as a 64 by 64 image of 8-bit gray needs, all of which would count as nested
  // arrays if they were read as content.
  std::string brackets(64 * 64, '[');
  std::string lines;
  for (int i = 0; i < 2000; ++i)
    lines += "line " + std::to_string(i) + "\n";
  // These stay just inside the limits or only look like the refused files: nesting of 32 where 40
  // is refused, forms 10 deep where 24 are, and a stream that several pages share but that is
  // short enough to run four times.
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
      // Streams with a bounding box that are no forms, and an appearance and a pattern that are.
      {"a mesh shading of \"[\" bytes with a bounding box",
       test::pdfOfObjects(
           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /Resources << /Shading << /S 5 0 R >> >> /Contents 4 0 R "
            ">>",
            stream("", "/S sh"),
            stream(" /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 "
                   "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 1 0 1 0 1] /BBox [0 0 1 1]",
                   brackets)})},
      {"a link's appearance and a tiling pattern",
       test::pdfOfObjects(
           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /Annots [6 0 R] /Resources << /Pattern << /P 5 0 R >> >> "
            "/Contents 4 0 R >>",
            stream("", "/Pattern cs /P scn 0 0 10 10 re f BT (x) Tj ET"),
            stream(" /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8",
                   "0 0 4 4 re f"),
            "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /AP << /N 7 0 R >> >>",
            stream(" /BBox [0 0 10 10]", "0 0 1 rg 0 0 10 1 re f")})},
      {"a page's text changed by an incremental update",
       updated(test::pdf({"Hello there"}), {{5, stream("", test::pdfContent("Hello again"))}})},
      {"pages that share their contents",
       test::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                           "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
                           "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
                           "<< /Type /Page /Parent 2 0 R /Contents [6 0 R 6 0 R] >>",
                           stream("", test::pdfContent(lines))})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(c.pdf), "no failure") << c.name;
}

// Text between two objects, which the library never reads (it reads each object from where the
// cross-reference table says it starts): a "(" there opens no string that hides the next object.
TEST(PDFDrawing, TextBetweenObjectsHidesNoStreamsDictionary) {
  // The page's entry closes its own object and then adds a "(", which so lies between two objects.
  // Read as the start of a string, it would swallow the next object's header and the dictionary
  // that names the filter.
  const auto strayBeforeStream = [](const std::string& data, const std::string& entries) {
    return test::pdfOfObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n(",
         stream(entries, data)});
  };
  // The refusals differ because the first file fails on its decoded size and the second on its
  // nesting. Either one comes about only if the filter behind the "(" was seen and applied.
  const struct {
    const char* name;
    std::string pdf;
    std::string refusal;
  } cases[] = {
      {"an LZW bomb", strayBeforeStream(test::lzwOfZeros(190), " /Filter /LZWDecode"),
       "A part of the file is too large to read."},
      {"\"[\" under run length",
       strayBeforeStream(test::runLengthRuns(32768, '['), " /Filter /RunLengthDecode"),
       "The PDF is too complex to read. Pass save: true to get the file instead."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(c.pdf), c.refusal) << c.name;
}

// The library reads each object from where the cross-reference section (a table or a stream) says
// it starts, and, when that fails, from each line its reconstruction takes for an object's start:
// text that reading the file from the front takes for a string hides nothing from it.
TEST(PDFDrawing, ReadsEachObjectWhereTheLibraryMayStartReadingIt) {
  // Puts a 9 in front of the header of each form, objects 6 to 30 for 24 levels, while the table's
  // entry points past it. Form 7 stands in the file as "97 0 obj" but is read from the 7. The
  // range has to follow the number of levels used below.
  std::map<int, std::string> formsAfterADigit;
  for (int form = 6; form <= 6 + 24; ++form)
    formsAfterADigit[form] = "9";
  // Each file is refused only if its objects are read from their own starts. Read from the front,
  // a stray "(" or a longer number would hide the brackets or the forms, and the file would seem
  // cheap.
  const struct {
    const char* name;
    std::string pdf;
  } refused[] = {
      {"a page whose contents are a pile of \"[\" behind a stray \"(\"",
       test::pdfOfObjects(test::pileBehindAStrayParenthesis())},
      {"the same with a cross-reference stream",
       test::pdfOfObjectsWithXRefStream(test::pileBehindAStrayParenthesis())},
      {"the same without a cross-reference table (reconstructed from the lines)",
       [] {
         std::string pdf = test::pdfOfObjects(test::pileBehindAStrayParenthesis());
         return pdf.substr(0, pdf.rfind("xref"));
       }()},
      {"raw doubling forms behind fake headers and a stray \"(\"",
       test::pdfOfDoublingFormsBehindFakeHeaders(24)},
      {"doubling forms whose table entries start inside a longer number (\"97 0 obj\" read as 7)",
       test::pdfOfObjects(test::doublingFormObjects(24), "", formsAfterADigit)},
      {"the same with a cross-reference stream",
       test::pdfOfObjectsWithXRefStream(test::doublingFormObjects(24), formsAfterADigit)},
      // The library reads each object of an object stream from its own start too.
      {"forms' resources in an object stream, each after a stray \"(\"",
       doublingFormsWithResourcesInAnObjectStream(24, " (")},
  };
  for (const auto& c : refused)
    EXPECT_EQ(failure(c.pdf), tooComplex) << c.name;
  // The same ways of finding objects with cheap contents, so that a cross-reference stream,
  // repeated updates or fake headers are not refused for themselves. In the second row object 5
  // exists in three versions.
  const struct {
    const char* name;
    std::string pdf;
  } read[] = {
      {"a cross-reference stream", test::pdfOfObjectsWithXRefStream(
                                       {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                                        stream("", test::pdfContent("Hello there"))})},
      {"two incremental updates",
       test::pdfUpdated(
           test::pdfUpdated(test::pdf({"Hello there"}), {{5, stream("", test::pdfContent("again"))}}),
           {{5, stream("", test::pdfContent("and again"))}})},
      {"forms doubling 10 deep behind fake headers", test::pdfOfDoublingFormsBehindFakeHeaders(10)},
  };
  for (const auto& c : read)
    EXPECT_EQ(failure(c.pdf), "no failure") << c.name;
}

} // namespace
} // namespace mcpkit
