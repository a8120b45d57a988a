#include "MCPKit/PDFInflation.h"

#include "MCPKit/MCPToolError.h"
#include "MCPKit/PDFStreamDecoders.h"

#include <functional>
#include <memory>
#include <optional>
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

bool delimiter(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0' || c == '(' ||
         c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

void skipSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n' ||
          text[at] == '\f' || text[at] == '\0'))
    ++at;
}

// Where the key's value starts in the dictionary text: after the last occurrence of the key that
// ends at a delimiter. None without one.
std::optional<std::size_t> valueOf(std::string_view dictionary, std::string_view key) {
  std::size_t at = dictionary.size();
  while (at > 0) {
    at = dictionary.rfind(key, at - 1);
    if (at == std::string_view::npos)
      return std::nullopt;
    const std::size_t end = at + key.size();
    if (end >= dictionary.size() || delimiter(dictionary[end])) {
      std::size_t value = end;
      skipSpace(dictionary, value);
      return value;
    }
  }
  return std::nullopt;
}

std::string_view nameAt(std::string_view text, std::size_t& at) {
  const std::size_t start = at++;
  while (at < text.size() && !delimiter(text[at]))
    ++at;
  return text.substr(start, at - start);
}

// The stream's filters as its dictionary lists them (a name or an array of names); none when the
// dictionary has no /Filter or one that is not written out (an indirect reference).
std::optional<std::vector<PDFFilter>> filtersOf(std::string_view dictionary) {
  std::optional<std::size_t> at = valueOf(dictionary, "/Filter");
  if (!at)
    return std::nullopt;
  if (*at >= dictionary.size())
    return std::nullopt;
  std::vector<PDFFilter> filters;
  if (dictionary[*at] == '/') {
    filters.push_back(pdfFilterNamed(nameAt(dictionary, *at)));
    return filters;
  }
  if (dictionary[*at] != '[')
    return std::nullopt;
  ++*at;
  for (;;) {
    skipSpace(dictionary, *at);
    if (*at >= dictionary.size() || dictionary[*at] != '/' || filters.size() == maxListedFilters)
      break;
    filters.push_back(pdfFilterNamed(nameAt(dictionary, *at)));
  }
  return filters;
}

// The stream's /Length when it is written as a plain number (not "n g R").
std::optional<std::size_t> directLength(std::string_view dictionary) {
  std::optional<std::size_t> at = valueOf(dictionary, "/Length");
  if (!at)
    return std::nullopt;
  std::size_t length = 0;
  std::size_t end = *at;
  while (end < dictionary.size() && dictionary[end] >= '0' && dictionary[end] <= '9' &&
         end - *at < 15)
    length = length * 10 + static_cast<std::size_t>(dictionary[end++] - '0');
  if (end == *at)
    return std::nullopt;
  std::size_t after = end;
  skipSpace(dictionary, after);
  if (after < dictionary.size() && dictionary[after] >= '0' && dictionary[after] <= '9')
    return std::nullopt; // an indirect reference
  return length;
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

// The number written before the "obj" that ends at `end` ("12 0 obj"), or -1.
int64_t objectNumberBefore(std::string_view pdf, std::size_t end) {
  std::size_t at = end;
  const auto skipBack = [&] {
    while (at > 0 && (pdf[at - 1] == ' ' || pdf[at - 1] == '\t' || pdf[at - 1] == '\r' ||
                      pdf[at - 1] == '\n' || pdf[at - 1] == '\f' || pdf[at - 1] == '\0'))
      --at;
  };
  const auto digitsBack = [&] {
    const std::size_t last = at;
    while (at > 0 && last - at < 15 && pdf[at - 1] >= '0' && pdf[at - 1] <= '9')
      --at;
    return pdf.substr(at, last - at);
  };
  skipBack();
  if (digitsBack().empty())
    return -1;
  skipBack();
  const std::string_view number = digitsBack();
  if (number.empty())
    return -1;
  int64_t value = 0;
  for (const char c : number)
    value = value * 10 + (c - '0');
  return value;
}

} // namespace

