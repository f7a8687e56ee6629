// The windowed-sinc resampler.
//
// The rule is per output sample: weights from a table by linear interpolation
// in single precision, products in single precision, summed in double in input
// order. Every build and every processor must make the same files from the
// same objects, so the fast paths give exactly the bits of that plain rule
// (checked against it in the tests). They only reorder independent work:
//   - eight output frames are summed side by side (SIMD lanes); each lane still
//     adds its own products in input order;
//   - taps past a frame's last input add a zero product, which leaves a sum
//     unchanged (or turns -0 into +0, which rounds the same);
//   - frames whose centre has the same fractional part share one weight row.
//     centre - j is exact in double once centre is large enough (the difference
//     is a multiple of centre's unit in the last place and smaller than centre),
//     so equal fractions give equal arguments and equal weights.
// Floating-point contraction is off: a fused multiply-add would round differently.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <mutex>

#include "mojang/sound.h"
#include "mojang/sound_stream.h"

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define QM_HAVE_AVX2_KERNEL 1
#endif

namespace mojang {

namespace {

constexpr int kLanes = 8;
constexpr int kTapsPerTableStep = 512;  // table entries per zero crossing
constexpr double kLastLiveT = 12288.0;  // t at or beyond this has weight 0 (k above 12,287)

// The filter: a sinc with kZeroCrossings zero crossings either side of its
// centre (where the Blackman window ends), its cutoff at kCutoff of the lower
// Nyquist frequency (a little room for its slope below the fold).
constexpr double kZeroCrossings = 24.0;
constexpr double kCutoff = 0.97;
// How far either side of an output frame's centre the filter reaches, in input
// frames, when the rate rises: its zero crossings fall every 1 / kCutoff input
// frames, so 24 of them span 24 / 0.97 = 24.742268041237114 frames. A falling
// rate lowers the cutoff by its ratio and widens the reach to match.
constexpr double kUpsamplingHalfWidth = kZeroCrossings / kCutoff;

float gTable[kResampleTableSize];
std::once_flag gTableOnce;
std::atomic<bool> gSimdAllowed{true};

void buildTable() {
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < kResampleTableSize; ++i) {
    double x = double(i) / kTapsPerTableStep;
    double sinc = i == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
    double window = x < kZeroCrossings ? 0.42 + 0.5 * std::cos(pi * x / kZeroCrossings) +
                                             0.08 * std::cos(2.0 * pi * x / kZeroCrossings)
                                       : 0.0;
    gTable[i] = float(window * sinc);
  }
}

struct Plan {
  const int16_t* in = nullptr;
  int64_t inFrames = 0;
  int channels = 0;
  double ratio = 0;
  double cutoff = 0;
  double halfWidth = 0;
  const float* table = nullptr;
};

inline float weightAt(const Plan& p, double centre, int64_t j) {
  double t = std::fabs((centre - double(j)) * p.cutoff) * double(kTapsPerTableStep);
  if (!(t < kLastLiveT)) {
    return 0.0f;
  }
  int k = int(t);
  float frac = float(t - double(k));
  return p.table[k] + (p.table[k + 1] - p.table[k]) * frac;
}

inline int16_t roundToSample(const Plan& p, double acc) {
  double v = std::floor(acc * p.cutoff + 0.5);
  if (v < -32768.0) {
    return -32768;
  }
  if (v > 32767.0) {
    return 32767;
  }
  return int16_t(v);
}

// Where output frame i draws from.
struct Tap {
  double centre = 0;
  double whole = 0;  // floor(centre)
  int64_t first = 0;
  int64_t last = -1;
};

inline Tap tapFor(const Plan& p, int64_t i) {
  Tap t;
  t.centre = double(i) / p.ratio;
  t.whole = std::floor(t.centre);
  t.first = std::max<int64_t>(0, int64_t(std::ceil(t.centre - p.halfWidth)));
  t.last = std::min<int64_t>(p.inFrames - 1, int64_t(std::floor(t.centre + p.halfWidth)));
  return t;
}

// The taps of output frames i0 .. i0 + 7.
using LaneTaps = void (*)(const Plan& p, int64_t i0, Tap* taps);

void lanesTapsPortable(const Plan& p, int64_t i0, Tap* taps) {
  for (int l = 0; l < 8; ++l) {
    taps[l] = tapFor(p, i0 + l);
  }
}

// The weights of input frames first .. first + n - 1 for one output frame.
using LaneWeights = void (*)(const Plan& p, double centre, int64_t first, int32_t n, float* out);

void laneWeightsPortable(const Plan& p, double centre, int64_t first, int32_t n, float* out) {
  for (int32_t k = 0; k < n; ++k) {
    out[k] = weightAt(p, centre, first + k);
  }
}

// One output frame, one tap at a time: the rule as written. Used at the edges
// of a sound, for the last few frames, and wherever a fast lane doesn't fit.
// `s` points at the tap's first input frame.
void resampleOne(const Plan& p, const Tap& tap, const int16_t* s, std::vector<float>& weights, int16_t* out) {
  if (tap.first > tap.last) {
    for (int c = 0; c < p.channels; ++c) {
      out[c] = 0;
    }
    return;
  }
  size_t n = size_t(tap.last - tap.first + 1);
  weights.resize(n);
  for (size_t k = 0; k < n; ++k) {
    weights[k] = weightAt(p, tap.centre, tap.first + int64_t(k));
  }
  for (int c = 0; c < p.channels; ++c) {
    double acc = 0.0;
    for (size_t k = 0; k < n; ++k) {
      acc += double(float(s[k * size_t(p.channels) + size_t(c)]) * weights[k]);
    }
    out[c] = roundToSample(p, acc);
  }
}

// Weight rows shared by frames whose centre has the same fractional part.
// Row index q stands for input frame m - reach + q, where m = floor(centre).
class WeightRows {
 public:
  explicit WeightRows(const Plan& p) : plan_(p) {
    keys_.reserve(kMaxRows);
    rows_.reserve(kMaxRows);  // rows never move while lanes hold pointers into them
    reach_ = int64_t(std::ceil(p.halfWidth)) + 2;
    rowLength_ = size_t(2 * reach_ + 1 + 2 * kLanes);  // padding: lanes read whole groups of 8
    // Exactness needs centre - j < the largest power of two below centre;
    // twice the farthest distance is enough.
    minCentre_ = 2.0 * (p.halfWidth + 4.0);
  }

