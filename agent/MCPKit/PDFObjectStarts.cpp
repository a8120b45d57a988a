/*
 * Collects the offsets at which a PDF's objects may start, each with its object number, from two
 * sources: the cross-reference sections reached from "startxref", and a scan for "n g obj"
 * headers. In Reader, sections works through a list of section offsets, section tells a table from
 * a stream, and readTable or readStream passes entries to add. A stream's bytes run through its
 * decoders, then Predictor, then Entries. The shared counters entries_ and read_ bound the work,
 * and passing either bound refuses the file. find sorts the starts at the end, so the order of
 * discovery does not matter.
 */
#include "MCPKit/PDFObjectStarts.h"

#include "MCPKit/MCPToolError.h"
#include "MCPKit/PDFLexer.h"
#include "MCPKit/PDFStreamDecoders.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace mcpkit {
namespace {

using Kind = PDFToken::Kind;

// Also takes the vertical tab, which the lexer does not count as white space.
bool space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\0';
}
bool digit(char c) { return c >= '0' && c <= '9'; }

// The longest object number a rebuilt table takes (the library's numbers are ints).
constexpr std::size_t maxNumberDigits = 10;
// A rebuilt table reads the file in lines of at most this many bytes.
constexpr std::size_t linePieceBytes = 255;

// What one cross-reference section says.
struct Section {
  std::vector<int64_t> previous; // /Prev and /XRefStm
};

// Holds the state of one search. The bounds grow with the file: for 1,000,000 bytes, 1,004,096
// entries and 3,048,576 bytes read for sections.
class Reader {
public:
  explicit Reader(std::string_view pdf)
      : pdf_(pdf), entryBound_(PDFObjectStarts::entryAllowance + static_cast<int64_t>(pdf.size())),
        byteBound_(2 * static_cast<int64_t>(pdf.size()) + (int64_t(1) << 20)) {}

  std::vector<PDFObjectStart> find() {
    sections();
    rebuiltTableStarts();
    // Sorting by offset and then object puts equal pairs side by side, which unique needs to
    // remove them. The same object is often found both by a section and by the scan.
    std::sort(starts_.begin(), starts_.end(), [](const PDFObjectStart& a, const PDFObjectStart& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.object < b.object;
    });
    starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
    // Moves the result out, so a Reader serves for one call.
    return std::move(starts_);
  }

private:
  void add(std::size_t offset, int64_t object) {
    // An entry that points outside the file is dropped without an error and without counting
    // against the bound.
    if (offset >= pdf_.size() || object < 0)
      return;
    if (++entries_ > entryBound_)
      refuseComplexPDF();
    starts_.push_back({offset, object});
  }

  // Tokens from a place on, handed to more until it says stop; what was read counts against the
  // bound of bytes read for sections. Token offsets are from `from`.
  void tokens(std::size_t from, const std::function<bool(const PDFToken&)>& more) {
    // A new lexer counts from 0, which is why token offsets are relative to from. It keeps its
    // state between slices, so a token may cross a slice's end.
    PDFLexer lexer(PDFLexer::Mode::objects);
    bool going = true;
    const PDFLexer::Sink sink = [&](const PDFToken& token) {
      // The lexer cannot be stopped inside a slice, so the tokens left in it are swallowed here
      // once more has said stop.
      if (going)
        going = more(token);
    };
    std::size_t at = from;
    while (going && at < pdf_.size()) {
      const std::size_t slice = std::min<std::size_t>(4096, pdf_.size() - at);
      lexer.feed(pdf_.substr(at, slice), sink);
      at += slice;
      read_ += static_cast<int64_t>(slice);
      if (read_ > byteBound_)
        refuseComplexPDF();
    }
    if (going)
      lexer.finish(sink);
  }

