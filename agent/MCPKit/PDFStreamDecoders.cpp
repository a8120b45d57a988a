#include "MCPKit/PDFStreamDecoders.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

namespace mcpkit {
namespace {

constexpr std::size_t pieceBytes = 65536;

// Collects output into pieces of pieceBytes and hands each on when it is full, and the rest when
// the decoder's call ends.
class Pieces {
public:
  explicit Pieces(const PDFStreamDecoder::Output& out) : out_(out) {}
  ~Pieces() = default;
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  void put(unsigned char byte) {
    buffer_[size_++] = byte;
    if (size_ == buffer_.size())
      flush();
  }
  void repeat(unsigned char byte, std::size_t count) {
    while (count-- > 0)
      put(byte);
  }
  void flush() {
    if (size_ > 0)
      out_(buffer_.data(), size_);
    size_ = 0;
  }

private:
  const PDFStreamDecoder::Output& out_;
  std::array<unsigned char, pieceBytes> buffer_{};
  std::size_t size_ = 0;
};

// A decoder that reads one byte at a time; step says whether it used the byte (a byte after the
// end marker is not used).
class ByteDecoder : public PDFStreamDecoder {
public:
  std::size_t take(const unsigned char* bytes, std::size_t size, const Output& out) final {
    Pieces pieces(out);
    std::size_t used = 0;
    while (used < size && !ended_ && step(bytes[used], pieces))
      ++used;
    pieces.flush();
    return used;
  }

protected:
  virtual bool step(unsigned char byte, Pieces& pieces) = 0;
};

class FlateDecoder final : public PDFStreamDecoder {
public:
  bool start() { return inflateInit(&stream_) == Z_OK && (started_ = true); }
  ~FlateDecoder() override {
    if (started_)
      inflateEnd(&stream_);
  }
  std::size_t take(const unsigned char* bytes, std::size_t size, const Output& out) override {
    if (ended_)
      return 0;
    std::array<unsigned char, pieceBytes> chunk{};
    stream_.next_in = const_cast<Bytef*>(bytes);
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      stream_.next_out = chunk.data();
      stream_.avail_out = static_cast<uInt>(chunk.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = chunk.size() - stream_.avail_out;
      if (produced > 0)
        out(chunk.data(), produced);
      if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) {
        ended_ = true;
        break;
      }
      if (stream_.avail_out != 0)
        break; // all input taken
    }
    return size - stream_.avail_in;
  }

private:
  z_stream stream_{};
  bool started_ = false;
};

// The LZW decoder reads codes of 9 to 12 bits, most significant bit first. A code names a byte
// (below 256), the clear code, the end code, or a table entry (a known sequence plus one byte);
// each code after the first adds the entry "previous sequence plus the first byte of this one".
class LZWDecoder final : public ByteDecoder {
public:
  explicit LZWDecoder(bool earlyChange) : early_(earlyChange ? 1 : 0) { clear(); }

private:
  bool step(unsigned char byte, Pieces& pieces) override {
    bits_ = (bits_ << 8) | byte;
    bitCount_ += 8;
    while (!ended_ && bitCount_ >= width_) {
      bitCount_ -= width_;
      const unsigned code = (bits_ >> bitCount_) & ((1u << width_) - 1);
      bits_ &= (1u << bitCount_) - 1;
      decode(code, pieces);
    }
    return true;
  }

  static constexpr unsigned clearCode = 256;
  static constexpr unsigned endCode = 257;
  static constexpr unsigned tableSize = 4097;

  void clear() {
    next_ = 258;
    width_ = 9;
    first_ = true;
  }

  void decode(unsigned code, Pieces& pieces) {
    if (code == endCode) {
      ended_ = true;
      return;
    }
    if (code == clearCode) {
      clear();
      return;
    }
    if (next_ >= tableSize) {
      clear();
      return;
    }
    const std::size_t nextLength = sequenceLength_ + 1;
    if (code < 256) {
      sequence_[0] = static_cast<unsigned char>(code);
      sequenceLength_ = 1;
    } else if (code < next_ && !first_) {
      sequenceLength_ = length_[code];
      unsigned at = code;
      for (std::size_t i = sequenceLength_ - 1; i > 0; --i) {
        sequence_[i] = tail_[at];
        at = head_[at];
      }
      sequence_[0] = static_cast<unsigned char>(at);
    } else if (code == next_ && !first_) {
      sequence_[sequenceLength_++] = newByte_;
    } else {
      ended_ = true; // a code the table does not have yet: damaged
      return;
    }
    newByte_ = sequence_[0];
    if (first_) {
      first_ = false;
    } else {
      length_[next_] = static_cast<uint16_t>(nextLength);
      head_[next_] = static_cast<uint16_t>(previous_);
      tail_[next_] = newByte_;
      ++next_;
      if (next_ + early_ == 512)
        width_ = 10;
      else if (next_ + early_ == 1024)
        width_ = 11;
      else if (next_ + early_ == 2048)
        width_ = 12;
    }
    previous_ = code;
    for (std::size_t i = 0; i < sequenceLength_; ++i)
      pieces.put(sequence_[i]);
  }