  // The weights of tap.first onwards, or null when this frame must compute its own.
  const float* find(const Tap& tap) {
    if (tap.centre < minCentre_) {
      return nullptr;
    }
    double whole = tap.whole;
    double fraction = tap.centre - whole;
    uint64_t key;
    std::memcpy(&key, &fraction, sizeof key);
    int64_t m = int64_t(whole);
    size_t row = keys_.size();
    if (last_ < keys_.size() && keys_[last_] == key) {
      row = last_;
    } else {
      for (size_t r = 0; r < keys_.size(); ++r) {
        if (keys_[r] == key) {
          row = r;
          break;
        }
      }
    }
    if (row == keys_.size()) {
      if (keys_.size() >= kMaxRows) {
        return nullptr;  // a ratio without a short period: every frame computes its own
      }
      keys_.push_back(key);
      rows_.emplace_back(rowLength_, 0.0f);
      std::vector<float>& w = rows_.back();
      for (int64_t q = 0; q <= 2 * reach_; ++q) {
        w[size_t(q)] = weightAt(plan_, tap.centre, m - reach_ + q);
      }
    }
    last_ = row;
    return rows_[row].data() + (tap.first - (m - reach_));
  }

 private:
  static constexpr size_t kMaxRows = 16;
  const Plan& plan_;
  int64_t reach_ = 0;
  size_t rowLength_ = 0;
  double minCentre_ = 0;
  std::vector<uint64_t> keys_;
  std::vector<std::vector<float>> rows_;
  size_t last_ = 0;
};

// Eight output frames side by side, written to out (C samples per frame).
// Lane l reads input frames first[l] .. first[l] + taps - 1 and weights
// w[l][0 .. taps); products at k >= n[l] count as zero.
using LaneKernel = void (*)(const Plan& p, const int64_t* first, const float* const* w, const int32_t* n, int taps,
                            int16_t* out);

template <int C>
void lanesPortable(const Plan& p, const int64_t* first, const float* const* w, const int32_t* n, int taps,
                   int16_t* out) {
  for (int l = 0; l < kLanes; ++l) {
    const int16_t* s = p.in + first[l] * C;
    double sum[C] = {};
    for (int k = 0; k < n[l] && k < taps; ++k) {
      for (int c = 0; c < C; ++c) {
        sum[c] += double(float(s[k * C + c]) * w[l][k]);
      }
    }
    for (int c = 0; c < C; ++c) {
      out[l * C + c] = roundToSample(p, sum[c]);
    }
  }
}

#ifdef QM_HAVE_AVX2_KERNEL

// Rows of 8 products (one lane, 8 taps) turned into columns (8 lanes, one tap)
// and added in tap order: lanes 0-3 into lo, lanes 4-7 into hi.
__attribute__((target("avx2"), always_inline)) inline void addColumns(const __m256* p, __m256d& lo, __m256d& hi) {
  __m256 t0 = _mm256_unpacklo_ps(p[0], p[1]);
  __m256 t1 = _mm256_unpackhi_ps(p[0], p[1]);
  __m256 t2 = _mm256_unpacklo_ps(p[2], p[3]);
  __m256 t3 = _mm256_unpackhi_ps(p[2], p[3]);
  __m256 t4 = _mm256_unpacklo_ps(p[4], p[5]);
  __m256 t5 = _mm256_unpackhi_ps(p[4], p[5]);
  __m256 t6 = _mm256_unpacklo_ps(p[6], p[7]);
  __m256 t7 = _mm256_unpackhi_ps(p[6], p[7]);
  // sN holds lanes 0-3 (or 4-7) of tap N in its low half and of tap N + 4 in its high half.
  __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44);
  __m256 s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44);
  __m256 s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44);
  __m256 s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44);
  __m256 s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(s0)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_castps256_ps128(s4)));
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(s1)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_castps256_ps128(s5)));
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(s2)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_castps256_ps128(s6)));
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(s3)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_castps256_ps128(s7)));
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_extractf128_ps(s0, 1)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(s4, 1)));
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_extractf128_ps(s1, 1)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(s5, 1)));
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_extractf128_ps(s2, 1)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(s6, 1)));
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_extractf128_ps(s3, 1)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(s7, 1)));
}