  // Every section the file's "startxref"s lead to, each once.
  void sections() {
    std::vector<int64_t> pending;
    for (std::size_t at = 0; (at = pdf_.find("startxref", at)) != std::string_view::npos;) {
      at += 9;
      std::size_t number = at;
      while (number < pdf_.size() && space(pdf_[number]))
        ++number;
      std::size_t end = number;
      // At most 18 digits are taken, so std::stoll cannot overflow.
      while (end < pdf_.size() && digit(pdf_[end]) && end - number < 18)
        ++end;
      if (end > number)
        pending.push_back(std::stoll(std::string(pdf_.substr(number, end - number))));
    }
    std::unordered_set<int64_t> seen;
    while (!pending.empty()) {
      const int64_t at = pending.back();
      pending.pop_back();
      // seen ends loops, such as two sections whose /Prev name each other. The range test comes
      // first, so section gets only offsets inside the file.
      if (at < 0 || at >= static_cast<int64_t>(pdf_.size()) || !seen.insert(at).second)
        continue;
      for (const int64_t previous : section(static_cast<std::size_t>(at)).previous)
        pending.push_back(previous);
    }
  }

  // Looks at the first tokens only to tell the kind: "xref" means a table, "n g obj" a stream. The
  // reader chosen then starts again from the same offset. Anything else gives an empty result, so
  // nothing more is followed from there.
  Section section(std::size_t at) {
    Section result;
    bool table = false;
    bool stream = false;
    std::optional<int64_t> integers[2];
    tokens(at, [&](const PDFToken& token) {
      if (token.kind == Kind::keyword && token.text == "xref" && !integers[0])
        table = true;
      else if (token.kind == Kind::keyword && token.text == "obj" && integers[0] && integers[1])
        stream = true;
      else if (token.kind == Kind::number && token.integer && !integers[1]) {
        (integers[0] ? integers[1] : integers[0]) = token.integer;
        return true;
      }
      return false;
    });
    if (table)
      readTable(at, result);
    else if (stream)
      readStream(at, result);
    return result;
  }

  // "xref", then subsections of "first count" and count entries "offset generation n|f", then
  // "trailer" and its dictionary.
  void readTable(std::size_t at, Section& section) {
    enum class Step { keyword, first, count, offset, generation, use, trailer };
    Step step = Step::keyword;
    int64_t object = 0, left = 0, offset = 0;
    int depth = 0;
    std::string key;
    tokens(at, [&](const PDFToken& token) {
      const bool integer = token.kind == Kind::number && token.integer.has_value();
      switch (step) {
      case Step::keyword:
        step = Step::first;
        return true;
      case Step::first:
        if (token.kind == Kind::keyword && token.text == "trailer") {
          step = Step::trailer;
          return true;
        }
        if (!integer)
          return false;
        object = *token.integer;
        step = Step::count;
        return true;
      case Step::count:
        if (!integer || *token.integer < 0)
          return false;
        left = *token.integer;
        // A subsection with count 0 has no entries, so the next token is again a first number or
        // "trailer". After "5 2" the two entries are objects 5 and 6.
        step = left > 0 ? Step::offset : Step::first;
        return true;
      case Step::offset:
        if (!integer)
          return false;
        offset = *token.integer;
        step = Step::generation;
        return true;
      case Step::generation:
        if (!integer)
          return false;
        step = Step::use;
        return true;
      case Step::use:
        if (token.kind != Kind::keyword)
          return false;
        if (token.text == "n" && offset >= 0)
          add(static_cast<std::size_t>(offset), object);
        ++object;
        step = --left > 0 ? Step::offset : Step::first;
        // Free entries do not reach add, so they are counted here; otherwise a table full of them
        // would escape the bound.
        if (++entries_ > entryBound_)
          refuseComplexPDF();
        return true;
      case Step::trailer:
        if (token.kind == Kind::dictionaryOpen || token.kind == Kind::arrayOpen) {
          ++depth;
        } else if (token.kind == Kind::dictionaryClose || token.kind == Kind::arrayClose) {
          if (--depth <= 0)
            return false;
        } else if (depth == 0) {
          return false;
        } else if (depth == 1 && integer && (key == "Prev" || key == "XRefStm")) {
          section.previous.push_back(*token.integer);
        }
        // key lasts for one token: the name just read labels the value right after it, and any
        // other token clears it.
        key = depth == 1 && token.kind == Kind::name ? std::string(token.text) : std::string();
        return true;
      }
      return false;
    });
  }

