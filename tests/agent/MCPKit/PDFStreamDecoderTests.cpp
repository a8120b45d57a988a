/*
 * Checks the PDF stream decoders and the lookup of filters by name. decode() feeds a fresh decoder
 * one piece at a time and gathers the output, the count of bytes taken and the end flag. The table
 * test runs its cases with three piece sizes, so a result that depends on where the input is cut
 * shows up.
 */
#include "MCPKit/PDFStreamDecoders.h"
#include "agent/MCPKit/DocumentBuilders.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

struct Decoded {
  std::string output;
  std::size_t used = 0;
  bool ended = false;
};

// Decodes input fed in pieces of `piece` bytes, as the check feeds the file and as one decoder
// feeds the next.
Decoded decode(PDFFilter filter, const std::string& input, std::size_t piece) {
  // make() gives null for PDFFilter::unknown and the pointer is used unchecked below, so pass a
  // known filter, and a piece above zero or the loop would not advance.
  std::unique_ptr<PDFStreamDecoder> decoder = PDFStreamDecoder::make(filter);
  Decoded result;
  const auto out = [&](const unsigned char* bytes, std::size_t size) {
    result.output.append(reinterpret_cast<const char*>(bytes), size);
  };
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const std::size_t size = std::min(piece, input.size() - at);
    const std::size_t took =
        decoder->take(reinterpret_cast<const unsigned char*>(input.data() + at), size, out);
    result.used += took;
    // Taking less than offered means the decoder has met its end. With pieces of 1 it must take 0
    // of the "r" in "rest" for the count to come out right.
    if (took < size)
      break;
  }
  result.ended = decoder->ended();
  return result;
}

TEST(PDFStreamDecoder, DecodesEachFilterInAnyPiecesAndStopsAtItsEnd) {
  const std::string text = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";
  struct Case {
    const char* name;
    PDFFilter filter;
    std::string input;
    std::string output;
    bool ended;
  };
  // The zeros case expects 1 + 2 + ... + 3838 = 7,367,041 bytes, runs that grow by one zero per
  // code. In the first run-length case 0x02 copies 3 bytes, 0xFE (254) repeats the next byte 257 -
  // 254 = 3 times and 0x80 ends the data. A lone last hex digit 7 counts as 70.
  const std::vector<Case> cases = {
      {"flate", PDFFilter::flate, test::deflateZlib(text) + "rest", text, true},
      {"flate damaged", PDFFilter::flate, std::string("\x78\x9c\xff\xff\xff", 5), "", true},
      // A, B, then the entries AB and ABA; the last one is used as it is being defined.
      {"lzw table entries", PDFFilter::lzw,
       test::packedCodes({{65, 9}, {66, 9}, {258, 9}, {260, 9}, {257, 9}}) + "rest", "ABABABA",
       true},
      {"lzw literals after a clear", PDFFilter::lzw, test::lzwLiterals(text), text, true},
      {"lzw code not yet in the table", PDFFilter::lzw, test::packedCodes({{65, 9}, {300, 9}}),
       "A", true},
      {"lzw widths over a whole table", PDFFilter::lzw, test::lzwOfZeros(1),
       std::string(3838u * 3839u / 2u, '\0'), true},
      {"run length", PDFFilter::runLength,
       std::string("\x02" "abc" "\xFE" "x" "\x80" "rest", 11), "abcxxx", true},
      {"run length of text", PDFFilter::runLength, test::runLengthCopy(text), text, true},
      {"hex", PDFFilter::asciiHex, "48 65\n6c6C6f>rest", "Hello", true},
      {"hex odd digit", PDFFilter::asciiHex, "4865 7>", "He\x70", true},
      {"ascii85", PDFFilter::ascii85, test::ascii85(text) + "rest", text, true},
      {"ascii85 zeros and a short group", PDFFilter::ascii85,
       test::ascii85(std::string(8, '\0') + "ab"), std::string(8, '\0') + "ab", true},
  };
  for (const Case& c : cases)
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1) << 20}) {
      const Decoded decoded = decode(c.filter, c.input, piece);
      EXPECT_EQ(decoded.output.size(), c.output.size()) << c.name << " in pieces of " << piece;
      // EXPECT_TRUE keeps a mismatch from printing both strings, which run to megabytes in the
      // zeros case.
      EXPECT_TRUE(decoded.output == c.output) << c.name << " in pieces of " << piece;
      EXPECT_EQ(decoded.ended, c.ended) << c.name;
      if (c.input.ends_with("rest")) {
        // The four bytes after the end mark must be left for whoever reads next.
        EXPECT_EQ(decoded.used, c.input.size() - 4) << c.name << " stops at its end";
      }
    }
}

TEST(PDFStreamDecoder, NamesFiltersLongAndShort) {
  EXPECT_EQ(pdfFilterNamed("/FlateDecode"), PDFFilter::flate);
  EXPECT_EQ(pdfFilterNamed("Fl"), PDFFilter::flate);
  EXPECT_EQ(pdfFilterNamed("/LZW"), PDFFilter::lzw);
  EXPECT_EQ(pdfFilterNamed("/RL"), PDFFilter::runLength);
  EXPECT_EQ(pdfFilterNamed("/AHx"), PDFFilter::asciiHex);
  EXPECT_EQ(pdfFilterNamed("/ASCII85Decode"), PDFFilter::ascii85);
  EXPECT_EQ(pdfFilterNamed("/DCTDecode"), PDFFilter::unknown);
  EXPECT_EQ(PDFStreamDecoder::make(PDFFilter::unknown), nullptr);
}

} // namespace
} // namespace mcpkit
