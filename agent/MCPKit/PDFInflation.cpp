#include "MCPKit/PDFInflation.h"

#include "MCPKit/MCPToolError.h"
#include "MCPKit/PDFLexer.h"
#include "MCPKit/PDFObjectStarts.h"
#include "MCPKit/PDFStreamDecoders.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace mcpkit {
namespace {

[[noreturn]] void tooLarge() { throw MCPToolError("A part of the file is too large to read."); }

bool zlibHeader(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && (bytes[0] & 0x0F) == 8 && (bytes[0] >> 4) <= 7 &&
         ((bytes[0] << 8) | bytes[1]) % 31 == 0;
}

// The file is handed to the first decoder in slices of this size, so that the ratio is checked
// against the compressed bytes used so far, not against those of an earlier slice.
constexpr std::size_t sliceBytes = 4096;
// Filters of one stream that are followed; a longer list is damaged or hostile.
constexpr std::size_t maxListedFilters = 8;

void skipSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n' ||
          text[at] == '\f' || text[at] == '\0'))
    ++at;
}

// What the walk reads of a stream's object before its "stream" keyword, from the tokens of the
// text since the data before it, as the library reads them (names with their escapes read, no
// "obj" or key inside a string or a name taken for one): the last "n g obj" of the text and the
// dictionary after it.
struct StreamHead {
  /// Where the dictionary starts in the text: after that "obj" (0 without one).
  std::size_t dictionaryAt = 0;
  /// The n of that "obj"; -1 without one.
  int64_t object = -1;
  bool listsFilters = false;
  /// The filters as its /Filter lists them (a name or an array of names, up to the first other
  /// element); none when /Filter is not written out (a reference).
  std::optional<std::vector<PDFFilter>> filters;
  /// A /Length written as a number (not "n g R").
  std::optional<std::size_t> length;
  /// False when a decode parameter says /EarlyChange 0.
  bool earlyChange = true;
};

StreamHead streamHead(std::string_view text, bool firstObjectOnly = false) {
  using Kind = PDFToken::Kind;
  StreamHead head;
  int depth = 0;
  // The key at depth 1 whose value is being read, and how many integers of it were read (a
  // reference is "n g R").
  std::optional<std::string> key;
  int integersRead = 0;
  // In the array of /Filter: whether names are still being listed.
  bool listing = false;
  std::optional<int64_t> integers[2];
  bool earlyChangeKey = false;
  const auto valueEnds = [&] {
    key.reset();
    integersRead = 0;
  };
  PDFLexer lexer(PDFLexer::Mode::objects);
  const PDFLexer::Sink sink = [&](const PDFToken& token) {
    const bool integer = token.kind == Kind::number && token.integer;
    const bool earlyChangeZero = earlyChangeKey && integer && *token.integer == 0;
    earlyChangeKey = token.kind == Kind::name && token.text == "EarlyChange";
    const std::optional<int64_t> before[2] = {integers[0], integers[1]};
    integers[0] = integers[1];
    integers[1] = integer ? token.integer : std::nullopt;
    if (token.kind == Kind::keyword && token.text == "obj" &&
        !(firstObjectOnly && head.object >= 0)) {
      if (before[0] && before[1] && *before[0] >= 0) {
        head = StreamHead{};
        head.object = *before[0];
        head.dictionaryAt = static_cast<std::size_t>(token.offset) + 3;
      }
      depth = 0;
      valueEnds();
      listing = false;
      return;
    }
    if (earlyChangeZero)
      head.earlyChange = false;
    if (depth == 1 && key && integersRead > 0) {
      if (integer && integersRead == 1) {
        integersRead = 2;
        return;
      }
      if (integersRead == 2 && token.kind == Kind::keyword && token.text == "R") {
        // The value is a reference: not written out.
        if (*key == "Filter")
          head.filters.reset();
        else if (*key == "Length")
          head.length.reset();
        valueEnds();
        return;
      }
      valueEnds(); // the number was the value; this token starts the next entry
    }
    switch (token.kind) {
    case Kind::dictionaryOpen:
    case Kind::arrayOpen:
      if (depth == 1 && key == "Filter" && token.kind == Kind::arrayOpen) {
        head.filters.emplace();
        listing = true;
      } else {
        listing = false;
      }
      ++depth;
      return;
    case Kind::dictionaryClose:
    case Kind::arrayClose:
      depth = std::max(0, depth - 1);
      listing = false;
      if (depth == 1)
        valueEnds();
      return;
    case Kind::name:
      if (depth == 2 && listing) {
        if (head.filters->size() < maxListedFilters)
          head.filters->push_back(pdfFilterNamed(token.text));
        return;
      }
      if (depth != 1)
        return;
      if (!key) {
        key.emplace(token.text);
        if (*key == "Filter") {
          head.listsFilters = true;
          head.filters.reset();
        }
        return;
      }
      if (*key == "Filter")
        head.filters = std::vector<PDFFilter>{pdfFilterNamed(token.text)};
      valueEnds();
      return;
    case Kind::number:
      listing = false;
      if (depth != 1 || !key)
        return;
      if (*key == "Length")
        head.length = integer && *token.integer >= 0
                          ? std::optional<std::size_t>(static_cast<std::size_t>(*token.integer))
                          : std::nullopt;
      if (integer)
        integersRead = 1;
      else
        valueEnds();
      return;
    default:
      listing = false;
      if (depth == 1)
        valueEnds();
      return;
    }
  };
  lexer.feed(text, sink);
  lexer.finish(sink);
  return head;
}