  // "n g obj << /Type /XRef /W [...] ... >> stream": its dictionary, then its data decoded.
  void readStream(std::size_t at, Section& section) {
    std::vector<int64_t> widths, index, predictor;
    std::vector<std::string> filters;
    std::optional<int64_t> size, length;
    std::optional<int64_t> columns, colors, bits;
    int depth = 0;
    std::string key, outerKey;
    std::size_t keywordEnd = std::string_view::npos;
    bool began = false, closed = false;
    tokens(at, [&](const PDFToken& token) {
      if (!began) {
        began = token.kind == Kind::keyword && token.text == "obj";
        return true;
      }
      const bool integer = token.kind == Kind::number && token.integer.has_value();
      if (depth == 0) {
        // The data is located by the end of the "stream" keyword; 6 is that word's length. Without
        // the keyword after the closed dictionary, keywordEnd stays npos and no entries are read.
        if (closed && token.kind == Kind::keyword && token.text == "stream")
          keywordEnd = at + static_cast<std::size_t>(token.offset) + 6;
        if (closed || token.kind != Kind::dictionaryOpen)
          return false;
      }
      switch (token.kind) {
      case Kind::dictionaryOpen:
      case Kind::arrayOpen:
        // Remembers which key an array or dictionary belongs to, since key is cleared by the
        // opening token. In "/W [1 2 1]" the numbers are at depth 2 with outerKey "W".
        if (depth == 1)
          outerKey = key;
        ++depth;
        break;
      case Kind::dictionaryClose:
      case Kind::arrayClose:
        if (--depth == 1)
          outerKey.clear();
        closed = depth == 0;
        if (depth < 0)
          return false;
        break;
      case Kind::name:
        if ((depth == 1 && key == "Filter") || (depth == 2 && outerKey == "Filter"))
          filters.emplace_back(token.text);
        break;
      case Kind::number:
        if (!integer)
          break;
        if (depth == 1 && key == "Size")
          size = token.integer;
        else if (depth == 1 && key == "Length")
          length = token.integer;
        else if (depth == 1 && key == "Prev")
          section.previous.push_back(*token.integer);
        else if (depth == 2 && outerKey == "W")
          widths.push_back(*token.integer);
        else if (depth == 2 && outerKey == "Index")
          index.push_back(*token.integer);
        else if (depth >= 2 && key == "Predictor")
          predictor.push_back(*token.integer);
        else if (depth >= 2 && key == "Columns")
          columns = token.integer;
        else if (depth >= 2 && key == "Colors")
          colors = token.integer;
        else if (depth >= 2 && key == "BitsPerComponent")
          bits = token.integer;
        break;
      default:
        break;
      }
      // A key is the name just read at the depth its dictionary is written at.
      key = token.kind == Kind::name && key.empty() ? std::string(token.text) : std::string();
      return true;
    });
    if (keywordEnd == std::string_view::npos || widths.size() != 3)
      return; // damaged: the library rebuilds its table
    int64_t rowBytes = 0;
    for (const int64_t width : widths) {
      // A field is gathered in 64 bits, so 8 bytes is the widest it can be.
      if (width < 0 || width > 8)
        return;
      rowBytes += width;
    }
    // Entries completes a row when its size reaches rowBytes; with 0 that would never happen and
    // the row would keep growing.
    if (rowBytes == 0)
      return;
    // Without /Index the section covers objects 0 up to /Size. If /Size is missing too, the count
    // is 0 and no entry is taken.
    if (index.empty())
      index = {0, size.value_or(0)};
    int64_t declared = 0;
    // Each count is clamped before it is added, so a negative one cannot reduce the sum and a huge
    // one cannot overflow it.
    for (std::size_t i = 1; i < index.size(); i += 2)
      declared += std::clamp<int64_t>(index[i], 0, entryBound_);
    declared = std::min(declared, entryBound_);

    std::vector<std::unique_ptr<PDFStreamDecoder>> decoders;
    for (const std::string& filter : filters) {
      // No decoder for a filter means the entries cannot be known, so the file is refused rather
      // than the section left out.
      std::unique_ptr<PDFStreamDecoder> decoder = PDFStreamDecoder::make(pdfFilterNamed(filter));
      if (!decoder)
        refuseComplexPDF();
      decoders.push_back(std::move(decoder));
    }
    Entries entries(*this, widths, index, declared);
    Predictor unpredicted(predictor.empty() ? 1 : predictor.front(), columns.value_or(1),
                          colors.value_or(1), bits.value_or(8), entries);
    if (!unpredicted.known())
      refuseComplexPDF();
    // Thrown to leave all nested decoder callbacks at once when the entries are complete. This
    // also bounds the output of data that unpacks to far more than was declared.
    struct Full {};
    // Passes bytes through decoder number stage and hands its output to the next stage; past the
    // last one they go to the predictor. It is a std::function because it calls itself. With no
    // filters, stage 0 is already the end.
    std::function<void(std::size_t, const unsigned char*, std::size_t)> give =
        [&](std::size_t stage, const unsigned char* bytes, std::size_t n) {
          if (stage == decoders.size()) {
            unpredicted.take(bytes, n);
            if (entries.full())
              throw Full{};
            return;
          }
          decoders[stage]->take(bytes, n, [&, stage](const unsigned char* out, std::size_t m) {
            give(stage + 1, out, m);
          });
        };
    std::size_t data = pdf_.find_first_of("\r\n", keywordEnd);
    if (data == std::string_view::npos)
      return;
    // The line end after "stream" is not data: CR LF takes two bytes, a lone CR or LF one.
    data += pdf_[data] == '\r' && data + 1 < pdf_.size() && pdf_[data + 1] == '\n' ? 2 : 1;
    // Makes sure that pdf_.size() - data below cannot wrap around.
    if (data >= pdf_.size())
      return;
    // Flate ends by itself; other data ends at a /Length written out, else at "endstream".
    std::size_t end = pdf_.size();
    if (!filters.empty() && pdfFilterNamed(filters.front()) == PDFFilter::flate)
      end = pdf_.size();
    else if (length && *length >= 0 && static_cast<std::size_t>(*length) <= pdf_.size() - data)
      end = data + static_cast<std::size_t>(*length);
    else if (const std::size_t marker = pdf_.find("endstream", data); marker != std::string_view::npos)
      end = marker;
    try {
      give(0, reinterpret_cast<const unsigned char*>(pdf_.data() + data), end - data);
    } catch (const Full&) {
    }
    // The whole span is charged, even when Full ended the decoding early.
    read_ += static_cast<int64_t>(end - data);
    if (read_ > byteBound_)
      refuseComplexPDF();
  }

