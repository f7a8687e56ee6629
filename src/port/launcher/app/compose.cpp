#include "app/compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QM_COMPOSE_SSE2 1
#endif
// 256-bit vectors where the processor has them, chosen when the program runs.
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QM_COMPOSE_AVX2 1
#define QM_WIDE __attribute__((target("avx2")))
#endif

namespace {

bool& wideAllowed() {
  static bool allowed = true;
  return allowed;
}

bool wide() {
#ifdef QM_COMPOSE_AVX2
  static const bool present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return present && wideAllowed();
#else
  return false;
#endif
}

// Every step below has a plain version, used for the pixels left over after the
// vector loop (and on machines without SSE2); both give the same bits.

// a and b mixed with b's weight out of 256, rounded.
inline uint32_t mix256(uint32_t a, uint32_t b, uint32_t weight) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t c = ((a >> shift & 255) * (256 - weight) + (b >> shift & 255) * weight + 128) >> 8;
    out |= c << shift;
  }
  return out;
}

// x / 255 rounded, for x up to 255 * 255.
inline uint32_t div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Where a window pixel samples a picture along one axis: the first of the two
// picture pixels it lies between and the second one's weight out of 256. Pixel
// centres map to pixel centres; past the picture's outer centres it is clamped.
struct Tap {
  int index = 0;
  int weight = 0;
};

Tap tapAt(int position, int placeStart, int placeLength, int sourceLength) {
  double u = (double(position - placeStart) + 0.5) * double(sourceLength) / double(placeLength) - 0.5;
  u = std::clamp(u, 0.0, double(sourceLength - 1));
  int index = int(u);
  int weight = int(std::lround((u - double(index)) * 256.0));
  if (weight >= 256) {
    index++;
    weight = 0;
  }
  if (index >= sourceLength - 1) {
    index = sourceLength - 1;
    weight = 0;
  }
  return Tap{index, weight};
}

// One picture's part in this backdrop: the window pixels it covers and, for each of
// those columns, where it samples the picture.
struct Placement {
  const ComposePicture* picture = nullptr;
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // window pixels covered, [x0, x1) x [y0, y1)
  int first = 0;                        // first picture column read
  int span = 0;                         // picture columns read
  std::vector<int> column;              // per covered column: picture column - first
  std::vector<uint16_t> weights;        // per covered column: 256 - w four times, then w four times
};

#ifdef QM_COMPOSE_AVX2
// The same steps as the 128-bit loops below, eight pixels at a time; each returns
// how many pixels it did. Unpacking and packing both work within each 128-bit half,
// so pixels come out in the order they went in.

QM_WIDE inline __m256i div255Wide(__m256i t) {
  t = _mm256_add_epi16(t, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

QM_WIDE int mixRowsWide(const uint32_t* a, const uint32_t* b, int weight, uint32_t* out, int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wa = _mm256_set1_epi16(short(256 - weight));
  const __m256i wb = _mm256_set1_epi16(short(weight));
  const __m256i half = _mm256_set1_epi16(128);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(pa, zero), wa),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(pb, zero), wb));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(pa, zero), wa),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(pb, zero), wb));
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, half), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, half), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_packus_epi16(lo, hi));
  }
  return k;
}

// Window pixel i's two picture pixels times their weights, and pixel i + 4's in the
// upper half.
QM_WIDE inline __m256i productsWide(const uint32_t* source, const int* column, const uint16_t* weights, int i) {
  __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + column[i]));
  __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + column[i + 4]));
  __m256i pixels = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  __m256i w = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * i))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * (i + 4))), 1);
  return _mm256_mullo_epi16(_mm256_unpacklo_epi8(pixels, _mm256_setzero_si256()), w);
}

