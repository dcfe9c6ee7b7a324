// The compositing steps of the animation decoder: clipping, palettes and
// drawing decoded rows onto the canvases (gif/internal/gif_anim_compose.h).
//
// Each drawer has a plain form and, on x86 (64- and 32-bit), vector forms
// picked at run time (the build assumes SSE2 alone on x86-64, no vector
// unit on i686); every form leaves the same pixels.
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "gif/internal/gif_anim_compose.h"
#include "gif/internal/plain_forms.h"

namespace gif_anim {

Rect clip(int64_t left, int64_t top, int64_t width, int64_t height, int32_t canvas_width,
          int32_t canvas_height) {
  auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  Rect r;
  r.x0 = static_cast<int32_t>(clamp(left, canvas_width));
  r.y0 = static_cast<int32_t>(clamp(top, canvas_height));
  r.x1 = static_cast<int32_t>(clamp(left + (width < 0 ? 0 : width), canvas_width));
  r.y1 = static_cast<int32_t>(clamp(top + (height < 0 ? 0 : height), canvas_height));
  if (r.x1 < r.x0) r.x1 = r.x0;
  if (r.y1 < r.y0) r.y1 = r.y0;
  return r;
}

uint32_t rgba_opaque(uint32_t color) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                            static_cast<uint8_t>(color), 255};
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

void make_palette(const uint32_t *colors, int32_t size, uint32_t palette[256]) {
  if (!colors || size < 0) size = 0;
  if (size > 256) size = 256;
  for (int32_t i = 0; i < 256; i++) palette[i] = rgba_opaque(i < size ? colors[i] : 0);
}

// Pixels through the palette, four at a time from one load of their
// indices (about 15% faster than one at a time).
inline void draw_opaque(uint32_t *dst, const uint8_t *src, int32_t count,
                        const uint32_t palette[256]) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t four;
    std::memcpy(&four, src + i, 4);
    uint8_t b[4];
    std::memcpy(b, &four, 4);
    const uint32_t p0 = palette[b[0]], p1 = palette[b[1]], p2 = palette[b[2]], p3 = palette[b[3]];
    dst[i] = p0;
    dst[i + 1] = p1;
    dst[i + 2] = p2;
    dst[i + 3] = p3;
  }
  for (; i < count; i++) dst[i] = palette[src[i]];
}

namespace {

void draw_row_scalar(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src, int32_t count,
                     const uint32_t palette[256], int32_t transparent) {
  if (count <= 0) return;
  if (transparent < 0 || transparent > 255) {
    draw_opaque(dst, src, count, palette);
    if (dst_indices) std::memcpy(dst_indices, src, static_cast<size_t>(count));
    return;
  }
  // Eight pixels at a time: all transparent, skipped; none transparent,
  // drawn straight; a mix, drawn through a mask without branches (frames
  // made of changed pixels over transparent ones mix them at random).
  const auto skip = static_cast<uint8_t>(transparent);
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const uint64_t skip8 = kOnes * skip;
  auto mixed = [&](int32_t from, int32_t to) {
    for (int32_t k = from; k < to; k++) {
      const uint8_t v = src[k];
      const uint32_t keep = 0u - static_cast<uint32_t>(v == skip);
      dst[k] = (dst[k] & keep) | (palette[v] & ~keep);
    }
    if (dst_indices)
      for (int32_t k = from; k < to; k++) {
        const uint8_t v = src[k];
        const auto keep = static_cast<uint8_t>(0u - static_cast<uint32_t>(v == skip));
        dst_indices[k] = static_cast<uint8_t>((dst_indices[k] & keep) | (v & ~keep));
      }
  };
  // x: the eight indices at `at` against the transparent one (a zero byte:
  // a transparent pixel).
  auto eight = [&](int32_t at, uint64_t x) {
    if (x == 0) return;
    if (((x - kOnes) & ~x & kHighs) == 0) {
      draw_opaque(dst + at, src + at, 8, palette);
      if (dst_indices) std::memcpy(dst_indices + at, src + at, 8);
    } else {
      mixed(at, at + 8);
    }
  };
  // Sixteen at a time first: frames of changes over transparent pixels are
  // mostly transparent.
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    uint64_t lo, hi;
    std::memcpy(&lo, src + i, 8);
    std::memcpy(&hi, src + i + 8, 8);
    const uint64_t x_lo = lo ^ skip8, x_hi = hi ^ skip8;
    if ((x_lo | x_hi) == 0) continue;
    eight(i, x_lo);
    eight(i + 8, x_hi);
  }
  if (i + 8 <= count) {
    uint64_t lo;
    std::memcpy(&lo, src + i, 8);
    eight(i, lo ^ skip8);
    i += 8;
  }
  mixed(i, count);
}

