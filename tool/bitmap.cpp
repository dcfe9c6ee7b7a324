// The BMP loader of util_combine (see bitmap.h). The reading is written once
// against BitmapSource, so a file, an open stream and a buffer in memory all
// go through the same checks in the same order.
#include "tool/bitmap.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool/check.h"

void BitmapSource::Open(const char *, const char *) {}

int64_t BitmapSource::AvailableFrom(uint32_t) const { return -1; }

size_t BitmapStream::ReadSome(void *into, size_t n) {
  return n == 0 ? 0 : std::fread(into, 1, n, stream_);
}

void BitmapStream::Seek(uint32_t offset) {
  // offset < 2^31 (checked before), so it fits a long on every platform.
  (void)std::fseek(stream_, static_cast<long>(offset), SEEK_SET);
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

uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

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

// Everything after the source is open: headers, palette, rows.
void ReadImage(Bitmap &b, BitmapSource &in) {
  uint8_t file_header[14];
  uint8_t info_header[40];
  if (!in.Read(file_header, sizeof file_header) || !in.Read(info_header, sizeof info_header))
    CheckFail(Check::ReadHeaders);
  const BmpInfoHeader &header = b.Info.Header = DecodeInfoHeader(info_header);

  CheckThat(header.biBitCount == 8, Check::BitCount);
  CheckThat(header.biClrUsed == 256, Check::ColourCount);
  CheckThat(header.biCompression == BmpUncompressed, Check::Compression);
  CheckThat(header.biSize == 40 || header.biSize == 108 || header.biSize == 124,
            Check::HeaderSize);
  const uint32_t off_bits = Le32(file_header + 10);
  CheckThat(off_bits <= INT32_MAX, Check::PixelOffset);

  const int32_t width = header.biWidth;
  const int32_t height = header.biHeight;
  CheckThat(width > 0 && height > 0, Check::ImageSize);
  const int64_t stride = BitmapStride(width);
  const int64_t size = stride * height;
  CheckThat(size <= INT32_MAX, Check::RowBytes);

  // The longer headers (108, 124 bytes) put the palette right after
  // themselves; their extra fields are skipped unread.
  if (header.biSize != 40) in.Seek(14 + header.biSize);
  if (!in.Read(b.Info.Palette, sizeof b.Info.Palette)) CheckFail(Check::ReadPalette);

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

void Bitmap::Load(BitmapSource &in, const char *path, const char *label) {
  Bits = nullptr;
  TakeLabel(*this, label);
  TakePath(*this, path);
  in.Open(FileName, label);
  ReadImage(*this, in);
}

void Bitmap::Load(const char *path, const char *label) {
  BitmapFile file;
  Load(file, path, label);
}