// Window pixels i and i + 1 (and i + 4 and i + 5 in the upper half).
QM_WIDE inline __m256i twoWide(const uint32_t* source, const int* column, const uint16_t* weights, int i) {
  __m256i a = productsWide(source, column, weights, i);
  __m256i b = productsWide(source, column, weights, i + 1);
  __m256i sum = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

// Window pixels x to x + 3 in the lower half and x + 4 to x + 7 in the upper.
QM_WIDE int sampleColumnsWide(const uint32_t* source, const int* column, const uint16_t* weights, uint32_t* out,
                              int count) {
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i pixels = _mm256_packus_epi16(twoWide(source, column, weights, x), twoWide(source, column, weights, x + 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), pixels);
  }
  return x;
}

QM_WIDE int fadeOverWide(uint32_t* row, const uint32_t* top, int alpha, int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i keep = _mm256_set1_epi16(short(255 - alpha));
  const __m256i take = _mm256_set1_epi16(short(alpha));
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + x));
    __m256i lo = div255Wide(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(r, zero), keep),
                                             _mm256_mullo_epi16(_mm256_unpacklo_epi8(t, zero), take)));
    __m256i hi = div255Wide(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(r, zero), keep),
                                             _mm256_mullo_epi16(_mm256_unpackhi_epi8(t, zero), take)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_packus_epi16(lo, hi));
  }
  return x;
}

QM_WIDE int layerOverWide(const uint32_t* row, const uint32_t* layer, uint32_t* out, int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(255);
  const __m256i top = _mm256_set1_epi32(int(0xff000000u));
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + x));
    __m256i alpha = _mm256_srli_epi32(l, 24);
    alpha = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16));
    __m256i keep = _mm256_sub_epi16(full, alpha);
    __m256i lo = div255Wide(_mm256_mullo_epi16(_mm256_unpacklo_epi8(r, zero), _mm256_unpacklo_epi32(keep, keep)));
    __m256i hi = div255Wide(_mm256_mullo_epi16(_mm256_unpackhi_epi8(r, zero), _mm256_unpackhi_epi32(keep, keep)));
    __m256i sum = _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), l);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(sum, top));
  }
  return x;
}

QM_WIDE int shadeOverWide(const uint32_t* row, int alpha, uint32_t* out, int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i keep = _mm256_set1_epi16(short(255 - alpha));
  const __m256i top = _mm256_set1_epi32(int(0xff000000u));
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    __m256i lo = div255Wide(_mm256_mullo_epi16(_mm256_unpacklo_epi8(r, zero), keep));
    __m256i hi = div255Wide(_mm256_mullo_epi16(_mm256_unpackhi_epi8(r, zero), keep));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(_mm256_packus_epi16(lo, hi), top));
  }
  return x;
}
#endif

// Row a and row b of a picture mixed with b's weight out of 256.
void mixRows(const uint32_t* a, const uint32_t* b, int weight, uint32_t* out, int count) {
  if (weight == 0) {
    std::memcpy(out, a, size_t(count) * 4);
    return;
  }
  int k = 0;
#ifdef QM_COMPOSE_AVX2
  if (wide()) {
    k = mixRowsWide(a, b, weight, out, count);
  }
#endif
#ifdef QM_COMPOSE_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i wa = _mm_set1_epi16(short(256 - weight));
  const __m128i wb = _mm_set1_epi16(short(weight));
  const __m128i half = _mm_set1_epi16(128);
  for (; k + 4 <= count; k += 4) {
    __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), wa),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), wb));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), wa),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), wb));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; k < count; k++) {
    out[k] = mix256(a[k], b[k], uint32_t(weight));
  }
}

// A row of the picture (already mixed between two picture rows) sampled at each
// covered column.
void sampleColumns(const uint32_t* source, const Placement& p, uint32_t* out) {
  int count = p.x1 - p.x0;
  const int* column = p.column.data();
  const uint16_t* weights = p.weights.data();
  int x = 0;
#ifdef QM_COMPOSE_AVX2
  if (wide()) {
    x = sampleColumnsWide(source, column, weights, out, count);
  }
#endif
#ifdef QM_COMPOSE_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  // Two window pixels: each one's two picture pixels times their weights, then the
  // two products of each added.
  auto two = [&](int i) {
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + column[i]));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + column[i + 1]));
    a = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * i)));
    b = _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * (i + 1))));
    __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    return _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
  };
  for (; x + 4 <= count; x += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(two(x), two(x + 2)));
  }