void draw_indices_scalar(uint8_t *dst, const uint8_t *src, int32_t count, int32_t transparent) {
  if (count <= 0) return;
  if (transparent < 0 || transparent > 255) {
    std::memcpy(dst, src, static_cast<size_t>(count));
    return;
  }
  const auto skip = static_cast<uint8_t>(transparent);
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const uint64_t skip8 = kOnes * skip;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t eight, old;
    std::memcpy(&eight, src + i, 8);
    const uint64_t x = eight ^ skip8;  // a zero byte: a transparent pixel
    if (x == 0) continue;
    // High bit of each byte set where the byte of x is zero (exact: no
    // borrow reaches a byte above a nonzero one when computed per byte).
    const uint64_t low7 = (x & ~kHighs) + ~kHighs;  // high bit: low 7 bits nonzero
    const uint64_t zero = ~(low7 | x) & kHighs;
    if (zero == 0) {
      std::memcpy(dst + i, src + i, 8);
      continue;
    }
    const uint64_t keep = (zero >> 7) * 0xFF;
    std::memcpy(&old, dst + i, 8);
    const uint64_t out = (old & keep) | (eight & ~keep);
    std::memcpy(dst + i, &out, 8);
  }
  for (; i < count; i++)
    if (src[i] != skip) dst[i] = src[i];
}

}  // namespace

// Sixteen pixels of draw_row, keyed: skipping those equal to skip.
template <bool Keyed>
inline void draw16(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src,
                   const uint32_t palette[256], uint8_t skip) {
  if (!Keyed) {
    for (int32_t k = 0; k < 16; k++) dst[k] = palette[src[k]];
    std::memcpy(dst_indices, src, 16);
    return;
  }
  for (int32_t k = 0; k < 16; k++) {
    const uint8_t v = src[k];
    const uint32_t keep = 0u - static_cast<uint32_t>(v == skip);
    dst[k] = (dst[k] & keep) | (palette[v] & ~keep);
    dst_indices[k] = static_cast<uint8_t>((dst_indices[k] & keep) | (v & ~keep));
  }
}

// Sixteen pixels at a time: those whose indices all stay are left alone,
// the others drawn as draw_row draws them (a few changed pixels at a time,
// as from one animation frame to the next, cost a piece each, without the
// branches that drawing them one by one would mispredict).
template <bool Keyed>
inline void draw_changed16(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src, int32_t count,
                           const uint32_t palette[256], uint8_t skip) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    uint64_t s0, s1, c0, c1;
    std::memcpy(&s0, src + i, 8);
    std::memcpy(&s1, src + i + 8, 8);
    std::memcpy(&c0, dst_indices + i, 8);
    std::memcpy(&c1, dst_indices + i + 8, 8);
    if (((s0 ^ c0) | (s1 ^ c1)) == 0) continue;
    draw16<Keyed>(dst + i, dst_indices + i, src + i, palette, skip);
  }
  for (; i < count; i++) {
    const uint8_t v = src[i];
    if (Keyed && v == skip) continue;
    dst[i] = palette[v];
    dst_indices[i] = v;
  }
}

