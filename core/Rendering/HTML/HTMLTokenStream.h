#pragma once

// The tokens of one HTML document held compactly, for readers that walk a whole message and must
// stay within a small multiple of its size: every name, text run and value is a view, either into
// the document itself (where its bytes already are what the token holds) or into one arena of the
// stream (lower-cased names, decoded values, repaired text). A token costs 24 bytes and an
// attribute 16, however the markup is written. Storage grows in blocks of one size, chosen from
// the document, so it is never copied while it grows and never more than one block stands
// partly empty (blocks that doubled left the last one up to half the whole); a stream's blocks go
// back to a small cache of its thread when it ends, so that the next document on that thread
// starts without asking the allocator (or the kernel) for memory and without clearing it.
// HTMLTokenizer::tokenize reads the same tokens into HTMLToken values.

#include "Rendering/HTML/HTMLToken.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// One attribute of a tag as a token stream holds it: name lower-case, value with its character
/// references decoded. Views into the stream, valid as long as the stream and its document are.
struct HTMLAttrView {
  std::string_view name;
  std::string_view value;

  friend bool operator==(const HTMLAttrView&, const HTMLAttrView&) = default;
};

namespace detail {

/// Storage for trivially copyable records that grows without moving what it holds: every block
/// holds blockRecords records (a power of two), so finding a record is a shift and a mask, and
/// the records beyond those written are at most one block. Blocks are not cleared; a record is
/// read only after it was written. On destruction the blocks go to a cache of the calling thread
/// (at most tokenBlockCacheBytes in all), from which the next list of that thread takes blocks of
/// the same size.
class TokenBlocks {
public:
  TokenBlocks() = default;
  TokenBlocks(std::size_t recordBytes, std::size_t blockRecords);
  TokenBlocks(TokenBlocks&& other) noexcept;
  TokenBlocks& operator=(TokenBlocks&& other) noexcept;
  TokenBlocks(const TokenBlocks&) = delete;
  TokenBlocks& operator=(const TokenBlocks&) = delete;
  ~TokenBlocks();

  /// The address of record index; the block that holds it must exist.
  void* at(std::size_t index) const {
    return blocks_[index >> blockShift_] + (index & blockMask()) * recordBytes_;
  }
  /// Records the blocks hold together.
  std::size_t capacity() const { return blocks_.size() << blockShift_; }
  /// Records from index to the end of its block.
  std::size_t roomFrom(std::size_t index) const {
    return index >= capacity() ? 0 : (blockMask() + 1) - (index & blockMask());
  }
  /// Adds the next block.
  void grow();
  /// Frees every block (none goes to the cache) and leaves the storage empty.
  void freeBlocks();

private:
  std::size_t blockMask() const { return (std::size_t{1} << blockShift_) - 1; }
  std::size_t blockBytes() const { return recordBytes_ << blockShift_; }
  void release();

  std::size_t recordBytes_ = 0;
  unsigned blockShift_ = 0;
  std::vector<std::byte*> blocks_;
};

/// The most bytes of blocks one thread keeps for its next documents.
inline constexpr std::size_t tokenBlockCacheBytes = 1 << 20;

} // namespace detail

class HTMLTokenStream {
  // Records are trivial (no initialisers): their blocks are not cleared, and every field is
  // written when a record is.
  struct Slice {
    uint32_t offset; // the top bit marks the arena
    uint32_t length;
  };
  struct Entry {
    uint8_t kind;
    uint8_t selfClosing;
    uint16_t attrCount;
    uint32_t attrBegin;
    Slice name;
    Slice text;
  };
  struct AttrEntry {
    Slice name;
    Slice value;
  };

public:
  /// The attributes of one tag, in source order, duplicates kept.
  class Attrs {
  public:
    class iterator {
    public:
      using value_type = HTMLAttrView;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      HTMLAttrView operator*() const { return (*attrs_)[index_]; }
      iterator& operator++() {
        ++index_;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++index_;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

    private:
      friend class Attrs;
      iterator(const Attrs* attrs, std::size_t index) : attrs_(attrs), index_(index) {}
      const Attrs* attrs_ = nullptr;
      std::size_t index_ = 0;
    };