void PDFInflation::check(std::string_view pdf, PDFStreamObserver* observer) {
  const int64_t bound = maxExpansionRatio * static_cast<int64_t>(pdf.size()) + streamAllowanceBytes;
  int64_t total = 0;
  constexpr std::string_view keyword = "stream";
  // A stream's data starts on the line after its keyword, whatever else that line holds, as the
  // PDF library reads it. Its dictionary is read from the text since the last "obj" after the
  // previous keyword. The next line end, the next "endstream" and the dictionary's start only
  // move forward, so the scan stays linear.
  std::size_t lineEnd = 0;
  std::size_t endAt = 0;
  std::size_t previous = 0;
  std::size_t at = 0;
  // Where the observer's text goes on: after the data of the last stream.
  std::size_t textFrom = 0;
  while ((at = pdf.find(keyword, at)) != std::string_view::npos) {
    const std::size_t after = at + keyword.size();
    const std::size_t windowStart = previous;
    previous = after;
    if (at >= 3 && pdf.substr(at - 3, 3) == "end") {
      at = after;
      continue;
    }
    if (lineEnd < after)
      lineEnd = pdf.find_first_of("\r\n", after);
    if (lineEnd == std::string_view::npos)
      break;
    std::size_t data = lineEnd + 1;
    if (pdf[lineEnd] == '\r' && data < pdf.size() && pdf[data] == '\n')
      ++data;
    if (data >= pdf.size())
      break;

    std::string_view dictionary = pdf.substr(windowStart, at - windowStart);
    int64_t object = -1;
    if (const std::size_t found = dictionary.rfind("obj"); found != std::string_view::npos) {
      object = objectNumberBefore(pdf, windowStart + found);
      dictionary.remove_prefix(found + 3);
    }
    const bool listsFilters = valueOf(dictionary, "/Filter").has_value();
    std::optional<std::vector<PDFFilter>> filters = filtersOf(dictionary);
    const auto* start = reinterpret_cast<const unsigned char*>(pdf.data() + data);
    // The data as it lies in the file is what the library reads of a stream without filters.
    const bool raw = !listsFilters || (filters && filters->empty());
    if (!filters || filters->empty()) {
      // No list the check can read: data that starts as a zlib stream is measured as one.
      filters = zlibHeader(start, pdf.size() - data) ? std::vector<PDFFilter>{PDFFilter::flate}
                                                      : std::vector<PDFFilter>{};
    }
    const bool earlyChange = dictionary.find("/EarlyChange 0") == std::string_view::npos;
    Pipeline pipeline(total, bound, *filters, earlyChange);
    // The next "endstream" at or after a place; the end of the file without one. Searched
    // forward only.
    const auto nextEnd = [&](std::size_t from) {
      if (endAt < from)
        endAt = pdf.find("endstream", from);
      return endAt == std::string_view::npos ? pdf.size() : endAt;
    };
    // A zlib stream ends by itself, whatever /Length says. Other data is read as far as the
    // stream's /Length, else to the next "endstream", so that data without an end marker never
    // runs on into the rest of the file.
    const std::optional<std::size_t> length = directLength(dictionary);
    const std::string_view bounded = length && *length <= pdf.size() - data
                                         ? pdf.substr(data, *length)
                                         : pdf.substr(data, nextEnd(data) - data);
    const std::string_view extent =
        !filters->empty() && filters->front() == PDFFilter::flate ? pdf.substr(data) : bounded;
    const bool wanted = observer && [&] {
      if (textFrom < after)
        observer->text(pdf.substr(textFrom, after - textFrom));
      textFrom = std::max(textFrom, after);
      return observer->stream(dictionary, object);
    }();
    bool readable = !raw && pipeline.followsAll() && !pipeline.empty();
    if (wanted && readable)
      pipeline.showListedOutput([observer](const unsigned char* bytes, std::size_t size) {
        observer->data(std::string_view(reinterpret_cast<const char*>(bytes), size));
      });
    std::size_t used = 0;
    if (!pipeline.empty())
      used = pipeline.run(extent);
    if (raw) {
      readable = true;
      if (wanted)
        observer->data(bounded);
    }
    if (observer) {
      if (wanted)
        observer->end(readable);
      // The data ends at its /Length when "endstream" follows there, else at the next
      // "endstream" from where the decoder stopped.
      std::size_t end = data + bounded.size();
      std::size_t behind = end;
      skipSpace(pdf, behind);
      if (!length || !pdf.substr(behind).starts_with("endstream"))
        end = nextEnd(data + std::max(used, raw ? bounded.size() : 0));
      textFrom = std::max(textFrom, end);
    }
    at = pipeline.empty() ? after : std::max(after, data + used);
  }
  if (observer && textFrom < pdf.size())
    observer->text(pdf.substr(textFrom));
}

} // namespace mcpkit