void make_planes(const uint32_t palette[256], uint8_t planes[kPlanesBytes]) {
  for (int32_t i = 0; i < 256; i++) {
    uint8_t bytes[4];
    std::memcpy(bytes, &palette[i], 4);
    for (int32_t c = 0; c < 4; c++) planes[c * 256 + i] = bytes[c];
  }
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// SSSE3 (picked at run time): pieces of 16
// pixels whose indices share their top four bits (a sprite of a few
// neighbouring colours, or a table of 16) look up the four bytes of their
// 16 palette entries with one byte shuffle each and interleave them into
// RGBA words, about four times as fast as a load per pixel. Other pieces go
// through the palette as before.
#define GIF_ANIM_SSSE3 __attribute__((target("ssse3")))
#define GIF_ANIM_AVX2 __attribute__((target("avx2")))

#define GIF_ANIM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// What the machine runs, asked once.
struct Cpu {
  bool ssse3, avx2, avx512;
};

const Cpu &cpu() {
  static const Cpu have = [] {
    __builtin_cpu_init();
    return Cpu{
        __builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("avx2") != 0,
        __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0};
  }();
  return have;
}

// Draws the 16 indices s (loaded from src) as draw_row does, keyed: those
// equal to skip left alone. False, having drawn nothing, when the indices
// drawn do not share their top four bits.
template <bool Keyed>
GIF_ANIM_SSSE3 inline bool draw16_ssse3(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src,
                                        __m128i s, const uint8_t *planes, uint8_t skip) {
  __m128i shown = s;  // transparent pixels take a drawn one's index
  __m128i keep = _mm_setzero_si128();
  int kept = 0;
  if (Keyed) {
    keep = _mm_cmpeq_epi8(s, _mm_set1_epi8(static_cast<char>(skip)));
    kept = _mm_movemask_epi8(keep);
    if (kept == 0xFFFF) return true;
    if (kept != 0) {
      const int first = __builtin_ctz(static_cast<unsigned>(~kept));
      const __m128i v = _mm_set1_epi8(static_cast<char>(src[first]));
      shown = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, s));
    }
  }
  const __m128i high = _mm_and_si128(shown, _mm_set1_epi8(static_cast<char>(0xF0)));
  const __m128i lead = _mm_shuffle_epi8(high, _mm_setzero_si128());
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, lead)) != 0xFFFF) return false;
  const uint8_t *block = planes + (static_cast<uint32_t>(_mm_cvtsi128_si32(lead)) & 0xF0u);
  const __m128i low = _mm_and_si128(shown, _mm_set1_epi8(0x0F));
  const __m128i r =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)), low);
  const __m128i g =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 256)), low);
  const __m128i b =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 512)), low);
  const __m128i a =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 768)), low);
  const __m128i rg0 = _mm_unpacklo_epi8(r, g), rg1 = _mm_unpackhi_epi8(r, g);
  const __m128i ba0 = _mm_unpacklo_epi8(b, a), ba1 = _mm_unpackhi_epi8(b, a);
  __m128i p[4] = {_mm_unpacklo_epi16(rg0, ba0), _mm_unpackhi_epi16(rg0, ba0),
                  _mm_unpacklo_epi16(rg1, ba1), _mm_unpackhi_epi16(rg1, ba1)};
  auto *out = reinterpret_cast<__m128i *>(dst);
  __m128i indices = s;
  if (Keyed && kept != 0) {
    const __m128i k0 = _mm_unpacklo_epi8(keep, keep), k1 = _mm_unpackhi_epi8(keep, keep);
    const __m128i k[4] = {_mm_unpacklo_epi16(k0, k0), _mm_unpackhi_epi16(k0, k0),
                          _mm_unpacklo_epi16(k1, k1), _mm_unpackhi_epi16(k1, k1)};
    for (int j = 0; j < 4; j++)
      p[j] =
          _mm_or_si128(_mm_and_si128(k[j], _mm_loadu_si128(out + j)), _mm_andnot_si128(k[j], p[j]));
    if (dst_indices) {
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst_indices));
      indices = _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, s));
    }
  }
  for (int j = 0; j < 4; j++) _mm_storeu_si128(out + j, p[j]);
  if (dst_indices) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst_indices), indices);
  return true;
}

template <bool Keyed>
GIF_ANIM_SSSE3 void draw_row_ssse3(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src,
                                   int32_t count, const uint32_t palette[256],
                                   const uint8_t *planes, int32_t transparent) {
  const auto skip = static_cast<uint8_t>(transparent);
  auto piece = [&](int32_t at, __m128i s) GIF_ANIM_SSSE3 {
    if (!draw16_ssse3<Keyed>(dst + at, dst_indices ? dst_indices + at : nullptr, src + at, s,
                             planes, skip))
      draw_row_scalar(dst + at, dst_indices ? dst_indices + at : nullptr, src + at, 16, palette,
                      transparent);
  };
  int32_t i = 0;
  if (Keyed) {
    // Frames of changes over transparent pixels are mostly transparent:
    // 64 at a time are skipped first.
    const __m128i k = _mm_set1_epi8(static_cast<char>(skip));
    for (; i + 64 <= count; i += 64) {
      __m128i s[4];
      for (int j = 0; j < 4; j++)
        s[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 16 * j));
      const __m128i all =
          _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(s[0], k), _mm_cmpeq_epi8(s[1], k)),
                        _mm_and_si128(_mm_cmpeq_epi8(s[2], k), _mm_cmpeq_epi8(s[3], k)));
      if (_mm_movemask_epi8(all) == 0xFFFF) continue;
      for (int j = 0; j < 4; j++) piece(i + 16 * j, s[j]);
    }
  }
  for (; i + 16 <= count; i += 16)
    piece(i, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
  if (i < count && count >= 16) {
    // The last 16 pixels, overlapping some drawn already (drawn again the
    // same).
    i = count - 16;
    piece(i, _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
    return;
  }
  draw_row_scalar(dst + i, dst_indices ? dst_indices + i : nullptr, src + i, count - i, palette,
                  transparent);
}

template <bool Keyed>
GIF_ANIM_SSSE3 void draw_changed_ssse3(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src,
                                       int32_t count, const uint32_t palette[256],
                                       const uint8_t *planes, uint8_t skip) {
  // Keyed, a transparent pixel stays as it is too (see draw_changed_avx2).
  const __m128i k = _mm_set1_epi8(static_cast<char>(skip));
  auto same = [&](int32_t at, __m128i s) GIF_ANIM_SSSE3 {
    __m128i stays =
        _mm_cmpeq_epi8(s, _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst_indices + at)));
    if (Keyed) stays = _mm_or_si128(stays, _mm_cmpeq_epi8(s, k));
    return _mm_movemask_epi8(stays) == 0xFFFF;
  };
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    if (same(i, s)) continue;
    if (!draw16_ssse3<Keyed>(dst + i, dst_indices + i, src + i, s, planes, skip))
      draw16<Keyed>(dst + i, dst_indices + i, src + i, palette, skip);
  }
  if (i < count && count >= 16) {
    // The last 16 pixels, overlapping some drawn already (drawn again the
    // same).
    i = count - 16;
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    if (!same(i, s) && !draw16_ssse3<Keyed>(dst + i, dst_indices + i, src + i, s, planes, skip))
      draw16<Keyed>(dst + i, dst_indices + i, src + i, palette, skip);
    return;
  }
  draw_changed16<Keyed>(dst + i, dst_indices + i, src + i, count - i, palette, skip);
}

