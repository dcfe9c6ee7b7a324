// CIELAB conversions and the nearest-entry search (image/internal/quantize_search.h).
#include "image/internal/quantize_search.h"

#include <algorithm>
#include <cmath>

namespace quantize {
namespace {

// sRGB byte -> linear light, once.
struct Linear {
  float v[256];
  Linear() {
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      v[i] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
  }
};
const Linear kLinear;

// D65 white, and the CIELAB companding function and its inverse.
constexpr float kWhiteX = 0.95047f, kWhiteZ = 1.08883f;
constexpr float kEpsilon = 216.0f / 24389.0f, kKappa = 24389.0f / 27.0f;

float f(float t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0f) / 116.0f; }
float f_inverse(float u) {
  const float cube = u * u * u;
  return cube > kEpsilon ? cube : (116.0f * u - 16.0f) / kKappa;
}

// The quantiser's space is CIELAB warped so that plain distances follow
// the CIEDE2000 formula's weights: lightness steps shrink away from L = 50
// as 1 / S_L does (L' is the integral of 1 / S_L, tabulated), and chroma is
// compressed to ln(1 + 0.045 C) / 0.045, whose slope 1 / (1 + 0.045 C) is
// 1 / S_C, while the hue angle stays (an arc at the compressed radius comes
// near the formula's hue term over S_H).
constexpr int kSteps = 1024;  // table steps over L = 0..100
constexpr float kChroma = 0.045f;

struct Lightness {
  float warped[kSteps + 1];
  Lightness() {
    double sum = 0;
    warped[0] = 0;
    const double step = 100.0 / kSteps;
    for (int i = 1; i <= kSteps; ++i) {
      const double l = (i - 0.5) * step - 50;  // midpoint rule
      sum += step / (1 + 0.015 * l * l / std::sqrt(20 + l * l));
      warped[i] = static_cast<float>(sum);
    }
  }
};
const Lightness kLightness;

float warp_l(float l) {
  const float t = std::clamp(l, 0.0f, 100.0f) * (kSteps / 100.0f);
  const int i = std::min(static_cast<int>(t), kSteps - 1);
  return kLightness.warped[i] + (t - i) * (kLightness.warped[i + 1] - kLightness.warped[i]);
}

float unwarp_l(float w) {
  const float *table = kLightness.warped;
  const int i = static_cast<int>(std::upper_bound(table, table + kSteps + 1, w) - table) - 1;
  if (i < 0) return 0.0f;
  if (i >= kSteps) return 100.0f;
  const float span = table[i + 1] - table[i];
  return (i + (w - table[i]) / span) * (100.0f / kSteps);
}

float encoded(float linear) {
  return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

uint32_t encode(float linear) {
  return static_cast<uint32_t>(std::clamp(encoded(linear) * 255.0f + 0.5f, 0.0f, 255.0f));
}

// Chroma compressed to ln(1 + 0.045 C) / 0.045, as a factor, and back.
float compressed(float c) { return c > 1e-6f ? std::log1p(kChroma * c) / (kChroma * c) : 1.0f; }
float expanded(float cw) { return cw > 1e-6f ? std::expm1(kChroma * cw) / (kChroma * cw) : 1.0f; }

// Linear red, green and blue of a CIELAB colour.
void linear_of(float l, float a, float b, float rgb[3]) {
  const float fy = (l + 16.0f) / 116.0f;
  const float x = f_inverse(fy + a / 500.0f) * kWhiteX;
  const float y = f_inverse(fy);
  const float z = f_inverse(fy - b / 200.0f) * kWhiteZ;
  rgb[0] = 3.2404542f * x - 1.5371385f * y - 0.4985314f * z;
  rgb[1] = -0.9692660f * x + 1.8760108f * y + 0.0415560f * z;
  rgb[2] = 0.0556434f * x - 0.2040259f * y + 1.0572252f * z;
}

// The luma of encoded channels (bytes), scaled to 0..100.
constexpr float kLuma[3] = {0.299f * 100 / 255, 0.587f * 100 / 255, 0.114f * 100 / 255};

}  // namespace

Lab lab_of(uint32_t rgb, Space space) {
  const uint32_t r8 = (rgb >> 16) & 0xFF, g8 = (rgb >> 8) & 0xFF, b8 = rgb & 0xFF;
  const float r = kLinear.v[r8], g = kLinear.v[g8], b = kLinear.v[b8];
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / kWhiteX;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
  const float z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / kWhiteZ;
  const float fx = f(x), fy = f(y), fz = f(z);
  const float ca = 500.0f * (fx - fy), cb = 200.0f * (fy - fz);
  const float scale = compressed(std::sqrt(ca * ca + cb * cb));
  const float l = space == Space::luma
                      ? kLuma[0] * static_cast<float>(r8) + kLuma[1] * static_cast<float>(g8) +
                            kLuma[2] * static_cast<float>(b8)
                      : warp_l(116.0f * fy - 16.0f);
  return Lab{l, ca * scale, cb * scale};
}

uint32_t rgb_of(Lab warped, Space space) {
  const float scale = expanded(std::sqrt(warped.a * warped.a + warped.b * warped.b));
  const float a = warped.a * scale, b = warped.b * scale;
  float rgb[3];
  if (space == Space::perceptual) {
    linear_of(unwarp_l(warped.l), a, b, rgb);
  } else {
    // The CIELAB lightness at which this chroma has the luma asked for, by
    // halving (at a fixed chroma, luma rises with lightness).
    float low = 0.0f, high = 100.0f;
    for (int step = 0; step < 24; ++step) {
      const float middle = (low + high) / 2;
      linear_of(middle, a, b, rgb);
      float luma = 0;
      for (int k = 0; k < 3; ++k)
        luma += kLuma[k] * 255.0f * std::clamp(encoded(std::max(rgb[k], 0.0f)), 0.0f, 1.0f);
      (luma < warped.l ? low : high) = middle;
    }
    linear_of((low + high) / 2, a, b, rgb);
  }
  return encode(rgb[0]) << 16 | encode(rgb[1]) << 8 | encode(rgb[2]);
}

void search_build(Search *search, const Lab *palette, int count) {
  search->count = count;
  for (int i = 0; i < count; ++i) search->entry[i] = static_cast<uint8_t>(i);
  std::sort(search->entry, search->entry + count, [palette](uint8_t x, uint8_t y) {
    return palette[x].l < palette[y].l || (palette[x].l == palette[y].l && x < y);
  });
  for (int i = 0; i < count; ++i) {
    const Lab &c = palette[search->entry[i]];
    search->l[i] = c.l;
    search->a[i] = c.a;
    search->b[i] = c.b;
  }
}

int search_nearest(const Search *s, Lab c) {
  // The first position whose lightness is not below c's.
  int low = 0, high = s->count;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (s->l[middle] < c.l)
      low = middle + 1;
    else
      high = middle;
  }
  float best = INFINITY;
  int best_entry = 256;
  auto visit = [&](int i) {
    const float dl = s->l[i] - c.l, da = s->a[i] - c.a, db = s->b[i] - c.b;
    const float d = dl * dl + da * da + db * db;
    if (d < best || (d == best && s->entry[i] < best_entry)) {
      best = d;
      best_entry = s->entry[i];
    }
  };
  // Outwards both ways; a side stops once lightness alone is farther than
  // the best (equal distances are still visited, for the tie rule).
  int up = low, down = low - 1;
  while (up < s->count || down >= 0) {
    if (up < s->count) {
      const float dl = s->l[up] - c.l;
      if (dl * dl > best)
        up = s->count;
      else
        visit(up++);
    }
    if (down >= 0) {
      const float dl = c.l - s->l[down];
      if (dl * dl > best)
        down = -1;
      else
        visit(down--);
    }
  }
  return best_entry;
}

int search_nearest_plain(const Search *s, Lab c) {
  float best = INFINITY;
  int best_entry = 256;
  for (int i = 0; i < s->count; ++i) {
    const float d = distance(Lab{s->l[i], s->a[i], s->b[i]}, c);
    if (d < best || (d == best && s->entry[i] < best_entry)) {
      best = d;
      best_entry = s->entry[i];
    }
  }
  return best_entry;
}

}  // namespace quantize
