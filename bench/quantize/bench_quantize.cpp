// The quantiser side by side with other programs, run as black boxes
// through their command lines (and Pillow through a small script), on
// pictures made here at run time and on a 100-frame animation.
//
//   bench_quantize UTIL_PIXMAP WORK_FOLDER [ROUNDS [ONLY]]
//
// (ONLY: run just the programs whose name holds it, such as "ours".)
// Each picture is written as PNG into WORK_FOLDER; every program reads it
// and writes its result, which is read back and compared with the original:
// mean CIEDE2000 (lower is better) and SSIM on luma (higher is better).
// Times are whole runs of each program (read, quantise, write), best of
// ROUNDS (default 3) rounds in turn, so all run side by side on the same
// machine state; for Pillow, whose interpreter takes long to start, the
// time of the quantize call alone, measured inside the script. Ours is
// `util_pixmap quantize`; "ours (library)" is the library call alone.
//
// Animation: 100 frames over a still background. Ours quantises them with
// one shared palette (library call); ffmpeg makes a palette over all frames
// and maps them (palettegen stats_mode=full + paletteuse). "flicker" counts
// pixels whose source stays from one frame to the next while the shown
// colour changes.
//
// A program that is not installed is left out, and said so.
#include <spng.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/gif_write/pictures.h"
#include "bench/quantize/metrics.h"
#include "gif/gif_anim.h"
#include "gif/gif_pixmap.h"
#include "image/internal/byte_order.h"
#include "image/pixmap.h"
#include "image/pixmap_convert.h"
#include "image/pixmap_quantize.h"
#include "png/pixmap_png.h"
#include "tool/font.h"

