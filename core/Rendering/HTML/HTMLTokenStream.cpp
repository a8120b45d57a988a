// Reading a token stream. The stream is filled by the tokenizer's pass (HTMLTokenizer.cpp).

#include "Rendering/HTML/HTMLTokenStream.h"

#include <array>
#include <bit>
#include <new>
#include <utility>

namespace zarodido {
namespace detail {
namespace {

// Blocks a thread let go of, for its next token streams. Held by size; freed when the thread ends.
class TokenBlockCache {
public:
  TokenBlockCache() = default;
  TokenBlockCache(const TokenBlockCache&) = delete;
  TokenBlockCache& operator=(const TokenBlockCache&) = delete;
  ~TokenBlockCache();

  // Hands over a block of exactly the asked size, newest first, or nullptr when none is held. The
  // caller then owns it, and its old bytes are still in it.
  std::byte* take(std::size_t bytes) {
    for (std::size_t i = count_; i-- > 0;) {
      if (blocks_[i].bytes == bytes) {
        std::byte* block = blocks_[i].data;
        held_ -= bytes;
        // The last entry fills the gap, so the held blocks stay contiguous below count_.
        blocks_[i] = blocks_[--count_];
        return block;
      }
    }
    return nullptr;
  }

  /// Keeps block when there is room for it; false when the caller must free it. Never allocates.
  bool keep(std::byte* block, std::size_t bytes) {
    // Both limits apply. Blocks of 16384 token records take 393216 bytes, so two fit in the
    // 1048576 allowed and a third is refused although slots are left.
    if (count_ == slots || held_ + bytes > tokenBlockCacheBytes) {
      return false;
    }
    blocks_[count_++] = Held{block, bytes};
    held_ += bytes;
    return true;
  }

private:
  struct Held {
    std::byte* data = nullptr;
    std::size_t bytes = 0;
  };
  static constexpr std::size_t slots = 16;
  std::array<Held, slots> blocks_{};
  std::size_t count_ = 0;
  std::size_t held_ = 0;
};

// Set once the thread's cache is gone (streams ended by other thread-local objects at thread exit
// then free their blocks themselves).
thread_local bool tokenBlockCacheGone = false;

TokenBlockCache::~TokenBlockCache() {
  for (std::size_t i = 0; i < count_; ++i) {
    ::operator delete(blocks_[i].data);
  }
  // A plain bool has no destructor, so it can still be read after the cache itself is destroyed.
  tokenBlockCacheGone = true;
}

// The flag is tested before the cache is touched, because using a thread-local object after its
// destructor ran is undefined. Callers must handle nullptr.
TokenBlockCache* threadTokenBlockCache() {
  if (tokenBlockCacheGone) {
    return nullptr;
  }
  thread_local TokenBlockCache cache;
  return &cache;
}

// Exact for powers of two only: 64 gives 6, so index >> 6 finds the block of a record.
unsigned log2Of(std::size_t powerOfTwo) {
  return static_cast<unsigned>(std::countr_zero(powerOfTwo));
}

} // namespace

TokenBlocks::TokenBlocks(std::size_t recordBytes, std::size_t blockRecords)
    : recordBytes_(recordBytes), blockShift_(log2Of(blockRecords)) {}

TokenBlocks::TokenBlocks(TokenBlocks&& other) noexcept
    : recordBytes_(other.recordBytes_), blockShift_(other.blockShift_),
      blocks_(std::move(other.blocks_)) {
  // Each block has one owner; the emptied source has nothing left to release in its destructor.
  other.blocks_.clear();
}

TokenBlocks& TokenBlocks::operator=(TokenBlocks&& other) noexcept {
  if (this != &other) {
    // Must come before the sizes are overwritten: release() reports blockBytes() to the cache,
    // which would otherwise file the old blocks under the new size.
    release();
    recordBytes_ = other.recordBytes_;
    blockShift_ = other.blockShift_;
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
  }
  return *this;
}

TokenBlocks::~TokenBlocks() { release(); }

void TokenBlocks::grow() {
  // Making room first means push_back cannot throw once the block is obtained, which would leak
  // it.
  blocks_.reserve(blocks_.size() + 1);
  std::byte* data = nullptr;
  if (TokenBlockCache* cache = threadTokenBlockCache()) {
    data = cache->take(blockBytes());
  }
  if (data == nullptr) {
    data = static_cast<std::byte*>(::operator new(blockBytes()));
  }
  blocks_.push_back(data);
}

void TokenBlocks::freeBlocks() {
  for (std::byte* block : blocks_) {
    ::operator delete(block);
  }
  // Swapping with a temporary also frees the pointer list's own storage, which clear() would keep.
  std::vector<std::byte*>().swap(blocks_);
}

void TokenBlocks::release() {
  TokenBlockCache* cache = threadTokenBlockCache();
  for (std::byte* block : blocks_) {
    // A block the cache refuses, or one released after the cache is gone, is freed here.
    if (cache == nullptr || !cache->keep(block, blockBytes())) {
      ::operator delete(block);
    }
  }
  blocks_.clear();
}

} // namespace detail

HTMLTokenStream::~HTMLTokenStream() = default;

// Tokens and views read from the stream earlier must not be used after this.
void HTMLTokenStream::releaseMemory() {
  entries_.freeBlocks();
  attrs_.freeBlocks();
  size_ = 0;
  attrSize_ = 0;
  std::string().swap(arena_);
  repaired_.reset();
  // The view may point into the repaired copy just freed, so it is reset as well.
  source_ = {};
}

// Offset 0x80000005 with length 3 means arena bytes 5 to 7; offset 5 means the same range of the
// source. Offsets stay valid when the arena reallocates, whereas a view returned here does not.
std::string_view HTMLTokenStream::resolve(Slice slice) const {
  if (slice.offset & arenaBit) {
    return std::string_view(arena_).substr(slice.offset & ~arenaBit, slice.length);
  }
  return source_.substr(slice.offset, slice.length);
}

// The index is not checked and must be below size(). The token's attrs keep a pointer to this
// stream object, so they must not be used after it is moved or destroyed.
HTMLTokenStream::Token HTMLTokenStream::operator[](std::size_t index) const {
  const Entry& stored = entry(index);
  Token token;
  token.kind = static_cast<HTMLToken::Case>(stored.kind);
  token.name = resolve(stored.name);
  token.text = resolve(stored.text);
  token.attrs = Attrs(this, stored.attrBegin, stored.attrCount);
  token.selfClosing = stored.selfClosing != 0;
  return token;
}

HTMLAttrView HTMLTokenStream::Attrs::operator[](std::size_t index) const {
  const AttrEntry& stored = stream_->attrEntry(begin_ + index);
  return HTMLAttrView{stream_->resolve(stored.name), stream_->resolve(stored.value)};
}

std::optional<std::string_view> HTMLTokenStream::Attrs::find(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const AttrEntry& stored = stream_->attrEntry(begin_ + i);
    // Comparing lengths first avoids resolving names that cannot match.
    if (stored.name.length == name.size() && stream_->resolve(stored.name) == name) {
      return stream_->resolve(stored.value);
    }
  }
  return std::nullopt;
}

