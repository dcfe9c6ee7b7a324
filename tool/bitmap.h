// Bitmap: one input image of util_combine, and its BMP loader.
//
// The loader reads an 8-bit BMP with a 256-entry palette, stored bottom row
// first, its rows either uncompressed or run-length encoded (BI_RLE8):
//
//   offset        bytes  content
//   0             14     file header: signature (2, not examined), file size
//                        (4), two reserved words (4), bfOffBits (4, LE, at 10)
//   14            40     information header (below), kept in Info.Header
//                        (a 108- or 124-byte header keeps its first 40 bytes)
//   14 + biSize   1024   palette: 256 x {blue, green, red, fourth byte}
//   bfOffBits     ...    the rows (below)
//
//   information header, little-endian:
//   +0 biSize u32 | +4 biWidth s32 | +8 biHeight s32 | +12 biPlanes u16 |
//   +14 biBitCount u16 | +16 biCompression u32 | +20 biSizeImage u32 |
//   +24 biXPelsPerMeter s32 | +28 biYPelsPerMeter s32 | +32 biClrUsed u32 |
//   +36 biClrImportant u32
//
//   biCompression 0: S*h bytes, one palette index per pixel, each row padded
//   to S = width rounded up to a multiple of 4, bottom row first.
//
//   biCompression 1 (BI_RLE8): pairs of bytes, from the bottom row's left end
//     n v           n > 0: n pixels of index v
//     0 0           end of line: on to the left end of the next row up
//     0 1           end of bitmap
//     0 2 dx dy     move dx pixels right and dy rows up
//     0 n p1 .. pn  3 <= n <= 255: n pixels as given, then one byte of
//                   padding when n is odd (runs keep 16-bit alignment)
//   Pixels the data leaves out stay index 0, as does the row padding; the
//   rows in Bits look the same as those of an uncompressed file. A run, or
//   pixels as given, reaching past the row's last pixel is cut there: the
//   pixels past it are dropped and the position stays at the row's end
//   until an end of line (writers that pad every row to its stride with a
//   run, as some do, write such runs). Every run must lie on a row of the
//   image and every move within the image (the left end of the row above
//   the top one, where the image is complete, included), and the data must
//   reach its end of bitmap; anything else is damaged data.
//
//   Encoded rows can stand for far more bytes than the file holds, so an
//   encoded image may have at most a limit of pixels (Width x Height;
//   BmpRle8PixelLimit unless the caller gives another), refused before its
//   rows are allocated. Uncompressed rows need no such limit: the file
//   must hold them.
//
// Every defect ends the run through a check of tool/check.h (the loader's
// rows of CheckTable, in the order Load meets them: 60, 61, 92, 88, 62, 63,
// 64, 65, 66, 68, 69, 70, 86, 84, then 82 or 80), so a caller never sees a
// half-filled record. The signature is not examined, biClrUsed 0 is refused
// although the format lets it mean 256, and bfOffBits is followed wherever
// it points (inside the headers too); bytes between the palette and the
// rows, and after the rows (after the end of bitmap), are ignored.
#ifndef TOOL_BITMAP_H
#define TOOL_BITMAP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class Check : uint8_t;  // tool/check.h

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

// biCompression values the loader reads.
inline constexpr uint32_t BmpUncompressed = 0;  // BI_RGB
inline constexpr uint32_t BmpRle8 = 1;          // BI_RLE8

// The most pixels a run-length encoded image may have by default: 2^28
// (268,435,456; 256 MiB of rows), the GIF reader's default budget for one
// picture, as much as image tools commonly accept before they refuse a
// picture as a decompression bomb.
inline constexpr int64_t BmpRle8PixelLimit = int64_t{1} << 28;

// Header and palette together, as a drawing layer wants an image described.
struct BmpInfo {
  BmpInfoHeader Header;
  uint8_t Palette[256][4];  // blue, green, red, fourth byte; as read
};

// Where the loader takes the BMP bytes from: a file (what the tools use),
// an open stream, or bytes in memory (tests, fuzzing). Offsets count from the
// source's start.
class BitmapSource {
 public:
  virtual ~BitmapSource() = default;
  // Called once, after the label and the path are taken and before anything
  // is read. A file source opens the file here, and when it cannot, prints
  // "couldn't open <path> (<label>)\n" on standard output and stops the run
  // with check 92.
  virtual void Open(const char *path, const char *label);
  // Up to n bytes into into; how many arrived (0 at the end).
  virtual size_t ReadSome(void *into, size_t n) = 0;
  // Like fseek(SEEK_SET): a target past the end is not an error here, the
  // next read simply comes short.
  virtual void Seek(uint32_t offset) = 0;
  // Bytes from offset to the end when the source knows them, else -1.
  virtual int64_t AvailableFrom(uint32_t offset) const;

