// Picture quality against an original, for the quantiser benchmark: mean
// CIEDE2000 colour difference and SSIM (on luma, 11 x 11 Gaussian window,
// sigma 1.5, K1 0.01, K2 0.03). Pictures are RGB, 3 bytes a pixel, rows top
// to bottom.
#ifndef BENCH_QUANTIZE_METRICS_H
#define BENCH_QUANTIZE_METRICS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_metrics {

// Scores a picture against its original in two independent ways. mean_ciede2000 takes each pixel
// pair that differs through lab_of into ciede2000 and averages the results over the whole picture.
// ssim reduces both pictures to luma, blurs five planes made from them and averages a local
// similarity. Both pictures must have the same size, which nothing here checks.
struct Lab {
  double l, a, b;
};

// Undoes the sRGB transfer curve for a channel value of 0 to 255: 10 (0.039) still takes the
// straight part, 11 (0.043) the power.
inline double linear(int v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline Lab lab_of(int r8, int g8, int b8) {
  // Built on the first call only, so later pixels cost three lookups instead of three powers.
  static const std::vector<double> lin = [] {
    std::vector<double> t(256);
    for (int i = 0; i < 256; ++i) t[i] = linear(i);
    return t;
  }();
  const double r = lin[r8], g = lin[g8], b = lin[b8];
  // Each sum is scaled so that white gives 1 on every axis, hence L 100 with a and b about 0.
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  auto f = [](double t) {
    // The two pieces meet at 216/24389, where both give 6/29. Black gives 16/116, which makes L
    // exactly 0.
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  const double fx = f(x), fy = f(y), fz = f(z);
  return Lab{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// CIEDE2000 (kL = kC = kH = 1), after Sharma, Wu and Dalal's statement.
inline double ciede2000(const Lab &p, const Lab &q) {
  constexpr double kPi = 3.14159265358979323846;
  auto deg = [](double r) { return r * 180 / kPi; };
  auto rad = [](double d) { return d * kPi / 180; };
  const double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b);
  const double cbar = (c1 + c2) / 2;
  const double c7 = std::pow(cbar, 7);
  // Close to 0.5 for near-greys and falling towards 0 for vivid colours, so a is stretched mostly
  // where chroma is low.
  const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + std::pow(25.0, 7))));
  const double a1 = (1 + g) * p.a, a2 = (1 + g) * q.a;
  const double cp1 = std::hypot(a1, p.b), cp2 = std::hypot(a2, q.b);
  auto hue = [&](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    double h = deg(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
  const double dl = q.l - p.l, dc = cp2 - cp1;
  double dh = 0;
  // A grey has no hue, so the hue difference stays 0 when either chroma is 0.
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    // Takes the short way round the circle: hues 350 and 10 differ by -340, which becomes 20.
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
  const double lbar = (p.l + q.l) / 2, cpbar = (cp1 + cp2) / 2;
  double hbar = h1 + h2;
  // The mean hue must also lie on the short arc: 350 and 5 sum to 355 and give 357.5, not 177.5.
  // With a grey, whose hue is 0, the plain sum is already the other colour's hue.
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) <= 180)
      hbar = (h1 + h2) / 2;
    else
      hbar = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
  }
  const double t = 1 - 0.17 * std::cos(rad(hbar - 30)) + 0.24 * std::cos(rad(2 * hbar)) +
                   0.32 * std::cos(rad(3 * hbar + 6)) - 0.20 * std::cos(rad(4 * hbar - 63));
  const double dtheta = 30 * std::exp(-std::pow((hbar - 275) / 25, 2));
  const double cp7 = std::pow(cpbar, 7);
  const double rc = 2 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7)));
  const double sl =
      1 + 0.015 * (lbar - 50) * (lbar - 50) / std::sqrt(20 + (lbar - 50) * (lbar - 50));
  const double sc = 1 + 0.045 * cpbar, sh = 1 + 0.015 * cpbar * t;
  // Couples chroma and hue differences around hue 275, so the signs of dc and dH matter in the
  // last term.
  const double rt = -std::sin(rad(2 * dtheta)) * rc;
  const double x = dl / sl, y = dc / sc, z = dH / sh;
  return std::sqrt(x * x + y * y + z * z + rt * y * z);
}

// Mean CIEDE2000 over the pixels; colour pairs met before are looked up.
inline double mean_ciede2000(const std::vector<uint8_t> &x, const std::vector<uint8_t> &y) {
  const size_t n = x.size() / 3;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *p = &x[3 * i], *q = &y[3 * i];
    // Equal pixels add 0 but still count in n.
    if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) continue;
    sum += ciede2000(lab_of(p[0], p[1], p[2]), lab_of(q[0], q[1], q[2]));
  }
  return sum / static_cast<double>(n);
}

inline std::vector<double> luma(const std::vector<uint8_t> &rgb) {
  std::vector<double> y(rgb.size() / 3);
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
  return y;
}

// Separable Gaussian blur, edges clamped.
inline std::vector<double> blur(const std::vector<double> &v, int w, int h) {
  double k[11], total = 0;
  for (int i = 0; i < 11; ++i) total += k[i] = std::exp(-(i - 5) * (i - 5) / (2 * 1.5 * 1.5));
  // Weights summing to 1 leave flat areas unchanged.
  for (double &e : k) e /= total;
  std::vector<double> t(v.size()), out(v.size());
  // Rows first, into t, then columns from t. At x = 0 the first six taps all read column 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = 0; i < 11; ++i)
        s += k[i] * v[static_cast<size_t>(y) * w + std::clamp(x + i - 5, 0, w - 1)];
      t[static_cast<size_t>(y) * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = 0; i < 11; ++i)
        s += k[i] * t[static_cast<size_t>(std::clamp(y + i - 5, 0, h - 1)) * w + x];
      out[static_cast<size_t>(y) * w + x] = s;
    }
  return out;
}

inline double ssim(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h) {
  const std::vector<double> x = luma(a), y = luma(b);
  std::vector<double> xx(x.size()), yy(x.size()), xy(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    xx[i] = x[i] * x[i];
    yy[i] = y[i] * y[i];
    xy[i] = x[i] * y[i];
  }
  const std::vector<double> mx = blur(x, w, h), my = blur(y, w, h), sxx = blur(xx, w, h),
                            syy = blur(yy, w, h), sxy = blur(xy, w, h);
  // These keep the quotient defined where both pictures are black, which then scores 1.
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // Variance as the blurred square minus the squared blurred mean; the covariance likewise.
    const double vx = sxx[i] - mx[i] * mx[i], vy = syy[i] - my[i] * my[i],
                 cxy = sxy[i] - mx[i] * my[i];
    sum += ((2 * mx[i] * my[i] + c1) * (2 * cxy + c2)) /
           ((mx[i] * mx[i] + my[i] * my[i] + c1) * (vx + vy + c2));
  }
  return sum / static_cast<double>(x.size());
}

}  // namespace bench_metrics

#endif  // BENCH_QUANTIZE_METRICS_H
