// The BMP loader of util_combine (see bitmap.h). The reading is written once
// against BitmapSource, so a file, an open stream and a buffer in memory all
// go through the same checks in the same order.
#include "tool/bitmap.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/internal/byte_order.h"
#include "tool/check.h"

void BitmapSource::Open(const char *, const char *) {}

int64_t BitmapSource::AvailableFrom(uint32_t) const { return -1; }

size_t BitmapStream::ReadSome(void *into, size_t n) {
  if (n == 0 || at_end_) return 0;
  const size_t got = std::fread(into, 1, n, stream_);
  position_ += got;
  return got;
}

void BitmapStream::Seek(uint32_t offset) {
  at_end_ = false;
  // offset < 2^31 (checked before), so it fits a long on every platform.
  if (std::fseek(stream_, static_cast<long>(offset), SEEK_SET) == 0) {
    position_ = offset;
    return;
  }
  // A regular file never gets here (a seek past its end succeeds).
  if (offset < position_) {
    at_end_ = true;
    return;
  }
  uint8_t skipped[4096];
  while (position_ < offset) {
    const uint64_t left = offset - position_;
    const size_t got =
        std::fread(skipped, 1, left < sizeof skipped ? size_t(left) : sizeof skipped, stream_);
    if (got == 0) {
      at_end_ = true;
      return;
    }
    position_ += got;
  }
}

BitmapFile::~BitmapFile() {
  if (stream_) std::fclose(stream_);
}

void BitmapFile::Open(const char *path, const char *label) {
  stream_ = std::fopen(path, "rb");
  if (!stream_) {
    std::printf("couldn't open %s (%s)\n", path, label);
    CheckFail(Check::OpenFile);
  }
}

size_t BitmapBytes::ReadSome(void *into, size_t n) {
  if (n > size_ - pos_) n = size_ - pos_;
  if (n) std::memcpy(into, data_ + pos_, n);
  pos_ += n;
  return n;
}

int64_t BitmapBytes::AvailableFrom(uint32_t offset) const {
  return offset < size_ ? static_cast<int64_t>(size_ - offset) : 0;
}

namespace {

struct BitsFree {
  void operator()(uint8_t *p) const { std::free(p); }
};
using OwnedBits = std::unique_ptr<uint8_t, BitsFree>;

// The check table's row 70 names the default limit in words.
static_assert(BmpRle8PixelLimit == int64_t{1} << 28, "check 70's text says 2^28 pixels");

constexpr auto Le16 = le16_load;
constexpr auto Le32 = le32_load;

BmpInfoHeader DecodeInfoHeader(const uint8_t b[40]) {
  BmpInfoHeader h;
  h.biSize = Le32(b + 0);
  h.biWidth = static_cast<int32_t>(Le32(b + 4));
  h.biHeight = static_cast<int32_t>(Le32(b + 8));
  h.biPlanes = Le16(b + 12);
  h.biBitCount = Le16(b + 14);
  h.biCompression = Le32(b + 16);
  h.biSizeImage = Le32(b + 20);
  h.biXPelsPerMeter = static_cast<int32_t>(Le32(b + 24));
  h.biYPelsPerMeter = static_cast<int32_t>(Le32(b + 28));
  h.biClrUsed = Le32(b + 32);
  h.biClrImportant = Le32(b + 36);
  return h;
}

// Label and mirror flag from the label as given: one trailing lower-case 'm'
// asks for a mirrored image and is not kept.
void TakeLabel(Bitmap &b, const char *label) {
  const size_t n = std::strlen(label);
  CheckThat(n < sizeof b.Label, Check::LabelLength);
  std::memcpy(b.Label, label, n + 1);
  b.Mirrored = (n > 0 && b.Label[n - 1] == 'm') ? 1 : 0;
  if (b.Mirrored) b.Label[n - 1] = '\0';
}

void TakePath(Bitmap &b, const char *path) {
  const size_t n = std::strlen(path);
  CheckThat(n < sizeof b.FileName, Check::PathLength);
  std::memcpy(b.FileName, path, n + 1);
}

// The source's bytes one at a time (or a run at a time), read in blocks so a
// file is not asked for every byte.
class ByteReader {
 public:
  explicit ByteReader(BitmapSource &in) : in_(in) {}
  bool Next(uint8_t &byte) {
    if (pos_ == end_ && !Refill()) return false;
    byte = buffer_[pos_++];
    return true;
  }
  // n bytes read past.
  bool Skip(size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !Refill()) return false;
      const size_t k = n < end_ - pos_ ? n : end_ - pos_;
      pos_ += k;
      n -= k;
    }
    return true;
  }
  bool Take(uint8_t *into, size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !Refill()) return false;
      const size_t k = n < end_ - pos_ ? n : end_ - pos_;
      std::memcpy(into, buffer_ + pos_, k);
      pos_ += k;
      into += k;
      n -= k;
    }
    return true;
  }

 private:
  bool Refill() {
    pos_ = 0;
    end_ = in_.ReadSome(buffer_, sizeof buffer_);
    return end_ > 0;
  }
  BitmapSource &in_;
  uint8_t buffer_[4096];
  size_t pos_ = 0, end_ = 0;
};