  // Exactly n bytes; a short read is a failure.
  bool Read(void *into, size_t n) { return ReadSome(into, n) == n; }
};

// An open stream, not closed here. A stream that cannot seek (a pipe) or
// not that far (a buffer in memory) still reads from the offset asked for:
// a seek forward reads its way there, and one backwards or past the end
// makes the reads come short until the next seek, as a file's would at its
// end; the rows are never taken from wherever the stream happened to be.
class BitmapStream : public BitmapSource {
 public:
  explicit BitmapStream(FILE *stream) : stream_(stream) {}
  size_t ReadSome(void *into, size_t n) override;
  void Seek(uint32_t offset) override;

 protected:
  FILE *stream_;

 private:
  uint64_t position_ = 0;  // offset of the next byte read
  bool at_end_ = false;    // a seek could not get there: nothing more to read
};

// The file at the path Open is given, opened for reading ("rb") and closed
// when the source goes.
class BitmapFile final : public BitmapStream {
 public:
  BitmapFile() : BitmapStream(nullptr) {}
  ~BitmapFile() override;
  BitmapFile(const BitmapFile &) = delete;
  BitmapFile &operator=(const BitmapFile &) = delete;
  void Open(const char *path, const char *label) override;
};

// size bytes at data, borrowed. Knowing its size, it lets the loader refuse
// uncompressed rows it cannot hold (check 82) before they are allocated.
class BitmapBytes final : public BitmapSource {
 public:
  BitmapBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  size_t ReadSome(void *into, size_t n) override;
  void Seek(uint32_t offset) override { pos_ = offset < size_ ? offset : size_; }
  int64_t AvailableFrom(uint32_t offset) const override;

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

struct Bitmap {
  BmpInfo Info;
  // Height rows of Stride bytes, bottom row first. Owned by the record and
  // released with std::free by whoever discards the record (the tool keeps
  // its records until it exits). Null until Load succeeds.
  uint8_t *Bits;
  char FileName[260];
  char Label[260];      // the label less one trailing 'm'
  int32_t ColumnWidth;  // set by the sheet layout, not by Load
  uint8_t Mirrored;     // 1 when the label ended in 'm'

  // Fills the record from the BMP file at path. Every failure ends the run
  // through a check (see above); when the installed check handler throws
  // instead, Bits stays null, nothing is leaked and the file is closed.
  void Load(const char *path, const char *label);

  // The same from any source; path is what FileName receives (and what a
  // file source opens). The one reading of a BMP: Load(path, label) is this
  // with a BitmapFile. rle8_pixel_limit: the most pixels of a run-length
  // encoded image (check 70); a smaller one lets a fuzzer explore without
  // making huge rows.
  void Load(BitmapSource &in, const char *path, const char *label,
            int64_t rle8_pixel_limit = BmpRle8PixelLimit);
};

// The most inputs one run of util_combine or util_animate takes.
inline constexpr int BitmapMaxInputs = 500;

// The largest width or height a GIF can give.
inline constexpr int64_t GifMaxSide = 65535;

// The 256 palette entries (blue, green, red, fourth byte) read as
// little-endian colour words: fourth byte << 24 | red << 16 | green << 8 |
// blue, the colour map of the tools' pictures.
void BitmapColourWords(const uint8_t Palette[256][4], uint32_t Colors[256]);

// The inputs of a run, loaded one after another: each counted against
// BitmapMaxInputs (check `too_many` for one more, before its file is opened),
// loaded, and its palette compared byte for byte with the first input's
// (check `same_palette`). Both checks end the run as every check does.
class BitmapInputs {
 public:
  BitmapInputs(Check too_many, Check same_palette)
      : too_many_(too_many), same_palette_(same_palette) {}
  void Load(Bitmap &b, const char *path, const char *label);
  int Count() const { return count_; }
  // The first input's header and palette; zeros before any was loaded.
  const BmpInfo &First() const { return first_; }

 private:
  Check too_many_, same_palette_;
  int count_ = 0;
  BmpInfo first_{};
};

// Row stride of an 8-bit image of the given width: the width rounded up to a
// multiple of 4, computed in 64 bits so no width overflows it.
inline int64_t BitmapStride(int64_t width) { return (width + 3) & ~int64_t{3}; }

#endif  // TOOL_BITMAP_H
