#include "MCPKit/PDFDrawing.h"

#include "MCPKit/PDFInflation.h"
#include "MCPKit/PDFLexer.h"
#include "MCPKit/PDFObjectStarts.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace mcpkit {
namespace {

[[noreturn]] void tooComplex() { refuseComplexPDF(); }

using Kind = PDFToken::Kind;

constexpr uint32_t noName = UINT32_MAX;
constexpr int64_t containerParts = 4;

// "/Key n g R": the object `holder` names object `target` under `name` (in a dictionary, or in an
// array written under the name; the references of an array that is an object's whole value under
// elementsName), `count` times in one definition of the holder.
struct Binding {
  int64_t holder;
  uint32_t name;
  int64_t target;
  /// Which definition of the holder made it (a file may define an object again, and the object's
  /// dictionary is read both in the file's text and as its stream's).
  int64_t definition = 0;
  int64_t count = 1;
};

// The name an array's references are bound under when the array is an object's whole value: no
// name read from a file is this long.
const std::string elementsName(PDFLexer::maxTextBytes + 1, '[');

// What a content stream asks of the library.
struct Content {
  int64_t work = 0;
  /// Nesting or what one operator holds went past its bound.
  bool over = false;
  /// The names drawn ("/Name Do") and how often.
  std::vector<std::pair<uint32_t, int64_t>> drawings;
};

struct StreamRecord {
  bool form = false;
  bool readable = false;
  Content content;

  /// Another definition of the same object, taken with this one as the dearer of both: the library
  /// reads the one its cross-reference table names, which the walk does not follow.
  void merge(StreamRecord&& other) {
    form = form || other.form;
    if (!other.readable)
      return;
    if (!readable) {
      readable = true;
      content = std::move(other.content);
      return;
    }
    content.work = std::max(content.work, other.content.work);
    content.over = content.over || other.content.over;
    std::vector<std::pair<uint32_t, int64_t>> drawings;
    std::merge(content.drawings.begin(), content.drawings.end(), other.content.drawings.begin(),
               other.content.drawings.end(), std::back_inserter(drawings));
    content.drawings.clear();
    for (const auto& drawing : drawings)
      if (!content.drawings.empty() && content.drawings.back().first == drawing.first)
        content.drawings.back().second = std::max(content.drawings.back().second, drawing.second);
      else
        content.drawings.push_back(drawing);
  }
};

int64_t saturatingAdd(int64_t a, int64_t b, int64_t cap) {
  return std::min(cap, a + std::min(b, cap));
}

int64_t saturatingMultiply(int64_t a, int64_t b, int64_t cap) {
  if (a == 0 || b == 0)
    return 0;
  return a > cap / b ? cap : std::min(cap, a * b);
}

class Survey;

// The objects of the file's text, of a stream's dictionary or of an object stream: nesting and
// size of each object, and its bindings.
class ObjectReader {
public:
  enum class Holder { fromHeaders, fixed, fromObjectStream };
  ObjectReader(Survey& survey, Holder mode, int64_t holder = -1);

  void token(const PDFToken& token);

  /// An object stream's /N and /First.
  void expectObjectStream(int64_t count, int64_t first) {
    headerInts_ = std::max<int64_t>(0, std::min<int64_t>(count, maxHeaderPairs)) * 2;
    first_ = first;
  }

  /// Where in an object stream's data the next of its objects starts after `position` (before
  /// its header is read, the /First its header says the objects start at): the library reads
  /// each from its own start.
  /// Positions asked for only grow, so the header is walked once.
  std::optional<int64_t> objectStartAfter(int64_t position) {
    if (headerInts_ > 0)
      return first_ > position ? std::optional<int64_t>(first_) : std::nullopt;
    while (nextStart_ < header_.size() && first_ + header_[nextStart_] <= position)
      nextStart_ += 2;
    if (nextStart_ < header_.size())
      return first_ + header_[nextStart_];
    return std::nullopt;
  }

