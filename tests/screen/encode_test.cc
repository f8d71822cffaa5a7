#include "screen/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/base64.h"
#include "screen/encoder.h"
#include "screen/geometry.h"
#include "screen/internal/jpeg_writer.h"

namespace orvane::screen {
namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb At(const Image& image, int x, int y) {
  const uint8_t* p =
      &image.pixels[(static_cast<size_t>(y) * image.width + x) * BytesPerPixel(image.format)];
  if (image.format == PixelFormat::kBgrx) return {p[2], p[1], p[0]};
  return {p[0], p[1], p[2]};
}

// A packed RGB image whose pixel (x, y) is `fill(x, y)`.
template <typename Fn>
Image Make(int width, int height, Fn fill) {
  Image image{.pixels = std::vector<uint8_t>(static_cast<size_t>(width) * height * 3),
              .width = width,
              .height = height,
              .format = PixelFormat::kRgb};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = fill(x, y);
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  }
  return image;
}

TEST(DownscaleTest, AveragesEachBoxRoundingDown) {
  // 3 × 1 to 2 × 1: boxes are columns [0, 1) and [1, 3).
  Image source = Make(3, 1, [](int x, int) { return Rgb{x * 100, 7, 255 - x}; });
  Image out = Downscale(source.View(), 2, 1);
  EXPECT_EQ(At(out, 0, 0), (Rgb{0, 7, 255}));
  EXPECT_EQ(At(out, 1, 0), (Rgb{150, 7, 253}));  // (100 + 200) / 2, (254 + 253) / 2 = 253

  // 4 × 4 to 2 × 2: each target pixel is the mean of a 2 × 2 block.
  Image grid = Make(4, 4, [](int x, int y) { return Rgb{x + 4 * y, 10 * y, 255}; });
  Image half = Downscale(grid.View(), 2, 2);
  EXPECT_EQ(At(half, 0, 0), (Rgb{2, 5, 255}));    // (0 + 1 + 4 + 5) / 4 = 2.5 → 2
  EXPECT_EQ(At(half, 1, 1), (Rgb{12, 25, 255}));  // (10 + 11 + 14 + 15) / 4
}

// The plain mean of each target pixel's box, from the same box bounds as Downscale.
Rgb PlainAverage(const ImageView& v, int width, int height, int x, int y) {
  double sx = double(v.width) / width, sy = double(v.height) / height;
  auto bounds = [](int i, double scale, int size) {
    int first = int(i * scale);
    int last = std::max(int((i + 1) * scale), first + 1);
    return std::pair{std::min(first, size), std::min(last, size)};
  };
  auto [x0, x1] = bounds(x, sx, v.width);
  auto [y0, y1] = bounds(y, sy, v.height);
  uint64_t count = uint64_t(x1 - x0) * (y1 - y0), sum[3] = {};
  int red = v.format == PixelFormat::kBgrx ? 2 : 0;
  int channel[3] = {red, 1, 2 - red};
  for (int row = y0; row < y1; ++row) {
    for (int col = x0; col < x1; ++col) {
      const uint8_t* p = v.pixels + row * v.stride + col * BytesPerPixel(v.format);
      for (int c = 0; c < 3; ++c) sum[c] += p[channel[c]];
    }
  }
  if (count == 0) return {0, 0, 0};
  return {int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
}

TEST(DownscaleTest, AgreesWithThePlainMeanAtEveryRatio) {
  // Values next to 0 and 255 make the rounding of every box mean as hard as it gets; the single
  // boxes of over a million pixels take the dividing path, those just under it the multiplying.
  struct Case {
    int w, h, to_w, to_h;
    PixelFormat format;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1920, 1080, 1280, 720, PixelFormat::kBgrx},
           {7, 5, 3, 2, PixelFormat::kRgb},
           {33, 17, 32, 16, PixelFormat::kRgbx},
           {1024, 1023, 1, 1, PixelFormat::kRgbx},
           {1100, 1000, 1, 1, PixelFormat::kBgrx},
           {3, 2, 5, 4, PixelFormat::kRgb},  // upscaling: boxes past the source stay black
       }) {
    int bytes = BytesPerPixel(c.format);
    std::vector<uint8_t> pixels(size_t(c.w) * c.h * bytes, 255);
    unsigned seed = 12345;
    for (size_t i = 0; i < pixels.size(); i += 7) {
      seed = seed * 1103515245 + 12345;
      pixels[i] = std::array<uint8_t, 4>{0, 1, 254, 255}[(seed >> 16) % 4];
    }
    ImageView view{pixels.data(), c.w, c.h, size_t(c.w) * bytes, c.format};
    Image out = Downscale(view, c.to_w, c.to_h);
    int wrong = 0;
    for (int y = 0; y < c.to_h; ++y) {
      for (int x = 0; x < c.to_w; ++x) {
        if (At(out, x, y) != PlainAverage(view, c.to_w, c.to_h, x, y) && ++wrong <= 3) {
          ADD_FAILURE() << c.w << "x" << c.h << " to " << c.to_w << "x" << c.to_h << " at " << x
                        << "," << y;
        }
      }
    }
  }
}