#endif
  for (; x < count; x++) {
    out[x] = mix256(source[column[x]], source[column[x] + 1], weights[8 * x + 4]);
  }
}

// row = row * (255 - alpha) + top * alpha, out of 255.
void fadeOver(uint32_t* row, const uint32_t* top, int alpha, int count) {
  int x = 0;
#ifdef QM_COMPOSE_AVX2
  if (wide()) {
    x = fadeOverWide(row, top, alpha, count);
  }
#endif
#ifdef QM_COMPOSE_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set1_epi16(short(255 - alpha));
  const __m128i take = _mm_set1_epi16(short(alpha));
  const __m128i half = _mm_set1_epi16(128);
  auto blend = [&](__m128i below, __m128i above) {
    __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(below, keep), _mm_mullo_epi16(above, take)), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; x + 4 <= count; x += 4) {
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x));
    __m128i lo = blend(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(t, zero));
    __m128i hi = blend(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(t, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < count; x++) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      out |= div255((row[x] >> shift & 255) * uint32_t(255 - alpha) + (top[x] >> shift & 255) * uint32_t(alpha))
             << shift;
    }
    row[x] = out;
  }
}

// out = layer + row * (255 - the layer's alpha), out of 255, with 255 on top.
void layerOver(const uint32_t* row, const uint32_t* layer, uint32_t* out, int count) {
  int x = 0;
#ifdef QM_COMPOSE_AVX2
  if (wide()) {
    x = layerOverWide(row, layer, out, count);
  }
#endif
#ifdef QM_COMPOSE_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i half = _mm_set1_epi16(128);
  const __m128i top = _mm_set1_epi32(int(0xff000000u));
  auto scale = [&](__m128i below, __m128i keep) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(below, keep), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; x + 4 <= count; x += 4) {
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + x));
    // Each pixel's 255 - alpha in all four of its 16-bit lanes.
    __m128i alpha = _mm_srli_epi32(l, 24);
    alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
    __m128i keep = _mm_sub_epi16(full, alpha);
    __m128i lo = scale(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi32(keep, keep));
    __m128i hi = scale(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi32(keep, keep));
    __m128i sum = _mm_adds_epu8(_mm_packus_epi16(lo, hi), l);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(sum, top));
  }
#endif
  for (; x < count; x++) {
    uint32_t keep = 255 - (layer[x] >> 24);
    uint32_t pixel = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      uint32_t c = (layer[x] >> shift & 255) + div255((row[x] >> shift & 255) * keep);
      pixel |= std::min<uint32_t>(c, 255) << shift;
    }
    out[x] = pixel;
  }
}

// out = row darkened by black at `alpha`, with 255 on top.
void shadeOver(const uint32_t* row, int alpha, uint32_t* out, int count) {
  int x = 0;
  uint32_t keep = uint32_t(255 - alpha);
#ifdef QM_COMPOSE_AVX2
  if (wide()) {
    x = shadeOverWide(row, alpha, out, count);
  }
#endif
#ifdef QM_COMPOSE_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i keepLanes = _mm_set1_epi16(short(keep));
  const __m128i half = _mm_set1_epi16(128);
  const __m128i top = _mm_set1_epi32(int(0xff000000u));
  auto scale = [&](__m128i below) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(below, keepLanes), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  for (; x + 4 <= count; x += 4) {
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    __m128i pixels = _mm_packus_epi16(scale(_mm_unpacklo_epi8(r, zero)), scale(_mm_unpackhi_epi8(r, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(pixels, top));
  }
#endif
  for (; x < count; x++) {
    uint32_t pixel = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      pixel |= div255((row[x] >> shift & 255) * keep) << shift;
    }
    out[x] = pixel;
  }
}

bool place(const ComposePicture& picture, int width, int height, Placement& p) {
  const ComposeRect& r = picture.place;
  if (!picture.pixels || picture.width <= 0 || picture.height <= 0 || picture.pitch < picture.width || r.w <= 0 ||
      r.h <= 0 || picture.alpha == 0) {
    return false;
  }
  p.picture = &picture;
  p.x0 = std::max(0, r.x);
  p.x1 = int(std::min<int64_t>(width, int64_t(r.x) + r.w));
  p.y0 = std::max(0, r.y);
  p.y1 = int(std::min<int64_t>(height, int64_t(r.y) + r.h));
  if (p.x1 <= p.x0 || p.y1 <= p.y0) {
    return false;
  }
  int count = p.x1 - p.x0;
  p.column.resize(size_t(count));
  p.weights.resize(size_t(count) * 8);
  p.first = tapAt(p.x0, r.x, r.w, picture.width).index;
  int last = p.first;
  for (int i = 0; i < count; i++) {
    Tap t = tapAt(p.x0 + i, r.x, r.w, picture.width);
    p.column[size_t(i)] = t.index - p.first;
    last = std::max(last, t.index);
    std::fill_n(p.weights.begin() + 8 * i, 4, uint16_t(256 - t.weight));
    std::fill_n(p.weights.begin() + 8 * i + 4, 4, uint16_t(t.weight));
  }
  // The last column's right-hand neighbour, when the picture has one.
  p.span = std::min(last + 2, picture.width) - p.first;
  return true;
}

}  // namespace