  /// Values of the outermost dictionary: /Type, /Subtype, /N and /First; whether /Subtype is a
  /// reference, and whether there is a /BBox and a /ShadingType.
  std::string type, subtype;
  std::optional<int64_t> count, first;
  bool subtypeReferenced = false;
  bool bbox = false;
  bool shading = false;

private:
  static constexpr int64_t maxHeaderPairs = 65536;
  struct Recent {
    Kind kind = Kind::keyword;
    std::optional<int64_t> integer;
  };
  /// A new object begins: a definition of its own.
  void reset();
  void remember(const PDFToken& token);
  void objectStreamHolder(uint64_t offset);

  Survey& survey_;
  Holder mode_;
  int64_t holder_;
  int64_t definition_;
  int depth_ = 0;
  int64_t parts_ = 0;
  /// For each open container: the name written just before it when it is an array, else noName.
  std::vector<uint32_t> arrayKeys_;
  std::array<Recent, 3> recent_{};
  std::string recentText_[3];
  // An object stream's header: pairs of object number and offset.
  int64_t headerInts_ = 0;
  int64_t first_ = 0;
  std::vector<int64_t> header_;
  std::size_t nextObject_ = 0;
  std::size_t nextStart_ = 1;
};

// One content stream's operators, nesting and drawings.
class ContentReader {
public:
  explicit ContentReader(Survey& survey) : survey_(survey) {}
  void token(const PDFToken& token);
  bool over() const { return content_.over; }
  Content finish();

private:
  Survey& survey_;
  Content content_;
  int depth_ = 0;
  int64_t held_ = 0;
  std::string lastName_;
  bool lastWasName_ = false;
  std::unordered_map<uint32_t, int64_t> drawings_;
};

class Survey final : public PDFStreamObserver {
public:
  explicit Survey(std::size_t fileBytes)
      : records_(PDFDrawing::recordAllowance + static_cast<int64_t>(fileBytes / 4)),
        raw_(*this, ObjectReader::Holder::fromHeaders) {}

  uint32_t name(std::string_view text) {
    const auto found = names_.find(std::string(text));
    if (found != names_.end())
      return found->second;
    count();
    const auto id = static_cast<uint32_t>(names_.size());
    names_.emplace(std::string(text), id);
    return id;
  }
  std::optional<uint32_t> knownName(std::string_view text) const {
    const auto found = names_.find(std::string(text));
    if (found == names_.end())
      return std::nullopt;
    return found->second;
  }
  void bind(int64_t holder, uint32_t name, int64_t target, int64_t definition) {
    if (holder < 0 || target < 0 || name == noName)
      return;
    count();
    bindings_.push_back({holder, name, target, definition});
  }
  int64_t newDefinition() { return ++definitions_; }
  /// One more record; past the bound the file is refused.
  void count() {
    if (++recorded_ > records_)
      tooComplex();
  }

  void text(std::string_view bytes) override {
    rawLexer_.feed(bytes, [this](const PDFToken& token) { raw_.token(token); });
  }

  bool stream(std::string_view dictionary, int64_t object) override {
    // The text handed over ends with the keyword "stream": a token ends there.
    rawLexer_.finish([this](const PDFToken& token) { raw_.token(token); });
    ObjectReader reader(*this, ObjectReader::Holder::fixed, object);
    PDFLexer lexer(PDFLexer::Mode::objects);
    const PDFLexer::Sink sink = [&reader](const PDFToken& token) { reader.token(token); };
    lexer.feed(dictionary, sink);
    lexer.finish(sink);
    object_ = object;
    // A form, or what the library may draw as one: an annotation's appearance need not say it is
    // a form (it has a bounding box, as a shading's mesh may too), and a subtype written elsewhere
    // may be /Form.
    form_ =
        reader.subtype == "Form" ||
        (reader.subtype.empty() && ((reader.bbox && !reader.shading) || reader.subtypeReferenced));
    contents_.reset();
    objects_.reset();
    position_ = 0;
    lexerBase_ = 0;
    if (reader.subtype == "Image") {
      // Pictures, the bulk of most files, are not read as content: one that a page names as its
      // contents is refused (no writer does that) rather than let through unread.
      if (object >= 0) {
        StreamRecord record;
        record.readable = true;
        record.content.over = true;
        keep(object, std::move(record));
      }
      return false;
    }
    if (reader.type == "ObjStm") {
      objects_.emplace(*this, ObjectReader::Holder::fromObjectStream);
      objects_->expectObjectStream(reader.count.value_or(0), reader.first.value_or(0));
      lexer_.emplace(PDFLexer::Mode::objects);
    } else {
      contents_.emplace(*this);
      lexer_.emplace(PDFLexer::Mode::content);
    }
    return true;
  }

