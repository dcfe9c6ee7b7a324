// netpbm readers: PPM (P6) and PAM (P7) into 32-bit pixmaps
// (image/pixmap_read.h). The header is scanned by one Cursor over the bytes;
// no read goes past size, and every number is capped while it is read, so no
// header, however long or odd, can overflow or wrap a size.
#include "image/pixmap_read.h"

#include <cstring>

#include "image/internal/byte_order.h"
#include "image/internal/size_check.h"
#include "image/internal/unfilled.h"

namespace {

bool is_space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct Cursor {
  const uint8_t *data;
  size_t size, at;
  bool done() const { return at >= size; }
  uint8_t peek() const { return data[at]; }
};

// A decimal number of at most 9 digits (anything longer is far past every
// limit and refused); -1 when there is none.
long read_number(Cursor *c) {
  long v = 0;
  int digits = 0;
  while (!c->done() && c->peek() >= '0' && c->peek() <= '9') {
    if (++digits > 9) return -1;
    v = v * 10 + (c->peek() - '0');
    ++c->at;
  }
  return digits > 0 ? v : -1;
}

// ---- PPM ---------------------------------------------------------------------

// White space and comments before a PPM header field.
void skip_ppm_space(Cursor *c) {
  while (!c->done()) {
    if (c->peek() == '#') {
      while (!c->done() && c->peek() != '\n') ++c->at;
    } else if (is_space(c->peek())) {
      ++c->at;
    } else {
      return;
    }
  }
}

struct Header {
  long width = -1, height = -1, depth = -1, maxval = -1;
};

int read_ppm_header(Cursor *c, Header *h) {
  long fields[3];
  for (long &f : fields) {
    const size_t before = c->at;
    skip_ppm_space(c);
    if (c->at == before) return PIXMAP_READ_BAD_HEADER;  // fields are separated
    f = read_number(c);
    if (f < 0) return PIXMAP_READ_BAD_HEADER;
  }
  // Exactly one white-space byte ends the header: the samples may start
  // with a byte that reads as white space.
  if (c->done() || !is_space(c->peek())) return PIXMAP_READ_BAD_HEADER;
  ++c->at;
  h->width = fields[0];
  h->height = fields[1];
  h->maxval = fields[2];
  h->depth = 3;
  return PIXMAP_READ_OK;
}

// ---- PAM ---------------------------------------------------------------------

// One header line, without its '\n': [begin, end). False at the end of the
// bytes before a '\n'.
bool read_line(Cursor *c, size_t *begin, size_t *end) {
  *begin = c->at;
  const void *nl = std::memchr(c->data + c->at, '\n', c->size - c->at);
  if (nl == nullptr) return false;
  *end = static_cast<size_t>(static_cast<const uint8_t *>(nl) - c->data);
  c->at = *end + 1;
  return true;
}

struct Tupltype {
  const char *name;
  long depth;
};
constexpr Tupltype kTupltypes[] = {
    {"GRAYSCALE", 1}, {"GRAYSCALE_ALPHA", 2}, {"RGB", 3}, {"RGB_ALPHA", 4}};

int read_pam_header(Cursor *c, Header *h) {
  long tupl_depth = 0;  // 0: no TUPLTYPE line
  for (;;) {
    size_t begin = 0, end = 0;
    if (!read_line(c, &begin, &end)) return PIXMAP_READ_BAD_HEADER;
    Cursor line{c->data, end, begin};
    while (!line.done() && is_space(line.peek())) ++line.at;
    if (line.done() || line.peek() == '#') continue;
    const size_t word = line.at;
    while (!line.done() && !is_space(line.peek())) ++line.at;
    const size_t word_length = line.at - word;
    auto is = [&](const char *key) {
      return std::strlen(key) == word_length && std::memcmp(c->data + word, key, word_length) == 0;
    };
    while (!line.done() && is_space(line.peek())) ++line.at;
    if (is("ENDHDR")) break;
    if (is("TUPLTYPE")) {
      size_t last = end;
      while (last > line.at && is_space(c->data[last - 1])) --last;
      long depth = -1;
      for (const Tupltype &t : kTupltypes)
        if (std::strlen(t.name) == last - line.at &&
            std::memcmp(c->data + line.at, t.name, last - line.at) == 0)
          depth = t.depth;
      if (depth < 0 || (tupl_depth != 0 && tupl_depth != depth)) return PIXMAP_READ_UNSUPPORTED;
      tupl_depth = depth;
      continue;
    }
    long *field = is("WIDTH")    ? &h->width
                  : is("HEIGHT") ? &h->height
                  : is("DEPTH")  ? &h->depth
                  : is("MAXVAL") ? &h->maxval
                                 : nullptr;
    if (field == nullptr || *field >= 0) return PIXMAP_READ_BAD_HEADER;  // unknown or repeated
    *field = read_number(&line);
    while (!line.done() && is_space(line.peek())) ++line.at;
    if (*field < 0 || !line.done()) return PIXMAP_READ_BAD_HEADER;
  }
  if (h->width < 0 || h->height < 0 || h->depth < 0 || h->maxval < 0) return PIXMAP_READ_BAD_HEADER;
  if (h->depth < 1 || h->depth > 4) return PIXMAP_READ_UNSUPPORTED;
  if (tupl_depth != 0 && tupl_depth != h->depth) return PIXMAP_READ_BAD_HEADER;
  return PIXMAP_READ_OK;
}

// ---- samples -----------------------------------------------------------------

int read_samples(const Cursor &c, const Header &h, Pixmap **out) {
  if (h.maxval < 1 || h.maxval > 65535) return PIXMAP_READ_BAD_HEADER;
  if (h.width < 1 || h.height < 1) return PIXMAP_READ_BAD_HEADER;
  if (h.width > PIXMAP_READ_MAX_SIDE || h.height > PIXMAP_READ_MAX_SIDE)
    return PIXMAP_READ_TOO_LARGE;
  const int bytes = h.maxval < 256 ? 1 : 2;
  const int64_t pixels = static_cast<int64_t>(h.width) * h.height;
  int32_t block = 0;
  if (!size_product(h.width, h.height, 4, &block)) return PIXMAP_READ_TOO_LARGE;
  // Sides of at most 65535 make this product fit 64 bits easily.
  const uint64_t need = static_cast<uint64_t>(pixels) * static_cast<uint64_t>(h.depth * bytes);
  if (c.size - c.at < need) return PIXMAP_READ_CUT_SHORT;
  Pixmap *p = pixmap_create_unfilled(32, static_cast<int>(h.width), static_cast<int>(h.height));
  if (p == nullptr) return PIXMAP_READ_NO_MEMORY;

  // Samples to 0..255: a table for one-byte samples, arithmetic for two.
  const uint32_t maxval = static_cast<uint32_t>(h.maxval);
  uint8_t scale[256];
  for (uint32_t v = 0; v < 256; ++v)
    scale[v] = static_cast<uint8_t>(v <= maxval ? (v * 255 + maxval / 2) / maxval : 255);
  const uint8_t *in = c.data + c.at;
  auto sample = [&](int64_t k) -> uint32_t {
    if (bytes == 1) return scale[in[k]];
    const uint32_t v = static_cast<uint32_t>(in[2 * k]) << 8 | in[2 * k + 1];
    return v >= maxval ? 255 : (v * 255 + maxval / 2) / maxval;
  };
  const int depth = static_cast<int>(h.depth);
  const bool alpha = depth == 2 || depth == 4;
  for (int64_t i = 0; i < pixels; ++i) {
    const int64_t k = i * depth;
    uint32_t r, g, b;
    if (depth <= 2) {
      r = g = b = sample(k);
    } else {
      r = sample(k);
      g = sample(k + 1);
      b = sample(k + 2);
    }
    const uint32_t top = alpha ? 255 - sample(k + depth - 1) : 0;
    le32_store(p->pixels + 4 * i, top << 24 | r << 16 | g << 8 | b);
  }
  *out = p;
  return PIXMAP_READ_OK;
}

}  // namespace

