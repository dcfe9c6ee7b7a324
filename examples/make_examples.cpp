// Makes the example images of the demo: small 8-bit BMP files that share one
// 256-colour palette, written into the folder given as the only argument
// (the current folder when none is given).
//
//   make_examples [folder]
//
// The palette: entry 0 black, 1 white, 2-217 a 6 x 6 x 6 colour cube
// (red, green, blue each 0, 51, ..., 255), 218-255 greys from dark to light.
// Each BMP: 14-byte file header, 40-byte information header, 1024 palette
// bytes, then the rows bottom row first, each padded to a multiple of 4
// (tests/support/bmp_file.h draws the layout).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/bmp_file.h"

namespace {

uint8_t Palette[256][4];  // blue, green, red, 0

void MakePalette() {
  auto set = [](int i, int r, int g, int b) {
    Palette[i][0] = static_cast<uint8_t>(b);
    Palette[i][1] = static_cast<uint8_t>(g);
    Palette[i][2] = static_cast<uint8_t>(r);
    Palette[i][3] = 0;
  };
  set(0, 0, 0, 0);
  set(1, 255, 255, 255);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) set(2 + r * 36 + g * 6 + b, r * 51, g * 51, b * 51);
  for (int i = 218; i < 256; ++i) {
    const int v = (i - 217) * 255 / 39;
    set(i, v, v, v);
  }
}

// The cube entry of a colour given in steps of 0..5.
uint8_t Cube(int r, int g, int b) { return static_cast<uint8_t>(2 + r * 36 + g * 6 + b); }

struct Image {
  int w, h;
  std::vector<uint8_t> px;  // top row first, w per row
  Image(int width, int height, uint8_t fill) : w(width), h(height), px(width * height, fill) {}
  void Set(int x, int y, uint8_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[y * w + x] = c;
  }
  void Rect(int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, c);
  }
};

bool WriteBmp(const std::string &path, const Image &im) {
  BmpFile file;
  file.width = im.w;
  file.height = im.h;  // positive: bottom row first
  file.palette = &Palette[0][0];
  file.pixels = im.px.data();
  return bmp_file_write(path, bmp_file_bytes(file));
}

Image Sun() {
  Image im(40, 40, Cube(2, 4, 5));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const double d = std::hypot(x - 19.5, y - 19.5);
      const double a = std::atan2(y - 19.5, x - 19.5);
      if (d < 10)
        im.Set(x, y, Cube(5, 5, 0));
      else if (d < 18 && std::fmod(a + 7 * std::numbers::pi, std::numbers::pi / 4) < 0.25)
        im.Set(x, y, Cube(5, 3, 0));
    }
  return im;
}

// Points right, so a mirrored copy points left.
Image Arrow() {
  Image im(48, 32, 1);
  im.Rect(4, 12, 30, 20, Cube(0, 2, 5));
  for (int x = 30; x < 44; ++x) {
    const int half = (44 - x) * 14 / 14;
    im.Rect(x, 16 - half, x + 1, 16 + half, Cube(0, 2, 5));
  }
  return im;
}

// The door stands on the left, the window on the right.
Image House() {
  Image im(44, 48, Cube(4, 5, 5));
  im.Rect(0, 42, 44, 48, Cube(1, 3, 0));  // grass
  im.Rect(6, 22, 38, 42, Cube(5, 4, 3));  // wall
  for (int y = 6; y < 22; ++y) {          // roof
    const int half = (y - 6) * 20 / 16 + 2;
    im.Rect(22 - half, y, 22 + half, y + 1, Cube(4, 0, 0));
  }
  im.Rect(10, 28, 18, 42, Cube(2, 1, 0));  // door
  im.Rect(25, 27, 34, 35, Cube(1, 3, 5));  // window
  im.Rect(29, 27, 30, 35, 1);
  im.Rect(25, 31, 34, 32, 1);
  return im;
}

Image Checker() {
  Image im(24, 24, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      if ((x / 4 + y / 4) % 2) im.Set(x, y, 1);
  return im;
}

Image Tree() {
  Image im(32, 56, Cube(4, 5, 5));
  im.Rect(13, 36, 19, 56, Cube(2, 1, 0));
  for (int y = 2; y < 40; ++y)
    for (int x = 0; x < 32; ++x)
      if (std::hypot((x - 15.5) / 14.0, (y - 20.0) / 18.0) < 1.0)
        im.Set(x, y, (x * 7 + y * 3) % 11 ? Cube(0, 3, 0) : Cube(1, 4, 1));
  return im;
}

// Colour bands that run from red at the left to violet at the right.
Image Rainbow() {
  static const uint8_t bands[] = {Cube(5, 0, 0), Cube(5, 2, 0), Cube(5, 5, 0), Cube(0, 4, 0),
                                  Cube(0, 3, 5), Cube(1, 0, 4), Cube(3, 0, 4)};
  Image im(63, 20, 0);
  for (int x = 0; x < 63; ++x) im.Rect(x, 0, x + 1, 20, bands[x / 9]);
  for (int x = 0; x < 63; ++x) im.Set(x, 19 - x * 19 / 62, 1);  // a rising line
  return im;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? std::string(argv[1]) + "/" : "";
  MakePalette();
  const struct {
    const char *name;
    Image image;
  } images[] = {{"sun.bmp", Sun()},         {"arrow.bmp", Arrow()}, {"house.bmp", House()},
                {"checker.bmp", Checker()}, {"tree.bmp", Tree()},   {"rainbow.bmp", Rainbow()}};
  for (const auto &im : images) {
    if (!WriteBmp(dir + im.name, im.image)) {
      std::fprintf(stderr, "make_examples: cannot write %s%s\n", dir.c_str(), im.name);
      return 1;
    }
  }
  return 0;
}