// AVX2 (picked at run time): pieces of 32 pixels. Halves of 16 whose
// indices share their top four bits go through the planes as above (both at
// once, each half of a register shuffling its own group's bytes, the words
// put back in order by lane permutes); other halves gather their palette
// entries eight at a time, with no branch per pixel (the half of one group
// is drawn by its own copy of the SSSE3 steps, which keeps the piece's words
// in registers for the one store and blend of all four). Unchanged rows are
// compared 64 pixels at a time. Only code built for AVX2 runs here: a
// function built for SSE alone, called with 256-bit registers in use, costs
// more than it draws.

inline __m256i GIF_ANIM_AVX2 load32(const uint8_t *at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

// Draws the 32 indices s (loaded from src) as draw_row does, keyed: those
// equal to skip left alone.
template <bool Keyed>
GIF_ANIM_AVX2 inline void draw32_avx2(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src,
                                      __m256i s, const uint32_t palette[256], const uint8_t *planes,
                                      uint8_t skip) {
  __m256i shown = s;  // transparent pixels take a drawn one's index
  __m256i keep = _mm256_setzero_si256();
  uint32_t kept = 0;
  if (Keyed) {
    keep = _mm256_cmpeq_epi8(s, _mm256_set1_epi8(static_cast<char>(skip)));
    kept = static_cast<uint32_t>(_mm256_movemask_epi8(keep));
    if (kept == 0xFFFFFFFFu) return;
    if (kept != 0)
      shown = _mm256_blendv_epi8(s, _mm256_set1_epi8(static_cast<char>(src[__builtin_ctz(~kept)])),
                                 keep);
  }
  __m256i p[4];
  const __m256i high = _mm256_and_si256(shown, _mm256_set1_epi8(static_cast<char>(0xF0)));
  const __m256i lead = _mm256_shuffle_epi8(high, _mm256_setzero_si256());  // each half's first
  const auto grouped = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lead)));
  const __m256i low = _mm256_and_si256(shown, _mm256_set1_epi8(0x0F));
  if (grouped == 0xFFFFFFFFu) {
    // Each half of 16 through the planes of its own group.
    const uint8_t *block0 = planes + (static_cast<uint32_t>(_mm256_cvtsi256_si32(lead)) & 0xF0u);
    const uint8_t *block1 = planes + (static_cast<uint32_t>(_mm256_extract_epi8(lead, 16)) & 0xF0u);
    auto plane = [&](int32_t c) GIF_ANIM_AVX2 {
      const __m128i bytes0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block0 + 256 * c));
      const __m128i bytes1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block1 + 256 * c));
      return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(bytes0), bytes1, 1),
                                 low);
    };
    const __m256i r = plane(0), g = plane(1), b = plane(2), a = plane(3);
    const __m256i rg0 = _mm256_unpacklo_epi8(r, g), rg1 = _mm256_unpackhi_epi8(r, g);
    const __m256i ba0 = _mm256_unpacklo_epi8(b, a), ba1 = _mm256_unpackhi_epi8(b, a);
    const __m256i q0 = _mm256_unpacklo_epi16(rg0, ba0);  // pixels 0-3 | 16-19
    const __m256i q1 = _mm256_unpackhi_epi16(rg0, ba0);  // 4-7 | 20-23
    const __m256i q2 = _mm256_unpacklo_epi16(rg1, ba1);  // 8-11 | 24-27
    const __m256i q3 = _mm256_unpackhi_epi16(rg1, ba1);  // 12-15 | 28-31
    p[0] = _mm256_permute2x128_si256(q0, q1, 0x20);
    p[1] = _mm256_permute2x128_si256(q2, q3, 0x20);
    p[2] = _mm256_permute2x128_si256(q0, q1, 0x31);
    p[3] = _mm256_permute2x128_si256(q2, q3, 0x31);
  } else {
    // Half by half: through its group's planes, or gathered.
    const auto *words = reinterpret_cast<const int *>(palette);
    for (int32_t h = 0; h < 2; h++) {
      const __m128i half = h ? _mm256_extracti128_si256(shown, 1) : _mm256_castsi256_si128(shown);
      if (((grouped >> (16 * h)) & 0xFFFFu) != 0xFFFFu) {
        p[2 * h] = _mm256_i32gather_epi32(words, _mm256_cvtepu8_epi32(half), 4);
        p[2 * h + 1] =
            _mm256_i32gather_epi32(words, _mm256_cvtepu8_epi32(_mm_srli_si128(half, 8)), 4);
        continue;
      }
      const __m128i lead_h = h ? _mm256_extracti128_si256(lead, 1) : _mm256_castsi256_si128(lead);
      const uint8_t *block = planes + (static_cast<uint32_t>(_mm_cvtsi128_si32(lead_h)) & 0xF0u);
      const __m128i low_h = h ? _mm256_extracti128_si256(low, 1) : _mm256_castsi256_si128(low);
      auto plane = [&](int32_t c) GIF_ANIM_AVX2 {
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 256 * c)),
                                low_h);
      };
      const __m128i r = plane(0), g = plane(1), b = plane(2), a = plane(3);
      const __m128i rg0 = _mm_unpacklo_epi8(r, g), rg1 = _mm_unpackhi_epi8(r, g);
      const __m128i ba0 = _mm_unpacklo_epi8(b, a), ba1 = _mm_unpackhi_epi8(b, a);
      p[2 * h] = _mm256_set_m128i(_mm_unpackhi_epi16(rg0, ba0), _mm_unpacklo_epi16(rg0, ba0));
      p[2 * h + 1] = _mm256_set_m128i(_mm_unpackhi_epi16(rg1, ba1), _mm_unpacklo_epi16(rg1, ba1));
    }
  }
  auto *out = reinterpret_cast<__m256i *>(dst);
  __m256i indices = s;
  if (Keyed && kept != 0) {
    // Each kept byte widened to its pixel's word, in pixel order.
    const __m128i k_lo = _mm256_castsi256_si128(keep), k_hi = _mm256_extracti128_si256(keep, 1);
    const __m256i k[4] = {_mm256_cvtepi8_epi32(k_lo), _mm256_cvtepi8_epi32(_mm_srli_si128(k_lo, 8)),
                          _mm256_cvtepi8_epi32(k_hi),
                          _mm256_cvtepi8_epi32(_mm_srli_si128(k_hi, 8))};
    for (int32_t j = 0; j < 4; j++)
      p[j] = _mm256_blendv_epi8(p[j], _mm256_loadu_si256(out + j), k[j]);
    if (dst_indices) indices = _mm256_blendv_epi8(s, load32(dst_indices), keep);
  }
  for (int32_t j = 0; j < 4; j++) _mm256_storeu_si256(out + j, p[j]);
  if (dst_indices) _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst_indices), indices);
}

