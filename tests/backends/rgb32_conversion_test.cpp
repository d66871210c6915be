// The presenter's conversion of 4:2:0 pictures to 32-bit pixels: the wide
// path gives the plain path's pixels exactly, at any width and alignment,
// and the plain path gives libswscale's colours within their rounding.
#include "rgb32_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using x11::Rgb32Order;
using x11::Rgb32Path;

// A picture with rows wider than itself, chroma rounded up as libswscale
// reads it.
struct Picture {
  int32_t width;
  int32_t height;
  std::array<std::vector<uint8_t>, 3> planes;
  std::array<int32_t, 3> strides;

  // The same seed gives the same picture in every run, as the standard fixes the generator's
  // numbers.
  Picture(int32_t w, int32_t h, uint32_t seed) : width(w), height(h) {
    std::mt19937 random(seed);
    // An odd size needs one more chroma sample: 33 columns take 17, and a picture of 1x1 still has
    // one of each.
    const int32_t chromaWidth = (w + 1) / 2;
    const int32_t chromaHeight = (h + 1) / 2;
    // The three strides differ, for example 75, 35 and 37 at a width of 64. A conversion that used
    // one chroma stride for both planes, or the width for a stride, would read wrong samples.
    strides = {w + 11, chromaWidth + 3, chromaWidth + 5};
    const std::array<int32_t, 3> rows = {h, chromaHeight, chromaHeight};
    for (int plane = 0; plane < 3; ++plane) {
      planes[plane].resize(static_cast<size_t>(strides[plane]) * rows[plane]);
      for (uint8_t& sample : planes[plane]) {
        // Keeps the low eight bits, so samples outside the limited range turn up too, as well as
        // in the padding.
        sample = static_cast<uint8_t>(random());
      }
    }
  }

  void Fill(uint8_t y, uint8_t u, uint8_t v) {
    std::fill(planes[0].begin(), planes[0].end(), y);
    std::fill(planes[1].begin(), planes[1].end(), u);
    std::fill(planes[2].begin(), planes[2].end(), v);
  }

  // Holds pointers into the planes, so the picture has to outlive the view.
  x11::Yuv420Planes View() const {
    return {{planes[0].data(), planes[1].data(), planes[2].data()},
            {strides[0], strides[1], strides[2]}};
  }
};

// Filled in before a conversion; a byte past a row's width that no longer holds it has been
// written to.
constexpr uint8_t kUntouched = 0x5A;
// Room before the pixels, so that a destination can start off the wide
// path's store size.
constexpr size_t kLead = 64;

// Converts into rows padded past the picture's width, as the presenter's
// images are, starting offset bytes into the buffer.
std::vector<uint8_t> Converted(Rgb32Path path, const Picture& picture, Rgb32Order order,
                               size_t offset, int32_t* stride) {
  *stride = (picture.width + 16) * 4;
  // The room at both ends is there for moving the start. Rounding up takes at most 63 bytes and
  // the offset comes on top, so with 128 spare bytes an offset of up to 64 keeps the last row
  // inside the buffer.
  std::vector<uint8_t> buffer(kLead + static_cast<size_t>(*stride) * picture.height + kLead,
                              kUntouched);
  // Rounds the address up to a multiple of 64: 1000 becomes 1063 / 64 = 16, times 64, which is
  // 1024. The offset then sets how far off that boundary the pixels start.
  auto* aligned = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(buffer.data()) + kLead - 1) / kLead * kLead);
  x11::ConvertToRgb32On(path, picture.View(), picture.width, picture.height, aligned + offset,
                        *stride, order);
  const size_t start = static_cast<size_t>(aligned + offset - buffer.data());
  // The copy begins at the first pixel and keeps the padding, so callers find a row at row *
  // stride. A width of 33 gives a stride of 196, of which 132 bytes are pixels and 64 padding.
  return std::vector<uint8_t>(buffer.begin() + static_cast<ptrdiff_t>(start),
                              buffer.begin() + static_cast<ptrdiff_t>(start) +
                                  static_cast<ptrdiff_t>(*stride) * picture.height);
}