std::vector<HTMLToken> HTMLTokenStream::materialize() const {
  std::vector<HTMLToken> tokens;
  tokens.reserve(size_);
  auto copyAttrs = [](const Attrs& attrs) {
    std::vector<HTMLAttr> copied;
    copied.reserve(attrs.size());
    // The iterators point at the Attrs object itself, so it has to outlive the loop; here it is
    // part of the local token below.
    for (HTMLAttrView attr : attrs) {
      copied.push_back(HTMLAttr{std::string(attr.name), std::string(attr.value)});
    }
    return copied;
  };
  for (std::size_t i = 0; i < size_; ++i) {
    Token token = (*this)[i];
    switch (token.kind) {
    case HTMLToken::Case::text:
      tokens.push_back(HTMLToken::text(std::string(token.text)));
      break;
    case HTMLToken::Case::start:
      tokens.push_back(
          HTMLToken::start(std::string(token.name), copyAttrs(token.attrs), token.selfClosing));
      break;
    case HTMLToken::Case::end:
      tokens.push_back(HTMLToken::end(std::string(token.name)));
      break;
    case HTMLToken::Case::rawElement:
      tokens.push_back(HTMLToken::rawElement(std::string(token.name), copyAttrs(token.attrs),
                                             std::string(token.text)));
      break;
    }
  }
  return tokens;
}

} // namespace zarodido
