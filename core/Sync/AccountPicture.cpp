/*
 * Turns a JPEG or PNG of limited size into a small square JPEG badge. prepare picks a decoder by
 * the leading bytes; the decoder checks the declared dimensions, passes rows through Resampler and
 * returns a thumbnail, turned upright for JPEG. square then crops the centre, and encodeJPEG is
 * tried at falling qualities and sizes until the result fits maxPictureBytes. Library errors
 * surface as DecodeFailure, caught in prepare while decoding and in encodeJPEG while encoding, and
 * end as an absent result.
 */
#include "Sync/AccountPicture.h"

#include "Sync/AccountMarker.h"

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace zarodido::AccountPicture {

namespace {

/// Thrown out of the libraries' error handlers; the holders below clean their state up.
struct DecodeFailure : std::exception {};

/// An RGB image, 3 bytes a pixel, transparent parts already on white.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

/// Area-averaging downscale from sourceWidth × sourceHeight to width × height (never larger), fed
/// one source row at a time, so the source is never held whole.
class Resampler {
public:
  // Works out once which source columns feed each output column and with what share. For 5 columns
  // to 2 the scale is 2.5: output 0 takes columns 0 and 1 at 0.4 and column 2 at 0.2; output 1
  // takes column 2 at 0.2 and columns 3 and 4 at 0.4. The shares of an output column add up to 1,
  // which keeps the brightness.
  Resampler(int sourceWidth, int sourceHeight, int width, int height)
      : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), width_(width), height_(height),
        sums_(static_cast<std::size_t>(width) * height * 3, 0.0), row_(width * 3, 0.0) {
    const double scale = static_cast<double>(sourceWidth) / width;
    columns_.resize(width);
    for (int x = 0; x < width; ++x) {
      const double from = x * scale;
      const double to = (x + 1) * scale;
      for (int i = static_cast<int>(from); i < sourceWidth && i < to; ++i) {
        const double overlap = std::min<double>(i + 1, to) - std::max<double>(i, from);
        if (overlap > 0)
          columns_[x].push_back({i, overlap / scale});
      }
    }
  }

  // Shrinks one source row sideways into row_, then adds it to the output rows it overlaps. Rows
  // carry no number of their own: nextRow_ counts the calls, so the caller must pass every source
  // row once, from top to bottom.
  void addRow(const uint8_t* rgb) {
    for (int x = 0; x < width_; ++x) {
      double r = 0, g = 0, b = 0;
      for (const auto& [i, weight] : columns_[x]) {
        r += rgb[i * 3] * weight;
        g += rgb[i * 3 + 1] * weight;
        b += rgb[i * 3 + 2] * weight;
      }
      row_[x * 3] = r;
      row_[x * 3 + 1] = g;
      row_[x * 3 + 2] = b;
    }
    const double scale = static_cast<double>(sourceHeight_) / height_;
    const double top = nextRow_;
    const double bottom = nextRow_ + 1.0;
    // Starts at the output row holding the top edge. From 5 rows to 2, source row 2 spans 2 to 3
    // and meets the border at 2.5, so output rows 0 and 1 each get half of it, at weight 0.5 / 2.5
    // = 0.2.
    for (int y = static_cast<int>(top / scale); y < height_; ++y) {
      const double from = y * scale;
      const double to = (y + 1) * scale;
      if (from >= bottom)
        break;
      const double overlap = std::min(bottom, to) - std::max(top, from);
      if (overlap <= 0)
        continue;
      const double weight = overlap / scale;
      double* target = &sums_[static_cast<std::size_t>(y) * width_ * 3];
      for (int i = 0; i < width_ * 3; ++i)
        target[i] += row_[i] * weight;
    }
    ++nextRow_;
  }

  // Valid once all source rows have been added; a row left out would darken the image, since its
  // share of the sums is missing.
  Image finish() const {
    Image image{width_, height_, std::vector<uint8_t>(sums_.size())};
    for (std::size_t i = 0; i < sums_.size(); ++i)
      image.rgb[i] = static_cast<uint8_t>(std::clamp(std::lround(sums_[i]), 0L, 255L));
    return image;
  }

private:
  struct Weight {
    int index;
    double weight;
  };
  int sourceWidth_;
  int sourceHeight_;
  int width_;
  int height_;
  int nextRow_ = 0;
  std::vector<std::vector<Weight>> columns_;
  std::vector<double> sums_;
  std::vector<double> row_;
};

/// The thumbnail's size for a source of width × height: the longer side at most
/// ceil(min(ratio, 16) × 256), never larger than the source.
std::pair<int, int> thumbnailSize(int width, int height) {
  const int longer = std::max(width, height);
  const int shorter = std::min(width, height);
  // Aims for a shorter side of about 256, which is all that square needs: 4096 × 2048 has ratio 2,
  // a limit of 512, and becomes 512 × 256. The cap of 16 bounds long strips: 32000 × 100 becomes
  // 4096 × 13, where 12.8 is rounded up.
  const double ratio = std::min(static_cast<double>(longer) / shorter, 16.0);
  const int maxSide = static_cast<int>(std::ceil(ratio * AccountMarkerRules::pictureSide));
  if (longer <= maxSide)
    return {width, height};
  const double scale = static_cast<double>(maxSide) / longer;
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

// Holds both sides to the int range first, which makes the later casts exact and keeps the 64-bit
// product below 2^62, so it cannot wrap.
bool acceptableSize(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF &&
         width * height <= maxSourcePixels;
}

// ---- EXIF orientation ---------------------------------------------------------------------------

/// The orientation tag (1 to 8) of an APP1 Exif segment; 1 when there is none or it is unreadable.
int exifOrientation(const uint8_t* data, std::size_t size) {
  if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0)
    return 1;
  const uint8_t* tiff = data + 6;
  const std::size_t length = size - 6;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
    return 1;
  auto u16 = [&](std::size_t at) -> uint32_t {
    return little ? (tiff[at] | (tiff[at + 1] << 8)) : ((tiff[at] << 8) | tiff[at + 1]);
  };
  auto u32 = [&](std::size_t at) -> uint32_t {
    return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
  };
  const uint32_t ifd = u32(4);
  if (ifd > length || length - ifd < 2)
    return 1;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries follow the 2-byte count, 12 bytes each: with ifd 8 they start at 10, 22, 34. count
    // comes from the file, so each entry is checked against length before it is read.
    const std::size_t entry = ifd + 2 + static_cast<std::size_t>(i) * 12;
    if (entry + 12 > length)
      return 1;
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
      // A 16-bit value sits in the first two bytes of the value field in either byte order, so u16
      // reads it without regard to the padding behind it.
      const uint32_t value = u16(entry + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

/// The image as it is shown with an EXIF orientation applied.
Image oriented(const Image& raw, int orientation) {
  if (orientation == 1)
    return raw;
  const bool swaps = orientation >= 5;
  Image out;
  out.width = swaps ? raw.height : raw.width;
  out.height = swaps ? raw.width : raw.height;
  out.rgb.resize(raw.rgb.size());
  const int sw = raw.width;
  const int sh = raw.height;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int sx = x;
      int sy = y;
      // Maps an output pixel back to its source, which fills each output pixel exactly once. With
      // orientation 6, a raw 4 × 3 image becomes 3 × 4 and output (0, 0) reads source (0, 2), the
      // lower left corner: a quarter turn clockwise.
      switch (orientation) {
      case 2:
        sx = sw - 1 - x;
        break;
      case 3:
        sx = sw - 1 - x;
        sy = sh - 1 - y;
        break;
      case 4:
        sy = sh - 1 - y;
        break;
      case 5:
        sx = y;
        sy = x;
        break;
      case 6:
        sx = y;
        sy = sh - 1 - x;
        break;
      case 7:
        sx = sw - 1 - y;
        sy = sh - 1 - x;
        break;
      case 8:
        sx = sw - 1 - y;
        sy = x;
        break;
      default:
        break;
      }
      std::memcpy(&out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3],
                  &raw.rgb[(static_cast<std::size_t>(sy) * sw + sx) * 3], 3);
    }
  return out;
}

// ---- JPEG
// -----------------------------------------------------------------------------------------

void jpegFail(j_common_ptr) {
  throw DecodeFailure();
}
void jpegQuiet(j_common_ptr, int) {}

// Ties the decompressor's lifetime to a scope. info.err points at the member errors, so an object
// must not be copied or moved.
struct JPEGDecoder {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  JPEGDecoder() {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = jpegFail;
    errors.emit_message = jpegQuiet;
    jpeg_create_decompress(&info);
  }
  ~JPEGDecoder() { jpeg_destroy_decompress(&info); }
};

std::optional<Image> decodeJPEG(crypto::ByteView bytes) {
  JPEGDecoder decoder;
  jpeg_decompress_struct& info = decoder.info;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Markers are kept only if asked for before the header is read; 0xFFFF keeps a whole segment for
  // exifOrientation.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    return std::nullopt;
  if (!acceptableSize(info.image_width, info.image_height))
    return std::nullopt;
  int orientation = 1;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1) {
      orientation = exifOrientation(marker->data, marker->data_length);
      break;
    }
  const int width = static_cast<int>(info.image_width);
  const int height = static_cast<int>(info.image_height);
  const auto [thumbWidth, thumbHeight] = thumbnailSize(width, height);
  // Let the decoder scale down by 8, 4 or 2 where the result stays at least as large as the
  // thumbnail, so a large photo is never decoded at full size.
  unsigned denominator = 8;
  // Divides rounding up, as libjpeg does. For 1000 × 1000 and a 256 × 256 thumbnail, 8 gives 125
  // and 4 gives 250, both too small, and 2 gives 500, so 2 is used and Resampler does the rest.
  while (denominator > 1 && ((width + denominator - 1) / denominator < unsigned(thumbWidth) ||
                             (height + denominator - 1) / denominator < unsigned(thumbHeight)))
    denominator /= 2;
  info.scale_num = 1;
  info.scale_denom = denominator;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3)
    return std::nullopt;
  const int outWidth = static_cast<int>(info.output_width);
  const int outHeight = static_cast<int>(info.output_height);
  Resampler resampler(outWidth, outHeight, std::min(thumbWidth, outWidth),
                      std::min(thumbHeight, outHeight));
  std::vector<uint8_t> row(static_cast<std::size_t>(outWidth) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1)
      return std::nullopt;
    resampler.addRow(row.data());
  }
  jpeg_finish_decompress(&info);
  // Turned after shrinking, so only thumbnail pixels are moved; the sizes above are those of the
  // stored, unturned image.
  return oriented(resampler.finish(), orientation);
}