  // A section stream's entries, read from its decoded bytes as they come.
  class Entries {
  public:
    Entries(Reader& reader, const std::vector<int64_t>& widths, const std::vector<int64_t>& index,
            int64_t declared)
        : reader_(reader), widths_(widths), index_(index), left_(declared) {
      for (const int64_t width : widths)
        rowBytes_ += static_cast<std::size_t>(width);
    }
    // Complete when the declared number is reached or /Index has no whole pair left; testing pair_
    // + 1 ignores an odd last number.
    bool full() const { return left_ <= 0 || pair_ + 1 >= index_.size(); }
    void take(const unsigned char* bytes, std::size_t size) {
      for (std::size_t i = 0; i < size && !full(); ++i) {
        row_.push_back(static_cast<char>(bytes[i]));
        if (row_.size() == rowBytes_)
          entry();
      }
    }

  private:
    void entry() {
      std::size_t at = 0;
      // Fields are stored high byte first: the bytes 1 and 2 give 1 * 256 + 2 = 258.
      const auto field = [&](int64_t width) {
        uint64_t value = 0;
        for (int64_t i = 0; i < width; ++i)
          value = (value << 8) | static_cast<unsigned char>(row_[at++]);
        return value;
      };
      // A type field of width 0 means type 1, an object written directly in the file. Other types
      // use up a row and an object number but give no start. The third field is not needed.
      const uint64_t type = widths_[0] == 0 ? 1 : field(widths_[0]);
      const uint64_t offset = field(widths_[1]);
      row_.clear();
      // Moves on past used-up pairs, and past any with count 0. With /Index [0 1 10 2] the three
      // rows are objects 0, 10 and 11.
      while (pair_ + 1 < index_.size() && inPair_ >= index_[pair_ + 1]) {
        pair_ += 2;
        inPair_ = 0;
      }
      if (pair_ + 1 >= index_.size())
        return;
      // Where size_t is narrower than 64 bits, the cap keeps a huge offset from wrapping to a
      // small one inside the file; add then drops it.
      if (type == 1)
        reader_.add(static_cast<std::size_t>(std::min<uint64_t>(offset, SIZE_MAX)),
                    index_[pair_] + inPair_);
      ++inPair_;
      --left_;
      if (++reader_.entries_ > reader_.entryBound_)
        refuseComplexPDF();
    }
    Reader& reader_;
    const std::vector<int64_t>& widths_;
    const std::vector<int64_t>& index_;
    int64_t left_;
    std::size_t rowBytes_ = 0;
    std::string row_;
    std::size_t pair_ = 0;
    int64_t inPair_ = 0;
  };

