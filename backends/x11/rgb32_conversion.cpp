#include "rgb32_conversion.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PRESENTER_WIDE_PATHS 1
#endif

namespace x11 {
namespace {

// The conversion in 16-bit fixed point, as the wide paths compute it: luma
// (Y - 16) x 128 and chroma (C - 128) x 256 are multiplied by these with a
// rounded high half, (a x b + 2^14) >> 15, which leaves the colour with 6
// fraction bits; 32 rounds it before the shift.
constexpr int kLuma = 19071;    // 1.164 x 2^14
constexpr int kRedV = 13074;    // 1.596 x 2^13
constexpr int kGreenU = -3203;  // -0.391 x 2^13
constexpr int kGreenV = -6660;  // -0.813 x 2^13
constexpr int kBlueU = 16531;   // 2.018 x 2^13
constexpr int kFractionBits = 6;
constexpr int kRounding = 1 << (kFractionBits - 1);
constexpr int kLumaOffset = 16 * 128;
constexpr uint8_t kOpaque = 0xFF;

constexpr int MulHighRounded(int a, int b) { return (a * b + (1 << 14)) >> 15; }

uint8_t Channel(int fixedPoint) {
  return static_cast<uint8_t>(std::clamp((fixedPoint + kRounding) >> kFractionBits, 0, 255));
}

struct Rows {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  uint8_t* out;
};

Rows RowsAt(const Yuv420Planes& source, uint8_t* destination, int32_t destinationStride,
            int32_t row) {
  const auto at = [&source](int plane, int32_t line) {
    return source.planes[plane] + static_cast<ptrdiff_t>(line) * source.strides[plane];
  };
  return Rows{at(0, row), at(1, row / 2), at(2, row / 2),
              destination + static_cast<ptrdiff_t>(row) * destinationStride};
}

void PlainPixels(const Rows& rows, int32_t from, int32_t to, Rgb32Order order) {
  const int red = order == Rgb32Order::kBgra ? 2 : 0;
  for (int32_t x = from; x < to; ++x) {
    const int luma = MulHighRounded(rows.y[x] * 128 - kLumaOffset, kLuma);
    const int u = (rows.u[x / 2] - 128) * 256;
    const int v = (rows.v[x / 2] - 128) * 256;
    uint8_t* pixel = rows.out + static_cast<ptrdiff_t>(x) * 4;
    pixel[red] = Channel(luma + MulHighRounded(v, kRedV));
    pixel[1] = Channel(luma + MulHighRounded(u, kGreenU) + MulHighRounded(v, kGreenV));
    pixel[2 - red] = Channel(luma + MulHighRounded(u, kBlueU));
    pixel[3] = kOpaque;
  }
}

using RowConversion = void (*)(const Rows& rows, int32_t width, Rgb32Order order);

void PlainRow(const Rows& rows, int32_t width, Rgb32Order order) {
  PlainPixels(rows, 0, width, order);
}

void ConvertRows(RowConversion convert, const Yuv420Planes& source, int32_t width, int32_t height,
                 uint8_t* destination, int32_t destinationStride, Rgb32Order order) {
  for (int32_t row = 0; row < height; ++row) {
    convert(RowsAt(source, destination, destinationStride, row), width, order);
  }
}

#ifdef PRESENTER_WIDE_PATHS

// AVX2, 32 pixels a step. Unpacking works within the 128-bit lanes: each
// lane's luma bytes widen to words as its low and high halves, so the
// chroma is laid out lane by lane to match, and the pixels are put back in
// order before they are stored. (An AVX-512 path converted a picture faster
// on its own, but slowed the decoding beside it more than it gained.)

#define AVX2_PATH __attribute__((target("avx2")))

struct Colours256 {
  __m256i b, g, r;  // 16-bit, with 6 fraction bits
};

// 16 chroma samples, each doubled and centred on 0: pixels 0-15 in the low
// lane, 16-31 in the high.
AVX2_PATH __m256i DoubledChroma256(const uint8_t* samples) {
  const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
  const __m256i spread = _mm256_permute4x64_epi64(_mm256_castsi128_si256(loaded), 0x50);
  return _mm256_xor_si256(_mm256_unpacklo_epi8(spread, spread),
                          _mm256_set1_epi8(static_cast<char>(0x80)));
}

// Words of one half: luma as Y, chroma as C x 256.
AVX2_PATH Colours256 ColoursOf(__m256i luma, __m256i u, __m256i v) {
  const __m256i y = _mm256_add_epi16(
      _mm256_mulhrs_epi16(
          _mm256_sub_epi16(_mm256_slli_epi16(luma, 7), _mm256_set1_epi16(kLumaOffset)),
          _mm256_set1_epi16(kLuma)),
      _mm256_set1_epi16(kRounding));
  const __m256i green = _mm256_adds_epi16(_mm256_mulhrs_epi16(u, _mm256_set1_epi16(kGreenU)),
                                          _mm256_mulhrs_epi16(v, _mm256_set1_epi16(kGreenV)));
  return Colours256{
      _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_mulhrs_epi16(u, _mm256_set1_epi16(kBlueU))),
                        kFractionBits),
      _mm256_srai_epi16(_mm256_adds_epi16(y, green), kFractionBits),
      _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_mulhrs_epi16(v, _mm256_set1_epi16(kRedV))),
                        kFractionBits)};
}

