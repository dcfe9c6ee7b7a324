// Bitmap: one input image of util_combine, and its BMP loader.
//
// The loader reads an uncompressed 8-bit BMP with a 256-entry palette,
// stored bottom row first:
//
//   offset        bytes  content
//   0             14     file header: signature (2, not examined), file size
//                        (4), two reserved words (4), bfOffBits (4, LE, at 10)
//   14            40     information header (below), kept in Info.Header
//                        (a 108- or 124-byte header keeps its first 40 bytes)
//   14 + biSize   1024   palette: 256 x {blue, green, red, fourth byte}
//   bfOffBits     S*h    rows, one palette index per pixel, each row padded
//                        to S = width rounded up to a multiple of 4, bottom
//                        row first
//
//   information header, little-endian:
//   +0 biSize u32 | +4 biWidth s32 | +8 biHeight s32 | +12 biPlanes u16 |
//   +14 biBitCount u16 | +16 biCompression u32 | +20 biSizeImage u32 |
//   +24 biXPelsPerMeter s32 | +28 biYPelsPerMeter s32 | +32 biClrUsed u32 |
//   +36 biClrImportant u32
//
// Every defect ends the run through a check (tool/check.h), so a caller
// never sees a half-filled record. In the order Load meets them:
//
//   line  expression text                                  refuses
//   60    strlen(label) < sizeof(Label)                    label of 260+ chars
//   61    strlen(path) < sizeof(FileName)                  path of 260+ chars
//   92    !"couldn't open file"                            open fails; the
//         line "couldn't open <path> (<label>)\n" goes to standard output first
//   88    !"couldn't read headers"                         fewer than 54 bytes
//   62    Info.Header.biBitCount == 8                      not 8 bits a pixel
//   63    Info.Header.biClrUsed == 256                     0 included
//   64    Info.Header.biCompression == 0                   compressed rows
//   65    Info.Header.biSize == 40 || Info.Header.biSize == 108 ||
//         Info.Header.biSize == 124                        unknown header
//   66    OffBits < 0x80000000u                            offset past 2^31
//   68    (Width > 0) && (Height > 0)                      empty or top-down
//   69    (int64_t)Stride * Height <= INT32_MAX            rows too large
//   86    !"couldn't read palette"                         palette cut short
//   84    !"couldn't allocate bits"                        no memory for rows
//   82    !"couldn't read bits"                            rows cut short
//
// The 14-byte signature is not examined, biClrUsed 0 is refused although
// the format lets it mean 256, and bfOffBits is followed wherever it points
// (inside the headers too); bytes between the palette and the rows, and after
// the last row, are ignored.
#ifndef TOOL_BITMAP_H
#define TOOL_BITMAP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The 40-byte information header as the file holds it (little-endian on
// disk; decoded field by field, so the host's byte order does not matter).
struct BmpInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BmpInfoHeader) == 40, "the information header is 40 bytes");

// Header and palette together, as a drawing layer wants an image described.
struct BmpInfo {
  BmpInfoHeader Header;
  uint8_t Palette[256][4];  // blue, green, red, fourth byte; as read
};

struct Bitmap {
  BmpInfo Info;
  // Height rows of Stride bytes, bottom row first. Owned by the record and
  // released with std::free by whoever discards the record (the tool keeps
  // its records until it exits). Null until Load succeeds.
  uint8_t *Bits;
  char FileName[260];
  char Label[260];     // the label less one trailing 'm'
  int32_t ColumnWidth; // set by the sheet layout, not by Load
  uint8_t Mirrored;    // 1 when the label ended in 'm'

  // Fills the record from the BMP file at path and returns true. Every
  // failure ends the run through a check (see above); when the installed
  // check handler throws instead, the record's Bits stay null, nothing is
  // leaked and the file is closed.
  bool Load(const char *path, const char *label);

  // The same from an open stream (not closed here) whose offset 0 is the
  // start of the BMP data: bfOffBits and a longer header's palette are
  // sought from there. path is what FileName receives.
  bool LoadStream(FILE *stream, const char *path, const char *label);

  // The same from size bytes in memory. Rows that the buffer cannot hold
  // are refused (check 82) before they are allocated.
  bool LoadBytes(const uint8_t *data, size_t size, const char *path,
                 const char *label);
};

// Row stride of an 8-bit image of the given width: the width rounded up to a
// multiple of 4, computed in 64 bits so no width overflows it.
inline int64_t BitmapStride(int64_t width) { return (width + 3) & ~int64_t{3}; }

#endif  // TOOL_BITMAP_H