// count >= 32.
template <bool Keyed>
GIF_ANIM_AVX2 void draw_row_avx2(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src,
                                 int32_t count, const uint32_t palette[256], const uint8_t *planes,
                                 int32_t transparent) {
  const auto skip = static_cast<uint8_t>(transparent);
  auto piece = [&](int32_t at, __m256i s) GIF_ANIM_AVX2 {
    draw32_avx2<Keyed>(dst + at, dst_indices ? dst_indices + at : nullptr, src + at, s, palette,
                       planes, skip);
  };
  int32_t i = 0;
  if (Keyed) {
    // Frames of changes over transparent pixels are mostly transparent:
    // 64 at a time are skipped first.
    const __m256i k = _mm256_set1_epi8(static_cast<char>(skip));
    for (; i + 64 <= count; i += 64) {
      const __m256i s0 = load32(src + i), s1 = load32(src + i + 32);
      const __m256i all = _mm256_and_si256(_mm256_cmpeq_epi8(s0, k), _mm256_cmpeq_epi8(s1, k));
      if (static_cast<uint32_t>(_mm256_movemask_epi8(all)) == 0xFFFFFFFFu) continue;
      piece(i, s0);
      piece(i + 32, s1);
    }
  }
  for (; i + 32 <= count; i += 32) piece(i, load32(src + i));
  // The last 32 pixels, overlapping some drawn already (drawn again the
  // same).
  if (i < count) piece(count - 32, load32(src + count - 32));
}

