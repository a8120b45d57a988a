#pragma once

// Decoders of the PDF stream filters that the attachment reader's expansion check runs: they hand
// their output on in pieces as they decode and keep none of it, so that a stream is measured
// without being held. Flate, LZW (PDF's flavour: most significant bit first, 9 to 12 bits, codes
// 256 clear and 257 end), RunLength, ASCIIHex and ASCII85.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace mcpkit {

enum class PDFFilter { flate, lzw, runLength, asciiHex, ascii85, unknown };

/// The filter a name of a /Filter entry stands for (with or without its "/"; the short names of
/// inline images too); unknown for any other.
PDFFilter pdfFilterNamed(std::string_view name);

class PDFStreamDecoder {
public:
  /// Receives a piece of output, at most 64 KiB.
  using Output = std::function<void(const unsigned char*, std::size_t)>;

  virtual ~PDFStreamDecoder() = default;

  /// Decodes bytes, handing the output to out as it goes. Returns the bytes used: all of them,
  /// or fewer once the stream's end marker was read or the data turned out damaged, after which
  /// ended() is true and further calls use nothing. Never fails; out may throw, which leaves the
  /// decoder unusable.
  virtual std::size_t take(const unsigned char* bytes, std::size_t size, const Output& out) = 0;

  bool ended() const { return ended_; }

  /// A decoder for filter; none for an unknown filter or when zlib cannot start. earlyChange is
  /// LZW's /EarlyChange (1 unless the stream says 0).
  static std::unique_ptr<PDFStreamDecoder> make(PDFFilter filter, bool earlyChange = true);

protected:
  bool ended_ = false;
};

} // namespace mcpkit