namespace {

struct Picture {
  std::string name;
  int w, h;
  std::vector<uint8_t> rgb;
};

// Rounds to nearest by adding 0.5 before the cast cuts off the fraction, and clamps first so the
// cast stays in range: 127.6 becomes 128, -3 becomes 0, 300 becomes 255.
uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// h is in turns and must not be negative; whole turns drop out. i is the sixth of the colour
// circle and f the place within it, and each array gives one channel for the six sectors. For h =
// 0.25, s = v = 1: h * 6 = 1.5, so i = 1, f = 0.5, and the result is r = q = 0.5, g = v = 1, b = p
// = 0.
void hsv(double h, double s, double v, double *r, double *g, double *b) {
  h = std::fmod(h, 1.0) * 6;
  const int i = static_cast<int>(h);
  const double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  const double rs[6] = {v, q, p, p, t, v}, gs[6] = {t, v, v, q, p, p}, bs[6] = {p, p, t, v, v, q};
  *r = rs[i % 6];
  *g = gs[i % 6];
  *b = bs[i % 6];
}

Picture gradient(int w, int h) {
  Picture p{"gradient", w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double r, g, b;
      hsv(static_cast<double>(x) / w, 0.3 + 0.7 * y / h, 0.25 + 0.75 * (1 - 0.5 * y / h), &r, &g,
          &b);
      p.rgb.insert(p.rgb.end(), {clamp8(r * 255), clamp8(g * 255), clamp8(b * 255)});
    }
  return p;
}

// A ray-cast scene: sky, a checked floor fading into haze, shaded spheres
// with highlights. frame moves the first sphere (for the animation).
Picture render(int w, int h, int frame = -1) {
  Picture p{"render", w, h, {}};
  // Centre, radius and colour. Each sphere has y equal to r, so it rests on the floor at y = 0.
  struct Sphere {
    double x, y, z, r, cr, cg, cb;
  } spheres[] = {{-1.2, 0.8, 5, 0.8, 0.9, 0.2, 0.15},
                 {0.9, 1.0, 6.5, 1.0, 0.2, 0.5, 0.9},
                 {0.1, 0.45, 4, 0.45, 0.95, 0.8, 0.2}};
  // The small sphere, third in the list, goes from x = -2.2 at frame 0 to 2.2 at frame 99. Nothing
  // else depends on frame, so pixels it does not touch are identical from one frame to the next,
  // which is what the flicker count relies on. With the default of -1 it stays at x = 0.1.
  if (frame >= 0) spheres[2].x = -2.2 + 4.4 * frame / 99.0;
  // Direction towards the light, not of unit length; ln is its length and is divided out where the
  // diffuse term is made.
  const double lx = -0.5, ly = 0.8, lz = -0.4, ln = std::sqrt(lx * lx + ly * ly + lz * lz);
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      // The ray through this pixel from a camera looking along +z. Both axes are divided by h, so
      // pixels are square whatever the aspect. The 0.1 tilts the view up and puts the horizon at
      // 0.6 h, row 288 of 480.
      const double dx = (px - w / 2.0) / h, dy = -(py - h / 2.0) / h + 0.1, dz = 1;
      const double dn = std::sqrt(dx * dx + dy * dy + dz * dz);
      const double rx = dx / dn, ry = dy / dn, rz = dz / dn;
      // Distance of the nearest surface found so far; the sky leaves it at 1e9, so whatever is hit
      // later covers it.
      double best = 1e9, r = 0, g = 0, b = 0;
      // sky
      const double t = std::max(0.0, ry);
      r = 0.55 + 0.3 * t;
      g = 0.7 + 0.2 * t;
      b = 0.95;
      if (ry < 0) {  // floor at y = 0, camera at height 1
        // The camera is 1 above the floor and the ray has unit length, so it comes down to y = 0
        // after 1 / -ry.
        const double d = -1 / ry;
        const double fx = rx * d, fz = rz * d;
        // Cells are one unit square, and floor comes before the cast so that this holds left of x
        // = 0 too: a bare cast would put -0.5 and 0.5 in the same cell.
        const bool check =
            (static_cast<int>(std::floor(fx)) + static_cast<int>(std::floor(fz))) & 1;
        // The share of haze grows with distance: none at the camera, about 0.63 at d = 12, nearly
        // 1 at the horizon, where the checks would otherwise alias.
        const double haze = 1 - std::exp(-d / 12);
        const double base = check ? 0.85 : 0.25;
        r = base * (1 - haze) + 0.75 * haze;
        g = base * 0.95 * (1 - haze) + 0.8 * haze;
        b = base * 0.9 * (1 - haze) + 0.9 * haze;
        best = d;
      }
      for (const Sphere &s : spheres) {
        const double ox = -s.x, oy = 1 - s.y, oz = -s.z;
        // With a unit ray the hit distance d solves d^2 + 2 bq d + c = 0, where (ox, oy, oz) runs
        // from the sphere's centre to the camera. A negative disc means the ray misses; otherwise
        // the smaller root is the near side.
        const double bq = ox * rx + oy * ry + oz * rz, c = ox * ox + oy * oy + oz * oz - s.r * s.r;
        const double disc = bq * bq - c;
        if (disc < 0) continue;
        const double d = -bq - std::sqrt(disc);
        // Drops hits behind the camera and those hidden by something nearer, so the order of the
        // spheres in the list does not matter.
        if (d <= 0 || d >= best) continue;
        best = d;
        // The hit point seen from the camera at (0, 1, 0). Its offset from the centre divided by
        // the radius is the surface normal, already of unit length.
        const double hx = rx * d, hy = 1 + ry * d, hz = rz * d;
        const double nx = (hx - s.x) / s.r, ny = (hy - s.y) / s.r, nz = (hz - s.z) / s.r;
        // Cosine of the angle between normal and light, 0 on the side turned away, which then
        // keeps only the 0.15 of ambient light below.
        const double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / ln);
        // The high power leaves a small bright spot: 1 stays 1, but 0.95 is already down to about
        // 0.13. It is added to all three channels alike, so the spot is white, and sums above 1
        // are cut off by clamp8.
        const double hl = std::pow(std::max(0.0, diffuse), 40);
        const double shade = 0.15 + 0.85 * diffuse;
        r = s.cr * shade + hl;
        g = s.cg * shade + hl;
        b = s.cb * shade + hl;
      }
      p.rgb.insert(p.rgb.end(), {clamp8(r * 255), clamp8(g * 255), clamp8(b * 255)});
    }
  return p;
}