TEST(DownscaleTest, ReadsEveryPixelFormatAndRowPadding) {
  // One row of two pixels, red then blue, padded to 12 bytes a row, in each layout.
  struct Case {
    PixelFormat format;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : std::initializer_list<Case>{
           {PixelFormat::kRgb, {200, 0, 0, 0, 0, 100, 9, 9, 9, 9, 9, 9}},
           {PixelFormat::kRgbx, {200, 0, 0, 9, 0, 0, 100, 9, 9, 9, 9, 9}},
           {PixelFormat::kBgrx, {0, 0, 200, 9, 100, 0, 0, 9, 9, 9, 9, 9}},
       }) {
    std::vector<uint8_t> two_rows = c.bytes;
    two_rows.insert(two_rows.end(), c.bytes.begin(), c.bytes.end());
    ImageView view{two_rows.data(), 2, 2, 12, c.format};
    Image out = Downscale(view, 1, 1);
    EXPECT_EQ(At(out, 0, 0), (Rgb{100, 0, 50})) << static_cast<int>(c.format);
  }
}

TEST(EncodeTest, ShotDecodesToTheDownscaledPicture) {
  // Left half red, right half blue, at 2560 × 1600 for a 1280 × 800 frame.
  Image source = Make(2560, 1600, [](int x, int) {
    return x < 1280 ? Rgb{230, 20, 20} : Rgb{20, 20, 230};
  });
  Frame frame = Fit(2560, 1600);
  auto shot = Encode(source.View(), frame);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(shot->mime, "image/jpeg");
  EXPECT_EQ(shot->width, 1280);
  EXPECT_EQ(shot->height, 800);
  auto jpeg = DecodeBase64(shot->image);
  ASSERT_TRUE(jpeg);
  auto decoded = DecodeJpeg(*jpeg);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->width, 1280);
  EXPECT_EQ(decoded->height, 800);
  auto near = [](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) < 8 && std::abs(a.g - b.g) < 8 && std::abs(a.b - b.b) < 8;
  };
  EXPECT_TRUE(near(At(*decoded, 300, 400), Rgb{230, 20, 20}));
  EXPECT_TRUE(near(At(*decoded, 1000, 400), Rgb{20, 20, 230}));
}

TEST(EncodeTest, OverlappedEncodingWritesTheSameBytesAsDownscalingFirst) {
  // Encode downscales and converts on a second thread while it encodes; the file must be the
  // one that encoding the finished downscaled image gives. Small boxes take the filter's fast
  // path, boxes of over 16 pixels (a 5 × 5 box here) the exact one. Sizes that are not whole
  // blocks, with odd rows and columns left over, take libjpeg's padding.
  struct Case {
    int w, h, to_w, to_h;
  };
  for (const Case& c : std::initializer_list<Case>{{1920, 1080, 1280, 720},
                                                  {1000, 700, 200, 140},
                                                  {1001, 703, 333, 233},
                                                  {97, 83, 64, 64}}) {
    Image source = Make(c.w, c.h, [](int x, int y) {
      return Rgb{(x * 7 + y) % 256, (x ^ y) % 256, (y * 3) % 256};
    });
    auto shot = Encode(source.View(), Frame{c.w, c.h, c.to_w, c.to_h});
    ASSERT_TRUE(shot) << shot.error().text();
    auto expected = EncodeJpeg(Downscale(source.View(), c.to_w, c.to_h).View());
    ASSERT_TRUE(expected);
    EXPECT_TRUE(*DecodeBase64(shot->image) == *expected) << c.w << "x" << c.h;
  }
}