// BI_RLE8 data (drawn in bitmap.h) into rows of stride bytes, bottom row
// first, which must come zeroed. False for damaged data: a run above the top
// row, a move out of the image, or data that ends before its end of bitmap.
// (x, y) is where the next pixel goes, y counting rows from the bottom; it
// stays within the image, where x may stand just past a row's last pixel
// (after a run cut at the row's end, until the end of line) and (0, height)
// is the position after the top row.
bool DecodeRle8(BitmapSource &in, uint8_t *bits, int64_t width, int64_t height, int64_t stride) {
  ByteReader r(in);
  int64_t x = 0, y = 0;
  const auto inside = [&](int64_t to_x, int64_t to_y) {
    return (to_y < height && to_x <= width) || (to_y == height && to_x == 0);
  };
  // The pixels of a run of count that fit the row; the rest are dropped.
  const auto kept = [&](int64_t count) { return count < width - x ? count : width - x; };
  for (;;) {
    uint8_t count, value;
    if (!r.Next(count) || !r.Next(value)) return false;
    if (count > 0) {  // a run of one index
      if (y >= height) return false;
      const int64_t n = kept(count);
      std::memset(bits + y * stride + x, value, static_cast<size_t>(n));
      x += n;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        if (!inside(0, y + 1)) return false;
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return true;
      case 2: {  // move
        uint8_t dx, dy;
        if (!r.Next(dx) || !r.Next(dy) || !inside(x + dx, y + dy)) return false;
        x += dx;
        y += dy;
        break;
      }
      default: {  // value pixels as given, padded to an even count
        if (y >= height) return false;
        const int64_t n = kept(value);
        if (!r.Take(bits + y * stride + x, static_cast<size_t>(n))) return false;
        if (!r.Skip(static_cast<size_t>(value - n + value % 2))) return false;
        x += n;
        break;
      }
    }
  }
}

// Everything after the source is open: headers, palette, rows.
void ReadImage(Bitmap &b, BitmapSource &in, int64_t rle8_pixel_limit) {
  uint8_t file_header[14];
  uint8_t info_header[40];
  if (!in.Read(file_header, sizeof file_header) || !in.Read(info_header, sizeof info_header))
    CheckFail(Check::ReadHeaders);
  const BmpInfoHeader &header = b.Info.Header = DecodeInfoHeader(info_header);

  CheckThat(header.biBitCount == 8, Check::BitCount);
  CheckThat(header.biClrUsed == 256, Check::ColourCount);
  const bool rle = header.biCompression == BmpRle8;
  CheckThat(header.biCompression == BmpUncompressed || rle, Check::Compression);
  CheckThat(header.biSize == 40 || header.biSize == 108 || header.biSize == 124, Check::HeaderSize);
  const uint32_t off_bits = Le32(file_header + 10);
  CheckThat(off_bits <= INT32_MAX, Check::PixelOffset);

  const int32_t width = header.biWidth;
  const int32_t height = header.biHeight;
  CheckThat(width > 0 && height > 0, Check::ImageSize);
  const int64_t stride = BitmapStride(width);
  const int64_t size = stride * height;
  CheckThat(size <= INT32_MAX, Check::RowBytes);
  // Encoded rows may stand for far more bytes than the file holds: a few
  // bytes must not make the rows of a huge image.
  if (rle) CheckThat(int64_t{width} * height <= rle8_pixel_limit, Check::Rle8Pixels);

  // The longer headers (108, 124 bytes) put the palette right after
  // themselves; their extra fields are skipped unread.
  if (header.biSize != 40) in.Seek(14 + header.biSize);
  if (!in.Read(b.Info.Palette, sizeof b.Info.Palette)) CheckFail(Check::ReadPalette);

  if (rle) {
    // Zeroed: what the data leaves out is index 0.
    OwnedBits bits(static_cast<uint8_t *>(std::calloc(static_cast<size_t>(size), 1)));
    if (!bits) CheckFail(Check::AllocateBits);
    in.Seek(off_bits);
    if (!DecodeRle8(in, bits.get(), width, height, stride)) CheckFail(Check::DecodeBits);
    b.Bits = bits.release();
    return;
  }
  // A source that cannot hold the rows is refused before the rows are
  // allocated (the read would come short anyway), so a lying header costs no
  // large allocation there. Files keep the order allocate, then read.
  const int64_t available = in.AvailableFrom(off_bits);
  if (available >= 0 && available < size) CheckFail(Check::ReadBits);
  OwnedBits bits(static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size))));
  if (!bits) CheckFail(Check::AllocateBits);
  in.Seek(off_bits);
  if (!in.Read(bits.get(), static_cast<size_t>(size))) CheckFail(Check::ReadBits);
  b.Bits = bits.release();
}

}  // namespace

void Bitmap::Load(BitmapSource &in, const char *path, const char *label, int64_t rle8_pixel_limit) {
  Bits = nullptr;
  TakeLabel(*this, label);
  TakePath(*this, path);
  in.Open(FileName, label);
  ReadImage(*this, in, rle8_pixel_limit);
}

void Bitmap::Load(const char *path, const char *label) {
  BitmapFile file;
  Load(file, path, label);
}

void BitmapColourWords(const uint8_t Palette[256][4], uint32_t Colors[256]) {
  for (int i = 0; i < 256; ++i) Colors[i] = le32_load(Palette[i]);
}

void BitmapInputs::Load(Bitmap &b, const char *path, const char *label) {
  CheckThat(count_ < BitmapMaxInputs, too_many_);
  count_++;
  b.Load(path, label);
  if (count_ == 1) first_ = b.Info;
  CheckThat(std::memcmp(first_.Palette, b.Info.Palette, sizeof b.Info.Palette) == 0, same_palette_);
}