// roundToSample() for four sums: floor(acc * cutoff + 0.5), clamped, as integers.
__attribute__((target("avx2"), always_inline)) inline __m128i roundFour(__m256d acc, __m256d cutoff) {
  __m256d v = _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(acc, cutoff), _mm256_set1_pd(0.5)));
  v = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-32768.0)), _mm256_set1_pd(32767.0));
  return _mm256_cvttpd_epi32(v);
}

// Weights of one lane for taps kb .. kb + 7, zero from n on.
__attribute__((target("avx2"), always_inline)) inline __m256 laneWeights(const float* w, int kb, __m256i n, bool full) {
  __m256 v = _mm256_loadu_ps(w + kb);
  if (full) {
    return v;
  }
  __m256i k = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(kb));
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_cmpgt_epi32(n, k)));
}

// Each lane's tap count, broadcast for laneWeights, and the fewest of them: below
// it every lane takes all eight weights of a column.
__attribute__((target("avx2"))) inline int32_t laneCounts(const int32_t* n, __m256i* nv) {
  int32_t fewest = n[0];
  for (int l = 0; l < kLanes; ++l) {
    nv[l] = _mm256_set1_epi32(n[l]);
    fewest = std::min(fewest, n[l]);
  }
  return fewest;
}

__attribute__((target("avx2"))) void lanesMonoAvx2(const Plan& plan, const int64_t* first, const float* const* w,
                                                   const int32_t* n, int taps, int16_t* out) {
  const int16_t* in = plan.in;
  __m256d lo = _mm256_setzero_pd();
  __m256d hi = _mm256_setzero_pd();
  __m256i nv[kLanes];
  const int32_t fewest = laneCounts(n, nv);
  for (int kb = 0; kb < taps; kb += 8) {
    bool full = kb + 8 <= fewest;
    __m256 p[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + first[l] + kb));
      __m256 s = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(raw));
      p[l] = _mm256_mul_ps(s, laneWeights(w[l], kb, nv[l], full));
    }
    addColumns(p, lo, hi);
  }
  const __m256d cutoff = _mm256_set1_pd(plan.cutoff);
  __m128i all = _mm_packs_epi32(roundFour(lo, cutoff), roundFour(hi, cutoff));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), all);
}