  // Undoes a predictor on decoded bytes as they come (PNG's, or TIFF's at 8 bits).
  class Predictor {
  public:
    Predictor(int64_t predictor, int64_t columns, int64_t colors, int64_t bits, Entries& out)
        : predictor_(predictor), out_(out) {
      // The limits keep a row to at most 2^20 * 32 bytes. If known_ is false the widths are not
      // set, so known must be checked before take is called.
      known_ = predictor == 1 || (columns > 0 && colors > 0 && bits == 8 &&
                                  columns <= (int64_t(1) << 20) && colors <= 32 &&
                                  (predictor == 2 || (predictor >= 10 && predictor <= 15)));
      if (known_ && predictor != 1) {
        // With 8 bits for each color, a pixel has as many bytes as it has colors; this is the
        // distance back to the byte "left" in row.
        pixel_ = static_cast<std::size_t>(colors);
        width_ = static_cast<std::size_t>(columns * colors);
        above_.assign(width_, '\0');
      }
    }
    bool known() const { return known_; }
    void take(const unsigned char* bytes, std::size_t size) {
      if (predictor_ == 1) {
        out_.take(bytes, size);
        return;
      }
      // A PNG row starts with a tag byte that names its own filter, so it is one byte longer than
      // the pixels. Which value from 10 to 15 was declared makes no difference.
      const std::size_t rowSize = predictor_ == 2 ? width_ : width_ + 1;
      for (std::size_t i = 0; i < size && !out_.full(); ++i) {
        row_.push_back(static_cast<char>(bytes[i]));
        if (row_.size() == rowSize)
          row();
      }
    }

