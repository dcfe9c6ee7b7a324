// The BMP loader of util_combine. The reading is written once against a
// small byte source, so a file, an open stream and a buffer in memory all go
// through the same checks in the same order.
#include "tool/bitmap.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool/check.h"

namespace {

// Exact reads and absolute seeks over a file or a buffer. A read succeeds
// only when all n bytes arrive; a short read is a failure.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool Read(void *into, size_t n) = 0;
  // Like fseek(SEEK_SET): a target past the end is not an error here, the
  // next read simply comes short.
  virtual void Seek(uint32_t offset) = 0;
  // Bytes from offset to the end when the source knows them, else -1.
  virtual int64_t AvailableFrom(uint32_t) const { return -1; }
};

class StreamSource final : public Source {
 public:
  explicit StreamSource(FILE *stream) : stream_(stream) {}
  bool Read(void *into, size_t n) override {
    return n == 0 || std::fread(into, 1, n, stream_) == n;
  }
  void Seek(uint32_t offset) override {
    // offset < 2^31 (checked before), so it fits a long on every platform.
    (void)std::fseek(stream_, static_cast<long>(offset), SEEK_SET);
  }

 private:
  FILE *stream_;
};

class MemorySource final : public Source {
 public:
  MemorySource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Read(void *into, size_t n) override {
    if (n > size_ - pos_) {
      pos_ = size_;
      return false;
    }
    if (n) std::memcpy(into, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  void Seek(uint32_t offset) override { pos_ = offset < size_ ? offset : size_; }
  int64_t AvailableFrom(uint32_t offset) const override {
    return offset < size_ ? int64_t(size_ - offset) : 0;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
struct BitsFree {
  void operator()(uint8_t *p) const { std::free(p); }
};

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
  char(&Label)[sizeof b.Label] = b.Label;
  CHECK(strlen(label) < sizeof(Label), 60);
  std::strcpy(Label, label);
  size_t n = std::strlen(Label);
  b.Mirrored = (n > 0 && Label[n - 1] == 'm') ? 1 : 0;
  if (b.Mirrored) Label[n - 1] = '\0';
}

void TakePath(Bitmap &b, const char *path) {
  char(&FileName)[sizeof b.FileName] = b.FileName;
  CHECK(strlen(path) < sizeof(FileName), 61);
  std::strcpy(FileName, path);
}

// Everything after the file is open: headers, palette, rows.
void ReadImage(Bitmap &b, Source &in) {
  BmpInfo &Info = b.Info;
  uint8_t file_header[14];
  uint8_t info_header[40];
  if (!in.Read(file_header, sizeof file_header) || !in.Read(info_header, sizeof info_header))
    CHECK(!"couldn't read headers", 88);
  Info.Header = DecodeInfoHeader(info_header);

  CHECK(Info.Header.biBitCount == 8, 62);
  CHECK(Info.Header.biClrUsed == 256, 63);
  CHECK(Info.Header.biCompression == 0, 64);
  CHECK(Info.Header.biSize == 40 || Info.Header.biSize == 108 || Info.Header.biSize == 124, 65);
  const uint32_t OffBits = Le32(file_header + 10);
  CHECK(OffBits < 0x80000000u, 66);

  const int32_t Width = Info.Header.biWidth;
  const int32_t Height = Info.Header.biHeight;
  CHECK((Width > 0) && (Height > 0), 68);
  const int64_t Stride = BitmapStride(Width);
  CHECK((int64_t)Stride * Height <= INT32_MAX, 69);

  // The longer headers (108, 124 bytes) put the palette right after
  // themselves; their extra fields are skipped unread.
  if (Info.Header.biSize != 40) in.Seek(14 + Info.Header.biSize);
  if (!in.Read(Info.Palette, sizeof Info.Palette)) CHECK(!"couldn't read palette", 86);

  const size_t size = static_cast<size_t>(Stride * Height);
  // A buffer that cannot hold the rows is refused before the rows are
  // allocated (the read would come short anyway), so a lying header costs
  // no large allocation there. Files keep the order allocate, then read.
  const int64_t available = in.AvailableFrom(OffBits);
  if (available >= 0 && available < Stride * Height) CHECK(!"couldn't read bits", 82);
  std::unique_ptr<uint8_t, BitsFree> bits(static_cast<uint8_t *>(std::malloc(size)));
  if (!bits) CHECK(!"couldn't allocate bits", 84);
  in.Seek(OffBits);
  if (!in.Read(bits.get(), size)) CHECK(!"couldn't read bits", 82);
  b.Bits = bits.release();
}

}  // namespace

bool Bitmap::Load(const char *path, const char *label) {
  Bits = nullptr;
  TakeLabel(*this, label);
  TakePath(*this, path);
  std::unique_ptr<FILE, FileCloser> file(std::fopen(FileName, "rb"));
  if (!file) {
    std::printf("couldn't open %s (%s)\n", FileName, label);
    CHECK(!"couldn't open file", 92);
  }
  StreamSource in(file.get());
  ReadImage(*this, in);
  return true;
}

bool Bitmap::LoadStream(FILE *stream, const char *path, const char *label) {
  Bits = nullptr;
  TakeLabel(*this, label);
  TakePath(*this, path);
  StreamSource in(stream);
  ReadImage(*this, in);
  return true;
}

bool Bitmap::LoadBytes(const uint8_t *data, size_t size, const char *path,
                       const char *label) {
  Bits = nullptr;
  TakeLabel(*this, label);
  TakePath(*this, path);
  MemorySource in(data, size);
  ReadImage(*this, in);
  return true;
}