__attribute__((target("avx2"))) void lanesStereoAvx2(const Plan& plan, const int64_t* first, const float* const* w,
                                                     const int32_t* n, int taps, int16_t* out) {
  const int16_t* in = plan.in;
  __m256d leftLo = _mm256_setzero_pd();
  __m256d leftHi = _mm256_setzero_pd();
  __m256d rightLo = _mm256_setzero_pd();
  __m256d rightHi = _mm256_setzero_pd();
  __m256i nv[kLanes];
  const int32_t fewest = laneCounts(n, nv);
  for (int kb = 0; kb < taps; kb += 8) {
    bool full = kb + 8 <= fewest;
    __m256 left[kLanes];
    __m256 right[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      // Eight frames of left/right pairs: each 32-bit lane is one frame.
      __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * (first[l] + kb)));
      __m256 ls = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(raw, 16), 16));
      __m256 rs = _mm256_cvtepi32_ps(_mm256_srai_epi32(raw, 16));
      __m256 weights = laneWeights(w[l], kb, nv[l], full);
      left[l] = _mm256_mul_ps(ls, weights);
      right[l] = _mm256_mul_ps(rs, weights);
    }
    addColumns(left, leftLo, leftHi);
    addColumns(right, rightLo, rightHi);
  }
  const __m256d cutoff = _mm256_set1_pd(plan.cutoff);
  __m128i left = _mm_packs_epi32(roundFour(leftLo, cutoff), roundFour(leftHi, cutoff));
  __m128i right = _mm_packs_epi32(roundFour(rightLo, cutoff), roundFour(rightHi, cutoff));
  // Frames interleave left and right.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(left, right));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi16(left, right));
}

// The 2:1 rates (44,100 to 22,050 Hz and the like): every output frame has
// the same weights, and output frame l of a group starts two input frames
// after frame l - 1. A column of lanes (one tap, every lane) is then every
// other sample of one load, so the lanes need no transposes. Taps come in
// pairs: the even samples of a load are one tap, the odd ones the next.
// `in` is the first lane's first input frame; taps is the common count.

// roundToSample() of sixteen mono sums, in lane order.
__attribute__((target("avx2"), always_inline)) inline void storeSixteen(const __m256d* acc, __m256d cutoff,
                                                                          int16_t* out) {
  __m128i a = _mm_packs_epi32(roundFour(acc[0], cutoff), roundFour(acc[1], cutoff));
  __m128i b = _mm_packs_epi32(roundFour(acc[2], cutoff), roundFour(acc[3], cutoff));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), b);
}

// Adds the products of 8 lanes (lanes 0-3 in lo, 4-7 in hi) of one tap.
__attribute__((target("avx2"), always_inline)) inline void addTap(__m256 products, __m256d& lo, __m256d& hi) {
  lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(products)));
  hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(products, 1)));
}

// Sixteen mono lanes: four chains of additions keep the adders busy.
__attribute__((target("avx2"))) void halfMonoAvx2(const Plan& plan, const int16_t* in, const float* w, int taps,
                                                  int16_t* out) {
  __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  int k = 0;
  for (; k + 2 <= taps; k += 2) {
    const __m256 w0 = _mm256_broadcast_ss(w + k);
    const __m256 w1 = _mm256_broadcast_ss(w + k + 1);
    for (int g = 0; g < 2; ++g) {
      // Samples k .. k + 15 from lane 8g's start: lane 8g + l reads k + 2l and k + 2l + 1.
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16 * g + k));
      __m256 even = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16));
      __m256 odd = _mm256_cvtepi32_ps(_mm256_srai_epi32(x, 16));
      addTap(_mm256_mul_ps(even, w0), acc[2 * g], acc[2 * g + 1]);
      addTap(_mm256_mul_ps(odd, w1), acc[2 * g], acc[2 * g + 1]);
    }
  }
  if (k < taps) {
    // The last tap alone: the even samples of a load that reads no further.
    const __m256 w0 = _mm256_broadcast_ss(w + k);
    for (int g = 0; g < 2; ++g) {
      alignas(32) int32_t lanes[8];
      for (int l = 0; l < 8; ++l) {
        lanes[l] = in[16 * g + k + 2 * l];
      }
      __m256 even = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes)));
      addTap(_mm256_mul_ps(even, w0), acc[2 * g], acc[2 * g + 1]);
    }
  }
  storeSixteen(acc, _mm256_set1_pd(plan.cutoff), out);
}