  unsigned early_;
  uint32_t bits_ = 0;
  unsigned bitCount_ = 0;
  unsigned width_ = 9;
  unsigned next_ = 258;
  bool first_ = true;
  unsigned previous_ = 0;
  unsigned char newByte_ = 0;
  std::size_t sequenceLength_ = 0;
  std::array<unsigned char, tableSize + 1> sequence_{};
  std::vector<uint16_t> length_ = std::vector<uint16_t>(tableSize, 1);
  std::vector<uint16_t> head_ = std::vector<uint16_t>(tableSize, 0);
  std::vector<unsigned char> tail_ = std::vector<unsigned char>(tableSize, 0);
};

// RunLength: a length byte 0-127 copies that many bytes plus one, 129-255 repeats the next byte
// 257 minus it times, 128 ends the data.
class RunLengthDecoder final : public ByteDecoder {
private:
  bool step(unsigned char byte, Pieces& pieces) override {
    if (copying_ > 0) {
      pieces.put(byte);
      --copying_;
    } else if (repeating_ > 0) {
      pieces.repeat(byte, repeating_);
      repeating_ = 0;
    } else if (byte == 128) {
      ended_ = true;
    } else if (byte < 128) {
      copying_ = byte + 1u;
    } else {
      repeating_ = 257u - byte;
    }
    return true;
  }

  unsigned copying_ = 0;
  unsigned repeating_ = 0;
};

bool pdfWhiteSpace(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// ASCIIHex: pairs of hexadecimal digits, white space between them, ">" at the end (an odd last
// digit counts as followed by 0).
class ASCIIHexDecoder final : public ByteDecoder {
private:
  bool step(unsigned char c, Pieces& pieces) override {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit >= 0) {
      if (high_ < 0) {
        high_ = digit;
      } else {
        pieces.put(static_cast<unsigned char>(high_ * 16 + digit));
        high_ = -1;
      }
    } else if (!pdfWhiteSpace(c)) {
      if (c == '>' && high_ >= 0)
        pieces.put(static_cast<unsigned char>(high_ * 16));
      ended_ = true;
    }
    return true;
  }

  int high_ = -1;
};

// ASCII85: groups of five characters "!" to "u" for four bytes, "z" for four zero bytes, "~>" at
// the end (a last group of n characters gives n - 1 bytes).
class ASCII85Decoder final : public ByteDecoder {
private:
  bool step(unsigned char c, Pieces& pieces) override {
    if (closing_) { // after "~": its ">" belongs to the end marker
      ended_ = true;
      return c == '>';
    }
    if (c >= '!' && c <= 'u') {
      group_ = group_ * 85 + (c - '!');
      if (++count_ == 5) {
        for (int shift = 24; shift >= 0; shift -= 8)
          pieces.put(static_cast<unsigned char>(group_ >> shift));
        group_ = 0;
        count_ = 0;
      }
    } else if (c == 'z' && count_ == 0) {
      pieces.repeat(0, 4);
    } else if (!pdfWhiteSpace(c)) {
      if (count_ > 1) {
        const int kept = count_ - 1;
        for (; count_ < 5; ++count_)
          group_ = group_ * 85 + 84;
        for (int i = 0, shift = 24; i < kept; ++i, shift -= 8)
          pieces.put(static_cast<unsigned char>(group_ >> shift));
      }
      closing_ = c == '~';
      ended_ = !closing_;
    }
    return true;
  }

  uint64_t group_ = 0;
  int count_ = 0;
  bool closing_ = false;
};

} // namespace

PDFFilter pdfFilterNamed(std::string_view name) {
  if (name.starts_with("/"))
    name.remove_prefix(1);
  if (name == "FlateDecode" || name == "Fl")
    return PDFFilter::flate;
  if (name == "LZWDecode" || name == "LZW")
    return PDFFilter::lzw;
  if (name == "RunLengthDecode" || name == "RL")
    return PDFFilter::runLength;
  if (name == "ASCIIHexDecode" || name == "AHx")
    return PDFFilter::asciiHex;
  if (name == "ASCII85Decode" || name == "A85")
    return PDFFilter::ascii85;
  return PDFFilter::unknown;
}

std::unique_ptr<PDFStreamDecoder> PDFStreamDecoder::make(PDFFilter filter, bool earlyChange) {
  switch (filter) {
  case PDFFilter::flate: {
    auto decoder = std::make_unique<FlateDecoder>();
    if (!decoder->start())
      return nullptr;
    return decoder;
  }
  case PDFFilter::lzw:
    return std::make_unique<LZWDecoder>(earlyChange);
  case PDFFilter::runLength:
    return std::make_unique<RunLengthDecoder>();
  case PDFFilter::asciiHex:
    return std::make_unique<ASCIIHexDecoder>();
  case PDFFilter::ascii85:
    return std::make_unique<ASCII85Decoder>();
  case PDFFilter::unknown:
    break;
  }
  return nullptr;
}

} // namespace mcpkit