extern "C" const char *pixmap_read_error_text(int error) {
  switch (error) {
    case PIXMAP_READ_OK: return "no error";
    case PIXMAP_READ_NO_FILE: return "cannot open or read the file";
    case PIXMAP_READ_UNKNOWN: return "not a picture of a format read here";
    case PIXMAP_READ_BAD_HEADER: return "the header is malformed";
    case PIXMAP_READ_UNSUPPORTED: return "a kind of picture that is not read here";
    case PIXMAP_READ_TOO_LARGE: return "the picture is too large";
    case PIXMAP_READ_CUT_SHORT: return "the pixel data ends early";
    case PIXMAP_READ_BAD_DATA: return "the pixel data is damaged";
    case PIXMAP_READ_NO_MEMORY: return "out of memory";
    default: return "unknown error";
  }
}

extern "C" Pixmap *pixmap_read_netpbm(const uint8_t *data, size_t size, int *error) {
  int why = PIXMAP_READ_UNKNOWN;
  Pixmap *p = nullptr;
  if (data != nullptr && size >= 2 && data[0] == 'P' && (data[1] == '6' || data[1] == '7')) {
    Cursor c{data, size, 2};
    Header h;
    if (data[1] == '6') {
      why = read_ppm_header(&c, &h);
    } else if (c.done() || c.peek() != '\n') {
      why = PIXMAP_READ_BAD_HEADER;
    } else {
      ++c.at;
      why = read_pam_header(&c, &h);
    }
    if (why == PIXMAP_READ_OK) why = read_samples(c, h, &p);
  }
  if (error != nullptr) *error = why;
  return p;
}