// Eight stereo lanes. A load holds eight frames as 32-bit left/right pairs;
// frames 0, 2, 4, 6 of two loads are one tap of all eight lanes, in the lane
// order 0, 1, 4, 5 | 2, 3, 6, 7, which the end puts right.
__attribute__((target("avx2"))) void halfStereoAvx2(const Plan& plan, const int16_t* in, const float* w, int taps,
                                                    int16_t* out) {
  __m256d left0 = _mm256_setzero_pd();  // lanes 0, 1, 4, 5
  __m256d left1 = _mm256_setzero_pd();  // lanes 2, 3, 6, 7
  __m256d right0 = _mm256_setzero_pd();
  __m256d right1 = _mm256_setzero_pd();
  int k = 0;
  for (; k + 2 <= taps; k += 2) {
    const __m256 w0 = _mm256_broadcast_ss(w + k);
    const __m256 w1 = _mm256_broadcast_ss(w + k + 1);
    __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * k)));
    __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * k + 16)));
    __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
    __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
    __m256 evenLeft = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(even, 16), 16));
    __m256 evenRight = _mm256_cvtepi32_ps(_mm256_srai_epi32(even, 16));
    __m256 oddLeft = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(odd, 16), 16));
    __m256 oddRight = _mm256_cvtepi32_ps(_mm256_srai_epi32(odd, 16));
    addTap(_mm256_mul_ps(evenLeft, w0), left0, left1);
    addTap(_mm256_mul_ps(evenRight, w0), right0, right1);
    addTap(_mm256_mul_ps(oddLeft, w1), left0, left1);
    addTap(_mm256_mul_ps(oddRight, w1), right0, right1);
  }
  if (k < taps) {
    const __m256 w0 = _mm256_broadcast_ss(w + k);
    alignas(32) int32_t frames[8];
    const int order[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (int l = 0; l < 8; ++l) {
      std::memcpy(&frames[l], in + 2 * (k + 2 * order[l]), sizeof(int32_t));
    }
    __m256i even = _mm256_load_si256(reinterpret_cast<const __m256i*>(frames));
    addTap(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(even, 16), 16)), w0), left0, left1);
    addTap(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(even, 16)), w0), right0, right1);
  }
  const __m256d cutoff = _mm256_set1_pd(plan.cutoff);
  // Lane order 0, 1, 4, 5, 2, 3, 6, 7 back to 0 .. 7, in pairs of lanes.
  __m128i left =
      _mm_shuffle_epi32(_mm_packs_epi32(roundFour(left0, cutoff), roundFour(left1, cutoff)), _MM_SHUFFLE(3, 1, 2, 0));
  __m128i right =
      _mm_shuffle_epi32(_mm_packs_epi32(roundFour(right0, cutoff), roundFour(right1, cutoff)), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(left, right));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi16(left, right));
}