// Where the last "n g obj" of the text starts, as bytes (whatever the tokens around it); the
// text's size without one.
std::size_t lastObjectHeader(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Where a token ends: at white space or a delimiter.
  const auto ends = [&](char c) {
    return space(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
  };
  for (std::size_t at = text.size(); at > 0;) {
    at = text.rfind("obj", at - 1);
    if (at == std::string_view::npos)
      break;
    if (at + 3 < text.size() && !ends(text[at + 3]))
      continue;
    // Two integers before it, each set off by white space.
    std::size_t start = at;
    bool numbers = true;
    for (int number = 0; number < 2 && numbers; ++number) {
      const std::size_t end = start;
      while (start > 0 && space(text[start - 1]))
        --start;
      const std::size_t last = start;
      while (start > 0 && digit(text[start - 1]) && last - start < 15)
        --start;
      numbers = start < last && last < end && (start == 0 || ends(text[start - 1]));
    }
    if (numbers)
      return start;
  }
  return text.size();
}

// The head of a stream as the library may read it. The tokens from the text's start are read as
// the library reads an object; but the library reads each object from where the cross-reference
// table says it starts, so text between two objects (a stray "(" after an "endobj") cannot hide
// the object's dictionary from it. When the tokens find no object, or no filter the check can
// follow, the tokens from the last "n g obj" of the bytes are read instead if they find one.
StreamHead dearerStreamHead(std::string_view text) {
  const auto filtered = [](const StreamHead& head) {
    return head.listsFilters && head.filters && !head.filters->empty();
  };
  StreamHead head = streamHead(text);
  const std::size_t header = lastObjectHeader(text);
  if (header == text.size() || (head.object >= 0 && filtered(head)))
    return head;
  StreamHead fromHeader = streamHead(text.substr(header));
  if (fromHeader.object < 0 || (head.object >= 0 && !filtered(fromHeader)))
    return head;
  fromHeader.dictionaryAt += header;
  return fromHeader;
}

// One stream's decoders, each fed by the one before; the first reads the file. What every
// decoder gives is counted against the ratio (to the file's bytes the first has used) and against
// the whole file's bound.
class Pipeline {
public:
  Pipeline(int64_t& total, int64_t totalBound, const std::vector<PDFFilter>& filters,
           bool earlyChange)
      : total_(total), totalBound_(totalBound), listed_(filters.size()) {
    for (PDFFilter filter : filters) {
      std::unique_ptr<PDFStreamDecoder> decoder = PDFStreamDecoder::make(filter, earlyChange);
      if (!decoder)
        break; // a filter the check does not follow: its output is the library's business
      stages_.push_back(Stage{std::move(decoder), 0, false});
    }
  }

  bool empty() const { return stages_.empty(); }
  /// Whether every listed filter has a decoder.
  bool followsAll() const { return stages_.size() == listed_; }
  /// Hands what the last listed filter gives to output as well.
  void showListedOutput(std::function<void(const unsigned char*, std::size_t)> output) {
    if (followsAll() && listed_ > 0) {
      output_ = std::move(output);
      outputStage_ = listed_ - 1;
    }
  }

  /// Runs the first decoder over data until its stream ends or the data does; the bytes it used.
  std::size_t run(std::string_view data) {
    std::size_t used = 0;
    while (used < data.size() && !stages_[0].decoder->ended()) {
      const std::size_t slice = std::min(sliceBytes, data.size() - used);
      const std::size_t took = stages_[0].decoder->take(
          reinterpret_cast<const unsigned char*>(data.data() + used), slice,
          [this](const unsigned char* bytes, std::size_t size) { emit(0, bytes, size); });
      used += took;
      consumed_ = static_cast<int64_t>(used);
      if (took < slice)
        break;
    }
    return used;
  }

private:
  struct Stage {
    std::unique_ptr<PDFStreamDecoder> decoder;
    int64_t produced;
    bool decided; // whether a further zlib stream in the last stage's output was looked for
  };

  void emit(std::size_t at, const unsigned char* bytes, std::size_t size) {
    if (at == outputStage_ && output_)
      output_(bytes, size);
    stages_[at].produced += static_cast<int64_t>(size);
    total_ += static_cast<int64_t>(size);
    if (stages_[at].produced >
            PDFInflation::maxExpansionRatio * consumed_ + PDFInflation::streamAllowanceBytes ||
        total_ > totalBound_)
      tooLarge();
    if (at + 1 == stages_.size() && !stages_[at].decided) {
      // Output that is itself a zlib stream is followed, as the library may read it; decided on
      // the first output (a header split over two outputs is not looked for).
      stages_[at].decided = true;
      const std::size_t depth = std::max<std::size_t>(PDFInflation::maxDepth, listed_);
      if (stages_.size() < depth && zlibHeader(bytes, size))
        if (std::unique_ptr<PDFStreamDecoder> next = PDFStreamDecoder::make(PDFFilter::flate))
          stages_.push_back(Stage{std::move(next), 0, false});
    }
    if (at + 1 >= stages_.size() || stages_[at + 1].decoder->ended())
      return;
    stages_[at + 1].decoder->take(bytes, size, [this, at](const unsigned char* out, std::size_t n) {
      emit(at + 1, out, n);
    });
  }

  int64_t& total_;
  int64_t totalBound_;
  std::size_t listed_;
  // Reserved so that growing never moves a stage whose decoder is running.
  std::vector<Stage> stages_ = [] {
    std::vector<Stage> stages;
    stages.reserve(std::max<std::size_t>(PDFInflation::maxDepth, maxListedFilters) + 1);
    return stages;
  }();
  /// Bytes of the file the first decoder has used.
  int64_t consumed_ = 0;
  std::function<void(const unsigned char*, std::size_t)> output_;
  std::size_t outputStage_ = 0;
};

// The streams of the file measured, and shown to the observer: first front to back (each
// "stream" keyword with the dictionary before it), then each object from where the library may
// start reading it (PDFObjectStarts), as another definition of its object. A stream both readings
// find with the same dictionary is measured once.
class Walk {
public:
  Walk(std::string_view pdf, PDFStreamObserver* observer)
      : pdf_(pdf), observer_(observer),
        bound_(PDFInflation::maxExpansionRatio * static_cast<int64_t>(pdf.size()) +
               PDFInflation::streamAllowanceBytes),
        startsBound_(4 * static_cast<int64_t>(pdf.size()) + (int64_t(1) << 20)) {}

  void frontToBack();
  void fromStarts(const std::vector<PDFObjectStart>& starts);

private:
  struct Measured {
    std::size_t data = 0;
    std::size_t used = 0;
    bool decoded = false;
    /// Where its data ends, as far as the walk can tell.
    std::size_t end = 0;
  };
  /// The stream whose keyword ends at `after`: its data measured and shown. None when its data
  /// would start past the file's end.
  std::optional<Measured> measure(std::size_t after, const StreamHead& head,
                                  std::string_view dictionary, bool showText);
  void readObject(const PDFObjectStart& start);
  // The next "endstream" at or after a place; the end of the file without one. Searched forward
  // only while places grow.
  std::size_t nextEnd(std::size_t from) {
    if (from < endFrom_ || endAt_ < from) {
      endFrom_ = from;
      endAt_ = pdf_.find("endstream", from);
    }
    return endAt_ == std::string_view::npos ? pdf_.size() : endAt_;
  }
  // The next line end at or after a place (npos without one), searched the same way.
  std::size_t nextLineEnd(std::size_t from) {
    if (from < lineFrom_ || lineEnd_ < from) {
      lineFrom_ = from;
      lineEnd_ = pdf_.find_first_of("\r\n", from);
    }
    return lineEnd_;
  }
  void spend(std::size_t bytes) {
    spent_ += static_cast<int64_t>(bytes);
    if (spent_ > startsBound_)
      refuseComplexPDF();
  }

  std::string_view pdf_;
  PDFStreamObserver* observer_;
  int64_t bound_;
  int64_t total_ = 0;
  std::size_t endFrom_ = SIZE_MAX;
  std::size_t endAt_ = 0;
  std::size_t lineFrom_ = SIZE_MAX;
  std::size_t lineEnd_ = 0;
  std::size_t textFrom_ = 0;
  // What the reading from the starts has read, against its bound.
  int64_t startsBound_;
  int64_t spent_ = 0;
  bool fromStarts_ = false;
  /// (where the dictionary starts, object) of every object read.
  std::set<std::pair<std::size_t, int64_t>> read_;
};

std::optional<Walk::Measured> Walk::measure(std::size_t after, const StreamHead& head,
                                            std::string_view dictionary, bool showText) {
  // A stream's data starts on the line after its keyword, whatever else that line holds, as the
  // PDF library reads it.
  const std::size_t lineEnd = nextLineEnd(after);
  if (lineEnd == std::string_view::npos)
    return std::nullopt;
  if (fromStarts_)
    spend(lineEnd - after);
  std::size_t data = lineEnd + 1;
  if (pdf_[lineEnd] == '\r' && data < pdf_.size() && pdf_[data] == '\n')
    ++data;
  if (data >= pdf_.size())
    return std::nullopt;
  const int64_t object = head.object;
  const bool listsFilters = head.listsFilters;
  std::optional<std::vector<PDFFilter>> filters = head.filters;
  const auto* start = reinterpret_cast<const unsigned char*>(pdf_.data() + data);
  // The data as it lies in the file is what the library reads of a stream without filters.
  const bool raw = !listsFilters || (filters && filters->empty());
  if (!filters || filters->empty()) {
    // No list the check can read: data that starts as a zlib stream is measured as one.
    filters = zlibHeader(start, pdf_.size() - data) ? std::vector<PDFFilter>{PDFFilter::flate}
                                                     : std::vector<PDFFilter>{};
  }
  Pipeline pipeline(total_, bound_, *filters, head.earlyChange);
  // A zlib stream ends by itself, whatever /Length says. Other data is read as far as the
  // stream's /Length, else to the next "endstream", so that data without an end marker never
  // runs on into the rest of the file.
  const std::optional<std::size_t> length = head.length;
  const std::string_view bounded = length && *length <= pdf_.size() - data
                                       ? pdf_.substr(data, *length)
                                       : pdf_.substr(data, nextEnd(data) - data);
  const std::string_view extent =
      !filters->empty() && filters->front() == PDFFilter::flate ? pdf_.substr(data) : bounded;
  const bool wanted = observer_ && [&] {
    if (showText && textFrom_ < after)
      observer_->text(pdf_.substr(textFrom_, after - textFrom_));
    if (showText)
      textFrom_ = std::max(textFrom_, after);
    return observer_->stream(dictionary, object);
  }();
  bool readable = !raw && pipeline.followsAll() && !pipeline.empty();
  if (wanted && readable)
    pipeline.showListedOutput([this](const unsigned char* bytes, std::size_t size) {
      observer_->data(std::string_view(reinterpret_cast<const char*>(bytes), size));
    });
  Measured measured{data, 0, !pipeline.empty(), 0};
  if (!pipeline.empty())
    measured.used = pipeline.run(extent);
  if (raw) {
    readable = true;
    if (wanted)
      observer_->data(bounded);
  }
  if (fromStarts_)
    spend(std::max(measured.used, raw ? bounded.size() : 0));
  if (wanted)
    observer_->end(readable);
  // The data ends at its /Length when "endstream" follows there, else at the next "endstream"
  // from where the decoder stopped.
  measured.end = data + bounded.size();
  std::size_t behind = measured.end;
  skipSpace(pdf_, behind);
  if (!length || !pdf_.substr(behind).starts_with("endstream"))
    measured.end = nextEnd(data + std::max(measured.used, raw ? bounded.size() : 0));
  return measured;
}

void Walk::frontToBack() {
  constexpr std::string_view keyword = "stream";
  // Each stream's dictionary is read from the tokens of the text since the previous keyword
  // (StreamHead); the searches only move forward, so the scan stays linear.
  std::size_t previous = 0;
  std::size_t at = 0;
  while ((at = pdf_.find(keyword, at)) != std::string_view::npos) {
    const std::size_t after = at + keyword.size();
    const std::size_t windowStart = previous;
    previous = after;
    if (at >= 3 && pdf_.substr(at - 3, 3) == "end") {
      at = after;
      continue;
    }
    const StreamHead head = dearerStreamHead(pdf_.substr(windowStart, at - windowStart));
    const std::size_t dictionaryAt = windowStart + head.dictionaryAt;
    const std::optional<Measured> measured =
        measure(after, head, pdf_.substr(dictionaryAt, at - dictionaryAt), true);
    if (!measured)
      break;
    read_.emplace(dictionaryAt, head.object);
    textFrom_ = std::max(textFrom_, measured->end);
    at = measured->decoded ? std::max(after, measured->data + measured->used) : after;
  }
  if (observer_ && textFrom_ < pdf_.size())
    observer_->text(pdf_.substr(textFrom_));
}

void Walk::fromStarts(const std::vector<PDFObjectStart>& starts) {
  fromStarts_ = true;
  for (const PDFObjectStart& start : starts)
    readObject(start);
}

// The object as the library reads it from its start: "n g obj" (n the object the start is
// taken for), then one object; a dictionary followed by "stream" is a stream's.
void Walk::readObject(const PDFObjectStart& start) {
  using Kind = PDFToken::Kind;
  enum class Step { number, generation, keyword, value, container, next, done };
  Step step = Step::number;
  std::size_t valueAt = 0, endAt = 0, keywordEnd = 0;
  bool dictionary = false, stream = false;
  int depth = 0;
  std::size_t lastToken = start.offset;
  PDFLexer lexer(PDFLexer::Mode::objects);
  const PDFLexer::Sink sink = [&](const PDFToken& token) {
    const std::size_t at = start.offset + static_cast<std::size_t>(token.offset);
    lastToken = at;
    const bool integer = token.kind == Kind::number && token.integer;
    switch (step) {
    case Step::number:
      step = integer && *token.integer == start.object ? Step::generation : Step::done;
      return;
    case Step::generation:
      step = integer ? Step::keyword : Step::done;
      return;
    case Step::keyword:
      step = token.kind == Kind::keyword && token.text == "obj" ? Step::value : Step::done;
      valueAt = at + 3;
      return;
    case Step::value:
      if (token.kind != Kind::dictionaryOpen && token.kind != Kind::arrayOpen) {
        step = Step::done; // no container: nothing the checks read
        return;
      }
      dictionary = token.kind == Kind::dictionaryOpen;
      depth = 1;
      step = Step::container;
      return;
    case Step::container:
      if (token.kind == Kind::dictionaryOpen || token.kind == Kind::arrayOpen)
        ++depth;
      else if ((token.kind == Kind::dictionaryClose || token.kind == Kind::arrayClose) &&
               --depth == 0) {
        endAt = at + (token.kind == Kind::dictionaryClose ? 2 : 1);
        step = dictionary ? Step::next : Step::done;
      }
      return;
    case Step::next:
      stream = token.kind == Kind::keyword && token.text == "stream";
      keywordEnd = at + 6;
      step = Step::done;
      return;
    case Step::done:
      return;
    }
  };
  // Slices that grow as the object does, so that a short object costs little more than itself.
  std::size_t at = start.offset;
  for (std::size_t slice = 64; step != Step::done && at < pdf_.size();
       slice = std::min<std::size_t>(2 * slice, 65536)) {
    const std::size_t piece = std::min(slice, pdf_.size() - at);
    lexer.feed(pdf_.substr(at, piece), sink);
    at += piece;
    spend(std::min(piece, lastToken - std::min(lastToken, at - piece)) + 1);
  }
  if (step != Step::done)
    lexer.finish(sink);
  if (endAt == 0 || !read_.emplace(valueAt, start.object).second)
    return;
  if (!stream) {
    if (observer_)
      observer_->object(pdf_.substr(valueAt, endAt - valueAt), start.object);
    return;
  }
  StreamHead head = streamHead(pdf_.substr(start.offset, keywordEnd - 6 - start.offset), true);
  if (head.object != start.object)
    return;
  head.dictionaryAt += start.offset;
  measure(keywordEnd, head, pdf_.substr(head.dictionaryAt, keywordEnd - 6 - head.dictionaryAt),
          false);
}

} // namespace

void PDFInflation::check(std::string_view pdf, PDFStreamObserver* observer) {
  Walk walk(pdf, observer);
  walk.frontToBack();
  walk.fromStarts(PDFObjectStarts::find(pdf));
}

} // namespace mcpkit