  private:
    void row() {
      const bool png = predictor_ != 2;
      // TIFF's predictor adds the byte to the left, just as PNG's tag 1 does, so it borrows that
      // tag.
      const unsigned char tag = png ? static_cast<unsigned char>(row_[0]) : 1;
      std::string line = png ? row_.substr(1) : row_;
      row_.clear();
      for (std::size_t i = 0; i < width_; ++i) {
        // line is undone in place, so the byte on the left already has its final value: with one
        // color, the bytes 5 1 1 become 5 6 7.
        const int left = i >= pixel_ ? static_cast<unsigned char>(line[i - pixel_]) : 0;
        const int up = png ? static_cast<unsigned char>(above_[i]) : 0;
        const int corner = png && i >= pixel_ ? static_cast<unsigned char>(above_[i - pixel_]) : 0;
        int add = 0;
        if (tag == 1)
          add = left;
        else if (tag == 2)
          add = up;
        else if (tag == 3)
          add = (left + up) / 2;
        else if (tag == 4) {
          // PNG's Paeth filter: picks the neighbor nearest to left + up - corner, with ties going
          // to left, then up. For left 10, up 20 and corner 15, p is 15, so corner is added.
          const int p = left + up - corner;
          const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
          add = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
        }
        line[i] = static_cast<char>(static_cast<unsigned char>(line[i]) + add);
      }
      out_.take(reinterpret_cast<const unsigned char*>(line.data()), line.size());
      // The finished row becomes the row above the next one. This must follow out_.take, as the
      // move empties line.
      if (png)
        above_ = std::move(line);
    }
    int64_t predictor_;
    Entries& out_;
    bool known_ = false;
    std::size_t pixel_ = 1, width_ = 0;
    std::string row_, above_;
  };

  // Every "n g obj" a rebuilt table may take: the start of its number, and where a 255-byte piece
  // of its line starts inside the number.
  void rebuiltTableStarts() {
    std::size_t scanned = 0, lineStart = 0;
    // Walks back from each "obj" over spaces and digits only. It cannot cross an earlier "obj", so
    // no stretch is walked twice and the scan stays linear.
    for (std::size_t at = 0; (at = pdf_.find("obj", at)) != std::string_view::npos; at += 3) {
      std::size_t start = at;
      bool header = true;
      std::size_t numberEnd = at;
      for (int number = 0; number < 2 && header; ++number) {
        const std::size_t end = start;
        while (start > 0 && space(pdf_[start - 1]))
          --start;
        const std::size_t last = start;
        // Lets one digit more than the limit through, so that a number that is too long is noticed
        // below and not cut short.
        while (start > 0 && digit(pdf_[start - 1]) && last - start <= maxNumberDigits)
          --start;
        // Needs digits and at least one space after them. This rules out "endobj", where a letter
        // stands directly before "obj". The first round reads the generation, the second the
        // object number.
        header = start < last && last < end && last - start <= maxNumberDigits;
        numberEnd = last;
      }
      if (!header || (start > 0 && digit(pdf_[start - 1])))
        continue;
      // Starts come in rising order, so scanned only moves forward and lineStart is found in one
      // pass over the file.
      for (; scanned < start; ++scanned)
        if (pdf_[scanned] == '\n' || pdf_[scanned] == '\r')
          lineStart = scanned + 1;
      add(start, std::stoll(std::string(pdf_.substr(start, numberEnd - start))));
      // Finds the first piece boundary after start. If the line starts at 0 and "1234567" at 250,
      // the boundary 255 falls inside the number, and the piece there begins with "67", so object
      // 67 is added too.
      const std::size_t pieces = (start - lineStart) / linePieceBytes + 1;
      for (std::size_t piece = lineStart + pieces * linePieceBytes; piece < numberEnd;
           piece += linePieceBytes)
        add(piece, std::stoll(std::string(pdf_.substr(piece, numberEnd - piece))));
    }
  }

  std::string_view pdf_;
  int64_t entryBound_;
  int64_t byteBound_;
  int64_t entries_ = 0;
  int64_t read_ = 0;
  std::vector<PDFObjectStart> starts_;
};

} // namespace

void refuseComplexPDF() {
  throw MCPToolError("The PDF is too complex to read. Pass save: true to get the file instead.");
}

std::vector<PDFObjectStart> PDFObjectStarts::find(std::string_view pdf) {
  return Reader(pdf).find();
}

} // namespace mcpkit