// The same divisions and roundings as tapFor, four frames at a time (IEEE
// operations give the same results in vector registers).
__attribute__((target("avx2"))) void lanesTapsAvx2(const Plan& p, int64_t i0, Tap* taps) {
  const __m256d ratio = _mm256_set1_pd(p.ratio);
  const __m256d halfWidth = _mm256_set1_pd(p.halfWidth);
  for (int half = 0; half < 2; ++half) {
    __m256d index = _mm256_add_pd(_mm256_set1_pd(double(i0 + 4 * half)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    __m256d centre = _mm256_div_pd(index, ratio);
    alignas(32) double centres[4];
    alignas(32) double wholes[4];
    alignas(32) double firsts[4];
    alignas(32) double lasts[4];
    _mm256_store_pd(centres, centre);
    _mm256_store_pd(wholes, _mm256_floor_pd(centre));
    _mm256_store_pd(firsts, _mm256_ceil_pd(_mm256_sub_pd(centre, halfWidth)));
    _mm256_store_pd(lasts, _mm256_floor_pd(_mm256_add_pd(centre, halfWidth)));
    for (int l = 0; l < 4; ++l) {
      Tap& t = taps[4 * half + l];
      t.centre = centres[l];
      t.whole = wholes[l];
      t.first = std::max<int64_t>(0, int64_t(firsts[l]));
      t.last = std::min<int64_t>(p.inFrames - 1, int64_t(lasts[l]));
    }
  }
}

// weightAt for four frames at a time, with the same operations in the same
// order: the subtraction, products and truncation in double, the
// interpolation in single precision.
__attribute__((target("avx2"))) void laneWeightsAvx2(const Plan& p, double centre, int64_t first, int32_t n,
                                                     float* out) {
  const __m256d cutoff = _mm256_set1_pd(p.cutoff);
  const __m256d scale = _mm256_set1_pd(double(kTapsPerTableStep));
  const __m256d lastLive = _mm256_set1_pd(kLastLiveT);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d centres = _mm256_set1_pd(centre);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    // first + k stays far below 2^53, so its double is exact, as in weightAt.
    __m256d j = _mm256_add_pd(_mm256_set1_pd(double(first + k)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    __m256d t = _mm256_mul_pd(_mm256_andnot_pd(signBit, _mm256_mul_pd(_mm256_sub_pd(centres, j), cutoff)), scale);
    __m256d live = _mm256_cmp_pd(t, lastLive, _CMP_LT_OQ);
    t = _mm256_and_pd(t, live);  // dead taps look up entry 0 and are masked below
    __m128i index = _mm256_cvttpd_epi32(t);
    __m128 frac = _mm256_cvtpd_ps(_mm256_sub_pd(t, _mm256_cvtepi32_pd(index)));
    // table[k] and table[k + 1] side by side: one 8-byte load per weight
    // (cheaper than two gathers on many processors).
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    __m128 pairs01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p.table + at[0])),
                                  reinterpret_cast<const __m64*>(p.table + at[1]));
    __m128 pairs23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p.table + at[2])),
                                  reinterpret_cast<const __m64*>(p.table + at[3]));
    __m128 here = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 next = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 w = _mm_add_ps(here, _mm_mul_ps(_mm_sub_ps(next, here), frac));
    // The 64-bit lane masks, narrowed to 32 bits per weight.
    __m128i liveBits = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(live), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
    _mm_storeu_ps(out + k, _mm_and_ps(w, _mm_castsi128_ps(liveBits)));
  }
  for (; k < n; ++k) {
    out[k] = weightAt(p, centre, first + k);
  }
}

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

// The 2:1 kernels: `halfLanes` output frames from the shared weights w.
using HalfKernel = void (*)(const Plan& p, const int16_t* in, const float* w, int taps, int16_t* out);

struct Lanes {
  LaneKernel sum = nullptr;
  LaneTaps taps = nullptr;
  LaneWeights weights = nullptr;
  HalfKernel half = nullptr;
  int halfLanes = 0;
};

Lanes pickLanes(int channels) {
#ifdef QM_HAVE_AVX2_KERNEL
  if (gSimdAllowed.load() && cpuHasAvx2()) {
    if (channels == 1) {
      return Lanes{lanesMonoAvx2, lanesTapsAvx2, laneWeightsAvx2, halfMonoAvx2, 16};
    }
    return Lanes{lanesStereoAvx2, lanesTapsAvx2, laneWeightsAvx2, halfStereoAvx2, 8};
  }
#endif
  return Lanes{channels == 1 ? lanesPortable<1> : lanesPortable<2>, lanesTapsPortable, laneWeightsPortable};
}

}  // namespace

void setResampleSimdForTesting(bool allowed) { gSimdAllowed.store(allowed); }