// count >= 32.
template <bool Keyed>
GIF_ANIM_AVX2 void draw_changed_avx2(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src,
                                     int32_t count, const uint32_t palette[256],
                                     const uint8_t *planes, uint8_t skip) {
  // Keyed, a transparent pixel stays as it is too: pieces of unchanged and
  // transparent pixels (as frames of changes hold) are left alone.
  const __m256i k = _mm256_set1_epi8(static_cast<char>(skip));
  auto same = [&](int32_t at, __m256i s) GIF_ANIM_AVX2 {
    __m256i stays = _mm256_cmpeq_epi8(s, load32(dst_indices + at));
    if (Keyed) stays = _mm256_or_si256(stays, _mm256_cmpeq_epi8(s, k));
    return static_cast<uint32_t>(_mm256_movemask_epi8(stays));
  };
  auto piece = [&](int32_t at, __m256i s) GIF_ANIM_AVX2 {
    draw32_avx2<Keyed>(dst + at, dst_indices + at, src + at, s, palette, planes, skip);
  };
  int32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m256i s0 = load32(src + i), s1 = load32(src + i + 32);
    const uint32_t same0 = same(i, s0), same1 = same(i + 32, s1);
    if ((same0 & same1) == 0xFFFFFFFFu) continue;
    if (same0 != 0xFFFFFFFFu) piece(i, s0);
    if (same1 != 0xFFFFFFFFu) piece(i + 32, s1);
  }
  for (; i + 32 <= count; i += 32) {
    const __m256i s = load32(src + i);
    if (same(i, s) != 0xFFFFFFFFu) piece(i, s);
  }
  // The last 32 pixels, overlapping some drawn already (drawn again the
  // same).
  if (i < count) {
    const __m256i s = load32(src + count - 32);
    if (same(count - 32, s) != 0xFFFFFFFFu) piece(count - 32, s);
  }
}

// AVX-512 with byte permutes (picked at run time): pieces of 64 pixels.
// Each byte of their RGBA words is looked up in its plane of 256 entries
// (make_planes) by two permutes over 128 entries each, picked between by
// the index's top bit, whatever the indices: a piece of a photo's 256
// colours costs what a sprite's of 16 does. Transparent pixels (and, in
// draw_changed, the unchanged ones) are masked out of the stores, and the
// row's last piece is masked to its length, so no piece takes a branch of
// its own.

// Where the lookups take each pixel from: byte 16L + 4j + k of a piece
// holds pixel 16j + 4L + k (L, j, k in 0..3), so that interleaving the four
// planes' bytes within each 128-bit lane leaves pixels 16j..16j+15 in word
// order in register j (one permute before the lookups, in place of eight
// after them).
struct PieceOrder {
  uint8_t at[64];
};
constexpr PieceOrder piece_order() {
  PieceOrder o{};
  for (int32_t i = 0; i < 64; i++)
    o.at[i] = static_cast<uint8_t>(16 * ((i >> 2) & 3) + 4 * (i >> 4) + (i & 3));
  return o;
}
alignas(64) constexpr PieceOrder kPieceOrder = piece_order();

// The RGBA words of the 64 indices s, in pixel order in out[0..3].
// p: the four planes (make_planes), each as four registers of 64 entries.
GIF_ANIM_AVX512 inline void words64(const __m512i p[16], __m512i s, __m512i out[4]) {
  // (the zero-masked form: the unmasked one's header leaves g++ warning of
  // an undefined operand)
  const __m512i at =
      _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_load_si512(kPieceOrder.at), s);
  const __mmask64 high = _mm512_movepi8_mask(at);
  __m512i c[4];
  for (int32_t k = 0; k < 4; k++) {
    const __m512i lo = _mm512_permutex2var_epi8(p[4 * k], at, p[4 * k + 1]);
    const __m512i hi = _mm512_permutex2var_epi8(p[4 * k + 2], at, p[4 * k + 3]);
    c[k] = _mm512_mask_blend_epi8(high, lo, hi);
  }
  const __m512i rg0 = _mm512_unpacklo_epi8(c[0], c[1]), rg1 = _mm512_unpackhi_epi8(c[0], c[1]);
  const __m512i ba0 = _mm512_unpacklo_epi8(c[2], c[3]), ba1 = _mm512_unpackhi_epi8(c[2], c[3]);
  out[0] = _mm512_unpacklo_epi16(rg0, ba0);
  out[1] = _mm512_unpackhi_epi16(rg0, ba0);
  out[2] = _mm512_unpacklo_epi16(rg1, ba1);
  out[3] = _mm512_unpackhi_epi16(rg1, ba1);
}

