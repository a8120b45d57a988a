#pragma once

// The tokens of one HTML document held compactly, for readers that walk a whole message and must
// stay within a small multiple of its size: every name, text run and value is a view, either into
// the document itself (where its bytes already are what the token holds) or into one arena of the
// stream (lower-cased names, decoded values, repaired text). A token costs 24 bytes and an
// attribute 16, however the markup is written. Storage grows in blocks, so it is never copied
// while it grows: the first block is sized from the document, each next one doubles up to a
// ceiling, and a stream's blocks go back to a small cache of its thread when it ends, so that the
// next document on that thread starts without asking the allocator (or the kernel) for memory and
// without clearing it. HTMLTokenizer::tokenize reads the same tokens into HTMLToken values.

#include "Rendering/HTML/HTMLToken.h"

#include <bit>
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

/// Storage for trivially copyable records that grows without moving what it holds: block b holds
/// first << b records up to a ceiling of `ceiling` records per block, after which every block holds
/// the ceiling. first and ceiling are powers of two, so finding a record is a few shifts. Blocks
/// are not cleared; a record is read only after it was written. On destruction the blocks go to a
/// cache of the calling thread (at most tokenBlockCacheBytes in all), from which the next list of
/// that thread takes blocks of the same size.
class TokenBlocks {
public:
  TokenBlocks() = default;
  TokenBlocks(std::size_t recordBytes, std::size_t first, std::size_t ceiling);
  TokenBlocks(TokenBlocks&& other) noexcept;
  TokenBlocks& operator=(TokenBlocks&& other) noexcept;
  TokenBlocks(const TokenBlocks&) = delete;
  TokenBlocks& operator=(const TokenBlocks&) = delete;
  ~TokenBlocks();

  /// The address of record index; the block that holds it must exist.
  void* at(std::size_t index) const {
    if (index < geometricEnd_) {
      std::size_t block = static_cast<std::size_t>(std::bit_width((index >> firstShift_) + 1)) - 1;
      std::size_t base = ((std::size_t{1} << block) - 1) << firstShift_;
      return blocks_[block] + (index - base) * recordBytes_;
    }
    std::size_t past = index - geometricEnd_;
    return blocks_[geometricBlocks_ + (past >> ceilingShift_)] +
           (past & ((std::size_t{1} << ceilingShift_) - 1)) * recordBytes_;
  }
  /// Records the blocks hold together.
  std::size_t capacity() const { return capacity_; }
  /// Records from index to the end of its block.
  std::size_t roomFrom(std::size_t index) const;
  /// Adds the next block.
  void grow();

private:
  void release();

  std::size_t recordBytes_ = 0;
  unsigned firstShift_ = 0;
  unsigned ceilingShift_ = 0;
  std::size_t geometricBlocks_ = 0;
  std::size_t geometricEnd_ = 0;
  std::size_t capacity_ = 0;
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
  /// and 16 per attribute (in blocks that are at most half empty, or one ceiling block) beside the
  /// arena, which holds only text that differs from the input (at most a small multiple of the
  /// input's size). An input of 2 GiB or more is read up to its last character that starts below
  /// 2 GiB.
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

  /// Filled by the tokenizer only.
  class Builder;

private:
  /// Block sizes in records: the first is sized from the document (about one token per 16 bytes,
  /// one attribute per 16), within these bounds; blocks double up to the ceiling. An attribute
  /// block holds any tag's attributes, which are stored together.
  static constexpr std::size_t smallestEntryBlock = 64;
  static constexpr std::size_t smallestAttrBlock = 256;
  static constexpr std::size_t largestFirstBlock = 16384;
  static constexpr std::size_t blockCeiling = 65536;
  static constexpr std::size_t bytesPerFirstBlockRecord = 16;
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
