// PNG through libspng (png/pixmap_png.h): the picture is decoded as RGBA,
// 8 bits a channel, straight into the pixmap's pixel block (both are four
// bytes a pixel), and each pixel is then turned in place into a colour word:
//
//   decoded:  +0 red   +1 green  +2 blue  +3 alpha
//   word:     +0 blue  +1 green  +2 red   +3 255 - alpha   (little-endian)
#include "png/pixmap_png.h"

#include <spng.h>

#include <cstring>

#include "image/internal/byte_order.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Chunks past this are refused: no well-formed picture of the sides allowed
// needs a larger one, and libspng would otherwise hold them in memory.
constexpr size_t kChunkLimit = size_t{64} << 20;

int reason_of(int spng_error) {
  switch (spng_error) {
    case SPNG_EMEM: return PIXMAP_READ_NO_MEMORY;
    case SPNG_ESIGNATURE: return PIXMAP_READ_UNKNOWN;
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EOVERFLOW:
    case SPNG_ECHUNK_LIMITS: return PIXMAP_READ_TOO_LARGE;
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD:
    case SPNG_EIHDR_SIZE:
    case SPNG_ENOIHDR: return PIXMAP_READ_BAD_HEADER;
    case SPNG_IO_EOF:  // the bytes ended inside a chunk
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EOF: return PIXMAP_READ_CUT_SHORT;
    default: return PIXMAP_READ_BAD_DATA;
  }
}

// Decodes into a new pixmap; PIXMAP_READ_OK or the reason.
int decode(spng_ctx *ctx, const uint8_t *data, size_t size, Pixmap **out) {
  int e = spng_set_png_buffer(ctx, data, size);
  if (e == 0) e = spng_set_image_limits(ctx, PIXMAP_READ_MAX_SIDE, PIXMAP_READ_MAX_SIDE);
  if (e == 0) e = spng_set_chunk_limits(ctx, kChunkLimit, kChunkLimit);
  spng_ihdr ihdr;
  if (e == 0) e = spng_get_ihdr(ctx, &ihdr);
  if (e != 0) return reason_of(e);
  size_t bytes = 0;
  e = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &bytes);
  if (e != 0) return reason_of(e);
  Pixmap *p = pixmap_create(32, static_cast<int>(ihdr.width), static_cast<int>(ihdr.height));
  if (p == nullptr) return PIXMAP_READ_TOO_LARGE;  // the sides fit: the product does not
  // Both are four bytes a pixel, so the sizes agree; checked all the same.
  if (bytes != static_cast<size_t>(ihdr.width) * ihdr.height * 4) {
    pixmap_destroy(p);
    return PIXMAP_READ_BAD_HEADER;
  }
  e = spng_decode_image(ctx, p->pixels, bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (e != 0) {
    pixmap_destroy(p);
    return reason_of(e);
  }
  uint8_t *px = p->pixels;
  for (size_t i = 0; i < bytes; i += 4) {
    const uint32_t r = px[i], g = px[i + 1], b = px[i + 2], a = px[i + 3];
    le32_store(px + i, (255 - a) << 24 | r << 16 | g << 8 | b);
  }
  *out = p;
  return PIXMAP_READ_OK;
}

}  // namespace

extern "C" Pixmap *pixmap_read_png(const uint8_t *data, size_t size, int *error) {
  int why = PIXMAP_READ_UNKNOWN;
  Pixmap *p = nullptr;
  if (data != nullptr && size >= sizeof kSignature &&
      std::memcmp(data, kSignature, sizeof kSignature) == 0) {
    spng_ctx *ctx = spng_ctx_new(0);
    why = ctx == nullptr ? PIXMAP_READ_NO_MEMORY : decode(ctx, data, size, &p);
    spng_ctx_free(ctx);
  }
  if (error != nullptr) *error = why;
  return p;
}