TEST(EncoderTest, OneEncoderServesScreenshotAfterScreenshot) {
  // A backend keeps one encoder and its helper thread: every shot must come out as a fresh
  // encoder makes it, whether or not Expect() came first, and an Expect() that no image
  // follows must not hold anything up.
  Image big = Make(1920, 1080, [](int x, int y) { return Rgb{x % 256, y % 256, (x + y) % 256}; });
  Image small = Make(300, 200, [](int x, int y) { return Rgb{y % 256, 9, x % 256}; });
  Encoder encoder;
  encoder.Expect();  // nothing comes
  for (int round = 0; round < 3; ++round) {
    for (const Image* image : {&big, &small}) {
      Frame frame = Fit(image->width, image->height);
      frame.w /= 2, frame.h /= 2;
      if (round % 2 == 0) encoder.Expect();
      auto shot = encoder.Encode(image->View(), frame);
      ASSERT_TRUE(shot) << shot.error().text();
      auto fresh = Encode(image->View(), frame);
      ASSERT_TRUE(fresh);
      EXPECT_TRUE(shot->image == fresh->image) << round << " " << image->width;
    }
  }
  encoder.Expect();  // and the encoder goes while its helper waits for an image
}

TEST(CompressRowsTest, RowsThatStopComingFailTheFile) {
  // Wherever the rows stop, even after the file has outgrown its first buffer, the
  // compression ends with an error instead of waiting, and frees what it wrote.
  Image noise = Make(1280, 720, [](int x, int y) {
    return Rgb{(x * 31 + y * 17) % 256, (x * y) % 256, (x ^ y) % 256};
  });
  for (int stop : {0, 15, 360, 719}) {
    auto jpeg = CompressRows(noise.View(), kJpegQuality, [&](int rows) {
      return std::min(rows, stop);
    });
    ASSERT_FALSE(jpeg) << stop;
    EXPECT_EQ(jpeg.error().text(),
              "could not encode the screenshot: the image's rows stopped coming");
  }
  auto whole = CompressRows(noise.View(), kJpegQuality, [](int rows) { return rows; });
  ASSERT_TRUE(whole);
  EXPECT_TRUE(*whole == *EncodeJpeg(noise.View()));
}

TEST(EncodeTest, AnImageOfTheFrameSizeIsEncodedAsItIs) {
  Image source = Make(640, 480, [](int x, int y) { return Rgb{x % 256, y % 256, 128}; });
  auto shot = Encode(source.View(), Fit(640, 480));
  ASSERT_TRUE(shot);
  auto decoded = DecodeJpeg(*DecodeBase64(shot->image));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 640);
  EXPECT_EQ(EncodeJson(ToJson(Shot{.image = "AA==", .width = 2, .height = 1})),
            R"({"image":"AA==","mime":"image/jpeg","width":2,"height":1})");
}

TEST(EncodeTest, RefusesWhatCannotBeEncoded) {
  Image source = Make(2, 2, [](int, int) { return Rgb{1, 2, 3}; });
  EXPECT_FALSE(Encode(source.View(), Frame{}));
  EXPECT_FALSE(Encode(ImageView{}, Frame{1, 1, 1, 1}));
}

TEST(DecodeJpegTest, GarbageAndOversizedImagesAreErrors) {
  EXPECT_FALSE(DecodeJpeg(""));
  EXPECT_FALSE(DecodeJpeg("not a jpeg at all"));
  Image source = Make(16, 16, [](int, int) { return Rgb{1, 2, 3}; });
  auto jpeg = EncodeJpeg(source.View());
  ASSERT_TRUE(jpeg);
  EXPECT_FALSE(DecodeJpeg(jpeg->substr(0, jpeg->size() / 2)));  // cut short

  // The same file claiming 60000 × 60000 pixels is refused before decoding.
  std::string huge = *jpeg;
  size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = huge[sof + 7] = static_cast<char>(0xEA);
  huge[sof + 6] = huge[sof + 8] = static_cast<char>(0x60);
  auto refused = DecodeJpeg(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the image is too large (60000×60000)");
}

}  // namespace
}  // namespace orvane::screen