template <bool kStream>
AVX2_PATH void Store256(uint8_t* at, __m256i pixels) {
  if constexpr (kStream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(at), pixels);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), pixels);
  }
}

template <bool kStream>
AVX2_PATH void Pixels256(const Rows& rows, int32_t from, Rgb32Order order) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.y + from));
  const __m256i u = DoubledChroma256(rows.u + from / 2);
  const __m256i v = DoubledChroma256(rows.v + from / 2);
  const Colours256 low = ColoursOf(_mm256_unpacklo_epi8(luma, zero), _mm256_unpacklo_epi8(zero, u),
                                   _mm256_unpacklo_epi8(zero, v));
  const Colours256 high = ColoursOf(_mm256_unpackhi_epi8(luma, zero), _mm256_unpackhi_epi8(zero, u),
                                    _mm256_unpackhi_epi8(zero, v));
  // Bytes in pixel order within each lane.
  const __m256i blue = _mm256_packus_epi16(low.b, high.b);
  const __m256i red = _mm256_packus_epi16(low.r, high.r);
  const __m256i first = order == Rgb32Order::kBgra ? blue : red;
  const __m256i third = order == Rgb32Order::kBgra ? red : blue;
  const __m256i green = _mm256_packus_epi16(low.g, high.g);
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(kOpaque));
  const __m256i pairsLow = _mm256_unpacklo_epi8(first, green);
  const __m256i pairsHigh = _mm256_unpackhi_epi8(first, green);
  const __m256i restLow = _mm256_unpacklo_epi8(third, opaque);
  const __m256i restHigh = _mm256_unpackhi_epi8(third, opaque);
  // Lanes: pixels 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
  const __m256i p0 = _mm256_unpacklo_epi16(pairsLow, restLow);
  const __m256i p1 = _mm256_unpackhi_epi16(pairsLow, restLow);
  const __m256i p2 = _mm256_unpacklo_epi16(pairsHigh, restHigh);
  const __m256i p3 = _mm256_unpackhi_epi16(pairsHigh, restHigh);
  uint8_t* out = rows.out + static_cast<ptrdiff_t>(from) * 4;
  Store256<kStream>(out, _mm256_permute2x128_si256(p0, p1, 0x20));
  Store256<kStream>(out + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
  Store256<kStream>(out + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
  Store256<kStream>(out + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
}

template <bool kStream>
AVX2_PATH void Row256(const Rows& rows, int32_t width, Rgb32Order order) {
  constexpr int32_t kStep = 32;
  int32_t x = 0;
  for (; x + kStep <= width; x += kStep) {
    Pixels256<kStream>(rows, x, order);
  }
  PlainPixels(rows, x, width, order);
}

// Streamed where every row starts on a whole store; the fence puts the
// streamed pixels in memory before anyone is told of them.
void ConvertWide(RowConversion streamed, RowConversion stored, uintptr_t storeBytes,
                 const Yuv420Planes& source, int32_t width, int32_t height, uint8_t* destination,
                 int32_t destinationStride, Rgb32Order order) {
  if (reinterpret_cast<uintptr_t>(destination) % storeBytes == 0 &&
      static_cast<uintptr_t>(destinationStride) % storeBytes == 0) {
    ConvertRows(streamed, source, width, height, destination, destinationStride, order);
    _mm_sfence();
  } else {
    ConvertRows(stored, source, width, height, destination, destinationStride, order);
  }
}

#endif

}  // namespace

Rgb32Path WidestRgb32Path() {
#ifdef PRESENTER_WIDE_PATHS
  static const Rgb32Path widest =
      __builtin_cpu_supports("avx2") != 0 ? Rgb32Path::kAvx2 : Rgb32Path::kPlain;
  return widest;
#else
  return Rgb32Path::kPlain;
#endif
}

void ConvertToRgb32(const Yuv420Planes& source, int32_t width, int32_t height, uint8_t* destination,
                    int32_t destinationStride, Rgb32Order order) {
  ConvertToRgb32On(WidestRgb32Path(), source, width, height, destination, destinationStride, order);
}

void ConvertToRgb32On(Rgb32Path path, const Yuv420Planes& source, int32_t width, int32_t height,
                      uint8_t* destination, int32_t destinationStride, Rgb32Order order) {
#ifdef PRESENTER_WIDE_PATHS
  if (path == Rgb32Path::kAvx2) {
    ConvertWide(Row256<true>, Row256<false>, sizeof(__m256i), source, width, height, destination,
                destinationStride, order);
    return;
  }
#endif
  ConvertRows(PlainRow, source, width, height, destination, destinationStride, order);
}

}  // namespace x11