// The pixels of the piece at dst whose bits are set in `write`: their words
// from the 64 indices s, and the indices at dst_indices (when not none).
GIF_ANIM_AVX512 inline void store64(uint32_t *dst, uint8_t *dst_indices, const __m512i p[16],
                                    __m512i s, __mmask64 write) {
  __m512i words[4];
  words64(p, s, words);
  for (int32_t j = 0; j < 4; j++)
    _mm512_mask_storeu_epi32(dst + 16 * j, static_cast<__mmask16>(write >> (16 * j)), words[j]);
  if (dst_indices) _mm512_mask_storeu_epi8(dst_indices, write, s);
}

// The four planes into registers (unrolled, or g++ keeps them on the stack).
GIF_ANIM_AVX512 inline void load_planes512(const uint8_t *planes, __m512i p[16]) {
#pragma GCC unroll 16
  for (int32_t i = 0; i < 16; i++) p[i] = _mm512_loadu_si512(planes + 64 * i);
}

// The pieces of a row of count pixels: the mask of the pixels of the piece
// at i.
inline __mmask64 piece_mask(int32_t i, int32_t count) {
  const int32_t n = count - i;
  return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// Rows of count pixels, row y of src at src + y * src_stride drawn at
// dst + y * dst_stride (dst_indices likewise), the planes loaded once.
struct RowsOf {
  int32_t rows;
  int64_t dst_stride, src_stride;
};

// Changed: only the pixels whose index differs from dst_indices' are drawn
// (dst_indices then given); Keyed: none whose index is skip.
template <bool Keyed, bool Changed>
GIF_ANIM_AVX512 void draw_avx512(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src,
                                 int32_t count, RowsOf r, const uint8_t *planes, uint8_t skip) {
  __m512i p[16];
  load_planes512(planes, p);
  const __m512i k = _mm512_set1_epi8(static_cast<char>(skip));
  for (int32_t y = 0; y < r.rows; y++) {
    for (int32_t i = 0; i < count; i += 64) {
      const __mmask64 live = piece_mask(i, count);
      const __m512i s = _mm512_maskz_loadu_epi8(live, src + i);
      __mmask64 write = live;
      if (Changed)
        write &= _mm512_cmpneq_epi8_mask(s, _mm512_maskz_loadu_epi8(live, dst_indices + i));
      if (Keyed) write &= _mm512_cmpneq_epi8_mask(s, k);
      if ((Keyed || Changed) && write == 0) continue;
      store64(dst + i, dst_indices ? dst_indices + i : nullptr, p, s, write);
    }
    dst += r.dst_stride;
    if (dst_indices) dst_indices += r.dst_stride;
    src += r.src_stride;
  }
}

// draw_avx512 keyed by `transparent` when it is an index.
template <bool Changed>
void draw_avx512_keyed(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src, int32_t count,
                       RowsOf r, const uint8_t *planes, int32_t transparent) {
  if (transparent >= 0 && transparent <= 255)
    draw_avx512<true, Changed>(dst, dst_indices, src, count, r, planes,
                               static_cast<uint8_t>(transparent));
  else
    draw_avx512<false, Changed>(dst, dst_indices, src, count, r, planes, 0);
}

// Indices alone, 64 at a time: the transparent ones masked out of the store.
GIF_ANIM_AVX512 void draw_indices_avx512(uint8_t *dst, const uint8_t *src, int32_t count,
                                         int32_t transparent) {
  const bool keyed = transparent >= 0 && transparent <= 255;
  const __m512i k = _mm512_set1_epi8(static_cast<char>(keyed ? transparent : 0));
  for (int32_t i = 0; i < count; i += 64) {
    const __mmask64 live = piece_mask(i, count);
    const __m512i s = _mm512_maskz_loadu_epi8(live, src + i);
    const __mmask64 write = keyed ? live & _mm512_cmpneq_epi8_mask(s, k) : live;
    _mm512_mask_storeu_epi8(dst + i, write, s);
  }
}

// The form to draw count pixels with: the plain one without planes or in a
// build of the plain forms, and pieces no wider than the row.
int32_t form_for(const uint8_t *planes, int32_t widest, int32_t count) {
  if (kPlainForms) return kDrawPlain;
  if (planes && widest >= kDrawAvx512 && count >= 32 && cpu().avx512) return kDrawAvx512;
  if (planes && widest >= kDrawAvx2 && count >= 32 && cpu().avx2) return kDrawAvx2;
  if (planes && widest >= kDrawSsse3 && cpu().ssse3) return kDrawSsse3;
  return kDrawPlain;
}

}  // namespace
#endif