Picture noise(int w, int h) {
  Picture p{"noise", w, h, {}};
  Rng rng(77);
  // Three draws a pixel, each giving bits 24 to 31, so neighbouring bytes are meant to have
  // nothing in common and no palette can fit well.
  for (int i = 0; i < w * h * 3; ++i) p.rgb.push_back(static_cast<uint8_t>(rng.next() >> 24));
  return p;
}

// Anti-aliased text (the tools' label font drawn 3 times larger, 4 x 4
// samples a pixel) in several colours over a soft background.
Picture text(int w, int h) {
  // Sized in full at once, unlike the pictures that append pixel by pixel, because the glyphs are
  // blended into background pixels already written.
  Picture p{"text", w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *q = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      q[0] = clamp8(235 - 40.0 * y / h);
      q[1] = clamp8(230 - 20.0 * x / w);
      q[2] = clamp8(210 + 30.0 * y / h);
    }
  const Font *font = FontCreate();
  const char *lines[] = {"The quick brown fox jumps over", "the lazy dog. 0123456789",
                         "GIF palettes: 256 colours", "Sphinx of black quartz,", "judge my vow!"};
  const uint8_t inks[][3] = {
      {20, 20, 30}, {180, 30, 40}, {30, 90, 170}, {20, 120, 60}, {120, 60, 150}};
  const int scale = 3, sub = 4;
  for (int line = 0; line < 5; ++line) {
    // Lines are two cell heights apart, which leaves an empty cell between them.
    const int top = 20 + line * FontCellHeight * scale * 2;
    int left = 16;
    for (const char *c = lines[line]; *c; ++c) {
      int gw = 0;
      const uint8_t *rows = FontGlyph(font, static_cast<unsigned char>(*c), &gw);
      for (int y = 0; y < FontCellHeight * scale; ++y)
        for (int x = 0; x < (gw + 1) * scale; ++x) {
          // How many of the pixel's 16 samples fall on set glyph bits.
          int ink = 0;
          for (int sy = 0; sy < sub; ++sy)
            for (int sx = 0; sx < sub; ++sx) {
              // Glyph coordinates of the sample, slanted a little.
              const double gy = (y + (sy + 0.5) / sub) / scale;
              // The shift is 0 at the foot of the cell and grows by 0.12 for each glyph row
              // upwards, so the letters lean to the right.
              const double gx = (x + (sx + 0.5) / sub) / scale - (FontCellHeight - gy) * 0.12;
              // gx can be negative because of the slant, and a bare cast would turn -0.4 into
              // column 0 and thicken the left edge; floor gives -1, which the test below rejects.
              // gy is always positive, so the cast will do. Bit gw - 1 of a row is its leftmost
              // column.
              const int ix = static_cast<int>(std::floor(gx)), iy = static_cast<int>(gy);
              if (ix >= 0 && ix < gw && iy < FontCellHeight && ((rows[iy] >> (gw - 1 - ix)) & 1))
                ++ink;
            }
          const int px = left + x, py = top + y;
          // Text past the right or bottom edge is cut off. left and top start inside the picture
          // and only grow, so the other two edges need no test.
          if (px >= w || py >= h || ink == 0) continue;
          uint8_t *q = &p.rgb[(static_cast<size_t>(py) * w + px) * 3];
          // Coverage used as opacity: 4 samples of 16 give 0.25, so a red of 235 under an ink of
          // 20 becomes 176.25 + 5, stored as 181.
          const double a = ink / static_cast<double>(sub * sub);
          for (int k = 0; k < 3; ++k) q[k] = clamp8(q[k] * (1 - a) + inks[line][k] * a);
        }
      left += (gw + 1) * scale;
    }
  }
  return p;
}