  void data(std::string_view bytes) override {
    if (contents_ && contents_->over())
      return; // what it holds past its bound is no longer counted
    // In an object stream each object is read from its own start, whatever the one before left
    // open (a string, say), as the library reads them.
    while (objects_ && !bytes.empty()) {
      const std::optional<int64_t> next = objects_->objectStartAfter(position_);
      if (!next || *next >= position_ + static_cast<int64_t>(bytes.size()))
        break;
      const auto before = static_cast<std::size_t>(*next - position_);
      feed(bytes.substr(0, before));
      lexer_->finish([this](const PDFToken& token) { dispatch(token); });
      lexer_.emplace(PDFLexer::Mode::objects);
      lexerBase_ = *next;
      bytes.remove_prefix(before);
    }
    feed(bytes);
  }

  void object(std::string_view text, int64_t object) override {
    ObjectReader reader(*this, ObjectReader::Holder::fixed, object);
    PDFLexer lexer(PDFLexer::Mode::objects);
    const PDFLexer::Sink sink = [&reader](const PDFToken& token) { reader.token(token); };
    lexer.feed(text, sink);
    lexer.finish(sink);
  }

  void end(bool readable) override {
    lexer_->finish([this](const PDFToken& token) { dispatch(token); });
    if (contents_ && object_ >= 0)
      keep(object_, StreamRecord{form_, readable, contents_->finish()});
    contents_.reset();
    objects_.reset();
    lexer_.reset();
  }

  /// After the walk: the drawing the pages ask for, measured against the bounds.
  void judge(std::size_t fileBytes);

private:
  void keep(int64_t object, StreamRecord&& record) {
    const auto [kept, added] = streams_.try_emplace(object);
    if (added) {
      count();
      kept->second = std::move(record);
    } else {
      kept->second.merge(std::move(record));
    }
  }
  void feed(std::string_view bytes) {
    lexer_->feed(bytes, [this](const PDFToken& token) { dispatch(token); });
    position_ += static_cast<int64_t>(bytes.size());
  }
  void dispatch(const PDFToken& token) {
    if (contents_) {
      contents_->token(token);
    } else if (objects_) {
      PDFToken placed = token;
      placed.offset += static_cast<uint64_t>(lexerBase_);
      objects_->token(placed);
    }
  }

  struct Form {
    int64_t object;
    const StreamRecord* record;
    /// For each drawing: the forms the form's own resources bind its name to (none: inherited).
    std::vector<std::vector<std::size_t>> targets;
  };
  /// The bindings the holder makes (once bindings_ is sorted).
  std::pair<std::vector<Binding>::const_iterator, std::vector<Binding>::const_iterator>
  bindingsOf(int64_t holder) const;
  std::vector<std::size_t>
  ownTargets(int64_t form, uint32_t drawn,
             const std::unordered_map<int64_t, std::size_t>& formIndex) const;
  int64_t cost(std::size_t form, int round, int depth, std::vector<int64_t>& memo,
               std::vector<char>& state, const std::vector<int64_t>& inherited, int64_t cap) const;