const float* resampleTable() {
  std::call_once(gTableOnce, buildTable);
  return gTable;
}

//-----------------------------------------------------------------------------
// The resampler fed in pieces
//-----------------------------------------------------------------------------

// Input frames are kept in `window`, which holds frames base .. received - 1.
// Output frame i is made once its last tap (and, for the lanes, the whole
// group of 8 frames they read past it) has arrived; until the input ends its
// taps are taken as if the sound went on for ever, which gives the same taps
// wherever they don't reach the end. Frames no later output reads are dropped.
struct Resampler::State {
  Plan plan;
  WeightRows rows;
  Lanes lanes;
  int fromRate = 0;
  int toRate = 0;
  std::vector<int16_t> window;
  int64_t base = 0;      // the input frame window[0] holds
  int64_t received = 0;  // input frames so far
  int64_t next = 0;      // the next output frame to make
  int64_t limit = INT64_MAX;
  int64_t limitNow = 0;  // make()'s end
  bool ended = false;
  std::vector<int16_t> out;
  std::vector<float> scratch;
  std::vector<float> ownWeights[kLanes];

  explicit State(const Plan& p) : plan(p), rows(plan) {}

  int16_t* grow(int64_t frames) {
    size_t at = out.size();
    out.resize(at + size_t(frames) * size_t(plan.channels));
    return out.data() + at;
  }
  void one(const Tap& tap) {
    const int16_t* s = window.data() + std::max<int64_t>(0, tap.first - base) * plan.channels;
    resampleOne(plan, tap, s, scratch, grow(1));
  }
  void make(int64_t end);
  bool makeLanes();
  bool makeHalf();
  void trim();
};

// Output frames next .. end - 1, as far as the input allows. The lanes and
// resampleOne read the window: plan.in is its start, and the frames they are
// given count from base.
void Resampler::State::make(int64_t end) {
  plan.in = window.data();
  limitNow = end;
  if (lanes.sum != nullptr) {
    while (next + kLanes <= end && makeLanes()) {
    }
    if (!ended) {
      return;  // the last few frames before a cut wait for the end, as do frames the lanes can't take yet
    }
  }
  for (; next < end; ++next) {
    Tap tap = tapFor(plan, next);
    if (!ended && tap.last >= received) {
      return;  // waits for more input
    }
    one(tap);
  }
}

// Output frames side by side (16 or 8 of them by the 2:1 kernels when their
// taps allow, else 8); false when they must wait for input.
bool Resampler::State::makeLanes() {
  if (lanes.half != nullptr && next + lanes.halfLanes <= limitNow && makeHalf()) {
    return true;
  }
  Tap taps[kLanes];
  int64_t first[kLanes];
  int32_t n[kLanes];
  const float* w[kLanes];
  int32_t most = 0;
  bool fits = true;
  lanes.taps(plan, next, taps);
  for (int l = 0; l < kLanes; ++l) {
    first[l] = taps[l].first;
    n[l] = int32_t(taps[l].last - taps[l].first + 1);
    most = std::max(most, n[l]);
    fits = fits && n[l] > 0;
  }
  const int padded = (most + 7) / 8 * 8;
  for (int l = 0; l < kLanes && fits; ++l) {
    fits = first[l] + padded <= received;  // lanes read whole groups of 8 frames
  }
  if (!fits) {
    if (!ended) {
      return false;
    }
    for (int l = 0; l < kLanes; ++l) {
      one(taps[l]);
    }
    next += kLanes;
    return true;
  }
  int64_t local[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    local[l] = first[l] - base;
    w[l] = rows.find(taps[l]);
    if (w[l] == nullptr) {
      std::vector<float>& own = ownWeights[l];
      own.resize(size_t(padded));  // past n the kernels mask the weights out
      lanes.weights(plan, taps[l].centre, first[l], n[l], own.data());
      w[l] = own.data();
    }
  }
  lanes.sum(plan, local, w, n, padded, grow(kLanes));
  next += kLanes;
  return true;
}