void draw_row(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src, int32_t count,
              const uint32_t palette[256], int32_t transparent,
              [[maybe_unused]] const uint8_t *planes, [[maybe_unused]] int32_t widest) {
  if (count <= 0) return;
#if defined(__x86_64__) || defined(__i386__)
  const int32_t form = form_for(planes, widest, count);
  if (form == kDrawAvx512) {
    draw_avx512_keyed<false>(dst, dst_indices, src, count, RowsOf{1, 0, 0}, planes, transparent);
    return;
  }
  if (form == kDrawAvx2) {
    if (transparent >= 0 && transparent <= 255)
      draw_row_avx2<true>(dst, dst_indices, src, count, palette, planes, transparent);
    else
      draw_row_avx2<false>(dst, dst_indices, src, count, palette, planes, -1);
    return;
  }
  if (form == kDrawSsse3) {
    if (transparent >= 0 && transparent <= 255)
      draw_row_ssse3<true>(dst, dst_indices, src, count, palette, planes, transparent);
    else
      draw_row_ssse3<false>(dst, dst_indices, src, count, palette, planes, -1);
    return;
  }
#endif
  draw_row_scalar(dst, dst_indices, src, count, palette, transparent);
}

void draw_changed(uint32_t *dst, uint8_t *dst_indices, const uint8_t *src, int32_t count,
                  const uint32_t palette[256], int32_t transparent,
                  [[maybe_unused]] const uint8_t *planes, [[maybe_unused]] int32_t widest) {
  const bool keyed = transparent >= 0 && transparent <= 255;
  const auto skip = static_cast<uint8_t>(keyed ? transparent : 0);
#if defined(__x86_64__) || defined(__i386__)
  const int32_t form = form_for(planes, widest, count);
  if (form == kDrawAvx512) {
    draw_avx512_keyed<true>(dst, dst_indices, src, count, RowsOf{1, 0, 0}, planes, transparent);
    return;
  }
  if (form == kDrawAvx2) {
    if (keyed)
      draw_changed_avx2<true>(dst, dst_indices, src, count, palette, planes, skip);
    else
      draw_changed_avx2<false>(dst, dst_indices, src, count, palette, planes, skip);
    return;
  }
  if (form == kDrawSsse3) {
    if (keyed)
      draw_changed_ssse3<true>(dst, dst_indices, src, count, palette, planes, skip);
    else
      draw_changed_ssse3<false>(dst, dst_indices, src, count, palette, planes, skip);
    return;
  }
#endif
  if (keyed)
    draw_changed16<true>(dst, dst_indices, src, count, palette, skip);
  else
    draw_changed16<false>(dst, dst_indices, src, count, palette, skip);
}

namespace {

// Rows of a rectangle drawn as draw_row (Changed: draw_changed) draws one,
// the planes loaded once for them all where the form allows.
template <bool Changed>
void draw_rect(uint32_t *dst, uint8_t *dst_indices, int64_t dst_stride, const uint8_t *src,
               int64_t src_stride, int32_t count, int32_t rows, const uint32_t palette[256],
               int32_t transparent, const uint8_t *planes, int32_t widest) {
  if (count <= 0 || rows <= 0) return;
#if defined(__x86_64__) || defined(__i386__)
  if (form_for(planes, widest, count) == kDrawAvx512) {
    draw_avx512_keyed<Changed>(dst, dst_indices, src, count, RowsOf{rows, dst_stride, src_stride},
                               planes, transparent);
    return;
  }
#endif
  for (int32_t y = 0; y < rows; y++)
    (Changed ? draw_changed : draw_row)(
        dst + y * dst_stride, dst_indices ? dst_indices + y * dst_stride : nullptr,
        src + y * src_stride, count, palette, transparent, planes, widest);
}

}  // namespace

void draw_rows(uint32_t *dst, uint8_t *dst_indices, int64_t dst_stride, const uint8_t *src,
               int64_t src_stride, int32_t count, int32_t rows, const uint32_t palette[256],
               int32_t transparent, const uint8_t *planes, int32_t widest) {
  draw_rect<false>(dst, dst_indices, dst_stride, src, src_stride, count, rows, palette, transparent,
                   planes, widest);
}

void draw_changed_rows(uint32_t *dst, uint8_t *dst_indices, int64_t dst_stride, const uint8_t *src,
                       int64_t src_stride, int32_t count, int32_t rows, const uint32_t palette[256],
                       int32_t transparent, const uint8_t *planes, int32_t widest) {
  draw_rect<true>(dst, dst_indices, dst_stride, src, src_stride, count, rows, palette, transparent,
                  planes, widest);
}

void draw_indices(uint8_t *dst, const uint8_t *src, int32_t count, int32_t transparent,
                  [[maybe_unused]] int32_t widest) {
  if (count <= 0) return;
#if defined(__x86_64__) || defined(__i386__)
  if (!kPlainForms && widest >= kDrawAvx512 && count >= 32 && cpu().avx512) {
    draw_indices_avx512(dst, src, count, transparent);
    return;
  }
#endif
  draw_indices_scalar(dst, src, count, transparent);
}

}  // namespace gif_anim