  int64_t records_;
  int64_t recorded_ = 0;
  int64_t definitions_ = 0;
  std::unordered_map<std::string, uint32_t> names_;
  std::vector<Binding> bindings_;
  std::unordered_map<int64_t, StreamRecord> streams_;
  std::vector<Form> forms_;
  PDFLexer rawLexer_{PDFLexer::Mode::objects};
  ObjectReader raw_;
  // The stream being read.
  int64_t object_ = -1;
  bool form_ = false;
  std::optional<PDFLexer> lexer_;
  /// The stream's data read so far, and where the lexer's own offsets start in it.
  int64_t position_ = 0;
  int64_t lexerBase_ = 0;
  std::optional<ContentReader> contents_;
  std::optional<ObjectReader> objects_;
};

ObjectReader::ObjectReader(Survey& survey, Holder mode, int64_t holder)
    : survey_(survey), mode_(mode), holder_(holder), definition_(survey.newDefinition()) {}

void ObjectReader::reset() {
  depth_ = 0;
  parts_ = 0;
  arrayKeys_.clear();
  definition_ = survey_.newDefinition();
}

void ObjectReader::remember(const PDFToken& token) {
  // The texts rotate with their tokens, so no text is copied but the newest.
  for (std::size_t i = 0; i + 1 < recent_.size(); ++i) {
    recent_[i] = recent_[i + 1];
    std::swap(recentText_[i], recentText_[i + 1]);
  }
  recent_.back() = Recent{token.kind, token.integer};
  recentText_[recent_.size() - 1].assign(token.text);
}

void ObjectReader::objectStreamHolder(uint64_t offset) {
  if (headerInts_ > 0 || header_.empty())
    return;
  const auto position = static_cast<int64_t>(offset);
  bool moved = false;
  while (nextObject_ + 1 < header_.size() && position >= first_ + header_[nextObject_ + 1]) {
    holder_ = header_[nextObject_];
    nextObject_ += 2;
    moved = true;
  }
  if (moved)
    reset();
}

void ObjectReader::token(const PDFToken& token) {
  if (mode_ == Holder::fromObjectStream) {
    if (headerInts_ > 0) {
      if (token.kind == Kind::number && token.integer) {
        header_.push_back(*token.integer);
        --headerInts_;
        return;
      }
      headerInts_ = 0; // a damaged header: the objects keep no holder of their own
    }
    objectStreamHolder(token.offset);
  }
  switch (token.kind) {
  case Kind::arrayOpen:
  case Kind::dictionaryOpen: {
    if (++depth_ > PDFDrawing::maxNesting)
      tooComplex();
    // Names are made records only where they are keys: before a reference or an array. An array
    // that is an object's whole value (a page's contents may be one) binds under elementsName.
    if (token.kind == Kind::arrayOpen && depth_ == 1)
      arrayKeys_.push_back(survey_.name(elementsName));
    else
      arrayKeys_.push_back(token.kind == Kind::arrayOpen && recent_.back().kind == Kind::name
                               ? survey_.name(recentText_[2])
                               : noName);
    parts_ += containerParts;
    break;
  }
  case Kind::arrayClose:
  case Kind::dictionaryClose:
    if (depth_ > 0) {
      --depth_;
      arrayKeys_.pop_back();
    }
    if (depth_ == 0)
      parts_ = 0;
    break;
  case Kind::keyword: {
    const std::string_view word = token.text;
    if (word == "obj") {
      if (mode_ == Holder::fromHeaders)
        holder_ = recent_[1].kind == Kind::number && recent_[1].integer && recent_[2].integer
                      ? *recent_[1].integer
                      : -1;
      reset();
    } else if (word == "endobj" || word == "stream" || word == "endstream" || word == "xref" ||
               word == "trailer" || word == "startxref") {
      if (word == "endobj" && mode_ == Holder::fromHeaders)
        holder_ = -1;
      reset();
    } else if (word == "R" && recent_[1].kind == Kind::number && recent_[1].integer &&
               recent_[2].kind == Kind::number && recent_[2].integer) {
      if (recent_[0].kind == Kind::name) {
        survey_.bind(holder_, survey_.name(recentText_[0]), *recent_[1].integer, definition_);
        if (depth_ == 1 && recentText_[0] == "Subtype")
          subtypeReferenced = true;
      } else if (!arrayKeys_.empty() && arrayKeys_.back() != noName) {
        survey_.bind(holder_, arrayKeys_.back(), *recent_[1].integer, definition_);
      }
    } else {
      ++parts_;
    }
    break;
  }
  case Kind::name:
    if (depth_ == 1 && recent_.back().kind == Kind::name) {
      if (recentText_[2] == "Type")
        type.assign(token.text);
      else if (recentText_[2] == "Subtype")
        subtype.assign(token.text);
    }
    if (depth_ == 1 && token.text == "BBox")
      bbox = true;
    else if (depth_ == 1 && token.text == "ShadingType")
      shading = true;
    ++parts_;
    break;
  case Kind::number:
    if (depth_ == 1 && recent_.back().kind == Kind::name && token.integer) {
      if (recentText_[2] == "N")
        count = token.integer;
      else if (recentText_[2] == "First")
        first = token.integer;
    }
    ++parts_;
    break;
  case Kind::string:
    ++parts_;
    break;
  }
  if (parts_ > PDFDrawing::maxObjectParts)
    tooComplex();
  remember(token);
}

void ContentReader::token(const PDFToken& token) {
  if (content_.over)
    return;
  const bool name = token.kind == Kind::name && depth_ == 0;
  switch (token.kind) {
  case Kind::arrayOpen:
  case Kind::dictionaryOpen:
    held_ += containerParts;
    if (++depth_ > PDFDrawing::maxNesting)
      content_.over = true;
    break;
  case Kind::arrayClose:
  case Kind::dictionaryClose:
    if (depth_ > 0)
      --depth_;
    break;
  case Kind::keyword:
    if (depth_ > 0 || token.text == "true" || token.text == "false" || token.text == "null") {
      ++held_;
      break;
    }
    ++content_.work;
    if (token.text == "Do" && lastWasName_) {
      const uint32_t drawn = survey_.name(lastName_);
      if (drawings_.try_emplace(drawn, 0).second)
        survey_.count();
      ++drawings_[drawn];
    }
    held_ = 0;
    break;
  case Kind::string:
    content_.work += static_cast<int64_t>(token.stringBytes);
    ++held_;
    break;
  case Kind::name:
    lastName_.assign(token.text);
    ++held_;
    break;
  case Kind::number:
    ++held_;
    break;
  }
  lastWasName_ = name;
  if (held_ > PDFDrawing::maxOperandParts)
    content_.over = true;
}

Content ContentReader::finish() {
  content_.drawings.assign(drawings_.begin(), drawings_.end());
  std::sort(content_.drawings.begin(), content_.drawings.end());
  return std::move(content_);
}

std::pair<std::vector<Binding>::const_iterator, std::vector<Binding>::const_iterator>
Survey::bindingsOf(int64_t holder) const {
  const auto lower = std::lower_bound(bindings_.begin(), bindings_.end(), holder,
                                      [](const Binding& b, int64_t h) { return b.holder < h; });
  auto upper = lower;
  while (upper != bindings_.end() && upper->holder == holder)
    ++upper;
  return {lower, upper};
}

std::vector<std::size_t>
Survey::ownTargets(int64_t form, uint32_t drawn,
                   const std::unordered_map<int64_t, std::size_t>& formIndex) const {
  // The form's own dictionary, then what its /Resources and their /XObject name by reference.
  const std::optional<uint32_t> resources = knownName("Resources");
  const std::optional<uint32_t> xobjects = knownName("XObject");
  std::vector<int64_t> holders = {form};
  for (std::size_t step = 0, from = 0; step < 2; ++step) {
    const std::size_t until = holders.size();
    for (; from < until; ++from) {
      const auto [begin, end] = bindingsOf(holders[from]);
      for (auto b = begin; b != end; ++b)
        if ((resources && b->name == *resources) || (xobjects && b->name == *xobjects))
          if (std::find(holders.begin(), holders.end(), b->target) == holders.end())
            holders.push_back(b->target);
    }
  }
  std::vector<std::size_t> targets;
  for (const int64_t holder : holders) {
    const auto [begin, end] = bindingsOf(holder);
    for (auto b = begin; b != end; ++b)
      if (b->name == drawn)
        if (const auto found = formIndex.find(b->target); found != formIndex.end())
          targets.push_back(found->second);
  }
  return targets;
}

// What drawing form once costs: its work, and for each drawing the dearest form the name can
// stand for times how often it is drawn. In round 1 a name the form's resources do not bind costs
// nothing; in round 2 it costs inherited[name]. A form already being drawn further up costs nothing
// (the library does not draw a form inside itself).
int64_t Survey::cost(std::size_t form, int round, int depth, std::vector<int64_t>& memo,
                     std::vector<char>& state, const std::vector<int64_t>& inherited,
                     int64_t cap) const {
  if (depth > PDFDrawing::maxDrawingDepth)
    tooComplex();
  if (state[form] == 2)
    return memo[form];
  if (state[form] == 1)
    return 0;
  state[form] = 1;
  const Form& f = forms_[form];
  int64_t total = f.record->content.work;
  for (std::size_t i = 0; i < f.targets.size(); ++i) {
    const auto& [drawn, times] = f.record->content.drawings[i];
    int64_t dearest = 0;
    if (f.targets[i].empty()) {
      if (round == 2 && drawn < inherited.size())
        dearest = inherited[drawn];
    } else {
      for (const std::size_t target : f.targets[i])
        dearest = std::max(dearest, cost(target, round, depth + 1, memo, state, inherited, cap));
    }
    total = saturatingAdd(total, saturatingMultiply(dearest, times, cap), cap);
  }
  state[form] = 2;
  memo[form] = total;
  return total;
}

void Survey::judge(std::size_t fileBytes) {
  const int64_t cap =
      PDFDrawing::workAllowance + PDFDrawing::workPerFileByte * static_cast<int64_t>(fileBytes);
  // One binding for each holder, name and target, counted as often as one definition of the
  // holder names the target, at most.
  std::sort(bindings_.begin(), bindings_.end(), [](const Binding& a, const Binding& b) {
    return std::tie(a.holder, a.name, a.target, a.definition) <
           std::tie(b.holder, b.name, b.target, b.definition);
  });
  {
    std::size_t kept = 0;
    int64_t inDefinition = 0;
    for (std::size_t at = 0; at < bindings_.size(); ++at) {
      const Binding& b = bindings_[at];
      if (kept > 0 && bindings_[kept - 1].holder == b.holder &&
          bindings_[kept - 1].name == b.name && bindings_[kept - 1].target == b.target) {
        inDefinition = b.definition == bindings_[at - 1].definition ? inDefinition + 1 : 1;
        bindings_[kept - 1].count = std::max(bindings_[kept - 1].count, inDefinition);
      } else {
        bindings_[kept++] = b;
        inDefinition = 1;
      }
    }
    bindings_.resize(kept);
  }

  // The streams the library reads as content: forms, and what pages name as their contents
  // (directly or in an array of their own), each as often as they are named.
  std::unordered_map<int64_t, std::size_t> formIndex;
  for (const auto& [object, record] : streams_)
    if (record.form && record.readable) {
      formIndex.emplace(object, forms_.size());
      forms_.push_back({object, &record, {}});
    }
  std::unordered_map<int64_t, int64_t> pageContents;
  const std::optional<uint32_t> elements = knownName(elementsName);
  if (const std::optional<uint32_t> contents = knownName("Contents"))
    for (const Binding& b : bindings_) {
      if (b.name != *contents)
        continue;
      if (streams_.contains(b.target)) {
        pageContents[b.target] = saturatingAdd(pageContents[b.target], b.count, cap + 1);
        continue;
      }
      const auto [begin, end] = bindingsOf(b.target);
      for (auto e = begin; e != end; ++e)
        if (elements && e->name == *elements && streams_.contains(e->target))
          pageContents[e->target] = saturatingAdd(
              pageContents[e->target], saturatingMultiply(b.count, e->count, cap + 1), cap + 1);
    }
  for (const Form& f : forms_)
    if (f.record->content.over)
      tooComplex();
  for (const auto& [page, times] : pageContents)
    if (streams_.at(page).readable && streams_.at(page).content.over)
      tooComplex();

  for (Form& f : forms_)
    for (const auto& drawing : f.record->content.drawings)
      f.targets.push_back(ownTargets(f.object, drawing.first, formIndex));
  // Every form each name is bound to anywhere: what a page's drawing of the name may draw.
  std::vector<std::vector<std::size_t>> bound(names_.size());
  for (const Binding& b : bindings_)
    if (const auto found = formIndex.find(b.target); found != formIndex.end())
      if (bound[b.name].empty() || bound[b.name].back() != found->second)
        bound[b.name].push_back(found->second);
  const auto dearestBound = [&](const std::vector<int64_t>& costs) {
    std::vector<int64_t> dearest(names_.size(), 0);
    for (std::size_t n = 0; n < bound.size(); ++n)
      for (const std::size_t form : bound[n])
        dearest[n] = std::max(dearest[n], costs[form]);
    return dearest;
  };
  std::vector<int64_t> costs(forms_.size(), 0);
  std::vector<int64_t> inherited;
  for (int round = 1; round <= 2; ++round) {
    std::vector<int64_t> memo(forms_.size(), 0);
    std::vector<char> state(forms_.size(), 0);
    for (std::size_t form = 0; form < forms_.size(); ++form)
      costs[form] = cost(form, round, 1, memo, state, inherited, cap + 1);
    inherited = dearestBound(costs);
  }

  int64_t total = 0;
  for (const auto& [page, times] : pageContents) {
    const StreamRecord& record = streams_.at(page);
    if (!record.readable)
      continue;
    int64_t once = record.content.work;
    for (const auto& [drawn, drawings] : record.content.drawings)
      once = saturatingAdd(once, saturatingMultiply(inherited[drawn], drawings, cap + 1), cap + 1);
    total = saturatingAdd(total, saturatingMultiply(once, times, cap + 1), cap + 1);
  }
  // A form that no page draws, directly or through other forms, may still be drawn on its own (an
  // annotation's appearance): each such form counts once, with what it draws. Forms that no other
  // form draws go first, so a form drawn by such a one is not counted again.
  std::vector<bool> reached(forms_.size(), false);
  std::vector<std::size_t> pending;
  const auto reach = [&](const std::vector<std::size_t>& forms) {
    for (const std::size_t form : forms)
      if (!reached[form]) {
        reached[form] = true;
        pending.push_back(form);
      }
  };
  const auto reachAllFrom = [&](std::vector<std::size_t> start) {
    reach(start);
    while (!pending.empty()) {
      const Form& f = forms_[pending.back()];
      pending.pop_back();
      for (std::size_t i = 0; i < f.targets.size(); ++i)
        reach(f.targets[i].empty() ? bound[f.record->content.drawings[i].first] : f.targets[i]);
    }
  };
  for (const auto& [page, times] : pageContents)
    if (streams_.at(page).readable)
      for (const auto& [drawn, drawings] : streams_.at(page).content.drawings)
        reachAllFrom(bound[drawn]);
  std::vector<bool> drawnByForm(forms_.size(), false);
  for (const Form& f : forms_)
    for (std::size_t i = 0; i < f.targets.size(); ++i)
      for (const std::size_t target :
           f.targets[i].empty() ? bound[f.record->content.drawings[i].first] : f.targets[i])
        drawnByForm[target] =
            drawnByForm[target] || target != static_cast<std::size_t>(&f - forms_.data());
  for (const bool second : {false, true})
    for (std::size_t form = 0; form < forms_.size(); ++form)
      if (!reached[form] && (second || !drawnByForm[form])) {
        total = saturatingAdd(total, costs[form], cap + 1);
        reachAllFrom({form});
      }
  if (total > cap)
    tooComplex();
}

} // namespace

void PDFDrawing::check(std::string_view pdf) {
  Survey survey(pdf.size());
  PDFInflation::check(pdf, &survey);
  survey.judge(pdf.size());
}

} // namespace mcpkit
