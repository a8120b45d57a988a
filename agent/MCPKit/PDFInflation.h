#pragma once

// How much a PDF's compressed streams expand, measured before the PDF library opens the file: the
// library decodes content, object and font streams as it reads the text, however far they expand,
// so a megabyte of zeros compressed a thousandfold costs seconds of work and a gigabyte of output.
// Bounded by a ratio as the zip reader's parts are. LZW alone reaches over 1,300 times (each code
// one byte longer than the one before), RunLength 64 times, and filters in a chain multiply.

#include <cstdint>
#include <string_view>

namespace mcpkit {

/// What PDFInflation's walk shows of a file beside measuring it, for checks of what the library
/// builds from it: the file's text outside stream data and each stream's data as the library reads
/// it. Its calls may throw, which ends the walk.
class PDFStreamObserver {
public:
  virtual ~PDFStreamObserver() = default;
  /// The file's bytes from where the last stream's data ended (or the start) up to and including
  /// the next "stream" keyword, then the rest of the file after the last one. A stream whose data
  /// lies inside the data of the one before gets no text of its own.
  virtual void text(std::string_view bytes) = 0;
  /// A stream's data begins; dictionary is its dictionary's text (from its "obj" on) and object
  /// the number written before that "obj" (-1 without one). Returns whether its data is wanted.
  virtual bool stream(std::string_view dictionary, int64_t object) = 0;
  /// A piece of the wanted stream's data as the library reads it: decoded through the filters its
  /// dictionary lists, or as it lies in the file when it lists none.
  virtual void data(std::string_view bytes) = 0;
  /// The stream's data ended; readable is false when its filters could not all be followed (its
  /// data was not handed over, or only in part when a decoder found it damaged).
  virtual void end(bool readable) = 0;
  /// An object that is no stream, read from where the library may start reading it (as
  /// PDFObjectStarts finds them): its text from after its "obj" to its end, and its number.
  /// Streams read that way are shown through stream(), data() and end() as the others.
  virtual void object(std::string_view text, int64_t object) = 0;
};

struct PDFInflation {
  /// A stream may give at most this many times its compressed bytes, and all streams together
  /// this many times the file's size.
  static constexpr int64_t maxExpansionRatio = 200;
  /// Output every stream may give whatever its size (short streams of a few bytes expand far).
  static constexpr int64_t streamAllowanceBytes = int64_t(1) << 20;
  /// Streams whose output is itself compressed are followed this many levels deep.
  static constexpr int maxDepth = 4;

  /// Decodes, without keeping the output, every stream that follows a "stream" keyword through the
  /// filters its dictionary lists (Flate, LZW, RunLength, ASCIIHex, ASCII85, in order, up to the
  /// first other filter; the dictionary read by its tokens, as the library reads it, from the last
  /// "n g obj" before the keyword), or as a zlib stream when its data starts as one and the
  /// dictionary lists no filter the check can read; then the zlib streams the last output starts
  /// with in turn. Throws MCPToolError "A part of the file is too large to read." as soon as a
  /// decoder gives more than maxExpansionRatio times the file's bytes the stream has used plus
  /// streamAllowanceBytes, or all decoders of all streams more than maxExpansionRatio times the
  /// file's size plus streamAllowanceBytes. Data not under Flate is read as far as a direct
  /// /Length, else to the next "endstream". Damaged streams are left to the library. Linear in
  /// the file's size plus the output, which the bounds cap. Then each object is read again from
  /// where the library may start reading it (PDFObjectStarts), as the library reads one object,
  /// its stream measured the same way unless the walk measured it from the same dictionary: text
  /// between objects that the walk takes for a string or a comment hides no stream from the
  /// measure. That reading may read at most four times the file's bytes plus a mebibyte (objects
  /// that overlap), else throws MCPToolError "The PDF is too complex to read. Pass save: true to
  /// get the file instead.", as it does for a cross-reference section it cannot follow. An
  /// observer, when given, is shown the walk and then that reading as its interface says.
  static void check(std::string_view pdf, PDFStreamObserver* observer = nullptr);
};

} // namespace mcpkit