// Indices are looked up in a palette of 0xRRGGBB words. As an index is one byte there are at most
// 256 colours, so a palette of 256 can hold this picture without loss.
Picture photo(int w, int h) {
  Picture p{"photo (256 colours)", w, h, {}};
  const std::vector<uint8_t> px = bench_pictures::pixels(bench_pictures::Kind::photo, w, h);
  const std::vector<uint32_t> pal = bench_pictures::palette();
  for (uint8_t v : px)
    p.rgb.insert(p.rgb.end(), {static_cast<uint8_t>(pal[v] >> 16),
                               static_cast<uint8_t>(pal[v] >> 8), static_cast<uint8_t>(pal[v])});
  return p;
}

// ---- files ---------------------------------------------------------------

bool write_png(const std::string &name, const Picture &p) {
  spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Makes libspng collect the file in memory instead of asking for a stream. The buffer fetched
  // after a finished encode belongs to the caller, which is why it outlives spng_ctx_free and is
  // released with free.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(p.w);
  ihdr.height = static_cast<uint32_t>(p.h);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  // SPNG_FMT_PNG means the pixels are already laid out as the header says, here three bytes each,
  // so p.rgb must hold exactly w * h * 3 bytes.
  int e = spng_encode_image(ctx, p.rgb.data(), p.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  void *buf = e == 0 ? spng_get_png_buffer(ctx, &len, &e) : nullptr;
  spng_ctx_free(ctx);
  if (!buf) return false;
  FILE *f = std::fopen(name.c_str(), "wb");
  const bool ok = f && std::fwrite(buf, 1, len, f) == len;
  if (f) std::fclose(f);
  std::free(buf);
  return ok;
}

// RGB of a 32-bit pixmap, or of an 8-bit one through its map.
std::vector<uint8_t> rgb_of(const Pixmap *p) {
  std::vector<uint8_t> out;
  const int n = p->width * p->height;
  for (int i = 0; i < n; ++i) {
    // Both kinds end as a 0xRRGGBB word whose top byte is ignored, so transparency plays no part:
    // 0x00204060 gives 32, 64, 96. An 8-bit pixmap must have its map.
    const uint32_t w = p->depth == 8 ? p->cmap[p->pixels[i]] : le32_load(p->pixels + 4 * i);
    out.insert(out.end(), {static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                           static_cast<uint8_t>(w)});
  }
  return out;
}

// The output file as RGB: GIF through our reader, PNG through libspng.
bool read_result(const std::string &name, std::vector<uint8_t> *rgb) {
  Pixmap *p = nullptr;
  // The extension alone picks the reader, so a Method's extension must match what its command
  // writes. On failure *rgb is left as it was.
  if (name.size() > 4 && name.substr(name.size() - 4) == ".gif") {
    p = pixmap_read_gif(name.c_str());
  } else {
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    int why = 0;
    p = pixmap_read_png(bytes.data(), bytes.size(), &why);
  }
  if (!p) return false;
  *rgb = rgb_of(p);
  pixmap_destroy(p);
  return true;
}

// Asks the shell, so the program is looked up on the same PATH that the timed commands will use.
bool have(const char *program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// Wall-clock time including the start of the shell and of the program. Any non-zero exit status
// gives -1, which callers recognise as a negative time.
double run_ms(const std::string &command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// A method: a command made from the input and output names. Its time is
// the process's, or what the command printed (Pillow) when `printed`.
struct Method {
  std::string name;
  // Which of the two tables, with or without dithering, the method appears in.
  bool dither;
  std::string extension;
  std::function<std::string(const std::string &, const std::string &)> command;
  bool printed = false;
};

const char *kPython = "/usr/bin/python3";
const char *kConvert = "convert-im6.q16";

// Writes the script into the folder and returns its path; the stream closes on return, so the file
// is complete before any command uses it. In the script im.load() forces the decoding, which
// Pillow otherwise puts off, to happen before the clock starts. The only output is the time in
// milliseconds, for printed_ms.
std::string pillow_script(const std::string &folder) {
  const std::string name = folder + "/pillow_quantize.py";
  std::ofstream f(name);
  f << "import sys, time\n"
       "from PIL import Image\n"
       "src, dst, method, dither = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]\n"
       "im = Image.open(src).convert('RGB'); im.load()\n"
       "m = {'mediancut': Image.Quantize.MEDIANCUT, 'libimagequant': "
       "Image.Quantize.LIBIMAGEQUANT}[method]\n"
       "d = Image.Dither.FLOYDSTEINBERG if dither == '1' else Image.Dither.NONE\n"
       "t = time.perf_counter(); q = im.quantize(256, method=m, dither=d); t = time.perf_counter() "
       "- t\n"
       "q.convert('RGB').save(dst)\n"
       "print(t * 1000)\n";
  return name;
}

// Only the methods whose name holds this text (all when empty).
std::string only;

std::vector<Method> methods(const std::string &ours, const std::string &folder) {
  std::vector<Method> m;
  // The lambdas here and below capture by value, because the commands are built long after this
  // function has returned.
  for (bool d : {false, true})
    m.push_back(
        {"ours (util_pixmap)", d, ".gif", [ours, d](const std::string &in, const std::string &out) {
           return ours + " quantize " + in + " " + out + (d ? " --dither diffuse" : "");
         }});
  if (have("pngquant")) {
    for (bool d : {false, true})
      m.push_back({"pngquant", d, ".png", [d](const std::string &in, const std::string &out) {
                     // --force lets pngquant write over the result of an earlier round, which it
                     // would otherwise refuse to do; --nofs turns its dithering off.
                     return std::string("pngquant 256 --force") + (d ? "" : " --nofs") +
                            " --output " + out + " " + in;
                   }});
  } else {
    std::printf("pngquant is not installed: left out\n");
  }
  if (have(kConvert)) {
    for (bool d : {false, true})
      m.push_back({"ImageMagick -colors 256", d, ".png",
                   [d](const std::string &in, const std::string &out) {
                     // +dither is ImageMagick's form for switching a setting off, and it has to
                     // come before -colors to affect it.
                     return std::string(kConvert) + " " + in + (d ? "" : " +dither") +
                            " -colors 256 " + out;
                   }});
  } else {
    std::printf("ImageMagick (%s) is not installed: left out\n", kConvert);
  }
  const std::string check = std::string(kPython) + " -c 'import PIL' > /dev/null 2>&1";
  if (std::system(check.c_str()) == 0) {
    const std::string script = pillow_script(folder);
    // Libimagequant is an optional part of Pillow, so it is asked for separately; without it only
    // the median cut method is added.
    const bool liq = std::system((std::string(kPython) +
                                  " -c 'from PIL import features; import sys; "
                                  "sys.exit(0 if features.check(\"libimagequant\") else 1)'")
                                     .c_str()) == 0;
    for (const char *method : {"mediancut", "libimagequant"}) {
      if (!liq && std::strcmp(method, "libimagequant") == 0) {
        std::printf("Pillow is built without libimagequant: its method left out\n");
        continue;
      }
      for (bool d : {false, true}) {
        Method x{std::string("Pillow ") + method, d, ".png",
                 [script, method, d](const std::string &in, const std::string &out) {
                   return std::string(kPython) + " " + script + " " + in + " " + out + " " +
                          method + " " + (d ? "1" : "0");
                 }};
        // Makes pictures_table take the script's own figure instead of the process time.
        x.printed = true;
        m.push_back(x);
      }
    }
  } else {
    std::printf("Pillow (%s) is not installed: left out\n", kPython);
  }
  if (have("ffmpeg")) {
    for (bool d : {false, true})
      m.push_back({"ffmpeg palettegen+paletteuse", d, ".png",
                   [d](const std::string &in, const std::string &out) {
                     // The picture is split in two: one copy yields the palette, the other is
                     // mapped with it. reserve_transparent=0 frees the entry that palettegen would
                     // keep for transparency, so all 256 are colours. -y overwrites the file of an
                     // earlier round.
                     return std::string("ffmpeg -v error -y -i ") + in +
                            " -vf "
                            "'split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0[p];[b]"
                            "[p]paletteuse" +
                            (d ? "" : "=dither=none") + "' " + out;
                   }});
  } else {
    std::printf("ffmpeg is not installed: left out\n");
  }
  std::vector<Method> kept;
  for (const Method &x : m)
    if (x.name.find(only) != std::string::npos) kept.push_back(x);
  return kept;
}

// Runs a command whose last line of output is a time in milliseconds.
double printed_ms(const std::string &command) {
  // Each line read replaces the last value, so the final line wins. No output at all or a failing
  // exit status gives -1, as in run_ms.
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double ms = -1;
  char line[128];
  while (std::fgets(line, sizeof line, pipe)) ms = std::atof(line);
  return pclose(pipe) == 0 ? ms : -1;
}

// Quantises from memory to memory: building the 32-bit input, as 0x00RRGGBB words, and freeing
// each result stay outside the clock. rounds must be at least 1, or the starting 1e30 is returned.
double library_ms(const Picture &p, bool dither, int rounds) {
  Pixmap *in = pixmap_create(32, p.w, p.h);
  for (int i = 0; i < p.w * p.h; ++i)
    le32_store(in->pixels + 4 * i, static_cast<uint32_t>(p.rgb[3 * i]) << 16 |
                                       p.rgb[3 * i + 1] << 8 | p.rgb[3 * i + 2]);
  PixmapQuantize o;
  pixmap_quantize_defaults(&o);
  o.dither = dither ? PIXMAP_DITHER_DIFFUSE : PIXMAP_DITHER_NONE;
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    Pixmap *q = pixmap_quantize(in, &o);
    const auto t1 = std::chrono::steady_clock::now();
    pixmap_destroy(q);
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  pixmap_destroy(in);
  return best;
}

void pictures_table(const std::string &ours, const std::string &folder, int rounds) {
  const int w = 640, h = 480;
  const std::vector<Picture> pictures = {gradient(w, h), render(w, h), noise(w, h), text(w, h),
                                         photo(w, h)};
  const std::vector<Method> ms = methods(ours, folder);
  std::printf("\n## Pictures, %d x %d, 256 colours (best of %d rounds)\n", w, h, rounds);
  for (bool dither : {false, true}) {
    std::printf(
        "\n### %s\n\n| picture | program | mean CIEDE2000 | SSIM | ms |\n|---|---|---|---|---|\n",
        dither ? "With dithering" : "Without dithering");
    for (const Picture &p : pictures) {
      const std::string in = folder + "/picture.png";
      write_png(in, p);
      // One slot for each method, though the loop fills only those of the current dither setting.
      std::vector<double> best(ms.size(), 1e30);
      for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < ms.size(); ++k) {
          // With three methods, round 0 runs them as 0, 1, 2 and round 1 as 1, 2, 0, so none
          // always has the same place in the order.
          const size_t j =
              (k + static_cast<size_t>(r)) % ms.size();  // a different first each round
          if (ms[j].dither != dither) continue;
          const std::string cmd = ms[j].command(in, folder + "/out" + ms[j].extension);
          const double t = ms[j].printed ? printed_ms(cmd) : run_ms(cmd);
          best[j] = t < 0 ? -1 : std::min(best[j], t);
          // The result is read after each run; the last one is compared.
          std::vector<uint8_t> rgb;
          if (r == rounds - 1) {
            // Methods with the same extension share one output file, so it has to be read before
            // the next command runs. The metrics compare the two buffers byte by byte, hence the
            // check for equal length.
            if (t < 0 || !read_result(folder + "/out" + ms[j].extension, &rgb) ||
                rgb.size() != p.rgb.size()) {
              std::printf("| %s | %s | failed | | |\n", p.name.c_str(), ms[j].name.c_str());
              continue;
            }
            std::printf("| %s | %s | %.4f | %.4f | %.1f |\n", p.name.c_str(), ms[j].name.c_str(),
                        bench_metrics::mean_ciede2000(p.rgb, rgb),
                        bench_metrics::ssim(p.rgb, rgb, p.w, p.h), best[j]);
          }
        }
      // Runs its rounds by themselves after the programs, and is listed whatever ONLY says.
      std::printf("| %s | ours (library) | | | %.1f |\n", p.name.c_str(),
                  library_ms(p, dither, rounds));
    }
  }
}

// ---- animation -------------------------------------------------------------

struct Quality {
  double de = 0, ssim = 0;
  // Counted over pairs of neighbouring frames: still is the pixels whose source did not change,
  // flicker those among them whose shown colour did, so flicker is never above still.
  long flicker = 0, still = 0;
};

// Compares shown frames with the source frames.
Quality compare(const std::vector<Picture> &src, const std::vector<std::vector<uint8_t>> &shown) {
  // shown must have a frame of the same size for each one in src. The two metrics become means
  // over the frames, as each term is divided by the frame count.
  Quality q;
  for (size_t f = 0; f < src.size(); ++f) {
    q.de += bench_metrics::mean_ciede2000(src[f].rgb, shown[f]) / static_cast<double>(src.size());
    q.ssim += bench_metrics::ssim(src[f].rgb, shown[f], src[f].w, src[f].h) /
              static_cast<double>(src.size());
    // The first frame has none before it to compare with. For 100 frames of 320 x 240, still can
    // thus reach at most 99 * 76800 = 7603200.
    if (f == 0) continue;
    for (size_t i = 0; i < src[f].rgb.size(); i += 3) {
      if (std::memcmp(&src[f].rgb[i], &src[f - 1].rgb[i], 3) != 0) continue;
      ++q.still;
      if (std::memcmp(&shown[f][i], &shown[f - 1][i], 3) != 0) ++q.flicker;
    }
  }
  return q;
}

void animation_table(const std::string &folder, int rounds) {
  const int w = 320, h = 240, frames = 100;
  std::vector<Picture> src;
  for (int f = 0; f < frames; ++f) src.push_back(render(w, h, f));
  std::printf(
      "\n## Animation: %d frames of %d x %d, one palette of 256 colours (best of %d rounds)\n\n"
      "| program | dither | mean CIEDE2000 | SSIM | flicker (still pixels) | index changes on "
      "still pixels | ms |\n"
      "|---|---|---|---|---|---|---|\n",
      frames, w, h, rounds);
  // Made once and shared by the three dither modes; freed only after the last of them.
  std::vector<Pixmap *> in;
  for (const Picture &p : src) {
    Pixmap *x = pixmap_create(32, w, h);
    for (int i = 0; i < w * h; ++i)
      le32_store(x->pixels + 4 * i, static_cast<uint32_t>(p.rgb[3 * i]) << 16 |
                                        p.rgb[3 * i + 1] << 8 | p.rgb[3 * i + 2]);
    in.push_back(x);
  }
  for (int dither : {PIXMAP_DITHER_NONE, PIXMAP_DITHER_DIFFUSE, PIXMAP_DITHER_ORDERED}) {
    PixmapQuantize o;
    pixmap_quantize_defaults(&o);
    o.dither = dither;
    std::vector<Pixmap *> out(frames);
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
      // The frames of the previous round are freed here, outside the clock, before their pointers
      // are overwritten. Those of the last round stay for the comparison and are freed at the end
      // of the loop.
      if (r > 0)
        for (Pixmap *p : out) pixmap_destroy(p);
      const auto t0 = std::chrono::steady_clock::now();
      pixmap_quantize_frames(in.data(), frames, &o, out.data());
      const auto t1 = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::vector<std::vector<uint8_t>> shown;
    // Stricter than flicker: it also counts a still pixel that moves to another palette entry of
    // the same colour. Comparing indices between frames makes sense only because the frames share
    // one palette.
    long index_changes = 0;
    for (int f = 0; f < frames; ++f) {
      shown.push_back(rgb_of(out[f]));
      if (f > 0)
        for (int i = 0; i < w * h; ++i)
          if (std::memcmp(in[f]->pixels + 4 * i, in[f - 1]->pixels + 4 * i, 4) == 0 &&
              out[f]->pixels[i] != out[f - 1]->pixels[i])
            ++index_changes;
    }
    const Quality q = compare(src, shown);
    // Indexed by the dither constant itself, so the order here has to follow the constants'
    // values.
    const char *names[] = {"none", "diffuse", "ordered"};
    std::printf("| ours (library) | %s | %.3f | %.4f | %ld of %ld | %ld | %.1f |\n", names[dither],
                q.de, q.ssim, q.flicker, q.still, index_changes, best);
    for (Pixmap *p : out) pixmap_destroy(p);
  }
  for (Pixmap *p : in) pixmap_destroy(p);

  if (!have("ffmpeg")) return;
  for (int f = 0; f < frames; ++f) {
    char name[64];
    // Must match the %03d pattern in the command below, which ffmpeg expands itself, counting from
    // 000.
    std::snprintf(name, sizeof name, "/frame%03d.png", f);
    write_png(folder + name, src[f]);
  }
  for (const char *dither : {"none", "sierra2_4a"}) {
    const std::string out = folder + "/anim.gif";
    const std::string cmd =
        "ffmpeg -v error -y -framerate 10 -i " + folder +
        "/frame%03d.png -vf "
        "'split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=" +
        dither + "' " + out;
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) best = std::min(best, run_ms(cmd));
    int result = 0;
    GifAnimDecoder *d = gif_anim_open_file(out.c_str(), nullptr, &result);
    if (!d) {
      std::printf("| ffmpeg | %s | failed | | | | |\n", dither);
      continue;
    }
    std::vector<std::vector<uint8_t>> shown;
    // Collects each frame as it is shown, leaving out the alpha byte of every pixel, so that it
    // can be set against the source's RGB.
    while (gif_anim_next(d) == GIF_ANIM_FRAME) {
      const uint8_t *rgba = gif_anim_rgba(d);
      std::vector<uint8_t> rgb;
      for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), rgba + 4 * i, rgba + 4 * i + 3);
      shown.push_back(rgb);
    }
    gif_anim_close(d);
    // compare uses one index for both lists, so a different number of frames cannot be measured
    // and only the count is reported.
    if (shown.size() != src.size()) {
      std::printf("| ffmpeg | %s | %zu frames | | | | |\n", dither, shown.size());
      continue;
    }
    const Quality q = compare(src, shown);
    std::printf("| ffmpeg palettegen+paletteuse | %s | %.3f | %.4f | %ld of %ld | | %.1f |\n",
                dither, q.de, q.ssim, q.flicker, q.still, best);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_quantize UTIL_PIXMAP WORK_FOLDER [ROUNDS [ONLY]]\n");
    return 2;
  }
  // At least one round: text that is no number reads as 0, and with no rounds the picture tables
  // would have no rows for the programs and the animation no frames to compare.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  // Has to be set before pictures_table, which builds the list of methods from it; the animation
  // does not look at it.
  if (argc > 4) only = argv[4];
  pictures_table(argv[1], argv[2], rounds);
  animation_table(argv[2], rounds);
  return 0;
}