struct JPEGEncoder {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JPEGEncoder() {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = jpegFail;
    errors.emit_message = jpegQuiet;
    jpeg_create_compress(&info);
  }
  ~JPEGEncoder() {
    jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

std::optional<crypto::Bytes> encodeJPEG(const Image& image, int quality) {
  try {
    JPEGEncoder encoder;
    jpeg_compress_struct& info = encoder.info;
    jpeg_mem_dest(&info, &encoder.buffer, &encoder.size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW rows[1] = {const_cast<uint8_t*>(
          &image.rgb[static_cast<std::size_t>(info.next_scanline) * image.width * 3])};
      jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // buffer and size are final only after jpeg_finish_compress; the bytes are copied because the
    // encoder frees buffer on leaving.
    return crypto::Bytes(encoder.buffer, encoder.buffer + encoder.size);
  } catch (const DecodeFailure&) {
    return std::nullopt;
  }
}

// ---- PNG
// ------------------------------------------------------------------------------------------

[[noreturn]] void pngFail(png_structp, png_const_charp) {
  throw DecodeFailure();
}
void pngQuiet(png_structp, png_const_charp) {}

struct PNGSource {
  crypto::ByteView bytes;
  std::size_t offset = 0;
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding count to offset, which could overflow. png_error
  // ends in pngFail and does not return, so a short file never reaches the copy.
  if (count > source->bytes.size() - source->offset)
    png_error(png, "truncated");
  std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
}

struct PNGDecoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PNGDecoder() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (png)
      info = png_create_info_struct(png);
  }
  ~PNGDecoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

/// One RGBA row composited on white into RGB.
void onWhite(const uint8_t* rgba, uint8_t* rgb, int width) {
  // Alpha 0 gives 255, alpha 255 keeps the colour, and black at alpha 128 gives 255 * 127 / 255 =
  // 127.
  for (int x = 0; x < width; ++x) {
    const unsigned alpha = rgba[x * 4 + 3];
    for (int c = 0; c < 3; ++c)
      rgb[x * 3 + c] = static_cast<uint8_t>((rgba[x * 4 + c] * alpha + 255 * (255 - alpha)) / 255);
  }
}

std::optional<Image> decodePNG(crypto::ByteView bytes) {
  PNGDecoder decoder;
  if (!decoder.png || !decoder.info)
    return std::nullopt;
  PNGSource source{bytes, 0};
  png_set_read_fn(decoder.png, &source, pngRead);
  png_read_info(decoder.png, decoder.info);
  const png_uint_32 width = png_get_image_width(decoder.png, decoder.info);
  const png_uint_32 height = png_get_image_height(decoder.png, decoder.info);
  if (!acceptableSize(width, height))
    return std::nullopt;
  // These four calls bring gray, palette, 16-bit and transparent images to 8 bits a channel with
  // four channels; the filler adds an opaque alpha where there is none. They must precede
  // png_read_update_info, which makes the row size checked below reflect them.
  png_set_expand(decoder.png);
  png_set_strip_16(decoder.png);
  png_set_gray_to_rgb(decoder.png);
  png_set_filler(decoder.png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(decoder.png);
  png_read_update_info(decoder.png, decoder.info);
  if (png_get_rowbytes(decoder.png, decoder.info) != static_cast<std::size_t>(width) * 4)
    return std::nullopt;
  const auto [thumbWidth, thumbHeight] =
      thumbnailSize(static_cast<int>(width), static_cast<int>(height));
  Resampler resampler(static_cast<int>(width), static_cast<int>(height), thumbWidth, thumbHeight);
  std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  if (passes > 1) {
    // Interlaced rows are complete only after the last pass, so the whole image is held at 4 bytes
    // a pixel; that is why a limit of its own applies.
    if (static_cast<uint64_t>(width) * height > maxInterlacedPixels)
      return std::nullopt;
    std::vector<uint8_t> whole(static_cast<std::size_t>(width) * height * 4);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
      rows[y] = &whole[static_cast<std::size_t>(y) * width * 4];
    png_read_image(decoder.png, rows.data());
    for (png_uint_32 y = 0; y < height; ++y) {
      onWhite(rows[y], rgb.data(), static_cast<int>(width));
      resampler.addRow(rgb.data());
    }
  } else {
    std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(decoder.png, rgba.data(), nullptr);
      onWhite(rgba.data(), rgb.data(), static_cast<int>(width));
      resampler.addRow(rgb.data());
    }
  }
  return resampler.finish();
}

// ---- The badge
// ------------------------------------------------------------------------------------

/// The largest centred square of image, scaled to side × side.
Image square(const Image& image, int side) {
  // 512 × 256 gives m 256, left 128 and top 0. An odd remainder leaves the extra column at the
  // right or the extra row at the bottom.
  const int m = std::min(image.width, image.height);
  const int left = (image.width - m) / 2;
  const int top = (image.height - m) / 2;
  Resampler resampler(m, m, side, side);
  for (int y = top; y < top + m; ++y)
    resampler.addRow(&image.rgb[(static_cast<std::size_t>(y) * image.width + left) * 3]);
  return resampler.finish();
}

bool startsWith(crypto::ByteView bytes, std::initializer_list<uint8_t> signature) {
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

} // namespace

std::optional<crypto::Bytes> prepare(crypto::ByteView bytes) {
  if (bytes.size() > maxSourceBytes)
    return std::nullopt;
  std::optional<Image> thumbnail;
  try {
    if (startsWith(bytes, {0xFF, 0xD8, 0xFF}))
      thumbnail = decodeJPEG(bytes);
    else if (startsWith(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}))
      thumbnail = decodePNG(bytes);
  } catch (const DecodeFailure&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!thumbnail || thumbnail->width < 1 || thumbnail->height < 1)
    return std::nullopt;
  for (int side : {256, 192, 128, 96}) {
    // Resampler only shrinks, so the side is held to the thumbnail's: a 100 × 80 thumbnail gives
    // an 80 × 80 badge.
    const int used = std::min({side, thumbnail->width, thumbnail->height});
    const Image badge = square(*thumbnail, used);
    // Quality falls before size does, and the first fit wins: 256 pixels at quality 32 is
    // preferred to 192 at 82.
    for (int quality : {82, 70, 58, 45, 32}) {
      const auto jpeg = encodeJPEG(badge, quality);
      if (jpeg && jpeg->size() <= AccountMarkerRules::maxPictureBytes)
        return jpeg;
    }
  }
  return std::nullopt;
}

} // namespace zarodido::AccountPicture