struct SizeCase {
  int32_t width;
  int32_t height;
  size_t offset;  // of the destination from a 64-byte boundary
};

class Rgb32WidePathTest : public testing::TestWithParam<SizeCase> {};

TEST_P(Rgb32WidePathTest, GivesThePlainPixelsAndWritesNothingPastTheWidth) {
  // Skipped and not passed, so that the output shows that nothing was compared.
  if (x11::WidestRgb32Path() == Rgb32Path::kPlain) {
    GTEST_SKIP() << "this CPU has no AVX2";
  }
  const Picture picture(GetParam().width, GetParam().height, 7);
  const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
  for (const Rgb32Order order : {Rgb32Order::kBgra, Rgb32Order::kRgba}) {
    int32_t stride = 0;
    const std::vector<uint8_t> plain =
        Converted(Rgb32Path::kPlain, picture, order, GetParam().offset, &stride);
    // The stride comes out the same as for the plain path, as it depends on the width alone.
    const std::vector<uint8_t> wide =
        Converted(Rgb32Path::kAvx2, picture, order, GetParam().offset, &stride);
    for (int32_t row = 0; row < picture.height; ++row) {
      const auto rowStart = wide.begin() + static_cast<ptrdiff_t>(row) * stride;
      EXPECT_TRUE(std::equal(rowStart, rowStart + static_cast<ptrdiff_t>(rowBytes),
                             plain.begin() + static_cast<ptrdiff_t>(row) * stride))
          << "row " << row << ", order " << static_cast<int>(order);
      // The padding is 64 bytes, room for two whole 32-byte stores, so a last store that runs over
      // the width is caught here and does not land in the next row's pixels.
      EXPECT_TRUE(std::all_of(rowStart + static_cast<ptrdiff_t>(rowBytes), rowStart + stride,
                              [](uint8_t byte) { return byte == kUntouched; }))
          << "past row " << row;
    }
  }
}

// Widths around the 32-pixel step; destinations on and off a 32-byte store.
INSTANTIATE_TEST_SUITE_P(Sizes, Rgb32WidePathTest,
                         testing::Values(SizeCase{1, 1, 0}, SizeCase{2, 2, 4}, SizeCase{31, 3, 0},
                                         SizeCase{32, 2, 0}, SizeCase{33, 5, 4}, SizeCase{63, 4, 0},
                                         SizeCase{64, 3, 8}, SizeCase{65, 7, 0},
                                         SizeCase{100, 9, 4}, SizeCase{1920, 4, 0},
                                         SizeCase{1921, 3, 12}));