void composeAllowWideVectors(bool allowed) { wideAllowed() = allowed; }

void composeBackdrop(uint32_t* out, int outPitch, int width, int height, uint32_t fill,
                     std::span<const ComposePicture> pictures, const ComposeOverlay& overlay) {
  if (!out || width <= 0 || height <= 0 || outPitch < width) {
    return;
  }
  // Kept between calls: the backdrop is composed on every step of a drift.
  thread_local std::vector<Placement> placements;
  thread_local std::vector<uint32_t> row, faded, mixed;
  placements.resize(pictures.size());
  size_t used = 0;
  int widest = 0;
  for (const ComposePicture& picture : pictures) {
    if (place(picture, width, height, placements[used])) {
      widest = std::max(widest, placements[used].span);
      used++;
    }
  }
  row.resize(size_t(width));
  faded.resize(size_t(width));
  mixed.resize(size_t(widest) + 1);  // one more: sampling at the last column reads its neighbour
  for (int y = 0; y < height; y++) {
    const Placement* bottom = used > 0 ? &placements[0] : nullptr;
    bool hidden = bottom && bottom->picture->alpha == 255 && bottom->x0 == 0 && bottom->x1 == width &&
                  y >= bottom->y0 && y < bottom->y1;
    if (!hidden) {
      std::fill(row.begin(), row.end(), fill);
    }
    for (size_t i = 0; i < used; i++) {
      const Placement& p = placements[i];
      if (y < p.y0 || y >= p.y1) {
        continue;
      }
      const ComposePicture& picture = *p.picture;
      Tap v = tapAt(y, picture.place.y, picture.place.h, picture.height);
      const uint32_t* upper = picture.pixels + size_t(v.index) * size_t(picture.pitch) + p.first;
      const uint32_t* lower =
          picture.pixels + size_t(std::min(v.index + 1, picture.height - 1)) * size_t(picture.pitch) + p.first;
      mixRows(upper, lower, v.weight, mixed.data(), p.span);
      mixed[size_t(p.span)] = mixed[size_t(p.span) - 1];
      if (picture.alpha == 255) {
        sampleColumns(mixed.data(), p, row.data() + p.x0);
      } else {
        sampleColumns(mixed.data(), p, faded.data() + p.x0);
        fadeOver(row.data() + p.x0, faded.data() + p.x0, picture.alpha, p.x1 - p.x0);
      }
    }
    uint32_t* target = out + size_t(y) * size_t(outPitch);
    if (overlay.layer) {
      layerOver(row.data(), overlay.layer + size_t(y) * size_t(overlay.layerPitch), target, width);
    } else {
      shadeOver(row.data(), overlay.rowAlpha ? overlay.rowAlpha[y] : 0, target, width);
    }
  }
}