    Attrs() = default;
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    HTMLAttrView operator[](std::size_t index) const;
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, count_); }
    /// The value of the first attribute whose name equals name exactly, or nothing.
    std::optional<std::string_view> find(std::string_view name) const;

  private:
    friend class HTMLTokenStream;
    Attrs(const HTMLTokenStream* stream, uint32_t begin, uint32_t count)
        : stream_(stream), begin_(begin), count_(count) {}
    const HTMLTokenStream* stream_ = nullptr;
    uint32_t begin_ = 0;
    uint32_t count_ = 0;
  };

  /// One token: its case, and the parts that case has (the rest empty).
  struct Token {
    HTMLToken::Case kind = HTMLToken::Case::text;
    /// Lower-case tag name of a start tag, end tag or raw element.
    std::string_view name;
    /// A text run as it stood (references not decoded), or a raw element's content.
    std::string_view text;
    /// The attributes of a start tag or raw element.
    Attrs attrs;
    bool selfClosing = false;
  };

  /// The tokens of html (UTF-8 bytes), exactly those HTMLTokenizer::tokenize gives. html must
  /// outlive the stream when it is well-formed UTF-8 (the stream then refers to it); otherwise the
  /// stream keeps a repaired copy. Never fails; time linear in the input, memory 24 bytes per token
  /// and 16 per attribute (in blocks of which only the last of each kind is partly empty, a block
  /// taking at most 1.5 bytes per input byte, or the smallest block) beside the arena, which holds
  /// only text that differs from the input (at most a small multiple of the input's size). An input
  /// of 2 GiB or more is read up to its last character that starts below 2 GiB.
  explicit HTMLTokenStream(std::string_view html);

  HTMLTokenStream(HTMLTokenStream&&) noexcept = default;
  HTMLTokenStream& operator=(HTMLTokenStream&&) noexcept = default;
  HTMLTokenStream(const HTMLTokenStream&) = delete;
  HTMLTokenStream& operator=(const HTMLTokenStream&) = delete;
  ~HTMLTokenStream();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Token operator[](std::size_t index) const;

  /// The tokens as HTMLToken values (strings copied).
  std::vector<HTMLToken> materialize() const;

  /// Gives all the stream's memory back to the allocator, its blocks too (which a stream that
  /// ends keeps for the thread's next document), and leaves it empty: for a reader whose next step
  /// needs the room, such as a text several times the document's size.
  void releaseMemory();

  /// Filled by the tokenizer only.
  class Builder;

private:
  /// Block sizes in records, sized from the document (a power of two up to one token, and one
  /// attribute, per 16 bytes) within these bounds: a short document takes one small block, and a
  /// long one's partly empty block is a small part of it. An attribute block holds any tag's
  /// attributes, which are stored together.
  static constexpr std::size_t smallestEntryBlock = 64;
  static constexpr std::size_t smallestAttrBlock = 256;
  static constexpr std::size_t largestBlock = 16384;
  static constexpr std::size_t bytesPerBlockRecord = 16;
  static constexpr uint32_t arenaBit = 0x80000000u;

  std::string_view resolve(Slice slice) const;
  const Entry& entry(std::size_t index) const {
    return *static_cast<const Entry*>(entries_.at(index));
  }
  const AttrEntry& attrEntry(std::size_t index) const {
    return *static_cast<const AttrEntry*>(attrs_.at(index));
  }

  /// The document the slices without the arena bit point into: the input, or its repaired copy.
  std::string_view source_;
  std::unique_ptr<std::string> repaired_;
  std::string arena_;
  detail::TokenBlocks entries_;
  detail::TokenBlocks attrs_;
  std::size_t size_ = 0;
  std::size_t attrSize_ = 0;
};

} // namespace zarodido