// libswscale's unscaled conversion of the same picture.
std::vector<uint8_t> SwscaleBgra(const Picture& picture) {
  // Source and destination have the same size, so just the colours are converted.
  SwsContext* context =
      sws_getContext(picture.width, picture.height, AV_PIX_FMT_YUV420P, picture.width,
                     picture.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  // These rows are packed without padding, unlike the ones from Converted.
  std::vector<uint8_t> pixels(static_cast<size_t>(picture.width) * picture.height * 4);
  // Four entries, as libswscale's pixel formats can have up to four planes; the unused ones are
  // null with a stride of 0.
  const uint8_t* source[4] = {picture.planes[0].data(), picture.planes[1].data(),
                              picture.planes[2].data(), nullptr};
  const int sourceStrides[4] = {picture.strides[0], picture.strides[1], picture.strides[2], 0};
  uint8_t* destination[4] = {pixels.data(), nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {picture.width * 4, 0, 0, 0};
  sws_scale(context, source, sourceStrides, 0, picture.height, destination, destinationStrides);
  sws_freeContext(context);
  return pixels;
}

TEST(Rgb32ConversionTest, GivesLibswscalesColoursWithinTheirRounding) {
  constexpr int kRounding = 3;  // per channel, from the two fixed-point forms
  const Picture picture(64, 16, 11);
  int32_t stride = 0;
  const std::vector<uint8_t> ours =
      Converted(Rgb32Path::kPlain, picture, Rgb32Order::kBgra, 0, &stride);
  const std::vector<uint8_t> theirs = SwscaleBgra(picture);
  int most = 0;
  for (int32_t row = 0; row < picture.height; ++row) {
    for (int32_t byte = 0; byte < picture.width * 4; ++byte) {
      // The two buffers need an index each: at a width of 64 our rows are 320 bytes apart and
      // theirs 256.
      const ptrdiff_t ourByte = ptrdiff_t{row} * stride + byte;
      const ptrdiff_t theirByte = ptrdiff_t{row} * picture.width * 4 + byte;
      // The bytes are widened to int before the subtraction, so a negative difference is kept for
      // abs. Alpha is compared along with the colours.
      most = std::max(most, std::abs(ours[static_cast<size_t>(ourByte)] -
                                     theirs[static_cast<size_t>(theirByte)]));
    }
  }
  // The bound is on the worst single byte, not on an average.
  EXPECT_LE(most, kRounding);
}

struct ColourCase {
  uint8_t y, u, v;
  std::array<uint8_t, 4> bgra;
};

class Rgb32ColourTest : public testing::TestWithParam<ColourCase> {};

TEST_P(Rgb32ColourTest, EveryPathGivesTheColourInEitherOrder) {
  // 40 columns are one step of 32 and 8 left over, so the columns read below fall in both: 0 in
  // the step, 33 and 39 in the rest. The two rows share one row of chroma.
  Picture picture(40, 2, 0);
  picture.Fill(GetParam().y, GetParam().u, GetParam().v);
  const std::array<uint8_t, 4> bgra = GetParam().bgra;
  // The other order swaps blue and red; green and alpha keep their places.
  const std::array<uint8_t, 4> rgba = {bgra[2], bgra[1], bgra[0], bgra[3]};
  std::vector<Rgb32Path> paths = {Rgb32Path::kPlain};
  // Without a wide path on this CPU the plain one is still tested.
  if (x11::WidestRgb32Path() != Rgb32Path::kPlain) {
    paths.push_back(x11::WidestRgb32Path());
  }
  for (const Rgb32Path path : paths) {
    for (const Rgb32Order order : {Rgb32Order::kBgra, Rgb32Order::kRgba}) {
      int32_t stride = 0;
      const std::vector<uint8_t> pixels = Converted(path, picture, order, 0, &stride);
      const std::array<uint8_t, 4>& wanted = order == Rgb32Order::kBgra ? bgra : rgba;
      for (const int32_t x : {0, 33, 39}) {  // on the second row
        // The second row begins one stride in. With a stride of 224, column 33 is at 224 + 132 =
        // 356.
        const size_t at = static_cast<size_t>(stride) + size_t{4} * static_cast<size_t>(x);
        EXPECT_EQ(
            (std::array<uint8_t, 4>{pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]}),
            wanted)
            << "pixel " << x << ", path " << static_cast<int>(path) << ", order "
            << static_cast<int>(order);
      }
    }
  }
}

// Black and white at the ends of the limited range, beyond them clipped,
// and near-primaries: what BT.601's formula gives, rounded (red 254.4,
// green's blue 0.9).
INSTANTIATE_TEST_SUITE_P(Colours, Rgb32ColourTest,
                         testing::Values(ColourCase{16, 128, 128, {0, 0, 0, 255}},
                                         ColourCase{235, 128, 128, {255, 255, 255, 255}},
                                         ColourCase{0, 128, 128, {0, 0, 0, 255}},
                                         ColourCase{255, 128, 128, {255, 255, 255, 255}},
                                         ColourCase{81, 90, 240, {0, 0, 254, 255}},
                                         ColourCase{145, 54, 34, {1, 255, 0, 255}},
                                         ColourCase{41, 240, 110, {255, 0, 0, 255}}));

}  // namespace