// The 2:1 kernels, when every one of the next halfLanes output frames draws
// from the same weight row and starts two input frames after the one before.
// False when they don't (the general lanes take them) or must wait for input.
bool Resampler::State::makeHalf() {
  const int count = lanes.halfLanes;
  Tap taps[16];
  for (int g = 0; g < count; g += kLanes) {
    lanes.taps(plan, next + g, taps + g);
  }
  const int64_t first = taps[0].first;
  const int64_t n = taps[0].last - first + 1;
  if (n <= 0 || first + 2 * int64_t(count - 1) + n > received) {
    return false;
  }
  const float* w = rows.find(taps[0]);
  if (w == nullptr) {
    return false;
  }
  for (int l = 1; l < count; ++l) {
    if (taps[l].first != first + 2 * l || taps[l].last - taps[l].first + 1 != n || rows.find(taps[l]) != w) {
      return false;
    }
  }
  lanes.half(plan, plan.in + (first - base) * plan.channels, w, int(n), grow(count));
  next += count;
  return true;
}

// Drops the input frames no later output reads.
void Resampler::State::trim() {
  int64_t needed = next >= limit ? received : std::min(received, tapFor(plan, next).first);
  int64_t drop = needed - base;
  if (drop <= 0 || (drop < 4096 && drop * 2 < received - base)) {
    return;  // a few frames at a time would cost more moves than they save
  }
  window.erase(window.begin(), window.begin() + drop * plan.channels);
  base = needed;
}

Resampler::Resampler(int channels, int fromRate, int toRate) {
  Plan p;
  p.inFrames = INT64_MAX / 4;  // until the input ends, no tap is cut at the end
  p.channels = channels;
  p.ratio = double(toRate) / double(fromRate);
  if (p.ratio < 1.0) {
    p.cutoff = kCutoff * p.ratio;
    p.halfWidth = kZeroCrossings / p.cutoff;
  } else {
    p.cutoff = kCutoff;
    p.halfWidth = kUpsamplingHalfWidth;
  }
  p.table = resampleTable();
  s_ = std::make_unique<State>(p);
  s_->lanes = channels <= 2 ? pickLanes(channels) : Lanes();
  s_->fromRate = fromRate;
  s_->toRate = toRate;
}

Resampler::~Resampler() = default;

void Resampler::limitOutput(uint64_t frames) { s_->limit = int64_t(std::min<uint64_t>(frames, INT64_MAX)); }

void Resampler::push(const int16_t* samples, size_t frames) {
  State& s = *s_;
  if (s.ended || frames == 0) {
    return;
  }
  if (s.next >= s.limit) {
    s.received += int64_t(frames);  // nothing more is made: the frames only count
    return;
  }
  s.window.insert(s.window.end(), samples, samples + frames * size_t(s.plan.channels));
  s.received += int64_t(frames);
  s.make(s.limit);
  s.trim();
}

void Resampler::finish() {
  State& s = *s_;
  if (s.ended) {
    return;
  }
  s.ended = true;
  s.plan.inFrames = s.received;
  const int64_t total = int64_t(outputFrames(uint64_t(s.received), s.fromRate, s.toRate));
  if (s.received > 0) {
    s.make(std::min(total, s.limit));
  }
}

std::vector<int16_t>& Resampler::output() { return s_->out; }

uint64_t Resampler::outputFrames(uint64_t inFrames, int fromRate, int toRate) {
  return (inFrames * uint64_t(toRate) + uint64_t(fromRate) - 1) / uint64_t(fromRate);
}

void resampleSound(Sound& sound, int32_t rate) {
  // A rate below zero has no meaning; it is treated like 0 (keep the rate)
  // rather than producing a negative length.
  if (rate <= 0 || rate == sound.rate || sound.rate <= 0 || sound.channels <= 0) {
    return;
  }
  const uint64_t inFrames = sound.samples.size() / size_t(sound.channels);
  if (inFrames == 0) {
    return;
  }
  Resampler r(sound.channels, sound.rate, rate);
  r.output().reserve(size_t(Resampler::outputFrames(inFrames, sound.rate, rate)) * size_t(sound.channels));
  r.push(sound.samples.data(), size_t(inFrames));
  r.finish();
  sound.samples.swap(r.output());
  sound.rate = rate;
}

}  // namespace mojang
