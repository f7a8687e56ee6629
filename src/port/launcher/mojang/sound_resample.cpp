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
#include <cmath>
#include <cstring>
#include <mutex>

#include "mojang/sound.h"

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

float gTable[kResampleTableSize];
std::once_flag gTableOnce;
std::atomic<bool> gSimdAllowed{true};

void buildTable() {
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < kResampleTableSize; ++i) {
    double x = double(i) / kTapsPerTableStep;
    double sinc = i == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
    double window = x < 24.0 ? 0.42 + 0.5 * std::cos(pi * x / 24.0) + 0.08 * std::cos(2.0 * pi * x / 24.0) : 0.0;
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

inline int16_t finish(const Plan& p, double acc) {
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
void resampleOne(const Plan& p, const Tap& tap, std::vector<float>& weights, int16_t* out) {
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
    const int16_t* s = p.in + tap.first * p.channels + c;
    double acc = 0.0;
    for (size_t k = 0; k < n; ++k) {
      acc += double(float(s[k * size_t(p.channels)]) * weights[k]);
    }
    out[c] = finish(p, acc);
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
      out[l * C + c] = finish(p, sum[c]);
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

// finish() for four sums: floor(acc * cutoff + 0.5), clamped, as integers.
__attribute__((target("avx2"), always_inline)) inline __m128i finishFour(__m256d acc, __m256d cutoff) {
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
  __m128i all = _mm_packs_epi32(finishFour(lo, cutoff), finishFour(hi, cutoff));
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
  __m128i left = _mm_packs_epi32(finishFour(leftLo, cutoff), finishFour(leftHi, cutoff));
  __m128i right = _mm_packs_epi32(finishFour(rightLo, cutoff), finishFour(rightHi, cutoff));
  // Frames interleave left and right.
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

struct Lanes {
  LaneKernel sum = nullptr;
  LaneTaps taps = nullptr;
  LaneWeights weights = nullptr;
};

Lanes pickLanes(int channels) {
#ifdef QM_HAVE_AVX2_KERNEL
  if (gSimdAllowed.load() && cpuHasAvx2()) {
    return Lanes{channels == 1 ? lanesMonoAvx2 : lanesStereoAvx2, lanesTapsAvx2, laneWeightsAvx2};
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

void resampleSound(Sound& sound, int32_t rate) {
  // A rate below zero has no meaning; it is treated like 0 (keep the rate)
  // rather than producing a negative length.
  if (rate <= 0 || rate == sound.rate || sound.rate <= 0 || sound.channels <= 0) {
    return;
  }
  const int64_t inFrames = int64_t(sound.samples.size() / size_t(sound.channels));
  if (inFrames == 0) {
    return;
  }
  Plan p;
  p.in = sound.samples.data();
  p.inFrames = inFrames;
  p.channels = sound.channels;
  p.ratio = double(rate) / double(sound.rate);
  if (p.ratio < 1.0) {
    p.cutoff = 0.97 * p.ratio;
    p.halfWidth = 24.0 / p.cutoff;
  } else {
    p.cutoff = 0.97;
    p.halfWidth = 24.742268041237114;
  }
  p.table = resampleTable();

  const int64_t outFrames = (inFrames * int64_t(rate) + int64_t(sound.rate) - 1) / int64_t(sound.rate);
  const int channels = sound.channels;
  std::vector<int16_t> out(size_t(outFrames) * size_t(channels));

  WeightRows rows(p);
  Lanes lanes = channels <= 2 ? pickLanes(channels) : Lanes();
  std::vector<float> scratch;
  std::vector<float> ownWeights[kLanes];

  int64_t i = 0;
  for (; lanes.sum != nullptr && i + kLanes <= outFrames; i += kLanes) {
    Tap taps[kLanes];
    int64_t first[kLanes];
    int32_t n[kLanes];
    const float* w[kLanes];
    int32_t most = 0;
    bool fits = true;
    lanes.taps(p, i, taps);
    for (int l = 0; l < kLanes; ++l) {
      first[l] = taps[l].first;
      n[l] = int32_t(taps[l].last - taps[l].first + 1);
      most = std::max(most, n[l]);
      fits = fits && n[l] > 0;
    }
    const int padded = (most + 7) / 8 * 8;
    for (int l = 0; l < kLanes && fits; ++l) {
      fits = first[l] + padded <= inFrames;  // lanes read whole groups of 8 frames
    }
    if (!fits) {
      for (int l = 0; l < kLanes; ++l) {
        resampleOne(p, taps[l], scratch, out.data() + size_t(i + l) * size_t(channels));
      }
      continue;
    }
    for (int l = 0; l < kLanes; ++l) {
      w[l] = rows.find(taps[l]);
      if (w[l] == nullptr) {
        std::vector<float>& own = ownWeights[l];
        own.resize(size_t(padded));  // past n the kernels mask the weights out
        lanes.weights(p, taps[l].centre, first[l], n[l], own.data());
        w[l] = own.data();
      }
    }
    lanes.sum(p, first, w, n, padded, out.data() + size_t(i) * size_t(channels));
  }
  for (; i < outFrames; ++i) {
    resampleOne(p, tapFor(p, i), scratch, out.data() + size_t(i) * size_t(channels));
  }

  sound.samples.swap(out);
  sound.rate = rate;
}

}  // namespace mojang
