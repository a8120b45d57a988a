// Account badges: what counts as one emoji and as a picture, the badge record with its checks and
// its last-writer-wins order, and the preparation of a picture the user chose.

#include "Sync/AccountMarker.h"
#include "Sync/AccountPicture.h"
#include "Sync/Base64URL.h"
#include "Sync/SyncAccountMarker.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

using synctest::syncErrorOf;

// Encodes code points as UTF-8 by range: one byte below 0x80, two below 0x800, three below
// 0x10000, otherwise four. Each continuation byte carries six bits behind the prefix 10. U+2764,
// for example, becomes E2 9D A4. The table below passes only valid scalars, and nothing here
// checks for surrogates.
std::string utf8(std::u32string_view scalars) {
  std::string out;
  for (char32_t c : scalars) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Each row is judged twice: whether the whole text is exactly one emoji, and which emoji can be
// taken from its start. The two answers differ for two faces in a row, which fail as a badge but
// still yield the first face.
TEST(AccountMarkerRules, EmojiTable) {
  struct Row {
    std::u32string text;
    bool isEmoji;
    std::optional<std::u32string> first;
  };
  const std::u32string thumbs = U"\U0001F44D\U0001F3FD";
  const std::u32string family = U"\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::u32string flag = U"\U0001F1E9\U0001F1EA";
  // One face plus sixteen variation selectors makes 17 scalars, or 4 + 48 = 52 bytes. Its row
  // expects no first emoji either, so an overlong sequence is dropped whole and not cut down to
  // the face.
  const std::u32string seventeen = U"\U0001F600" + std::u32string(16, U'\uFE0F');
  // The rows pin the borders of the rule. A keycap needs its full sequence, so a bare "#" or "1"
  // fails; one regional indicator is no flag, and three give the flag made of the first two.
  // Surrounding spaces fail the exact check but are skipped when looking for the first emoji, and
  // a dangling joiner is left off.
  const std::vector<Row> rows = {
      {thumbs, true, thumbs},
      {family, true, family},
      {flag, true, flag},
      {U"\u2764\uFE0F", true, U"\u2764\uFE0F"},
      {U"#\uFE0F\u20E3", true, U"#\uFE0F\u20E3"},
      {U"\u2122", true, U"\u2122"},
      {U"\U0001FB00", false, std::nullopt},
      {U" \U0001F600 ", false, U"\U0001F600"},
      {U"\U0001F600\U0001F601", false, U"\U0001F600"},
      {U"\U0001F1E9", false, std::nullopt},
      {U"\U0001F1E9\U0001F1EA\U0001F1EB", false, flag},
      {U"#", false, std::nullopt},
      {U"1", false, std::nullopt},
      {U"a", false, std::nullopt},
      {U"\U0001F600\u200D", false, U"\U0001F600"},
      {seventeen, false, std::nullopt},
      {U"", false, std::nullopt},
  };
  for (const Row& row : rows) {
    const std::string text = utf8(row.text);
    SCOPED_TRACE(text);
    EXPECT_EQ(AccountMarkerRules::isEmoji(text), row.isEmoji);
    EXPECT_EQ(AccountMarkerRules::firstEmoji(text),
              row.first ? std::optional<std::string>(utf8(*row.first)) : std::nullopt);
  }
}

TEST(AccountMarkerRules, PictureTable) {
  // Only the three leading bytes are set and the rest stays zero, so isPicture() is tested on size
  // and signature alone, not on whether the data decodes. The size must be at least 3 for the
  // writes below.
  auto jpeg = [](std::size_t size) {
    crypto::Bytes bytes(size, 0);
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[2] = 0xFF;
    return bytes;
  };
  // Twenty bytes clear the lower size limit, so the result for this buffer depends on the
  // signature.
  crypto::Bytes png(20, 0);
  const uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(std::begin(signature), std::end(signature), png.begin());
  // The text is long enough to pass the size check, which leaves its signature as the reason for
  // refusal.
  crypto::Bytes gif = synctest::bytesOfText("GIF89a0000000000000");
  // Both limits are inclusive: 16 and 24000 bytes pass, 15 and 24001 do not.
  EXPECT_FALSE(AccountMarkerRules::isPicture(jpeg(15)));
  EXPECT_TRUE(AccountMarkerRules::isPicture(jpeg(16)));
  EXPECT_TRUE(AccountMarkerRules::isPicture(jpeg(24000)));
  EXPECT_FALSE(AccountMarkerRules::isPicture(jpeg(24001)));
  EXPECT_TRUE(AccountMarkerRules::isPicture(png));
  EXPECT_FALSE(AccountMarkerRules::isPicture(gif));
}

// A buffer that isPicture() accepts by size and leading bytes but that holds no decodable image.
// The record tests need only the former; the last picture test relies on the latter.
crypto::Bytes smallJPEG() {
  crypto::Bytes bytes(100, 0);
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  bytes[2] = 0xFF;
  return bytes;
}

TEST(SyncAccountMarker, RecordFormAndMarkerRoundTrip) {
  const SyncAccountMarker none("sid", AccountMarker::none(), 10, "dev");
  // The encoding is compared as exact text: keys in alphabetical order, no spaces, and no "emoji"
  // or "image" key when the badge is empty.
  EXPECT_EQ(none.encoded(), "{\"device\":\"dev\",\"syncId\":\"sid\",\"updatedAt\":10,\"v\":1}");
  EXPECT_EQ(none.key(), "marker.sid");
  EXPECT_EQ(SyncAccountMarker::decode(none.encoded()).marker(), AccountMarker::none());

  const SyncAccountMarker picture("sid", AccountMarker::picture(smallJPEG()), 11, "dev");
  ASSERT_TRUE(picture.image);
  // 100 bytes leave one byte over after 33 groups of three, so padded base64 would end in "==".
  // That makes this size a real test that the padding is left out.
  EXPECT_EQ(picture.image->find('='), std::string::npos);
  EXPECT_EQ(picture.marker(), AccountMarker::picture(smallJPEG()));
  EXPECT_EQ(SyncAccountMarker::decode(picture.encoded()), picture);

  SyncAccountMarker badImage = picture;
  // A space and "=" are both outside the unpadded URL alphabet. marker() then falls back to no
  // badge instead of throwing, while decode() refuses bad content, as the next test shows.
  badImage.image = "not base64url=";
  EXPECT_EQ(badImage.marker(), AccountMarker::none());
}

// The failure text tells which check refused the record. Faults of form, version, id or time give
// "marker", and so does having both an emoji and an image; only a well-formed record gets as far
// as "marker emoji" or "marker image".
TEST(SyncAccountMarker, DecodeChecksInOrder) {
  const std::string emoji = utf8(U"\U0001F600");
  struct Row {
    std::string text;
    std::optional<std::string> failure;
  };
  const std::string image = Base64URL::encode(smallJPEG());
  // An emoji that is present but empty is refused and not read as absent. "AAAA" is valid
  // base64url but decodes to three zero bytes, so it fails as a picture and not as an encoding.
  const std::vector<Row> rows = {
      {"{\"device\":\"d\",\"syncId\":\"s\",\"updatedAt\":1,\"v\":1}", std::nullopt},
      {"{\"device\":\"d\",\"syncId\":\"s\",\"updatedAt\":1,\"v\":2}", "marker"},
      {"{\"device\":\"d\",\"syncId\":\"\",\"updatedAt\":1,\"v\":1}", "marker"},
      {"{\"device\":\"d\",\"syncId\":\"s\",\"updatedAt\":-1,\"v\":1}", "marker"},
      {"{\"syncId\":\"s\",\"updatedAt\":1,\"v\":1}", "marker"},
      {"not json", "marker"},
      {"{\"device\":\"d\",\"emoji\":\"" + emoji + "\",\"image\":\"" + image +
           "\",\"syncId\":\"s\",\"updatedAt\":1,\"v\":1}",
       "marker"},
      {"{\"device\":\"d\",\"emoji\":\"\",\"syncId\":\"s\",\"updatedAt\":1,\"v\":1}",
       "marker emoji"},
      {"{\"device\":\"d\",\"emoji\":\"ab\",\"syncId\":\"s\",\"updatedAt\":1,\"v\":1}",
       "marker emoji"},
      {"{\"device\":\"d\",\"image\":\"AAAA\",\"syncId\":\"s\",\"updatedAt\":1,\"v\":1}",
       "marker image"},
      {"{\"device\":\"d\",\"emoji\":\"" + emoji + "\",\"syncId\":\"s\",\"updatedAt\":1,\"v\":1}",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    if (!row.failure) {
      EXPECT_NO_THROW(SyncAccountMarker::decode(row.text));
      continue;
    }
    // The whole error is compared, detail included, so a record refused by the wrong check fails
    // the test too.
    EXPECT_EQ(syncErrorOf([&] { SyncAccountMarker::decode(row.text); }),
              SyncError::tampered(*row.failure));
  }
}

// The time decides first and the device id breaks a tie, so two devices that write at the same
// moment agree on the winner whichever record they see first.
TEST(SyncAccountMarker, NewerByTimeThenByDevice) {
  const SyncAccountMarker b("s", AccountMarker::none(), 5, "B");
  EXPECT_TRUE(b.isNewer(std::nullopt));
  EXPECT_TRUE(b.isNewer(SyncAccountMarker("s", AccountMarker::none(), 5, "A")));
  EXPECT_FALSE(b.isNewer(SyncAccountMarker("s", AccountMarker::none(), 5, "C")));
  // The order is strict: a record is not newer than one with the same time and device.
  EXPECT_FALSE(b.isNewer(SyncAccountMarker("s", AccountMarker::none(), 5, "B")));
  // A later time wins even over a higher device id: 5 from "B" beats 4 from "Z".
  EXPECT_TRUE(b.isNewer(SyncAccountMarker("s", AccountMarker::none(), 4, "Z")));
  EXPECT_FALSE(b.isNewer(SyncAccountMarker("s", AccountMarker::none(), 6, "A")));
}

// ---- Pictures
// ------------------------------------------------------------------------------------

struct RGBA {
  uint8_t r, g, b, a;
};

// Builds an RGBA test picture in memory. The callback gets x and y and is asked again for each
// pixel on every pass, so it must give the same answer each time.
crypto::Bytes writePNG(int width, int height, const std::function<RGBA(int, int)>& pixel,
                       bool interlaced = false) {
  crypto::Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Sends libpng's output to the byte vector, which is handed over as the io pointer; without this
  // call libpng would write to a stdio file.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* target = static_cast<crypto::Bytes*>(png_get_io_ptr(p));
        target->insert(target->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Must come before the first row is written. It returns 7 for Adam7 and 1 otherwise, and the
  // full set of rows is then submitted once per pass while libpng picks the pixels that belong to
  // it.
  const int passes = png_set_interlace_handling(png);
  std::vector<uint8_t> row(width * 4);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const RGBA p = pixel(x, y);
        row[x * 4] = p.r;
        row[x * 4 + 1] = p.g;
        row[x * 4 + 2] = p.b;
        row[x * 4 + 3] = p.a;
      }
      png_write_row(png, row.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    // Rows are packed with no padding, three bytes to a pixel: (10, 128) in a 256-wide image
    // starts at (128 × 256 + 10) × 3 = 98334. The coordinates are not checked, so callers stay
    // inside the image.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Decoded readJPEG(const crypto::Bytes& bytes) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  // The standard error manager ends the process on a fatal error, so this helper is for badges
  // that prepare() has already produced.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  // The decoder reads straight from this memory without a copy, so the bytes must stay alive until
  // decoding is finished.
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Has to sit between reading the header, which sets the default colour space, and starting the
  // decompression, which fixes it. Three bytes per pixel are assumed below.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Decoded image{static_cast<int>(info.output_width), static_cast<int>(info.output_height), {}};
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &image.rgb[static_cast<std::size_t>(info.output_scanline) * image.width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

// JPEG is lossy and scaling blends neighbours, so each channel may be off by up to 40: 215 passes
// for 255, 214 does not.
bool near(const std::array<int, 3>& pixel, const std::array<int, 3>& expected) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(pixel[c] - expected[c]) > 40)
      return false;
  return true;
}

TEST(AccountPicture, WidePictureBecomesACentredSquareBadge) {
  // 1000 × 500: red left quarter, green middle half, blue right quarter. The centred square keeps
  // the green middle only.
  const crypto::Bytes source = writePNG(1000, 500, [](int x, int) {
    if (x < 250)
      return RGBA{255, 0, 0, 255};
    if (x < 750)
      return RGBA{0, 255, 0, 255};
    return RGBA{0, 0, 255, 255};
  });
  const auto badge = AccountPicture::prepare(source);
  ASSERT_TRUE(badge);
  EXPECT_LE(badge->size(), AccountMarkerRules::maxPictureBytes);
  EXPECT_TRUE(AccountMarkerRules::isPicture(*badge));
  const Decoded decoded = readJPEG(*badge);
  EXPECT_EQ(decoded.width, 256);
  EXPECT_EQ(decoded.height, 256);
  // Columns 10 and 245 lie close to the badge's edges and map back to about 270 and 729 in the
  // source, both green. Squeezing the whole picture into the square would put column 10 near
  // source column 39, which is red.
  EXPECT_TRUE(near(decoded.at(10, 128), {0, 255, 0}));
  EXPECT_TRUE(near(decoded.at(245, 128), {0, 255, 0}));
}

TEST(AccountPicture, TransparencyTurnsWhiteAndInterlacedPNGReads) {
  const crypto::Bytes source = writePNG(
      300, 300,
      [](int x, int) {
        // The transparent half is stored as black, so a reader that merely dropped the alpha
        // channel would show black on both sides. White appears only if the pixels are laid over a
        // white ground.
        return x < 150 ? RGBA{0, 0, 0, 0} : RGBA{0, 0, 0, 255};
      },
      true);
  const auto badge = AccountPicture::prepare(source);
  ASSERT_TRUE(badge);
  const Decoded decoded = readJPEG(*badge);
  EXPECT_TRUE(near(decoded.at(20, 100), {255, 255, 255}));
  EXPECT_TRUE(near(decoded.at(236, 100), {0, 0, 0}));
}

TEST(AccountPicture, SmallAndExtremeShapes) {
  // A thumbnail whose shorter side is under 96 gives a square of that side.
  const auto small = AccountPicture::prepare(writePNG(80, 60, [](int, int) {
    return RGBA{10, 20, 30, 255};
  }));
  ASSERT_TRUE(small);
  // The badge keeps the shorter side of 60 and is not enlarged to 256.
  EXPECT_EQ(readJPEG(*small).width, 60);
  // A 10,000 × 10 strip is read with a ratio of 16: its thumbnail is 4096 × 4.
  const auto strip = AccountPicture::prepare(writePNG(10000, 10, [](int, int) {
    return RGBA{200, 100, 50, 255};
  }));
  ASSERT_TRUE(strip);
  // At a width of 4096 the height is 10 × 4096 / 10000, about 4.1, which leaves a square of 4.
  EXPECT_EQ(readJPEG(*strip).width, 4);
}

// A JPEG whose EXIF orientation says "rotate 90 degrees clockwise to show": the badge is cut from
// the picture as shown, not as stored.
TEST(AccountPicture, AppliesTheEXIFOrientation) {
  // Stored 200 x 100: red left half, blue right half. Shown rotated, red is on top.
  const int width = 200;
  const int height = 100;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory itself and may move it as it grows, so the
  // pointer and size are final only after jpeg_finish_compress().
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  const uint8_t exif[] = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                          0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
  // libjpeg takes extra markers only after compression has started and before the first scanline.
  jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  std::vector<uint8_t> row(width * 3);
  for (int x = 0; x < width; ++x) {
    row[x * 3] = x < 100 ? 255 : 0;
    row[x * 3 + 1] = 0;
    row[x * 3 + 2] = x < 100 ? 0 : 255;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  const crypto::Bytes source(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  // Destroying the compressor does not release the output buffer; it belongs to the caller, who
  // has copied it by now.
  std::free(buffer);

  const auto badge = AccountPicture::prepare(source);
  ASSERT_TRUE(badge);
  const Decoded decoded = readJPEG(*badge);
  // The picture is shown as 100 × 200, so the centred square takes rows 50 to 150 and the colours
  // meet at badge row 50. This is an assertion because the sample points below would lie outside a
  // smaller image.
  ASSERT_EQ(decoded.width, 100);
  // The two points sit in opposite corners on purpose. Cut without rotation, the badge would be
  // red on the left and blue on the right, and both checks would fail; rotated the wrong way, blue
  // would be on top.
  EXPECT_TRUE(near(decoded.at(90, 20), {255, 0, 0}));
  EXPECT_TRUE(near(decoded.at(10, 80), {0, 0, 255}));
}

TEST(AccountPicture, RefusesWhatItCannotRead) {
  EXPECT_EQ(AccountPicture::prepare(crypto::Bytes(AccountPicture::maxSourceBytes + 1, 0xFF)),
            std::nullopt);
  EXPECT_EQ(AccountPicture::prepare(synctest::bytesOfText("GIF89a...")), std::nullopt);
  crypto::Bytes truncated = writePNG(50, 50, [](int, int) { return RGBA{1, 2, 3, 255}; });
  // Half of the file still starts with a valid PNG signature, so the refusal shows that a partly
  // read picture is not used.
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(AccountPicture::prepare(truncated), std::nullopt);
  // The same bytes pass isPicture(), which proves that prepare() decodes its input and does not go
  // by the signature.
  EXPECT_EQ(AccountPicture::prepare(smallJPEG()), std::nullopt);
}

} // namespace
} // namespace zarodido
